// The translation of expressions into threaded operations, and the
// expression runner that the evaluator uses for the expressions of the
// statements that run through their handlers.
//
// An expression is read once into a tree (its elements are postfix), then
// each node becomes one operation whose operands are its children's
// results. Anything the translation does not cover (system values, RND
// and the functions with effects, an element with fewer or more subscripts
// than its array's dimensions, a value of the wrong kind for its place, a
// damaged expression) leaves the
// expression to the element reading, which reports its faults where they
// occur.
// Internal errors raised here carry the module label R_CAL.
#include "engine/fast/ops.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "engine/codes.h"
#include "engine/core/image.h"
#include "engine/core/restart.h"
#include "engine/core/variables.h"
#include "engine/eval/evaluator.h"
#include "engine/eval/operators.h"
#include "engine/eval/semantics.h"
#include "engine/fast/access.h"
#include "engine/core/string_pool.h"
#include "engine/base/shift_jis.h"
#include "engine/platform/platform.h"

// The build option RUN_TRANSLATE: 0 leaves every statement to its handler
// and every expression to the element reading.
#ifndef RUN_TRANSLATE
#error "RUN_TRANSLATE must be defined (1 or 0) for this file"
#endif

namespace run {

bool translation_enabled = RUN_TRANSLATE != 0;

namespace {

// The pool of operations, the slots of constants and temporaries, the text
// references and the 256 bytes of each operation that builds a text. They
// are allocated at the first translation, in one block sized to the image:
// the programs measured need a quarter of an operation, a sixth of a slot
// and a tenth of a text reference per code byte, and a text buffer for
// every 150 bytes. The pool keeps two operations (an exit and a closing
// jump) for every offset that can start a statement: those within the code,
// and as many again for jump targets beyond it. A process that is refused
// the memory runs every statement through its handler, as the handler build
// does.
void* tables = nullptr;
std::size_t tables_bytes = 0;
Op* pool = nullptr;
std::uint32_t pool_size = 0;
std::uint32_t pool_kept = 0;  // the operations kept for exits and closing jumps
std::uint32_t pool_used = 0;
std::uint32_t* slots = nullptr;
std::uint32_t slot_count = 0;
std::uint32_t slots_used = 0;
TextRef* text_refs = nullptr;
std::uint32_t text_ref_count = 0;
std::uint32_t text_refs_used = 0;
char (*text_buffers)[256] = nullptr;
std::uint32_t text_buffer_count = 0;
std::uint32_t text_buffers_used = 0;
// Sized for the image in force; refused: its allocation failed.
bool tables_ready = false;
bool tables_refused = false;

bool prepare_tables() {
    if (tables_refused) return false;
    std::uint32_t const code = code_size == 0 ? 1 : code_size;
    std::uint32_t const starts = std::min<std::uint32_t>(65536, 2 * code + 64);
    std::uint32_t const kept = 2 * starts;
    std::uint32_t const ops = 2 * code + 1024 + kept;
    std::uint32_t const slot_need = 4 * code + 256;
    std::uint32_t const ref_need = code + 256;
    std::uint32_t const buffer_need = code / 16 + 16;
    if (ops > pool_size || slot_need > slot_count || ref_need > text_ref_count || buffer_need > text_buffer_count) {
        // Operations and references first (8-byte alignment), then the
        // slots and the buffers.
        std::size_t const slots_at = std::size_t(ops) * sizeof(Op) + std::size_t(ref_need) * sizeof(TextRef);
        std::size_t const buffers_at = slots_at + std::size_t(slot_need) * sizeof(std::uint32_t);
        std::size_t const bytes = buffers_at + std::size_t(buffer_need) * 256;
        platform::release_pages(tables, tables_bytes);
        tables = platform::zeroed_pages(bytes);
        tables_bytes = tables == nullptr ? 0 : bytes;
        if (tables == nullptr) {
            pool = nullptr;
            slots = nullptr;
            text_refs = nullptr;
            text_buffers = nullptr;
            pool_size = slot_count = text_ref_count = text_buffer_count = 0;
            tables_refused = true;
            return false;
        }
        auto* const base = static_cast<char*>(tables);
        pool = reinterpret_cast<Op*>(base);
        text_refs = reinterpret_cast<TextRef*>(base + std::size_t(ops) * sizeof(Op));
        slots = reinterpret_cast<std::uint32_t*>(base + slots_at);
        text_buffers = reinterpret_cast<char(*)[256]>(base + buffers_at);
        pool_size = ops;
        slot_count = slot_need;
        text_ref_count = ref_need;
        text_buffer_count = buffer_need;
    }
    pool_kept = kept;
    tables_ready = true;
    return true;
}

// Per code offset: 0 not translated yet, 1 read element by element, else
// the pool index + 2 of the expression form's first operation.
std::uint32_t form_at[65536];

constexpr float EXACT = rule::EXACT;

// TEXT_CONSTANT, TEXT_VAR and TEXT_ELEMENT are texts; TEXT an operation
// on texts (`op`), whose value is a text or a whole number (`text` says).
enum class NodeKind : std::uint8_t {
    CONSTANT,
    SINGLE,
    INTEGER,
    SINGLE_ELEMENT,
    INTEGER_ELEMENT,
    BINARY,
    UNARY,
    TEXT_CONSTANT,
    TEXT_VAR,
    TEXT_ELEMENT,
    TEXT,
    // One subscript's step of an element's index (never on the stack):
    // `left` the step before (or -1), `right` the subscript.
    INDEX
};

struct Node {
    NodeKind kind;
    std::uint8_t sub;            // operator or function
    bool text = false;           // the value is a text
    OpCode op = OpCode::F_MOVE;  // a TEXT, BINARY or UNARY node's operation (+ - x unchecked)
    std::int16_t left = -1;      // operand, or an element's subscript
    std::int16_t right = -1;
    std::int16_t third = -1;          // MID$'s count
    char const* constant = nullptr;   // a text constant
    std::uint32_t element_bytes = 0;  // a text array's
    float value = 0.0f;
    std::uint8_t* address = nullptr;  // a variable's storage, an array's element 0
    std::int16_t bound = 0;
    std::int32_t stride = 0;  // an index step's
    bool indexed = false;     // an element whose `left` is its last index step
    bool whole = false;       // computed exactly in 32-bit whole numbers
    std::int64_t low = 0;
    std::int64_t high = 0;
};

constexpr int NODE_LIMIT = 255;

struct Tree {
    Node nodes[NODE_LIMIT];
    int count = 0;
    int root = -1;
};

// The translation picks an operation's variant by its distance from the
// first form: VV VT TV TT; EQ NE LT GT LE GE; and the checked form of
// + - and x behind the unchecked one.
constexpr int op_distance(OpCode from, OpCode to) { return int(to) - int(from); }
static_assert(op_distance(OpCode::I_ADD_VV, OpCode::I_ADD_TT) == 3 &&
              op_distance(OpCode::I_SUB_VV, OpCode::I_SUB_TT) == 3 &&
              op_distance(OpCode::I_ADD_VV_V, OpCode::I_ADD_TT_V) == 3 &&
              op_distance(OpCode::I_SUB_VV_V, OpCode::I_SUB_TT_V) == 3);
static_assert(op_distance(OpCode::F_EQ, OpCode::F_GE) == 5 && op_distance(OpCode::F_EQ, OpCode::F_LT) == 2 &&
              op_distance(OpCode::BR_F_EQ, OpCode::BR_F_GE) == 5 &&
              op_distance(OpCode::BR_F_EQ, OpCode::BR_F_LT) == 2 &&
              op_distance(OpCode::BR_I_EQ_VV, OpCode::BR_I_GE_TT) == 23 &&
              op_distance(OpCode::BR_I_EQ_VV, OpCode::BR_I_LT_VV) == 8);
static_assert(op_distance(OpCode::F_ADD, OpCode::F_ADD_C) == 1 && op_distance(OpCode::F_SUB, OpCode::F_SUB_C) == 1 &&
              op_distance(OpCode::F_MUL, OpCode::F_MUL_C) == 1);
constexpr OpCode checked_form(OpCode unchecked) { return static_cast<OpCode>(int(unchecked) + 1); }

// The operation that computes a sub-code of an operator or a function
// family (codes.def's threaded column); NO_OP for one that only the element
// reading computes.
constexpr OpCode NO_OP = OpCode::COUNT;
namespace threaded_column {
using enum OpCode;
constexpr OpCode NONE = NO_OP;
constexpr OpCode binary(std::uint8_t code) {
    switch (code) {
// clang-format off
#define BINARY(sub, name, symbol, signature, precedence, threaded) case sub: return threaded;
#include "engine/codes.def"
        // clang-format on
    default: return NO_OP;
    }
}
constexpr OpCode unary(std::uint8_t code) {
    switch (code) {
// clang-format off
#define UNARY(sub, name, function, signature, threaded) case sub: return threaded;
#include "engine/codes.def"
        // clang-format on
    default: return NO_OP;
    }
}
constexpr OpCode string_test(std::uint8_t code) {
    switch (code) {
// clang-format off
#define STRING_TEST(sub, name, function, signature, short_line, keyboard, threaded) case sub: return threaded;
#include "engine/codes.def"
        // clang-format on
    default: return NO_OP;
    }
}
constexpr OpCode string_function(std::uint8_t code) {
    switch (code) {
// clang-format off
#define STRING_FUNCTION(sub, name, function, signature, short_line, keyboard, threaded) case sub: return threaded;
#include "engine/codes.def"
        // clang-format on
    default: return NO_OP;
    }
}
}  // namespace threaded_column

bool is_comparison(std::uint8_t sub) {
    return sub == B_EQ || sub == B_NE || sub == B_LT || sub == B_GT || sub == B_LE || sub == B_GE;
}

// Reads the expression at `at` into a tree; false when it holds anything
// not translated, or a value of the other kind than its place takes (only
// a damaged image holds one: the element reading handles it). Reads stay
// below code_size.
bool read_tree(std::uint32_t at, Tree& tree, std::uint32_t& end) {
    auto has = [&](std::uint32_t n) { return at + n <= code_size; };
    auto byte = [&] { return code_image[at++]; };
    auto word = [&] {
        auto const w = static_cast<std::uint16_t>(code_image[at] | (code_image[at + 1] << 8));
        at += 2;
        return w;
    };
    if (!has(3)) return false;
    bool const text_kind = byte() != 0;
    (void)word();
    std::int16_t stack[VALUE_STACK_SIZE];
    int depth = 0;
    // Pops `count` operands of the kinds given (true: a text) into left,
    // right and third.
    auto operands = [&](Node& n, std::initializer_list<bool> kinds) {
        auto const count = static_cast<int>(kinds.size());
        if (depth < count) return false;
        std::int16_t* const fields[] = {&n.left, &n.right, &n.third};
        int i = 0;
        for (bool const text : kinds) {
            std::int16_t const child = stack[depth - count + i];
            if (tree.nodes[child].text != text) return false;
            *fields[i++] = child;
        }
        depth -= count;
        return true;
    };
    auto text_op = [&](Node& n, OpCode op, bool text, std::int64_t high) {
        n.kind = NodeKind::TEXT;
        n.op = op;
        n.text = text;
        n.whole = !text;
        n.low = 0;
        n.high = high;
    };
    for (;;) {
        if (!has(1) || tree.count == NODE_LIMIT) return false;
        Node n{};
        std::uint8_t const code = byte();
        switch (code) {
        case E_NUMBER_LITERAL:
            if (!has(4)) return false;
            n.kind = NodeKind::CONSTANT;
            std::memcpy(&n.value, code_image + at, sizeof n.value);
            at += 4;
            break;
        case E_INTEGER_LITERAL:
            if (!has(2)) return false;
            n.kind = NodeKind::CONSTANT;
            n.value = float(static_cast<std::int16_t>(word()));
            break;
        case E_STRING_CONST: {
            if (!has(2)) return false;
            auto const number = static_cast<std::int16_t>(word());
            if (number < 0 || number >= string_constant_count()) return false;
            n.kind = NodeKind::TEXT_CONSTANT;
            n.text = true;
            n.constant = string_constant(number);
            break;
        }
        case E_SINGLE_VAR:
        case E_STRING_VAR:
        case E_INTEGER_VAR:
        case E_INTEGER_ELEMENT: {
            std::uint8_t count = 0;
            if (code != E_INTEGER_VAR) {
                if (!has(1)) return false;
                count = byte();
            }
            if (!has(2)) return false;
            auto const number = static_cast<std::int16_t>(word());
            if (number < 0 || number >= variable_count || count > MAX_DIMENSIONS || count > depth) return false;
            VarDesc const& v = variables[number];
            for (int k = 0; k < count; ++k)
                if (tree.nodes[stack[depth - 1 - k]].text) return false;
            // Two subscripts or more: one index step each, its node behind
            // the subscripts', and the element reads at the last one's index.
            if (count >= 2) {
                std::uint32_t const bytes = code == E_STRING_VAR ? v.capacity + 1u : code == E_SINGLE_VAR ? 4 : 2;
                std::uint8_t const type = code == E_STRING_VAR   ? VT_STRING_ARRAY
                                          : code == E_SINGLE_VAR ? VT_SINGLE_ARRAY
                                                                 : VT_INTEGER_ARRAY;
                if (v.type != type || !plain_grid(v, count, bytes) || tree.count + count >= NODE_LIMIT) return false;
                std::int16_t step = -1;
                for (int k = 0; k < count; ++k) {
                    Node& x = tree.nodes[tree.count];
                    x = Node{};
                    x.kind = NodeKind::INDEX;
                    x.left = step;
                    x.right = stack[depth - count + k];
                    x.bound = v.bounds[k];
                    x.stride = static_cast<std::int32_t>(v.strides[k]);
                    step = static_cast<std::int16_t>(tree.count++);
                }
                depth -= count;
                n.kind = code == E_STRING_VAR   ? NodeKind::TEXT_ELEMENT
                         : code == E_SINGLE_VAR ? NodeKind::SINGLE_ELEMENT
                                                : NodeKind::INTEGER_ELEMENT;
                n.text = code == E_STRING_VAR;
                n.indexed = true;
                n.left = step;
                n.element_bytes = v.element_bytes;
                n.address = address_space() + v.data;
                break;
            }
            if (code == E_STRING_VAR) {
                n.text = true;
                if (count == 0 && v.type == VT_STRING) {
                    n.kind = NodeKind::TEXT_VAR;
                } else if (count == 1 && v.type == VT_STRING_ARRAY && plain_vector(v, v.capacity + 1u)) {
                    n.kind = NodeKind::TEXT_ELEMENT;
                    n.bound = v.bounds[0];
                    n.element_bytes = v.element_bytes;
                    n.left = stack[--depth];
                } else {
                    return false;
                }
                n.address = address_space() + v.data;
                break;
            }
            bool const single = code == E_SINGLE_VAR;
            if (count == 0 && v.type == (single ? VT_SINGLE : VT_INTEGER)) {
                n.kind = single ? NodeKind::SINGLE : NodeKind::INTEGER;
            } else if (count == 1 && v.type == (single ? VT_SINGLE_ARRAY : VT_INTEGER_ARRAY) &&
                       plain_vector(v, single ? 4 : 2)) {
                n.kind = single ? NodeKind::SINGLE_ELEMENT : NodeKind::INTEGER_ELEMENT;
                n.bound = v.bounds[0];
                n.left = stack[--depth];
            } else {
                return false;
            }
            n.address = address_space() + v.data;
            break;
        }
        case E_BINARY:
        case E_UNARY:
        case E_STRING_TEST:
        case E_STRING_FUNCTION: {
            if (!has(1)) return false;
            n.sub = byte();
            OpCode const op = code == E_BINARY        ? threaded_column::binary(n.sub)
                              : code == E_UNARY       ? threaded_column::unary(n.sub)
                              : code == E_STRING_TEST ? threaded_column::string_test(n.sub)
                                                      : threaded_column::string_function(n.sub);
            // The operands each operation takes, and the range of the whole
            // numbers it gives.
            switch (op) {
            case OpCode::S_CONCAT:
                if (!operands(n, {true, true})) return false;
                text_op(n, op, true, 0);
                break;
            case OpCode::S_EQ:
            case OpCode::S_NE:
                if (!operands(n, {true, true})) return false;
                text_op(n, op, false, 1);
                break;
            case OpCode::S_CHR:
            case OpCode::S_STR:
                if (!operands(n, {false})) return false;
                text_op(n, op, true, 0);
                break;
            case OpCode::S_VAL:
                // A single of a text.
                if (!operands(n, {true})) return false;
                text_op(n, op, false, 0);
                n.whole = false;
                break;
            case OpCode::S_LEN:
            case OpCode::S_ASC:
                if (!operands(n, {true})) return false;
                text_op(n, op, false, 255);
                break;
            case OpCode::S_IS:
                if (!operands(n, {true})) return false;
                text_op(n, op, false, 1);
                break;
            case OpCode::S_INSTR:
            case OpCode::S_KINSTR:
                if (!operands(n, {true, true})) return false;
                text_op(n, op, false, 255);
                break;
            case OpCode::S_LEFT:
            case OpCode::S_RIGHT:
                if (!operands(n, {true, false})) return false;
                text_op(n, op, true, 0);
                break;
            case OpCode::S_MID:
                if (!operands(n, {true, false, false})) return false;
                text_op(n, op, true, 0);
                break;
            case OpCode::S_LCASE:
            case OpCode::S_UCASE:
                if (!operands(n, {true})) return false;
                text_op(n, op, true, 0);
                break;
            case NO_OP: return false;
            default:
                // An operator or a one-operand function on singles.
                if (code != E_BINARY && code != E_UNARY) return false;
                if (code == E_BINARY ? !operands(n, {false, false}) : !operands(n, {false})) return false;
                n.kind = code == E_BINARY ? NodeKind::BINARY : NodeKind::UNARY;
                n.op = op;
            }
            break;
        }
        case E_END:
            if (depth != 1 || tree.nodes[stack[0]].text != text_kind) return false;
            tree.root = stack[0];
            end = at;
            return true;
        default: return false;
        }
        if (depth == VALUE_STACK_SIZE) return false;
        stack[depth++] = static_cast<std::int16_t>(tree.count);
        tree.nodes[tree.count++] = n;
    }
}

// Which nodes compute in whole numbers: integer variables and elements,
// whole constants, and + and - of those while every value they can take
// stays within 2^24 (where each single-precision step is exact). * and MOD
// stay singles: their zero can be -0.
void mark_whole(Tree& tree) {
    for (int i = 0; i < tree.count; ++i) {
        Node& n = tree.nodes[i];
        switch (n.kind) {
        case NodeKind::CONSTANT:
            // Whole constants up to 2^24, but not -0.
            n.whole = std::fabs(n.value) <= EXACT && std::trunc(n.value) == n.value &&
                      !(n.value == 0.0f && std::signbit(n.value));
            n.low = n.high = n.whole ? std::int64_t(n.value) : 0;
            break;
        case NodeKind::INTEGER:
        case NodeKind::INTEGER_ELEMENT:
            n.whole = true;
            n.low = -32768;
            n.high = 32767;
            break;
        case NodeKind::BINARY: {
            Node const& l = tree.nodes[n.left];
            Node const& r = tree.nodes[n.right];
            if (!l.whole || !r.whole || (n.sub != B_ADD && n.sub != B_SUB)) break;
            n.low = n.sub == B_ADD ? l.low + r.low : l.low - r.high;
            n.high = n.sub == B_ADD ? l.high + r.high : l.high - r.low;
            n.whole = n.low >= -std::int64_t(EXACT) && n.high <= std::int64_t(EXACT);
            break;
        }
        default: break;
        }
    }
}

bool carries(Node const& n) {
    return n.kind == NodeKind::BINARY && !n.whole && (n.sub == B_ADD || n.sub == B_SUB || n.sub == B_MUL);
}

struct Emitter : OpWriter {
    Tree const& tree;
    std::uint16_t start;

    Emitter(Tree const& t, std::uint16_t s) : tree(t), start(s) {}

    Op* op(OpCode code) { return OpWriter::op(code, start); }
    TextRef* text_ref() {
        if (text_refs_used == text_ref_count) {
            failed = true;
            static TextRef spare;
            return &spare;
        }
        return &text_refs[text_refs_used++];
    }
    char* text_buffer() {
        if (text_buffers_used == text_buffer_count) {
            failed = true;
            static char spare[256];
            return spare;
        }
        return text_buffers[text_buffers_used++];
    }

    // A text node's value: its reference, and the bytes built by an
    // operation of this expression that it lies in (nullptr when it lies
    // in a variable, a constant or the one-byte texts).
    struct Text {
        TextRef* ref;
        char* built;
    };
    Text text(int index) {
        Node const& n = tree.nodes[index];
        TextRef* const d = text_ref();
        switch (n.kind) {
        case NodeKind::TEXT_CONSTANT:
            *d = TextRef{n.constant, static_cast<std::uint32_t>(strnlen(n.constant, 255))};
            return {d, nullptr};
        case NodeKind::TEXT_VAR: {
            Op* o = op(OpCode::S_VAR);
            o->a = n.address;
            o->d = d;
            return {d, nullptr};
        }
        case NodeKind::TEXT_ELEMENT: {
            if (n.indexed) {
                Operand const x = element_index(n.left);
                Op* o = op(OpCode::S_ELEM_X);
                o->a = x.p;
                o->b = n.address;
                o->element_bytes = static_cast<std::int32_t>(n.element_bytes);
                o->d = d;
                return {d, nullptr};
            }
            Operand const s = subscript(n.left);
            Op* o = op(s.kind == Kind::V ? OpCode::S_ELEM_V : OpCode::S_ELEM_F);
            o->a = s.p;
            o->b = n.address;
            o->bound = static_cast<std::uint16_t>(n.bound);
            o->read_limit = rule::read_limit(n.bound);
            o->element_bytes = static_cast<std::int32_t>(n.element_bytes);
            o->d = d;
            return {d, nullptr};
        }
        default: break;
        }
        // An operation that gives a text.
        switch (n.op) {
        case OpCode::S_CONCAT: {
            Text const l = text(n.left);
            Text const r = text(n.right);
            Op* o = op(OpCode::S_CONCAT);
            o->a = l.ref;
            o->b = r.ref;
            o->text = l.built != nullptr ? l.built : text_buffer();
            o->d = d;
            return {d, o->text};
        }
        case OpCode::S_CHR:
        case OpCode::S_STR: {
            Operand const a = single(n.left, true);
            Op* o = op(n.op);
            o->a = a.p;
            o->d = d;
            if (n.op == OpCode::S_CHR) return {d, nullptr};
            o->text = text_buffer();
            return {d, o->text};
        }
        case OpCode::S_LCASE:
        case OpCode::S_UCASE: {
            Text const s = text(n.left);
            Op* o = op(n.op);
            o->a = s.ref;
            o->d = d;
            return {d, nullptr};
        }
        default: {
            // LEFT$, RIGHT$, MID$: a part of the operand's bytes.
            Text const s = text(n.left);
            Operand const b = single(n.right, true);
            Operand const c = n.op == OpCode::S_MID ? single(n.third, true) : Operand{};
            Op* o = op(n.op);
            o->a = s.ref;
            o->b = b.p;
            if (n.op == OpCode::S_MID) o->c = c.p;
            o->d = d;
            return {d, s.built};
        }
        }
    }

    // A whole node's value: V (an integer variable) or T. `into_v`, when
    // given, is an integer variable that a + or - may store straight into.
    Operand whole(int index, void* into_v = nullptr) {
        Node const& n = tree.nodes[index];
        switch (n.kind) {
        case NodeKind::CONSTANT: {
            return {Kind::T, whole_constant(static_cast<std::int32_t>(n.low))};
        }
        case NodeKind::INTEGER: return {Kind::V, n.address};
        case NodeKind::TEXT: {
            // LEN, ASC, INSTR, KINSTR, = and <> of texts.
            Text const l = text(n.left);
            TextRef const* const r = n.right >= 0 ? text(n.right).ref : nullptr;
            Op* o = op(n.op);
            o->a = l.ref;
            o->b = r;
            if (n.op == OpCode::S_IS) o->sub_code = n.sub;
            o->d = temporary();
            return {Kind::T, o->d};
        }
        case NodeKind::INTEGER_ELEMENT: {
            if (Op* o = element_of_two(n, OpCode::I_ELEM2_VK)) {
                o->d = temporary();
                return {Kind::T, o->d};
            }
            if (n.indexed) {
                Node const& last = tree.nodes[n.left];
                void const* variable;
                std::int32_t added;
                if (plus_constant(tree.nodes[last.right], variable, added)) {
                    // The last subscript the variable plus a constant: the
                    // same, its constant kept in the operation.
                    void const* const so_far = last.left >= 0 ? element_index(last.left).p : whole_constant(0);
                    Op* o = op(OpCode::I_ELEM_XVK);
                    o->a = variable;
                    o->b = n.address;
                    o->c = so_far;
                    o->addend = added;
                    o->bound = static_cast<std::uint16_t>(last.bound);
                    o->stride = last.stride;
                    o->d = temporary();
                    return {Kind::T, o->d};
                }
                if (tree.nodes[last.right].kind == NodeKind::INTEGER) {
                    // The last subscript an integer variable: its step and
                    // the read in one operation.
                    void const* const so_far = last.left >= 0 ? element_index(last.left).p : whole_constant(0);
                    Op* o = op(OpCode::I_ELEM_XV);
                    o->a = tree.nodes[last.right].address;
                    o->b = n.address;
                    o->c = so_far;
                    o->bound = static_cast<std::uint16_t>(last.bound);
                    o->stride = last.stride;
                    o->d = temporary();
                    return {Kind::T, o->d};
                }
                Operand const x = element_index(n.left);
                Op* o = op(OpCode::I_ELEM_X);
                o->a = x.p;
                o->b = n.address;
                o->d = temporary();
                return {Kind::T, o->d};
            }
            Operand const s = subscript(n.left);
            Op* o = op(s.kind == Kind::V ? OpCode::I_ELEM_V : OpCode::I_ELEM_F);
            o->a = s.p;
            o->b = n.address;
            o->bound = static_cast<std::uint16_t>(n.bound);
            o->read_limit = rule::read_limit(n.bound);
            o->d = temporary();
            return {Kind::T, o->d};
        }
        default: {
            Operand const l = whole(n.left);
            if (n.sub == B_ADD && into_v == nullptr && l.kind == Kind::T &&
                tree.nodes[n.left].kind != NodeKind::CONSTANT) {
                // A sum so far (a temporary of this expression's) plus an
                // element of two subscripts: the element added in place.
                if (Op* o = element_of_two(tree.nodes[n.right], OpCode::I_ADD_ELEM2_VK)) {
                    o->d = l.p;
                    return l;
                }
            }
            Operand const r = whole(n.right);
            int const variant = (l.kind == Kind::V ? 0 : 2) + (r.kind == Kind::V ? 0 : 1);
            auto const base = static_cast<int>(n.sub == B_ADD ? (into_v ? OpCode::I_ADD_VV_V : OpCode::I_ADD_VV)
                                                              : (into_v ? OpCode::I_SUB_VV_V : OpCode::I_SUB_VV));
            Op* o = op(static_cast<OpCode>(base + variant));
            o->a = l.p;
            o->b = r.p;
            o->d = into_v != nullptr ? into_v : temporary();
            return {into_v != nullptr ? Kind::V : Kind::T, o->d};
        }
        }
    }

    // An element of two subscripts, each an integer variable or one plus a
    // constant, where the second steps by 1: the read of both subscripts
    // and the element in one operation `code` (its `d` the caller's);
    // nullptr for any other element.
    Op* element_of_two(Node const& n, OpCode code) {
        if (!n.indexed || n.kind != (code == OpCode::F_ELEM2_VK ? NodeKind::SINGLE_ELEMENT : NodeKind::INTEGER_ELEMENT))
            return nullptr;
        Node const& last = tree.nodes[n.left];
        if (last.left < 0 || last.stride != 1) return nullptr;
        Node const& first = tree.nodes[last.left];
        if (first.left >= 0) return nullptr;
        void const* variables[2];
        std::int32_t added[2];
        Node const* const subscripts[2] = {&tree.nodes[first.right], &tree.nodes[last.right]};
        for (int k = 0; k < 2; ++k) {
            added[k] = 0;
            if (subscripts[k]->kind == NodeKind::INTEGER) {
                variables[k] = subscripts[k]->address;
            } else if (!plus_constant(*subscripts[k], variables[k], added[k]) || added[k] < -32768 ||
                       added[k] > 32767) {
                return nullptr;
            }
        }
        Op* o = op(code);
        o->a = variables[0];
        o->b = variables[1];
        o->c = n.address;
        o->bound = static_cast<std::uint16_t>(first.bound);
        o->last_bound = static_cast<std::uint16_t>(last.bound);
        o->stride = first.stride;
        o->addends[0] = static_cast<std::int16_t>(added[0]);
        o->addends[1] = static_cast<std::int16_t>(added[1]);
        return o;
    }

    // An element's index (T) at its last index step `index`: the steps
    // before it, then this one's subscript times its stride.
    Operand element_index(int index) {
        Node const& n = tree.nodes[index];
        void const* const so_far = n.left >= 0 ? element_index(n.left).p : whole_constant(0);
        Node const& s = tree.nodes[n.right];
        void const* variable;
        std::int32_t added;
        if (plus_constant(s, variable, added)) {
            Op* o = op(OpCode::IX_VK);
            o->a = variable;
            o->b = so_far;
            o->c = whole_constant(added);
            o->d = temporary();
            o->bound = static_cast<std::uint16_t>(n.bound);
            o->stride = n.stride;
            return {Kind::T, o->d};
        }
        Operand const value = s.whole ? whole(n.right) : single(n.right, true);
        Op* o = op(value.kind == Kind::V ? OpCode::IX_V : value.kind == Kind::T ? OpCode::IX_T : OpCode::IX_F);
        o->a = value.p;
        o->b = so_far;
        o->d = temporary();
        o->bound = static_cast<std::uint16_t>(n.bound);
        o->read_limit = rule::read_limit(n.bound);
        o->stride = n.stride;
        return {Kind::T, o->d};
    }

    // Whether a whole subscript is an integer variable plus or minus a whole
    // constant (X + 1, X - 1): the variable and the constant added.
    bool plus_constant(Node const& s, void const*& variable, std::int32_t& added) const {
        if (!s.whole || s.kind != NodeKind::BINARY || (s.sub != B_ADD && s.sub != B_SUB)) return false;
        Node const& l = tree.nodes[s.left];
        Node const& r = tree.nodes[s.right];
        if (l.kind != NodeKind::INTEGER || r.kind != NodeKind::CONSTANT || !r.whole) return false;
        variable = l.address;
        added = static_cast<std::int32_t>(s.sub == B_ADD ? r.low : -r.low);
        return true;
    }

    // A subscript: an integer variable as it is, anything else as a single.
    Operand subscript(int index) {
        Node const& n = tree.nodes[index];
        if (n.kind == NodeKind::INTEGER) return {Kind::V, n.address};
        return single(index, true);
    }

    // A divisor that MOD takes as a whole constant: not 0, below 2^24.
    static bool whole_divisor(Node const& r) {
        return r.kind == NodeKind::CONSTANT && r.whole && r.value != 0.0f && std::fabs(r.value) < EXACT;
    }
    // The quotient of a whole n below 2^24 by d is n * magic >> shift:
    // with 2^(l-1) < d <= 2^l, magic = ceil(2^(24+l) / d) is below
    // 2^25 + 1 and exact for every such n (no division at run time).
    static void set_divisor(Op& o, Node const& r) {
        auto const d = static_cast<std::uint32_t>(std::fabs(r.value));
        unsigned l = 0;
        while ((std::uint32_t(1) << l) < d) ++l;
        std::uint64_t const power = std::uint64_t(1) << (24 + l);
        o.divisor = static_cast<std::int32_t>(d);
        o.magic = static_cast<std::uint32_t>((power + d - 1) / d);
        o.shift = static_cast<std::uint16_t>(24 + l);
    }

    // A node's value as a single. `checked`: the value leaves a chain of
    // + - and x here, so that chain's last operation checks it. `into`,
    // when given, is where the value may go straight.
    Operand single(int index, bool checked, void* into = nullptr) {
        Node const& n = tree.nodes[index];
        auto result = [&](Op* o) {
            o->d = into != nullptr ? into : temporary();
            return Operand{Kind::F, o->d};
        };
        if (n.whole && n.kind != NodeKind::CONSTANT) {
            Operand const w = whole(index);
            Op* o = op(w.kind == Kind::V ? OpCode::CVT_V : OpCode::CVT_T);
            o->a = w.p;
            return result(o);
        }
        switch (n.kind) {
        case NodeKind::CONSTANT:
        case NodeKind::SINGLE: {
            void* p = n.kind == NodeKind::SINGLE ? static_cast<void*>(n.address) : constant(n.value);
            if (into == nullptr) return {Kind::F, p};
            Op* o = op(OpCode::F_MOVE);
            o->a = p;
            return result(o);
        }
        case NodeKind::SINGLE_ELEMENT: {
            if (Op* o = element_of_two(n, OpCode::F_ELEM2_VK)) return result(o);
            if (n.indexed) {
                Operand const x = element_index(n.left);
                Op* o = op(OpCode::F_ELEM_X);
                o->a = x.p;
                o->b = n.address;
                return result(o);
            }
            Operand const s = subscript(n.left);
            Op* o = op(s.kind == Kind::V ? OpCode::F_ELEM_V : OpCode::F_ELEM_F);
            o->a = s.p;
            o->b = n.address;
            o->bound = static_cast<std::uint16_t>(n.bound);
            o->read_limit = rule::read_limit(n.bound);
            return result(o);
        }
        case NodeKind::UNARY: {
            Operand const a = single(n.left, true);
            Op* o = op(n.op);
            o->a = a.p;
            return result(o);
        }
        case NodeKind::TEXT: {
            // VAL.
            Text const s = text(n.left);
            Op* o = op(n.op);
            o->a = s.ref;
            return result(o);
        }
        default: break;
        }
        // A binary operator.
        bool const chain = n.sub == B_ADD || n.sub == B_SUB || n.sub == B_MUL;
        Node const& r = tree.nodes[n.right];
        if (n.sub == B_MOD && whole_divisor(r)) {
            Operand const a = single(n.left, true);
            Op* o = op(OpCode::F_MODK);
            o->a = a.p;
            set_divisor(*o, r);
            return result(o);
        }
        // a + (b MOD k), a - (b MOD k): one operation.
        if ((n.sub == B_ADD || n.sub == B_SUB) && r.kind == NodeKind::BINARY && r.sub == B_MOD &&
            whole_divisor(tree.nodes[r.right])) {
            Operand const a = single(n.left, !carries(tree.nodes[n.left]));
            Operand const b = single(r.left, true);
            OpCode const code = n.sub == B_ADD ? (checked ? OpCode::F_ADD_MODK_C : OpCode::F_ADD_MODK)
                                               : (checked ? OpCode::F_SUB_MODK_C : OpCode::F_SUB_MODK);
            Op* o = op(code);
            o->a = a.p;
            o->b = b.p;
            set_divisor(*o, tree.nodes[r.right]);
            return result(o);
        }
        // a + b x c, a - b x c: one operation.
        if ((n.sub == B_ADD || n.sub == B_SUB) && r.kind == NodeKind::BINARY && r.sub == B_MUL && !r.whole) {
            Operand const a = single(n.left, !carries(tree.nodes[n.left]));
            Operand const b = single(r.left, !carries(tree.nodes[r.left]));
            Operand const c = single(r.right, !carries(tree.nodes[r.right]));
            OpCode const code = n.sub == B_ADD ? (checked ? OpCode::F_ADD_MUL_C : OpCode::F_ADD_MUL)
                                               : (checked ? OpCode::F_SUB_MUL_C : OpCode::F_SUB_MUL);
            Op* o = op(code);
            o->a = a.p;
            o->b = b.p;
            o->c = c.p;
            return result(o);
        }
        Operand const a = single(n.left, !chain || !carries(tree.nodes[n.left]));
        Operand const b = single(n.right, !chain || !carries(r));
        // + - and x end a chain in their checked form, the one behind.
        Op* o = op(chain && checked ? checked_form(n.op) : n.op);
        o->a = a.p;
        o->b = b.p;
        return result(o);
    }
};

// The branch on a comparison (F_EQ to F_GE) that does not hold.
OpCode comparison_branch(OpCode comparison, bool whole) {
    int const index = op_distance(OpCode::F_EQ, comparison);
    if (!whole) return static_cast<OpCode>(static_cast<int>(OpCode::BR_F_EQ) + index);
    return static_cast<OpCode>(static_cast<int>(OpCode::BR_I_EQ_VV) + 4 * index);
}

bool translate_tree(std::uint32_t at, std::uint16_t start, Operand& result, std::uint32_t& end, void* into_f,
                    void* into_v, std::uint32_t* branch, bool text) {
    Tree tree;
    if (!translation_room() || !read_tree(at, tree, end)) return false;
    Node const& root = tree.nodes[tree.root];
    if (root.text != text) return false;
    mark_whole(tree);
    std::uint32_t const first = pool_used;
    std::uint32_t const first_slot = slots_used;
    std::uint32_t const first_ref = text_refs_used;
    std::uint32_t const first_buffer = text_buffers_used;
    Emitter e{tree, start};
    if (branch != nullptr) *branch = ~0u;
    if (text) {
        result = {Kind::S, e.text(tree.root).ref};
    } else if (branch != nullptr && root.kind == NodeKind::BINARY && is_comparison(root.sub)) {
        bool const whole = tree.nodes[root.left].whole && tree.nodes[root.right].whole;
        Operand l, r;
        if (whole) {
            l = e.whole(root.left);
            r = e.whole(root.right);
        } else {
            l = e.single(root.left, true);
            r = e.single(root.right, true);
        }
        OpCode code = comparison_branch(root.op, whole);
        if (whole)
            code =
                static_cast<OpCode>(static_cast<int>(code) + (l.kind == Kind::V ? 0 : 2) + (r.kind == Kind::V ? 0 : 1));
        *branch = pool_used;
        Op* o = e.op(code);
        o->a = l.p;
        o->b = r.p;
    } else if (into_f != nullptr) {
        result = e.single(tree.root, true, into_f);
    } else if (root.whole) {
        result = e.whole(tree.root, root.kind == NodeKind::BINARY ? into_v : nullptr);
    } else {
        result = e.single(tree.root, true);
    }
    if (e.failed) {
        pool_used = first;
        slots_used = first_slot;
        text_refs_used = first_ref;
        text_buffers_used = first_buffer;
        return false;
    }
    return true;
}

}  // namespace

bool plain_vector(VarDesc const& v, std::uint32_t element_bytes) {
    return v.dimension_count == 1 && v.bounds[0] >= 0 && v.element_bytes == element_bytes &&
           (std::uint64_t(v.bounds[0]) + 1) * element_bytes <= v.storage_size;
}

bool plain_grid(VarDesc const& v, std::uint32_t count, std::uint32_t element_bytes) {
    if (count < 2 || v.dimension_count != count || v.element_bytes != element_bytes) return false;
    // The last element any subscripts within the bounds reach.
    std::uint64_t last = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (v.bounds[k] < 0) return false;
        last += std::uint64_t(v.bounds[k]) * v.strides[k];
    }
    return (last + 1) * element_bytes <= v.storage_size;
}

// The last operations are kept for the exits and the jumps that close a
// chain (at most one of each for a statement's offset), so that those never
// find the pool full.
bool translation_room() {
    if (!tables_ready && !prepare_tables()) return false;
    return pool_used + 1024 + pool_kept <= pool_size;
}
std::uint32_t ops_used() { return pool_used; }
Op* op_at(std::uint32_t index) { return &pool[index]; }
void drop_ops(std::uint32_t index) { pool_used = index; }

Op* OpWriter::op(OpCode code, std::uint16_t start) {
    static Op spare;  // receives what a failed translation writes
    Op* const o = pool_used == pool_size ? nullptr : &pool[pool_used++];
    if (o == nullptr) {
        failed = true;
        return &spare;
    }
    *o = Op{};
    o->code = code;
    o->start = start;
    return o;
}
void* OpWriter::temporary() {
    static std::uint32_t spare;
    if (slots_used == slot_count) {
        failed = true;
        return &spare;
    }
    return &slots[slots_used++];
}
void* OpWriter::constant(float value) {
    if (slots_used == slot_count) {
        failed = true;
        return nullptr;
    }
    std::memcpy(&slots[slots_used], &value, sizeof value);
    return &slots[slots_used++];
}
void* OpWriter::whole_constant(std::int32_t value) {
    if (slots_used == slot_count) {
        failed = true;
        return nullptr;
    }
    std::memcpy(&slots[slots_used], &value, sizeof value);
    return &slots[slots_used++];
}

void name_place(void const* p, char* out, std::size_t size) {
    auto const* const b = static_cast<char const*>(p);
    auto within = [&](void const* first, std::size_t count, std::size_t each) {
        auto const* const f = static_cast<char const*>(first);
        return f != nullptr && b >= f && b < f + count * each;
    };
    if (p == nullptr) {
        std::snprintf(out, size, "-");
    } else if (within(memory_base, platform::ADDRESS_SPACE_SIZE, 1)) {
        std::snprintf(out, size, "m%05tX", b - reinterpret_cast<char const*>(memory_base));
    } else if (within(slots, slot_count, sizeof *slots)) {
        std::snprintf(out, size, "s%td", static_cast<std::uint32_t const*>(p) - slots);
    } else if (within(text_refs, text_ref_count, sizeof *text_refs)) {
        std::snprintf(out, size, "r%td", static_cast<TextRef const*>(p) - text_refs);
    } else if (within(text_buffers, text_buffer_count, sizeof *text_buffers)) {
        std::snprintf(out, size, "t%td", (b - text_buffers[0]) / 256);
    } else {
        std::snprintf(out, size, "%p", p);
    }
}

bool translate_expression(std::uint32_t at, std::uint16_t start, Operand& result, std::uint32_t& end, void* into_f,
                          void* into_v, bool text) {
    return translate_tree(at, start, result, end, into_f, into_v, nullptr, text);
}

bool translate_condition(std::uint32_t at, std::uint16_t start, Operand& result, std::uint32_t& end,
                         std::uint32_t& branch) {
    return translate_tree(at, start, result, end, nullptr, nullptr, &branch, false);
}

Op const* expression_form(std::uint16_t at) {
    if (!RUN_TRANSLATE) return nullptr;
    std::uint32_t& form = form_at[at];
    if (form == 0) {
        form = 1;
        std::uint32_t const first = pool_used;
        std::uint32_t const first_slot = slots_used;
        std::uint32_t const first_ref = text_refs_used;
        std::uint32_t const first_buffer = text_buffers_used;
        Operand result;
        std::uint32_t end = 0;
        bool const text = at < code_size && code_image[at] != 0;
        if (translate_expression(at, at, result, end, nullptr, nullptr, text)) {
            OpWriter w;
            Op* o = w.op(result.kind == Kind::F   ? OpCode::RESULT_F
                         : result.kind == Kind::V ? OpCode::RESULT_V
                         : result.kind == Kind::T ? OpCode::RESULT_T
                                                  : OpCode::RESULT_S,
                         at);
            o->a = result.p;
            o->end = static_cast<std::uint16_t>(end);
            if (w.failed) {
                pool_used = first;
                slots_used = first_slot;
                text_refs_used = first_ref;
                text_buffers_used = first_buffer;
            } else {
                form = first + 2;
#ifdef RUN_TRACE
                char head[48];
                std::snprintf(head, sizeof head, "[expression at @%04X]\n", unsigned(at));
                platform::err(std::string(head) + describe_ops(first, pool_used));
#endif
            }
        }
    }
    return form == 1 ? nullptr : &pool[form - 2];
}

bool run_expression_form(Op const* op, void* result) {
    static void* const labels[] = {
#define THREADED_LABEL(name) &&L_##name,
#define THREADED_INVALID(name) &&invalid,
#define THREADED_RUNS_SHARED(name) THREADED_LABEL(name)
#define THREADED_RUNS_STATEMENT(name) THREADED_INVALID(name)
#define THREADED_RUNS_RESULT(name) THREADED_LABEL(name)
#define THREADED_OP(name, runner, reads) THREADED_RUNS_##runner(name)
#include "engine/fast/ops.def"
#undef THREADED_RUNS_SHARED
#undef THREADED_RUNS_STATEMENT
#undef THREADED_RUNS_RESULT
#undef THREADED_LABEL
#undef THREADED_INVALID
    };
    static_assert(sizeof labels / sizeof labels[0] == std::size_t(OpCode::COUNT));
#define NEXT_OP()                            \
    do {                                     \
        ++op;                                \
        goto* labels[std::size_t(op->code)]; \
    } while (0)
#define GIVE_UP() return false
    goto* labels[std::size_t(op->code)];
#include "engine/fast/bodies.inc"
L_RESULT_F:
    std::memcpy(result, op->a, sizeof(float));
    pc = op->end;
    return true;
L_RESULT_V:
    write_f(result, float(read_v(op->a)));
    pc = op->end;
    return true;
L_RESULT_T:
    write_f(result, float(read_t(op->a)));
    pc = op->end;
    return true;
L_RESULT_S : {
    TextRef const s = read_s(op->a);
    std::memcpy(result, s.p, s.n);
    static_cast<char*>(result)[s.n] = '\0';
    pc = op->end;
    return true;
}
invalid:
    internal_error(site::BAD_ELEMENT);
#undef NEXT_OP
#undef GIVE_UP
}

void forget_threaded_ops() {
    std::memset(form_at, 0, sizeof form_at);
    pool_used = 0;
    slots_used = 0;
    text_refs_used = 0;
    text_buffers_used = 0;
    // The next image gets tables of its size (the allocation is kept when
    // it is large enough), and is tried again after a refusal.
    tables_ready = false;
    tables_refused = false;
}

char const one_byte_texts[256] = {
#define BYTE_ROW(r) char(r), char(r + 1), char(r + 2), char(r + 3), char(r + 4), char(r + 5), char(r + 6), char(r + 7),
#define BYTE_ROWS(r) BYTE_ROW(r) BYTE_ROW(r + 8) BYTE_ROW(r + 16) BYTE_ROW(r + 24)
    BYTE_ROWS(0) BYTE_ROWS(32) BYTE_ROWS(64) BYTE_ROWS(96) BYTE_ROWS(128) BYTE_ROWS(160) BYTE_ROWS(192) BYTE_ROWS(224)
#undef BYTE_ROWS
#undef BYTE_ROW
};

namespace {
RestartHook const restart_threaded_ops{forget_threaded_ops};
}  // namespace

}  // namespace run
