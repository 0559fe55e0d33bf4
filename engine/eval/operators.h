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
// Internal errors raised here carry the module label R_CAL.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/eval/evaluator.h"
#include "engine/core/image.h"
#include "engine/codes.h"

namespace run {

namespace binary_detail {



inline float truth(bool value) { return value ? 1.0f : 0.0f; }

// MOD is the remainder of C's fmod: L - R * q with q = L / R rounded toward
// zero, the sign that of L. Whole operands below 2^24 take the integer
// remainder, which gives the same value (a zero keeps the sign of L).
//   7.5 MOD 2 = 1.5    -7 MOD 2 = -1    7 MOD -2 = 1    -4 MOD 2 = -0
inline bool whole_remainder(float& out, float left, float right) {
    constexpr float EXACT = 16777216.0f;
    if (!(std::fabs(left) < EXACT && std::fabs(right) < EXACT)) return false;
    auto const whole_left = static_cast<std::int32_t>(left);
    auto const whole_right = static_cast<std::int32_t>(right);
    if (float(whole_left) != left || float(whole_right) != right) return false;
    std::int32_t const m = whole_left % whole_right;
    out = m == 0 ? std::copysign(0.0f, left) : float(m);
    return true;
}

// The out-of-line operators (operators.cpp): 0, or -1 after a trapped
// error.
int remainder_of(float& out, float left, float right);
int power(float& out, float left, float right);
void concatenate(ValueCell& l, ValueCell const& r);

}  // namespace binary_detail


// The numeric operators: `left` becomes L op R. 0, or -1 after a trapped
// error 26 or 27. Called with a constant code the switch folds away, so a
// caller that knows its operation pays for that operation alone.
[[gnu::always_inline]] inline int numeric_binary(std::uint8_t code, float& left, float right) {
    using namespace binary_detail;
    float const a = left;
    float const b = right;
    switch (code) {
    case B_ADD: left = to_single(double(a) + double(b)); return 0;
    case B_SUB: left = to_single(double(a) - double(b)); return 0;
    case B_MUL: left = to_single(double(a) * double(b)); return 0;
    case B_DIV:
        if (b == 0.0f) {
            return run_error(RunError::DIVISION_BY_ZERO);
        }
        left = to_single(double(a) / double(b));
        return 0;
    case B_MOD:
        if (b == 0.0f) {
            return run_error(RunError::DIVISION_BY_ZERO);
        }
        if (whole_remainder(left, a, b)) return 0;
        return remainder_of(left, a, b);
    case B_POW: return power(left, a, b);
    case B_AND: left = float(static_cast<std::int16_t>(truncate(a) & truncate(b))); return 0;
    case B_OR: left = float(static_cast<std::int16_t>(truncate(a) | truncate(b))); return 0;
    case B_XOR: left = float(static_cast<std::int16_t>(truncate(a) ^ truncate(b))); return 0;
    case B_EQ: left = truth(a == b); return 0;
    case B_NE: left = truth(a != b); return 0;
    case B_LT: left = truth(a < b); return 0;
    case B_GT: left = truth(a > b); return 0;
    case B_LE: left = truth(a <= b); return 0;
    case B_GE: left = truth(a >= b); return 0;
    default: internal_error(site::BAD_BINARY);
    }
}

// Applies operator `code` to the top two cells (the caller has checked that
// there are two). 0, or -1 after a trapped error 26 or 27.
[[gnu::always_inline]] inline int apply_binary(std::uint8_t code, int& top) {
    using namespace binary_detail;
    ValueCell& l = value_stack[top - 1];
    ValueCell const& r = value_stack[top];
    switch (code) {
    case B_STR_EQ: l.number = truth(std::strncmp(l.text, r.text, sizeof l.text) == 0); break;
    case B_STR_NE: l.number = truth(std::strncmp(l.text, r.text, sizeof l.text) != 0); break;
    case B_CONCAT: concatenate(l, r); break;
    default:
        if (numeric_binary(code, l.number, r.number) < 0) return -1;
    }
    --top;
    return 0;
}

}  // namespace run
