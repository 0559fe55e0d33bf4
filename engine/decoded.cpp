// The statements that dominate running time (assignments of numbers, the
// conditional jumps, GOTO, GOSUB, RETURN and NEXT) are decoded once, on
// their first execution, with their variable resolved and their expression
// in its quick form. They then run without reading their bytes again. They
// do what their handlers do, in the same order, with the same errors; any
// other statement, and any whose bytes do not decode cleanly, is marked
// once and always goes through its handler.
// Internal errors raised here carry the module label R_VAL (a subscript out
// of range, as the reference decoder reports it).
#include "engine/decoded.h"

#include <cstdint>

#include "engine/codes.h"
#include "engine/core/image.h"
#include "engine/core/restart.h"
#include "engine/core/variables.h"
#include "engine/eval/quick_forms.h"
#include "engine/platform/platform.h"
#include "engine/statements/statements.h"

namespace run {

namespace {

enum class QuickKind : std::uint8_t { SLOW, GOTO, GOSUB, RETURN, NEXT, LET_SINGLE, LET_INTEGER, LET_ELEMENT, JUMP_IF_ZERO };

struct QuickStatement {
    QuickKind kind;
    std::uint8_t ref_type;
    std::int16_t variable;
    std::uint16_t line;
    std::uint16_t next;      // the header's next-statement offset
    std::uint16_t target;
    std::uint16_t after;     // behind the operands: where a jump not taken goes on
    std::uint8_t* address;
    QuickOp const* expression;
    std::uint8_t subscript_count;         // an array element: at most two
    QuickOp const* subscripts[2];
};

constexpr std::uint32_t QUICK_STATEMENTS = 16384;
QuickStatement quick_statements[QUICK_STATEMENTS];
std::uint32_t quick_statements_used = 0;
// Per code offset: 0 not seen, 1 through its handler, else the index + 2.
std::uint16_t quick_statement_at[65536];

std::uint16_t word_at(std::uint32_t at) { return static_cast<std::uint16_t>(code_image[at] | (code_image[at + 1] << 8)); }

// The offset behind the numeric expression at `at`, if it has a quick form.
QuickOp const* expression_at(std::uint32_t at, std::uint32_t& end) {
    if (at + 3 > code_size) return nullptr;
    QuickOp const* form = quick_form(static_cast<std::uint16_t>(at));
    if (form == nullptr) return nullptr;
    // The form's end operation knows where the code goes on.
    QuickOp const* last = form;
    while (last->op != Quick::END) ++last;
    end = static_cast<std::uint32_t>(last->address - code_image);
    return form;
}

std::uint16_t decode_statement(std::uint16_t start) {
#ifdef RUN_TRACE
    return 1;  // a traced run shows every statement through its handler
#endif
    if (quick_statements_used == QUICK_STATEMENTS || start + 5u > code_size) return 1;
    QuickStatement q{};
    q.line = word_at(start);
    q.next = word_at(start + 2u);
    std::uint8_t const opcode = code_image[start + 4];
    std::uint32_t const operands = start + 5u;
    std::uint32_t end = 0;
    switch (opcode) {
    case OP_GOTO:
    case OP_GOSUB:
    case OP_NEXT:
        if (operands + 2 > code_size) return 1;
        q.kind = opcode == OP_GOTO ? QuickKind::GOTO : opcode == OP_GOSUB ? QuickKind::GOSUB : QuickKind::NEXT;
        q.target = word_at(operands);
        q.after = static_cast<std::uint16_t>(operands + 2);
        break;
    case OP_RETURN:
        q.kind = QuickKind::RETURN;
        break;
    case OP_LET: {
        if (operands + 3 > code_size) return 1;
        std::uint8_t const type = code_image[operands];
        auto const number = static_cast<std::int16_t>(word_at(operands + 1));
        if (number < 0 || number >= variable_count) return 1;
        VarDesc const& v = variables[number];
        bool const scalar = v.type == VT_SINGLE || v.type == VT_INTEGER || v.type == VT_STRING;
        std::uint32_t at = operands + 3;
        // A reference of another type than its variable's goes to the
        // handler, which refuses it.
        if (type != v.type) return 1;
        if (type == VT_SINGLE || type == VT_INTEGER) {
            if (!scalar) return 1;
            q.kind = type == VT_SINGLE ? QuickKind::LET_SINGLE : QuickKind::LET_INTEGER;
            q.address = address_space() + v.data;
        } else if (type == VT_SINGLE_ARRAY || type == VT_INTEGER_ARRAY) {
            if (scalar || at >= code_size) return 1;
            q.subscript_count = code_image[at++];
            if (q.subscript_count == 0 || q.subscript_count > 2 || q.subscript_count != v.dimension_count) return 1;
            for (int i = 0; i < q.subscript_count; ++i) {
                q.subscripts[i] = expression_at(at, end);
                if (q.subscripts[i] == nullptr) return 1;
                at = end;
            }
            q.kind = QuickKind::LET_ELEMENT;
        } else {
            return 1;
        }
        q.expression = expression_at(at, end);
        if (q.expression == nullptr) return 1;
        q.ref_type = type;
        q.variable = number;
        break;
    }
    case OP_JZ:
    case OP_JZ26:
    case OP_JZ54:
        q.expression = expression_at(operands, end);
        if (q.expression == nullptr || end + 2 > code_size) return 1;
        q.kind = QuickKind::JUMP_IF_ZERO;
        q.target = word_at(end);
        q.after = static_cast<std::uint16_t>(end + 2);
        break;
    default:
        return 1;
    }
    quick_statements[quick_statements_used] = q;
    return static_cast<std::uint16_t>(quick_statements_used++ + 2);
}

}  // namespace

bool has_decoded_form(std::uint16_t start) {
    std::uint16_t& quick = quick_statement_at[start];
    if (quick == 0) quick = decode_statement(start);
    return quick != 1;
}

void forget_decoded_statements() {
    std::memset(quick_statement_at, 0, sizeof quick_statement_at);
    quick_statements_used = 0;
}

namespace {
RestartHook const restart_decoded{forget_decoded_statements};
}  // namespace

// Runs decoded statements one after another, from the one at pc, until a
// statement has no decoded form (pc then stands on it). Each statement ends
// with a dispatch of its own, so the processor learns which statement
// follows which. `polled` tells whether the keyboard was polled for the
// statement at pc already.
void run_decoded(Statement& s, bool ctrl_check, bool& polled) {
    static void* const at_kind[] = {&&slow, &&go_to, &&gosub, &&do_return, &&next, &&let_single,
                                    &&let_integer, &&let_element, &&jump_if_zero};
    static_assert(sizeof at_kind / sizeof at_kind[0] == std::size_t(QuickKind::JUMP_IF_ZERO) + 1);
    QuickStatement const* q = nullptr;
    float value = 0.0f;
    std::uint8_t* target = nullptr;
    polled = true;

#define DISPATCH_HERE()                                                   \
    do {                                                                  \
        s.start = get_pc();                                               \
        std::uint16_t& quick = quick_statement_at[s.start];               \
        if (quick == 0) quick = decode_statement(s.start);                \
        if (quick == 1) return;                                           \
        q = &quick_statements[quick - 2];                                 \
        s.next = q->next;                                                 \
        current_line = q->line;                                           \
        goto* at_kind[std::size_t(q->kind)];                              \
    } while (0)
#define DISPATCH()                                                        \
    do {                                                                  \
        if (ctrl_check) (void)platform::keyboard().key_waiting();         \
        DISPATCH_HERE();                                                  \
    } while (0)
    // Every loop passes a jump or a slow statement: the quit key is looked
    // at there, and straight-line statements go without the look.
#define DISPATCH_JUMP()                                                   \
    do {                                                                  \
        platform::check_quit();                                           \
        DISPATCH();                                                       \
    } while (0)
#define FAIL_IF(condition)                                                \
    do {                                                                  \
        if (condition) [[unlikely]] {                                     \
            enter_handler(s);                                             \
            DISPATCH();                                                   \
        }                                                                 \
    } while (0)

    DISPATCH_HERE();  // the caller has polled for this one
slow:
    return;
go_to:
    set_pc(q->target);
    DISPATCH_JUMP();
gosub:
    FAIL_IF(gosub_to(q->target, q->after) < 0);
    DISPATCH_JUMP();
do_return:
    FAIL_IF(stmt_RETURN() < 0);
    DISPATCH_JUMP();
next:
    set_pc(q->after);  // into the body, unless the loop ends
    FAIL_IF(loop_next(q->target) < 0);
    DISPATCH_JUMP();
let_single:
    // The handler leaves its reference in stmt_ref; so does this.
    stmt_ref.type = q->ref_type;
    stmt_ref.number = q->variable;
    FAIL_IF(run_quick_form(q->expression, value) < 0);
    store_single(q->address, value);
    DISPATCH();
let_integer:
    stmt_ref.type = q->ref_type;
    stmt_ref.number = q->variable;
    FAIL_IF(run_quick_form(q->expression, value) < 0);
    FAIL_IF(store_whole(q->address, value) < 0);
    DISPATCH();
let_element:
    // As the handler decodes its reference: the subscripts in order, then
    // the element's address, then the value.
    stmt_ref.type = q->ref_type;
    stmt_ref.number = q->variable;
    for (int i = 0; i < q->subscript_count; ++i) {
        FAIL_IF(run_quick_form(q->subscripts[i], value) < 0);
        if (!(value >= 0.0f && value <= 32767.0f)) internal_error(site::BAD_SUBSCRIPTS);
        stmt_ref.subscripts[i] = static_cast<std::int16_t>(value);
    }
    target = q->subscript_count == 1 ? vector_element(variables[q->variable], stmt_ref.subscripts[0])
                                     : array_element_address(stmt_ref);
    FAIL_IF(target == nullptr);
    FAIL_IF(run_quick_form(q->expression, value) < 0);
    if (q->ref_type == VT_SINGLE_ARRAY) {
        store_single(target, value);
        DISPATCH();
    }
    FAIL_IF(store_whole(target, value) < 0);
    DISPATCH();
jump_if_zero:
    FAIL_IF(run_quick_form(q->expression, value) < 0);
    set_pc(value == 0.0f ? q->target : q->after);
    DISPATCH_JUMP();
#undef FAIL_IF
#undef DISPATCH
#undef DISPATCH_JUMP
#undef DISPATCH_HERE
}

}  // namespace run
