// The operations' rules that are too long to stand inline (semantics.h).
// Internal errors raised here carry the module label R_CAL.
#include "engine/eval/semantics.h"

#include <cctype>
#include <cstdlib>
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

namespace {

// A text's bytes, read as far as the NUL that would end it.
struct Bytes {
    char const* p;
    std::uint32_t n;
    char operator[](std::uint32_t i) const { return i < n ? p[i] : '\0'; }
};

// The based readings: the long conversion of C formatted input (blanks, a
// sign, an optional 0x for hexadecimal, digits) from byte `i`, on a 32-bit
// long as the engine's run time had. No digit gives 0.
long read_based(Bytes text, std::uint32_t i, int base) {
    while (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')) ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    if (base == 16 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    std::uint32_t value = 0;
    bool overflow = false;
    bool any = false;
    for (;; ++i) {
        int digit;
        char const c = text[i];
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (digit >= base) break;
        any = true;
        std::uint64_t const next = std::uint64_t(value) * std::uint64_t(base) + std::uint64_t(digit);
        if (next > 0xFFFFFFFFu) overflow = true;
        value = static_cast<std::uint32_t>(next);
    }
    if (!any || overflow) return any ? -1 : 0;
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

Fault read_decimal(Bytes text, float& out) {
    std::uint32_t i = 0;
    while (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')) ++i;
    std::uint32_t const start = i;
    if (text[i] == '+' || text[i] == '-') ++i;
    int digits = 0;
    while (text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (text[i] == '.') {
        ++i;
        while (text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    out = 0.0f;
    if (digits == 0) return Fault::NONE;
    if (text[i] == 'e' || text[i] == 'E') {
        std::uint32_t e = i + 1;
        if (text[e] == '+' || text[e] == '-') ++e;
        if (text[e] >= '0' && text[e] <= '9') {
            while (text[e] >= '0' && text[e] <= '9') ++e;
            i = e;
        }
    }
    char number[256];
    std::uint32_t const length = i - start;
    std::memcpy(number, text.p + start, length);
    number[length] = '\0';
    int const saved = errno;
    out = std::strtof(number, nullptr);
    errno = saved;
    return std::isinf(out) ? Fault::OVERFLOW : Fault::NONE;
}

}  // namespace

Fault text_value(char const* text, std::uint32_t length, float& out) {
    Bytes const s{text, length};
    if (s[0] != '&') return read_decimal(s, out);
    char const second = (s[1] >= 'a' && s[1] <= 'z') ? static_cast<char>(s[1] - 0x20) : s[1];
    long value;
    if (second == 'H') {
        value = read_based(s, 2, 16);
    } else if (second == 'B') {
        std::uint32_t bits = 0;
        for (std::uint32_t i = 2; i < length; ++i) bits = bits * 2u + (s[i] == '1' ? 1u : 0u);
        value = static_cast<std::int32_t>(bits);
    } else {
        // Only a capital O is stepped over: "&o17" reads no digit.
        value = read_based(s, s[1] == 'O' ? 2 : 1, 8);
    }
    out = value >= 0 && value <= 65535 ? float(value) : 0.0f;
    return Fault::NONE;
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
