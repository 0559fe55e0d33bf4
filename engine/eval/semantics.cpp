// The operations' rules that are too long to stand inline (semantics.h).
// Internal errors raised here carry the module label R_CAL.
#include "engine/eval/semantics.h"

#include <cstring>

#include "engine/base/shift_jis.h"

namespace run::rule {

Fault library_remainder(float left, float right, float& out) {
    errno = 0;
    out = static_cast<float>(std::fmod(double(left), double(right)));
    if (std::isinf(out)) return Fault::OVERFLOW;
    return errno == 0 ? Fault::NONE : Fault::MATH_ERROR;
}

Fault power(float a, float b, float& out) {
    if (a == 0.0f) return Fault::DIVISION_BY_ZERO;
    errno = 0;
    out = static_cast<float>(std::pow(double(a), double(b)));
    if (std::isinf(out)) return Fault::OVERFLOW;
    return errno == 0 ? Fault::NONE : Fault::MATH_ERROR;
}

Fault exponential(float n, float& out) {
    errno = 0;
    out = static_cast<float>(std::exp(double(n)));
    if (std::isinf(out)) return Fault::OVERFLOW;
    return errno == 0 ? Fault::NONE : Fault::MATH_ERROR;
}

int find_text(char const* s, std::uint32_t length, char const* sought, std::uint32_t wanted) {
    if (length == 0 || wanted == 0 || wanted > length) return -1;
    std::uint32_t const last = length - wanted;
    // A match counts where stepping through the characters from the start
    // lands on it; `start` is the first such step not before the bytes
    // looked at so far. Bytes below 0x80 are never lead bytes: across them
    // every byte is a step.
    std::uint32_t start = 0;
    std::uint32_t from = 0;
    while (from <= last) {
        auto const* hit = static_cast<char const*>(std::memchr(s + from, sought[0], last - from + 1));
        if (hit == nullptr) return -1;
        auto const at = static_cast<std::uint32_t>(hit - s);
        // A match before `start` lies inside a double-byte character.
        if (start <= at && std::memcmp(hit + 1, sought + 1, wanted - 1) == 0) {
            bool plain = true;
            for (std::uint32_t i = start; i < at; ++i) plain &= static_cast<unsigned char>(s[i]) < 0x80;
            if (plain) return static_cast<int>(at);
            while (start < at) start += is_lead_byte(static_cast<unsigned char>(s[start])) ? 2 : 1;
            if (start == at) return static_cast<int>(at);
        }
        from = at + 1;
    }
    return -1;
}

int character_position(char const* searched, int at) {
    if (at < 0) return 0;
    // No byte of the text is a NUL: a lead byte before `at` always has its
    // second byte.
    int position = 0;
    for (int i = 0; i < at; ++i, ++position)
        if (is_lead_byte(static_cast<unsigned char>(searched[i]))) ++i;
    return position + 1;
}

}  // namespace run::rule
