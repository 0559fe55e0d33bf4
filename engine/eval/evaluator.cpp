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
#include "engine/core/string_pool.h"
#include "engine/core/image.h"
#include "engine/core/restart.h"
#include "engine/codes.h"

namespace run {

ValueCell value_stack[VALUE_STACK_SIZE];
VarRef expr_ref;
char result_buffer[256];

namespace {


// The next free cell; the stack never grows past its 80 cells.
inline ValueCell& push(int& top) {
    if (top >= VALUE_STACK_SIZE - 1) internal_error(site::VALUE_STACK_FULL);
    return value_stack[++top];
}

// Pops the subscripts of a variable element into expr_ref: the value on top
// is the last subscript.
inline void pop_subscripts(unsigned count, int& top) {
    if (count > unsigned(MAX_DIMENSIONS)) internal_error(site::TOO_MANY_SUBSCRIPTS);
    if (int(count) > top + 1) internal_error(site::UNBALANCED);
    for (unsigned i = count; i > 0; --i) expr_ref.subscripts[i - 1] = truncate(value_stack[top--].number);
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
        if (code == E_INTEGER_ELEMENT) pop_subscripts(Reads::byte(at), top);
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

// ---------------------------------------------------------------- quick forms
//
// Most expressions are numbers, variables and numeric operators. Such an
// expression is decoded once, on its first evaluation, into a quick form
// whose variables are resolved to their storage: the code image never
// changes and variables never move, so the quick form stays valid for the
// whole run. It computes on the same value stack with the same operators,
// so results and errors are those of the element-by-element reading.
// Anything else (strings, functions, system values, a damaged expression)
// is marked once and always read element by element, which reports its
// faults where they occur.

inline constexpr std::uint32_t QUICK_POOL_SIZE = 32768;
QuickOp quick_pool[QUICK_POOL_SIZE];
std::uint32_t quick_used = 0;
// Per code offset: 0 not decoded yet, 1 read element by element, else the
// pool index + 2 of its first operation.
std::uint32_t quick_start[65536];
inline constexpr std::uint32_t QUICK_UNSEEN = 0;
inline constexpr std::uint32_t QUICK_NEVER = 1;

bool is_numeric_operator(std::uint8_t sub) {
    switch (sub) {
    case B_ADD: case B_SUB: case B_MUL: case B_DIV: case B_MOD: case B_POW:
    case B_AND: case B_OR: case B_XOR:
    case B_EQ: case B_NE: case B_LT: case B_GT: case B_LE: case B_GE: return true;
    default: return false;
    }
}

// Decodes the expression at `start` into the pool; QUICK_NEVER when it
// holds anything the quick form does not cover. Reads stay below code_size.
std::uint32_t decode_quick(std::uint16_t start) {
    std::uint32_t at = start;
    auto has = [&](std::uint32_t n) { return at + n <= code_size; };
    auto byte = [&] { return code_image[at++]; };
    auto word = [&] {
        auto const w = static_cast<std::uint16_t>(code_image[at] | (code_image[at + 1] << 8));
        at += 2;
        return w;
    };
    if (!has(3) || byte() != 0) return QUICK_NEVER;
    (void)word();
    std::uint32_t const first = quick_used;
    std::uint32_t used = quick_used;
    int depth = 0;
    for (;;) {
        if (used == QUICK_POOL_SIZE || !has(1)) return QUICK_NEVER;
        QuickOp& q = quick_pool[used];
        q = QuickOp{};
        std::uint8_t const code = byte();
        switch (code) {
        case E_NUMBER_LITERAL:
            if (!has(4)) return QUICK_NEVER;
            q.op = Quick::CONSTANT;
            std::memcpy(&q.value, code_image + at, sizeof q.value);
            at += 4;
            ++depth;
            break;
        case E_INTEGER_LITERAL:
            if (!has(2)) return QUICK_NEVER;
            q.op = Quick::CONSTANT;
            q.value = float(static_cast<std::int16_t>(word()));
            ++depth;
            break;
        case E_SINGLE_VAR:
        case E_INTEGER_VAR:
        case E_INTEGER_ELEMENT: {
            std::uint8_t count = 0;
            if (code != E_INTEGER_VAR) {
                if (!has(1)) return QUICK_NEVER;
                count = byte();
            }
            if (!has(2)) return QUICK_NEVER;
            auto const number = static_cast<std::int16_t>(word());
            if (number < 0 || number >= variable_count || count > MAX_DIMENSIONS || count > depth) return QUICK_NEVER;
            VarDesc const& v = variables[number];
            bool const scalar = v.type == VT_SINGLE || v.type == VT_INTEGER || v.type == VT_STRING;
            bool const single = code == E_SINGLE_VAR;
            if (scalar && count == 0) {
                q.op = single ? Quick::SINGLE : Quick::INTEGER;
                q.address = address_space() + v.data;
            } else if (!scalar && v.dimension_count == count) {
                q.op = single ? Quick::SINGLE_ELEMENT : Quick::INTEGER_ELEMENT;
                q.variable = number;
                q.sub = count;
            } else {
                return QUICK_NEVER;
            }
            depth = depth - count + 1;
            break;
        }
        case E_BINARY:
            if (!has(1)) return QUICK_NEVER;
            q.sub = byte();
            if (!is_numeric_operator(q.sub) || depth < 2) return QUICK_NEVER;
            switch (q.sub) {
            case B_ADD: q.op = Quick::ADD; break;
            case B_SUB: q.op = Quick::SUB; break;
            case B_MUL: q.op = Quick::MUL; break;
            case B_MOD: q.op = Quick::MOD; break;
            case B_EQ: q.op = Quick::EQ; break;
            case B_NE: q.op = Quick::NE; break;
            case B_LT: q.op = Quick::LT; break;
            case B_GT: q.op = Quick::GT; break;
            case B_LE: q.op = Quick::LE; break;
            case B_GE: q.op = Quick::GE; break;
            default: q.op = Quick::BINARY; break;
            }
            --depth;
            break;
        case E_END:
            if (depth != 1) return QUICK_NEVER;
            q.op = Quick::END;
            q.value = 0;
            q.variable = 0;
            q.address = code_image + at;  // where the code goes on
            quick_used = used + 1;
            return first + 2;
        default:
            return QUICK_NEVER;
        }
        if (depth > VALUE_STACK_SIZE) return QUICK_NEVER;
        ++used;
    }
}

// Runs a quick form into value_stack[0]. 0, or -1 after a trapped error.
int run_quick(QuickOp const* q) {
    // Each operation ends with a dispatch of its own (see the statement
    // loop's decoded statements for the reason).
    static void* const at_op[] = {&&constant, &&single, &&integer, &&element, &&element, &&end,
                                  &&add,      &&sub,    &&mul,     &&mod,     &&eq,      &&ne,
                                  &&lt,       &&gt,     &&le,      &&ge,      &&binary};
    static_assert(sizeof at_op / sizeof at_op[0] == std::size_t(Quick::BINARY) + 1);
    // `above` points one past the top value (never before the array).
    float stack[VALUE_STACK_SIZE];
    float* above = stack;
    std::uint8_t const* p = nullptr;
#define NEXT_OP() goto* at_op[std::size_t((++q)->op)]
// An operator that cannot fail: the result replaces L.
#define CANNOT_FAIL(label, code)                      \
    label:                                            \
    (void)numeric_binary(code, above[-2], above[-1]); \
    --above;                                          \
    NEXT_OP()
    goto* at_op[std::size_t(q->op)];
constant:
    *above++ = q->value;
    NEXT_OP();
single:
    *above++ = load_single(q->address);
    NEXT_OP();
integer:
    *above++ = float(load_integer(q->address));
    NEXT_OP();
element:
    if (q->sub == 1) {
        p = vector_element(variables[q->variable], truncate(*--above));
    } else {
        for (unsigned i = q->sub; i > 0; --i) expr_ref.subscripts[i - 1] = truncate(*--above);
        expr_ref.number = q->variable;
        p = array_element_address(expr_ref);
    }
    if (p == nullptr) return -1;
    *above++ = q->op == Quick::SINGLE_ELEMENT ? load_single(p) : float(load_integer(p));
    NEXT_OP();
    CANNOT_FAIL(add, B_ADD);
    CANNOT_FAIL(sub, B_SUB);
    CANNOT_FAIL(mul, B_MUL);
    CANNOT_FAIL(eq, B_EQ);
    CANNOT_FAIL(ne, B_NE);
    CANNOT_FAIL(lt, B_LT);
    CANNOT_FAIL(gt, B_GT);
    CANNOT_FAIL(le, B_LE);
    CANNOT_FAIL(ge, B_GE);
mod:
    if (numeric_binary(B_MOD, above[-2], above[-1]) < 0) return -1;
    --above;
    NEXT_OP();
binary:
    if (numeric_binary(q->sub, above[-2], above[-1]) < 0) return -1;
    --above;
    NEXT_OP();
end:
    value_stack[0].number = above[-1];
    pc = static_cast<std::uint16_t>(q->address - code_image);
    return 0;
#undef CANNOT_FAIL
#undef NEXT_OP
}

}  // namespace

ValueCell& push_cell(int& top) { return push(top); }

bool quick_forms_enabled = true;

QuickOp const* quick_form(std::uint16_t at) {
    std::uint32_t& quick = quick_start[at];
    if (quick == QUICK_UNSEEN) quick = decode_quick(at);
    return quick == QUICK_NEVER ? nullptr : quick_pool + (quick - 2);
}

int run_quick_form_loop(QuickOp const* form, float& value) {
    if (run_quick(form) < 0) return -1;
    value = value_stack[0].number;
    return 0;
}

void forget_quick_forms() {
    std::memset(quick_start, 0, sizeof quick_start);
    quick_used = 0;
}

namespace {
RestartHook const restart_evaluator{[] {
    forget_quick_forms();
    std::memset(value_stack, 0, sizeof value_stack);
    std::memset(result_buffer, 0, sizeof result_buffer);
    expr_ref = VarRef{};
}};
}  // namespace

namespace {

enum class Wanted : std::uint8_t { EITHER, NUMBER, STRING };

// Evaluates into `result`, which holds 4 bytes when a number is wanted and
// 256 otherwise; the kind byte is checked against what is wanted before the
// first element runs.
int evaluate(void* result, Wanted wanted) {
    // A quick form exists only for an expression of kind number.
    if (QuickOp const* form = quick_forms_enabled ? quick_form(pc) : nullptr) {
        if (wanted == Wanted::STRING) internal_error(site::WRONG_KIND);
        float value;
        if (run_quick_form(form, value) < 0) return -1;
        std::memcpy(result, &value, sizeof value);
        return 0;
    }
    std::uint16_t at = pc;
    int top = -1;
    std::uint8_t const kind = fetch_from(at);
    if (wanted != Wanted::EITHER && (kind == 0) != (wanted == Wanted::NUMBER))
        internal_error(site::WRONG_KIND);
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
    double const whole = std::trunc(value);
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) floating_point_error();
    return static_cast<std::int64_t>(whole);
}

}  // namespace run
