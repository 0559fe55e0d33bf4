// Two-operand operators (element E_BINARY), shared by the evaluator's loop,
// which applies them in place, and by binary_operator.
//
// L is the cell below the top (the left operand of the source), R the top
// cell. The result goes into L's cell, which becomes the top. Numbers are
// computed in double and rounded to a single on the store; truth values are
// 1 and 0.
//
// The math-error flag is errno. Only MOD and ^ call the C library, so only
// they clear and test it; the other operators cannot set it.
//
// Sub-codes 42, 43, 45, 47 and 94 are the characters of their symbols.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstring>

#include "RUN/R_CAL.h"
#include "RUN/code_stream.h"
#include "RUN/codes.h"

namespace run {

namespace binary_detail {

inline constexpr int LINE_BAD_OPERATOR = 597;

inline constexpr int ERROR_DIVISION_BY_ZERO = 26;
inline constexpr int ERROR_MATH = 27;

inline float truth(bool value) { return value ? 1.0f : 0.0f; }

// MOD is the remainder of C's fmod: L - R * q with q = L / R rounded toward
// zero, the sign that of L. Whole operands below 2^24 take the integer
// remainder, which gives the same value (a zero keeps the sign of L).
//   7.5 MOD 2 = 1.5    -7 MOD 2 = -1    7 MOD -2 = 1    -4 MOD 2 = -0
inline bool whole_remainder(ValueCell& l, float left, float right) {
    constexpr float EXACT = 16777216.0f;
    if (!(std::fabs(left) < EXACT && std::fabs(right) < EXACT)) return false;
    auto const whole_left = static_cast<std::int32_t>(left);
    auto const whole_right = static_cast<std::int32_t>(right);
    if (float(whole_left) != left || float(whole_right) != right) return false;
    std::int32_t const m = whole_left % whole_right;
    l.number = m == 0 ? std::copysign(0.0f, left) : float(m);
    return true;
}

// The out-of-line operators (R_CAL_binary.cpp): 0, or -1 after a trapped
// error.
int remainder_of(ValueCell& l, float left, float right);
int power(ValueCell& l, float left, float right);
void concatenate(ValueCell& l, ValueCell const& r);

}  // namespace binary_detail

inline constexpr int LINE_TOO_FEW_BINARY_OPERANDS = 500;

// Applies operator `code` to the top two cells (the caller has checked that
// there are two). 0, or -1 after a trapped error 26 or 27. Inlined into the
// evaluator's loop, so the rare operators live out of line.
[[gnu::always_inline]] inline int apply_binary(std::uint8_t code, int& top) {
    ValueCell& l = value_stack[top - 1];
    using namespace binary_detail;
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
        if (!whole_remainder(l, a, b) && remainder_of(l, a, b) < 0) return -1;
        break;
    case B_POW:
        if (power(l, a, b) < 0) return -1;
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
    case B_CONCAT: concatenate(l, r); break;
    default:
        internal_error(Module::R_CAL, LINE_BAD_OPERATOR);
    }
    --top;
    return 0;
}

}  // namespace run
