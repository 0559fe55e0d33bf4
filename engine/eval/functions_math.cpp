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
        cell.number =
            float(address_space()[std::uint32_t(memory_segment) * 16u + static_cast<std::uint16_t>(truncate(n))]);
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
    case U_VAL:
        fault = rule::text_value(cell.text, static_cast<std::uint32_t>(strnlen(cell.text, 255)), cell.number);
        break;
    case U_STR: format_number(n, cell.text); break;
    case U_CHR:
        // No range check: a code whose low byte is 0 gives the empty text.
        cell.text[0] = static_cast<char>(rule::character_code(n));
        cell.text[1] = '\0';
        break;
    case U_HEX: write_based(cell, "%X"); break;
    case U_OCT: write_based(cell, "%o"); break;
    default: internal_error(site::BAD_UNARY);
    }

    if (fault != Fault::NONE) return raise_fault(fault);
    // ASIN and ACOS leave the library's flag.
    if (errno != 0) {
        return run_error(RunError::MATH_ERROR);
    }
    return 0;
}

}  // namespace run
