// Quick forms: numeric expressions decoded once into operations with their
// variables resolved, run without reading their bytes again.
#pragma once

#include <cstdint>

#include "engine/core/image.h"
#include "engine/core/variables.h"
#include "engine/eval/evaluator.h"

namespace run {

// The operations of a quick form. The commonest operators have operations of their own; BINARY does the rest.
// CONSTANT, SINGLE and INTEGER come first: a lone one is run without the
// loop (run_quick_form).
enum class Quick : std::uint8_t {
    CONSTANT, SINGLE, INTEGER, SINGLE_ELEMENT, INTEGER_ELEMENT, END,
    ADD, SUB, MUL, MOD, EQ, NE, LT, GT, LE, GE, BINARY
};

struct QuickOp {
    Quick op;
    std::uint8_t sub;        // operator, or subscript count
    std::int16_t variable;   // for elements
    float value;             // constant
    std::uint8_t* address;   // scalar storage
};

// The quick form of the expression at `at`, or nullptr when it is read
// element by element.
QuickOp const* quick_form(std::uint16_t at);
[[nodiscard]] int run_quick_form_loop(QuickOp const* form, float& value);
// Runs a quick form: its value, and pc behind the expression. 0, or -1
// after a trapped runtime error. A lone constant or scalar, the commonest
// form, takes no call.
[[nodiscard, gnu::always_inline]] inline int run_quick_form(QuickOp const* form, float& value) {
    if (form[1].op == Quick::END && form->op <= Quick::INTEGER) {
        value = form->op == Quick::CONSTANT ? form->value
                : form->op == Quick::SINGLE ? load_single(form->address)
                                            : float(load_integer(form->address));
        pc = static_cast<std::uint16_t>(form[1].address - code_image);
        return 0;
    }
    return run_quick_form_loop(form, value);
}
// Numeric expressions keep a decoded quick form from their first
// evaluation; a new code image must forget them.
void forget_quick_forms();
// On by default; tests turn it off to compare the quick forms with the
// element-by-element reading.
extern bool quick_forms_enabled;

}  // namespace run
