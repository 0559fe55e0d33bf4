// The file channel table.
// Internal errors raised here carry the module label R_FILE.
#include "engine/io/channels.h"

namespace run {

FileSlot channels[CHANNEL_COUNT];

void reset_channels() {
    for (FileSlot& slot : channels) slot = FileSlot{};
}

}  // namespace run
