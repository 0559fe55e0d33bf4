// The file channel table.
// Internal errors raised here carry the module label R_FILE.
#include "engine/io/channels.h"

#include "engine/core/restart.h"

namespace run {

FileSlot channels[CHANNEL_COUNT];

void reset_channels() {
    for (FileSlot& slot : channels) slot = FileSlot{};
}

namespace {
RestartHook const restart_channels{[] {
    for (FileSlot const& slot : channels)
        if (slot.stream != nullptr) (void)std::fclose(slot.stream);
    reset_channels();
}};
}  // namespace

}  // namespace run
