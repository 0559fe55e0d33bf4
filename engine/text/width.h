// Half-width and full-width characters: the correspondence between the
// JIS X 0201 half-width characters (ASCII 0x20-0x7E and the kana
// 0xA1-0xDF) and their JIS X 0208 full-width forms in Shift_JIS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace run {

// The full-width form of a half-width byte as its Shift_JIS code (lead byte
// in the high half), or 0 when the byte has none.
std::uint16_t full_width_of(std::uint8_t byte);
// The half-width byte of a full-width Shift_JIS code, or 0 when it has
// none. Only codes up to 0x8396 have one: voiced and semi-voiced kana give
// the letter without the sound mark, hiragana the matching katakana.
std::uint8_t half_width_of(std::uint16_t code);

// The converted text of at most 255 bytes and a NUL. Double-byte
// characters pass whole (a lead byte just before the NUL alone, ending the
// walk). to_full_width writes up to 510 bytes and its NUL into a buffer of
// FULL_WIDTH_BUFFER bytes; to_half_width never writes more bytes than the
// text holds. Both return the length written.
inline constexpr std::size_t FULL_WIDTH_BUFFER = 512;
std::size_t to_full_width(char const* text, char (&out)[FULL_WIDTH_BUFFER]);
std::size_t to_half_width(char const* text, char* out);

}  // namespace run
