// Two-operand operators (element E_BINARY), shared by the evaluator's loop,
// which applies them in place, and by binary_operator.
//
// L is the cell below the top (the left operand of the source), R the top
// cell. The result goes into L's cell, which becomes the top. Numbers are
// computed in double and rounded to a single on the store; truth values are
// 1 and 0.
//
// The math-error flag is errno. Only MOD and ^ call the C library, so only
// they clear and test it; the other operators cannot set it. The rules of
// the operators that the threaded code also carries out are in
// semantics.h.
//
// Sub-codes 42, 43, 45, 47 and 94 are the characters of their symbols.
// Internal errors raised here carry the module label R_CAL.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/eval/evaluator.h"
#include "engine/eval/semantics.h"
#include "engine/core/image.h"
#include "engine/codes.h"

namespace run {

namespace binary_detail {

// The out-of-line operators (operators.cpp): 0, or -1 after a trapped
// error.
void concatenate(ValueCell& l, ValueCell const& r);

}  // namespace binary_detail


// The numeric operators: `left` becomes L op R, by the rules of
// semantics.h. 0, or -1 after a trapped error 26 or 27. Called with a
// constant code the switch folds away.
[[gnu::always_inline]] inline int numeric_binary(std::uint8_t code, float& left, float right) {
    float const a = left;
    float const b = right;
    switch (code) {
    case B_ADD: left = rule::sum(a, b); return raise_fault(rule::single_fault(left));
    case B_SUB: left = rule::difference(a, b); return raise_fault(rule::single_fault(left));
    case B_MUL: left = rule::product(a, b); return raise_fault(rule::single_fault(left));
    case B_DIV: return raise_fault(rule::quotient(a, b, left));
    case B_MOD: return raise_fault(rule::remainder(a, b, left));
    case B_POW: return raise_fault(rule::power(a, b, left));
    case B_AND: left = rule::bits_and(a, b); return 0;
    case B_OR: left = rule::bits_or(a, b); return 0;
    case B_XOR: left = rule::bits_xor(a, b); return 0;
    case B_EQ: left = rule::truth(a == b); return 0;
    case B_NE: left = rule::truth(a != b); return 0;
    case B_LT: left = rule::truth(a < b); return 0;
    case B_GT: left = rule::truth(a > b); return 0;
    case B_LE: left = rule::truth(a <= b); return 0;
    case B_GE: left = rule::truth(a >= b); return 0;
    default: internal_error(site::BAD_BINARY);
    }
}

// Applies operator `code` to the top two cells (the caller has checked that
// there are two). 0, or -1 after a trapped error 26 or 27.
[[gnu::always_inline]] inline int apply_binary(std::uint8_t code, int& top) {
    ValueCell& l = value_stack[top - 1];
    ValueCell const& r = value_stack[top];
    switch (code) {
    case B_STR_EQ: l.number = rule::truth(std::strncmp(l.text, r.text, sizeof l.text) == 0); break;
    case B_STR_NE: l.number = rule::truth(std::strncmp(l.text, r.text, sizeof l.text) != 0); break;
    case B_CONCAT: binary_detail::concatenate(l, r); break;
    default:
        if (numeric_binary(code, l.number, r.number) < 0) return -1;
    }
    --top;
    return 0;
}

}  // namespace run
