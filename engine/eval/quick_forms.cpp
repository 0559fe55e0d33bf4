// Most expressions are numbers, variables and numeric operators. Such an
// expression is decoded once, on its first evaluation, into a quick form
// whose variables are resolved to their storage: the code image never
// changes and variables never move, so the quick form stays valid for the
// whole run. It computes on a stack of singles of its own, of the value
// stack's 80 cells, with the same operators (numeric_binary), so results
// and errors are those of the element-by-element reading.
// Anything else (strings, functions, system values, a damaged expression)
// is marked once and always read element by element, which reports its
// faults where they occur.
// Internal errors raised here carry the module label R_CAL.
#include "engine/eval/quick_forms.h"

#include <cstring>

#include "engine/codes.h"
#include "engine/core/image.h"
#include "engine/core/variables.h"
#include "engine/eval/operators.h"

namespace run {

namespace {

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

}  // namespace run
