// One-operand functions (element E_UNARY): the argument and the result share
// the top cell, and `top` does not change.
//
// The math-error flag is errno: the functions that call the C library's
// mathematics clear it before and test it after; a set flag is error 27.
// The others cannot set it. The functions that the threaded code also
// computes follow their rules in semantics.h.
// Internal errors raised here carry the module label R_CAL.

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/eval/evaluator.h"
#include "engine/eval/semantics.h"
#include "engine/core/image.h"
#include "engine/core/restart.h"
#include "engine/codes.h"
#include "engine/platform/platform.h"
#include "engine/base/shift_jis.h"

namespace run {

std::uint8_t angle_radians = 0;
std::uint16_t memory_segment = 0;

namespace {



std::uint32_t random_state = 1;

RestartHook const restart_math{[] {
    angle_radians = 0;
    memory_segment = 0;
    random_state = 1;
}};

// "&H..." and "&O..." / "&...": the long conversion of C formatted input
// (blanks, a sign, an optional 0x for hexadecimal, digits), on a 32-bit
// long as the engine's run time had. No digit gives 0.
long read_based(char const* text, int base) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && std::isxdigit(static_cast<unsigned char>(text[2])))
        text += 2;
    std::uint32_t value = 0;
    bool overflow = false;
    bool any = false;
    for (;; ++text) {
        int digit;
        char const c = *text;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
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

// The decimal reading of VAL: blanks, a sign, digits with an optional point
// and fraction, an optional exponent; it stops at the first byte that does
// not fit. A text that spells a value beyond the single range stops the
// process as the machine's conversion does (the floating-point fault).
float read_decimal(char const* text) {
    char const* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    char const* start = p;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    if (digits == 0) return 0.0f;
    if (*p == 'e' || *p == 'E') {
        char const* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9') ++e;
            p = e;
        }
    }
    char number[256];
    auto const length = static_cast<std::size_t>(p - start);
    std::memcpy(number, start, length);
    number[length] = '\0';
    int const saved = errno;
    float const value = std::strtof(number, nullptr);
    errno = saved;
    if (std::isinf(value)) floating_point_error();
    return value;
}

float value_of(char const* s) {
    if (s[0] != '&') return read_decimal(s);
    char const second = (s[1] >= 'a' && s[1] <= 'z') ? static_cast<char>(s[1] - 0x20) : s[1];
    long value;
    if (second == 'H') {
        value = read_based(s + 2, 16);
    } else if (second == 'B') {
        std::uint32_t bits = 0;
        for (char const* p = s + 2; *p != '\0'; ++p) bits = bits * 2u + (*p == '1' ? 1u : 0u);
        value = static_cast<std::int32_t>(bits);
    } else {
        // Only a capital O is stepped over: "&o17" reads no digit.
        value = read_based(s[1] == 'O' ? s + 2 : s + 1, 8);
    }
    return value >= 0 && value <= 65535 ? float(value) : 0.0f;
}

// HEX$ and OCT$: 0 to 65535 tested on the value itself, else the empty text.
void write_based(ValueCell& cell, char const* format) {
    float const n = cell.number;
    if (n >= 0.0f && n <= 65535.0f)
        std::snprintf(cell.text, sizeof cell.text, format, unsigned(static_cast<std::uint16_t>(truncate(n))));
    else
        cell.text[0] = '\0';
}

int character_count(char const* s) {
    int count = 0;
    for (std::size_t i = 0; i < 255 && s[i] != '\0'; ++i, ++count)
        if (is_lead_byte(static_cast<unsigned char>(s[i])) && s[i + 1] != '\0') ++i;
    return count;
}

}  // namespace

int next_random() {
    random_state = random_state * 214013u + 2531011u;
    return static_cast<int>((random_state >> 16) & 0x7FFFu);
}

void seed_random(std::uint16_t seed) { random_state = seed; }

int unary_function(int& top) {
    if (top < 0) internal_error(site::NO_UNARY_OPERAND);
    std::uint8_t const code = fetch_byte();
    ValueCell& cell = value_stack[top];
    float const n = cell.number;
    errno = 0;

    bool const radians = angle_radians == 1;
    Fault fault = Fault::NONE;
    switch (code) {
    case U_SIN: fault = rule::circular<rule::Circular::SIN>(n, radians, cell.number); break;
    case U_COS: fault = rule::circular<rule::Circular::COS>(n, radians, cell.number); break;
    case U_TAN: fault = rule::circular<rule::Circular::TAN>(n, radians, cell.number); break;
    case U_ASIN: cell.number = to_single(rule::angle_out(std::asin(double(n)), radians)); break;
    case U_ACOS: cell.number = to_single(rule::angle_out(std::acos(double(n)), radians)); break;
    case U_ATN: cell.number = rule::arctangent(n, radians); break;
    case U_LOG10: fault = rule::logarithm<true>(n, cell.number); break;
    case U_LOG: fault = rule::logarithm<false>(n, cell.number); break;
    case U_EXP: fault = rule::exponential(n, cell.number); break;
    case U_SQR: fault = rule::square_root(n, cell.number); break;
    case U_NEG: cell.number = -n; break;
    case U_INT: cell.number = rule::int_of(n); break;
    case U_FIX: cell.number = rule::fix_of(n); break;
    case U_ABS: cell.number = std::fabs(n); break;
    case U_SGN: cell.number = rule::sign_of(n); break;
    case U_RND: {
        int const r = next_random();
        if (n >= 1.0f && n <= 32767.0f)
            cell.number = float(r % truncate(n) + 1);
        else
            cell.number = to_single(double(r) * double(1.0f / 32767.0f));
        break;
    }
    case U_PEEK:
        if (n < 0.0f || n > 65535.0f) {
            return run_error(RunError::BAD_MEMORY_OFFSET);
        }
        cell.number = float(address_space()[std::uint32_t(memory_segment) * 16u +
                                            static_cast<std::uint16_t>(truncate(n))]);
        break;
    case U_INP:
        // Port numbers outside 0..32767 read nothing and give 0.
        if (n >= 0.0f && n <= 32767.0f) {
            std::uint8_t const byte = platform::machine().port_in(static_cast<std::uint16_t>(truncate(n)));
            errno = 0;  // whatever the host did to read the port is no math error
            cell.number = float(byte);
        } else {
            cell.number = 0.0f;
        }
        break;
    case U_ASC: cell.number = float(static_cast<unsigned char>(cell.text[0])); break;
    case U_LEN: cell.number = float(strnlen(cell.text, 255)); break;
    case U_KLEN: cell.number = float(character_count(cell.text)); break;
    case U_VAL: cell.number = value_of(cell.text); break;
    case U_STR: format_number(n, cell.text); break;
    case U_CHR:
        // No range check: a code whose low byte is 0 gives the empty text.
        cell.text[0] = static_cast<char>(rule::character_code(n));
        cell.text[1] = '\0';
        break;
    case U_HEX: write_based(cell, "%X"); break;
    case U_OCT: write_based(cell, "%o"); break;
    default:
        internal_error(site::BAD_UNARY);
    }

    if (fault != Fault::NONE) return raise_fault(fault);
    // ASIN and ACOS leave the library's flag.
    if (errno != 0) {
        return run_error(RunError::MATH_ERROR);
    }
    return 0;
}

}  // namespace run
