// Two-operand operators: the family handler. The operators themselves are
// in operators.h, where the evaluator's loop applies them in place.
// Internal errors raised here carry the module label R_CAL.

#include "engine/eval/operators.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace run {

namespace binary_detail {

// MOD of operands that are not both whole numbers below 2^24.
int remainder_of(float& out, float left, float right) {
    errno = 0;
    out = to_single(std::fmod(double(left), double(right)));
    if (errno == 0) return 0;
    return run_error(RunError::MATH_ERROR);
}

// A zero base is refused whatever the exponent. A negative base with an
// exponent that is no whole number is the library's domain error.
int power(float& out, float left, float right) {
    if (left == 0.0f) {
        return run_error(RunError::DIVISION_BY_ZERO);
    }
    errno = 0;
    out = to_single(std::pow(double(left), double(right)));
    if (errno == 0) return 0;
    return run_error(RunError::MATH_ERROR);
}

// The joined text keeps its first 255 bytes, even if that splits a
// double-byte character.
void concatenate(ValueCell& l, ValueCell const& r) {
    std::size_t const left_length = strnlen(l.text, 255);
    std::size_t const right_length = strnlen(r.text, 255);
    std::size_t const room = 255 - left_length;
    std::size_t const taken = right_length < room ? right_length : room;
    std::memcpy(l.text + left_length, r.text, taken);
    l.text[left_length + taken] = '\0';
}

}  // namespace binary_detail

int binary_operator(int& top) {
    if (top < 1) internal_error(site::TOO_FEW_BINARY_OPERANDS);
    return apply_binary(fetch_byte(), top);
}

}  // namespace run
