// Variable references in the code stream: a type byte, the variable number
// and, for an array, a count byte and one numeric expression per subscript.
// Internal errors raised here carry the label R_VAL.
#include <cstdint>

#include "engine/core/image.h"
#include "engine/core/variables.h"
#include "engine/eval/evaluator.h"

namespace run {

int decode_varref(VarRef& destination) {
    destination.type = fetch_byte();
    destination.number = static_cast<std::int16_t>(fetch_word());
    if (!is_array(destination.type)) return 0;
    std::uint8_t const k = fetch_byte();
    if (k > MAX_DIMENSIONS) internal_error(Module::R_VAL, 331);
    for (int i = 0; i < k; ++i) {
        float value;
        if (eval_number(value) < 0) return -1;
        if (!(value >= 0.0f && value <= 32767.0f)) internal_error(Module::R_VAL, 331);
        destination.subscripts[i] = static_cast<std::int16_t>(value);
    }
    return 0;
}

}  // namespace run
