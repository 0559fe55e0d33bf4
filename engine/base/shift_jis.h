// Shift_JIS: which bytes begin a double-byte character and which may
// follow as its second byte.
#pragma once

namespace run {

// 0x81..0x9F, 0xE0..0xFC.
inline constexpr bool is_lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// 0x40..0xFC without 0x7F.
inline constexpr bool is_trail_byte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

}  // namespace run
