// Shift_JIS: which bytes begin a double-byte character.
#pragma once

namespace run {

// Shift_JIS lead byte: 0x81..0x9F, 0xE0..0xFC.
inline bool is_lead_byte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

}  // namespace run
