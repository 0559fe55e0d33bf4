// Source text: UTF-8 checks and the conversions to and from Shift_JIS.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tncc {

bool valid_utf8(std::string_view text);
// The length of the UTF-8 sequence that begins with this byte (1 for a stray byte).
std::size_t utf8_length(unsigned char lead);
// Shift_JIS to UTF-8; on a byte sequence with no character, nothing, and
// `bad` is the offset of the first such byte.
std::optional<std::string> shift_jis_to_utf8(std::string_view text, std::size_t* bad);
// One UTF-8 character to Shift_JIS; nothing when it has no Shift_JIS form.
std::optional<std::string> char_to_shift_jis(std::string_view character);

}  // namespace tncc
