// Two-operand operators (element E_BINARY).
//
// L is the cell below the top (the left operand of the source), R the top
// cell. The result goes into L's cell, which becomes the top. Numbers are
// computed in double and rounded to a single on the store; truth values are
// 1 and 0.
//
// The math-error flag is errno. Only MOD and ^ call the C library, so only
// they clear and test it; the other operators cannot set it.

#include <cerrno>
#include <cmath>
#include <cstring>

#include "RUN/R_CAL.h"
#include "RUN/code_stream.h"
#include "RUN/codes.h"

namespace run {

namespace {

inline constexpr int LINE_TOO_FEW_OPERANDS = 500;
inline constexpr int LINE_BAD_OPERATOR = 597;

inline constexpr int ERROR_DIVISION_BY_ZERO = 26;
inline constexpr int ERROR_MATH = 27;

inline float truth(bool value) { return value ? 1.0f : 0.0f; }

// The remainder of C's fmod: L - R * q with q = L / R rounded toward zero,
// the sign that of L. Whole operands below 2^24 take the integer remainder,
// which gives the same value (a zero keeps the sign of L).
//   7.5 MOD 2 = 1.5    -7 MOD 2 = -1    7 MOD -2 = 1    -4 MOD 2 = -0
float remainder_of(float left, float right) {
    constexpr float EXACT = 16777216.0f;
    if (std::fabs(left) < EXACT && std::fabs(right) < EXACT) {
        auto const l = static_cast<std::int32_t>(left);
        auto const r = static_cast<std::int32_t>(right);
        if (float(l) == left && float(r) == right) {
            std::int32_t const m = l % r;
            return m == 0 ? std::copysign(0.0f, left) : float(m);
        }
    }
    return to_single(std::fmod(double(left), double(right)));
}

}  // namespace

int binary_operator(int& top) {
    if (top < 1) internal_error(Module::R_CAL, LINE_TOO_FEW_OPERANDS);
    std::uint8_t const code = fetch_byte();
    ValueCell& l = value_stack[top - 1];
    ValueCell const& r = value_stack[top];
    float const a = l.number;
    float const b = r.number;

    switch (code) {
    case B_ADD: l.number = to_single(double(a) + double(b)); break;
    case B_SUB: l.number = to_single(double(a) - double(b)); break;
    case B_MUL: l.number = to_single(double(a) * double(b)); break;
    case B_DIV:
        if (b == 0.0f) {
            run_error(ERROR_DIVISION_BY_ZERO);
            return -1;
        }
        l.number = to_single(double(a) / double(b));
        break;
    case B_MOD:
        if (b == 0.0f) {
            run_error(ERROR_DIVISION_BY_ZERO);
            return -1;
        }
        errno = 0;
        l.number = remainder_of(a, b);
        if (errno != 0) {
            run_error(ERROR_MATH);
            return -1;
        }
        break;
    case B_POW:
        // A zero base is refused whatever the exponent.
        if (a == 0.0f) {
            run_error(ERROR_DIVISION_BY_ZERO);
            return -1;
        }
        errno = 0;
        l.number = to_single(std::pow(double(a), double(b)));
        if (errno != 0) {
            run_error(ERROR_MATH);
            return -1;
        }
        break;
    case B_AND: l.number = float(static_cast<std::int16_t>(truncate(a) & truncate(b))); break;
    case B_OR: l.number = float(static_cast<std::int16_t>(truncate(a) | truncate(b))); break;
    case B_XOR: l.number = float(static_cast<std::int16_t>(truncate(a) ^ truncate(b))); break;
    case B_EQ: l.number = truth(a == b); break;
    case B_NE: l.number = truth(a != b); break;
    case B_LT: l.number = truth(a < b); break;
    case B_GT: l.number = truth(a > b); break;
    case B_LE: l.number = truth(a <= b); break;
    case B_GE: l.number = truth(a >= b); break;
    case B_STR_EQ: l.number = truth(std::strncmp(l.text, r.text, sizeof l.text) == 0); break;
    case B_STR_NE: l.number = truth(std::strncmp(l.text, r.text, sizeof l.text) != 0); break;
    case B_CONCAT: {
        // The joined text keeps its first 255 bytes, even if that splits a
        // double-byte character.
        std::size_t const left_length = strnlen(l.text, 255);
        std::size_t const right_length = strnlen(r.text, 255);
        std::size_t const room = 255 - left_length;
        std::size_t const taken = right_length < room ? right_length : room;
        std::memcpy(l.text + left_length, r.text, taken);
        l.text[left_length + taken] = '\0';
        break;
    }
    default:
        internal_error(Module::R_CAL, LINE_BAD_OPERATOR);
    }
    --top;
    return 0;
}

}  // namespace run
