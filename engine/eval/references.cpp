// Variable references in the code stream: a type byte, the variable number
// and, for an array, a count byte and one numeric expression per subscript.
// Internal errors raised here carry the module label R_VAL.
#include <cstdint>

#include "engine/core/image.h"
#include "engine/core/variables.h"
#include "engine/eval/evaluator.h"
#include "engine/eval/semantics.h"

namespace run {

namespace {


// 4, 2 or 1 for the single, integer and string types; 0 for any other code.
int storage_form(std::uint8_t type) {
    switch (type) {
    case VT_SINGLE:
    case VT_SINGLE_ARRAY: return 4;
    case VT_INTEGER:
    case VT_INTEGER_ARRAY: return 2;
    case VT_STRING:
    case VT_STRING_ARRAY: return 1;
    default: return 0;
    }
}

}  // namespace

int decode_varref(VarRef& destination) {
    destination.type = fetch_byte();
    destination.number = static_cast<std::int16_t>(fetch_word());
    // The statements move as many bytes as the reference's type says: it
    // must be the variable's own storage form (a single reference to a
    // 2-byte integer, or a string one to a single, would write past the
    // element). A variable number outside the table is element_address's to
    // report.
    if (destination.number >= 0 && destination.number < variable_count &&
        storage_form(destination.type) != storage_form(variables[destination.number].type))
        internal_error(site::REFERENCE_FORM);
    if (!is_array(destination.type)) return 0;
    std::uint8_t const k = fetch_byte();
    if (k > MAX_DIMENSIONS) internal_error(site::BAD_SUBSCRIPTS);
    for (int i = 0; i < k; ++i) {
        float value;
        if (eval_number(value) < 0) return -1;
        if (!rule::target_subscript(value, destination.subscripts[i])) internal_error(site::BAD_SUBSCRIPTS);
    }
    return 0;
}

}  // namespace run
