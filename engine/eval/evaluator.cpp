// The expression evaluator: the value stack, the reading of variables and
// constants inside expressions, and the number conversions shared by the
// statement handlers.
//
// Expression in the code stream:
//
//   byte   result kind (0 number, anything else string)
//   word   skipped
//   elements, each opened by its code byte (codes.def), closed by E_END
//
// The value stack holds 80 cells. `top` is local to one evaluation and
// starts at -1; the family handlers receive it by reference. Every push is
// checked against the 80 cells and every pop of subscripts against the cells
// in use, so no image, however damaged, makes the evaluator index outside the
// stack: a push beyond the 80th cell is internal error 170, a variable
// element with more than 30 subscripts internal error 180, and one that pops
// more values than the stack holds internal error 160, as an expression that
// ends with the wrong number of values does.
// Internal errors raised here carry the module label R_CAL.

#include "engine/eval/evaluator.h"

#include <cmath>
#include <cstring>

#include "engine/eval/operators.h"
#include "engine/eval/semantics.h"
#include "engine/eval/expression_forms.h"
#include "engine/core/string_pool.h"
#include "engine/core/image.h"
#include "engine/core/restart.h"
#include "engine/codes.h"

namespace run {

ValueCell value_stack[VALUE_STACK_SIZE];
VarRef expr_ref;
char result_buffer[256];

namespace {


// The next free cell; the stack never grows past its 80 cells. Its text
// is empty and its number 0 until the value pushed writes one of them: a
// damaged expression that takes a value of the other kind (a kind byte
// that disagrees with it) finds these, never what an earlier evaluation
// left in the cell.
inline ValueCell& push(int& top) {
    if (top >= VALUE_STACK_SIZE - 1) internal_error(site::VALUE_STACK_FULL);
    ValueCell& cell = value_stack[++top];
    cell.text[0] = '\0';
    cell.number = 0.0f;
    return cell;
}

// How many of expr_ref's first subscripts may be other than 0.
unsigned subscripts_set = 0;

// Pops the subscripts of a variable element into expr_ref: the value on top
// is the last subscript.
inline void pop_subscripts(unsigned count, int& top) {
    if (count > unsigned(MAX_DIMENSIONS)) internal_error(site::TOO_MANY_SUBSCRIPTS);
    if (int(count) > top + 1) internal_error(site::UNBALANCED);
    for (unsigned i = count; i > 0; --i) expr_ref.subscripts[i - 1] = truncate(value_stack[top--].number);
    for (unsigned i = count; i < subscripts_set; ++i) expr_ref.subscripts[i] = 0;
    subscripts_set = count;
}

// Copies a NUL-terminated text of at most 255 bytes; a text without its NUL
// (storage overwritten by POKE) is cut there.
inline void copy_text(char* destination, char const* source) {
    std::size_t const length = strnlen(source, 255);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

// Calls a family handler, which reads its operands through pc.
inline int call_family(int (*handler)(int&), std::uint16_t& at, int& top) {
    pc = at;
    int depth = top;
    int const result = handler(depth);
    top = depth;
    at = pc;
    return result;
}

// Reads of one element. When the longest element (a code byte and a
// single) fits below the end of the code, its bytes are read without a
// check each; near the end every read goes through the checked fetch, which
// reports a read beyond the code.
struct CheckedReads {
    static std::uint8_t byte(std::uint16_t& at) { return fetch_from(at); }
    static std::uint16_t word(std::uint16_t& at) { return fetch_word_from(at); }
    static float single(std::uint16_t& at) { return fetch_single_from(at); }
};
struct WindowReads {
    static std::uint8_t byte(std::uint16_t& at) { return code_image[at++]; }
    static std::uint16_t word(std::uint16_t& at) {
        auto const value = static_cast<std::uint16_t>(code_image[at] | (code_image[at + 1] << 8));
        at = static_cast<std::uint16_t>(at + 2);
        return value;
    }
    static float single(std::uint16_t& at) {
        float value;
        std::memcpy(&value, code_image + at, sizeof value);
        at = static_cast<std::uint16_t>(at + 4);
        return value;
    }
};
inline constexpr unsigned LONGEST_ELEMENT = 5;

enum class Step : std::uint8_t { NEXT, END, FAILED };

// One element. The loop keeps its code cursor and the stack depth local,
// handing pc back around every call that reads the code itself, so the hot
// path stays in registers.
template <typename Reads>
[[gnu::always_inline]] inline Step element(std::uint16_t& at, int& top) {
    std::uint8_t const code = Reads::byte(at);
    switch (code) {
    case E_NUMBER_LITERAL: {
        float const value = Reads::single(at);
        push(top).number = value;
        return Step::NEXT;
    }
    case E_INTEGER_LITERAL: {
        auto const value = static_cast<std::int16_t>(Reads::word(at));
        push(top).number = float(value);
        return Step::NEXT;
    }
    case E_STRING_CONST: {
        auto const number = static_cast<std::int16_t>(Reads::word(at));
        copy_text(push(top).text, string_constant(number));
        return Step::NEXT;
    }
    case E_SINGLE_VAR: {
        pop_subscripts(Reads::byte(at), top);
        expr_ref.number = static_cast<std::int16_t>(Reads::word(at));
        std::uint8_t const* p = element_address(expr_ref);
        if (p == nullptr) return Step::FAILED;
        push(top).number = load_single(p);
        return Step::NEXT;
    }
    case E_STRING_VAR: {
        pop_subscripts(Reads::byte(at), top);
        expr_ref.number = static_cast<std::int16_t>(Reads::word(at));
        std::uint8_t const* p = element_address(expr_ref);
        if (p == nullptr) return Step::FAILED;
        copy_text(push(top).text, reinterpret_cast<char const*>(p));
        return Step::NEXT;
    }
    case E_INTEGER_ELEMENT:
    case E_INTEGER_VAR: {
        pop_subscripts(code == E_INTEGER_ELEMENT ? Reads::byte(at) : 0, top);
        expr_ref.number = static_cast<std::int16_t>(Reads::word(at));
        std::uint8_t const* p = element_address(expr_ref);
        if (p == nullptr) return Step::FAILED;
        push(top).number = float(load_integer(p));
        return Step::NEXT;
    }
    case E_BINARY:
        if (top < 1) internal_error(site::TOO_FEW_BINARY_OPERANDS);
        return apply_binary(Reads::byte(at), top) < 0 ? Step::FAILED : Step::NEXT;
    case E_UNARY: return call_family(unary_function, at, top) < 0 ? Step::FAILED : Step::NEXT;
    case E_SYSTEM_NUMBER: return call_family(system_number, at, top) < 0 ? Step::FAILED : Step::NEXT;
    case E_SYSTEM_STRING: return call_family(system_string, at, top) < 0 ? Step::FAILED : Step::NEXT;
    case E_STRING_TEST: return call_family(string_test, at, top) < 0 ? Step::FAILED : Step::NEXT;
    case E_STRING_FUNCTION: return call_family(string_function, at, top) < 0 ? Step::FAILED : Step::NEXT;
    case E_END: return Step::END;
    default: internal_error(site::BAD_ELEMENT);
    }
}

}  // namespace

ValueCell& push_cell(int& top) { return push(top); }

void read_without_subscripts() {
    int top = -1;
    pop_subscripts(0, top);
}

namespace {
RestartHook const restart_evaluator{[] {
    std::memset(value_stack, 0, sizeof value_stack);
    std::memset(result_buffer, 0, sizeof result_buffer);
    expr_ref = VarRef{};
    subscripts_set = 0;
}};
}  // namespace

namespace {

enum class Wanted : std::uint8_t { EITHER, NUMBER, STRING };

// Evaluates into `result`, which holds 4 bytes when a number is wanted and
// 256 otherwise; the kind byte is checked against what is wanted before the
// first element runs.
int evaluate(void* result, Wanted wanted) {
    // The threaded form, when the expression has one. When one of its
    // operations gives up, the elements are read instead.
    if (Op const* form = translation_enabled ? expression_form(pc) : nullptr) {
        bool const number = code_image[pc] == 0;  // a form's kind byte lies inside the code
        if (wanted != Wanted::EITHER && number != (wanted == Wanted::NUMBER)) internal_error(site::WRONG_KIND);
        if (run_expression_form(form, result)) return 0;
    }
    std::uint16_t at = pc;
    int top = -1;
    std::uint8_t const kind = fetch_from(at);
    if (wanted != Wanted::EITHER && (kind == 0) != (wanted == Wanted::NUMBER)) internal_error(site::WRONG_KIND);
    (void)fetch_word_from(at);

    Step step;
    do {
        step = at + LONGEST_ELEMENT <= code_size ? element<WindowReads>(at, top) : element<CheckedReads>(at, top);
    } while (step == Step::NEXT);
    if (step == Step::FAILED) return -1;

    pc = at;
    if (top != 0) internal_error(site::UNBALANCED);
    if (kind == 0)
        std::memcpy(result, &value_stack[0].number, sizeof(float));
    else
        copy_text(static_cast<char*>(result), value_stack[0].text);
    return 0;
}

}  // namespace

int eval_expr(char (&result)[256]) { return evaluate(result, Wanted::EITHER); }
int eval_number(float& value) { return evaluate(&value, Wanted::NUMBER); }
int eval_string(char (&text)[256]) { return evaluate(text, Wanted::STRING); }

// ---------------------------------------------------------------- conversions

// A value whose whole part lies beyond the 64-bit range (or is not a number)
// is what the machine's integer store refuses: the floating-point fault.
std::int64_t truncate_wide(double value) {
    if (!rule::wide_whole(value)) floating_point_error();
    return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace run
