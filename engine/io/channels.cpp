// The file channel table.
#include "engine/io/channels.h"

namespace run {

FileSlot channels[CHANNEL_COUNT];

void reset_channels() {
    for (FileSlot& slot : channels) slot = FileSlot{};
}

}  // namespace run
