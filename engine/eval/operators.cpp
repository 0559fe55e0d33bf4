// Two-operand operators: the family handler. The operators themselves are
// in operators.h, where the evaluator's loop applies them in place.
// Internal errors raised here carry the module label R_CAL.

#include "engine/eval/operators.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace run {

namespace binary_detail {

// The joined text keeps its first 255 bytes, even if that splits a
// double-byte character.
void concatenate(ValueCell& l, ValueCell const& r) {
    auto const left_length = static_cast<std::uint32_t>(strnlen(l.text, 255));
    std::uint32_t const taken = rule::joined_count(left_length, static_cast<std::uint32_t>(strnlen(r.text, 255)));
    std::memcpy(l.text + left_length, r.text, taken);
    l.text[left_length + taken] = '\0';
}

}  // namespace binary_detail

int binary_operator(int& top) {
    if (top < 1) internal_error(site::TOO_FEW_BINARY_OPERANDS);
    return apply_binary(fetch_byte(), top);
}

}  // namespace run
