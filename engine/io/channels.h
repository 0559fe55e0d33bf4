// The file channel table: channels 1 to 20.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/codes.h"

namespace run {

struct FileSlot {
    std::FILE* stream = nullptr;
    std::uint8_t mode = 0;
    std::uint8_t open = 0;
    std::uint8_t error = 0;
};

inline constexpr int CHANNEL_COUNT = 20;
extern FileSlot channels[CHANNEL_COUNT];

// Marks every channel closed and clears the error marks.
void reset_channels();

}  // namespace run
