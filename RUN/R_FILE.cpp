// The file channel table.
#include "RUN/R_FILE.h"

namespace run {

FileSlot channels[CHANNEL_COUNT];

void reset_channels() {
    for (FileSlot& slot : channels) slot = FileSlot{};
}

}  // namespace run
