// The statements that dominate running time (assignments of numbers and
// texts, the conditional jumps, GOTO, GOSUB, RETURN, NEXT and PRINT to
// standard output) are translated once,
// on the first visit to their chain, into threaded code: each statement's
// operations fall through into the next statement's, a jump holds the
// operation it goes to, and every operation ends in a dispatch of its own.
// A statement reached that does not translate (any other statement, or one
// whose bytes do not read cleanly) gets an exit operation that hands it to
// its handler.
//
// Nothing in the threaded code raises an error: an operation whose
// handler would fail gives up, before its statement has changed
// anything, and the statement runs again through its handler, which
// raises the error in its order with its line. So current_line, pc and the
// statement's start and next are set only when control leaves the threaded
// code. The reference an assignment decodes stays in stmt_ref, where run
// program finds its status variable; an assignment followed straight by
// another leaves it to that one.
#include "engine/fast/statements.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/codes.h"
#include "engine/core/image.h"
#include "engine/core/restart.h"
#include "engine/core/variables.h"
#include "engine/eval/evaluator.h"
#include "engine/eval/operators.h"
#include "engine/eval/semantics.h"
#include "engine/fast/access.h"
#include "engine/platform/platform.h"
#include "engine/statements/statements.h"

// The build option RUN_TRANSLATE: 0 leaves every statement to its handler
// and every expression to the element reading.
#ifndef RUN_TRANSLATE
#error "RUN_TRANSLATE must be defined (1 or 0) for this file"
#endif

namespace run {

namespace {

enum class State : std::uint8_t { UNSEEN, HANDLER, TRANSLATED };
// Per code offset: the statement's first operation (an exit for one that
// runs through its handler).
Op const* entry_of[65536];
State state_of[65536];

// What PRINT's line end and TAB write.
TextRef const TAB_TEXT{"\t", 1};
TextRef const LINE_END_TEXT{"\n", 1};
// A translated PRINT gathers its bytes here and writes them at once (or
// when they would not fit: a number takes at most 16 bytes, a text 255).
char print_line[1024];

// Jumps back and calls poll: the quit key, output waiting for the screen,
// and the break with -CTRLCHK, every POLL_EVERY of them (a few
// microseconds of threaded code).
constexpr int POLL_EVERY = 1024;
// A statement that runs through its handler counts as this many of them.
constexpr int HANDLER_WEIGHT = 16;
int poll_countdown = POLL_EVERY;

// Reads the byte at `at` and moves on: true when it lies inside the code
// and is `expected`.
bool take_byte(std::uint32_t& at, std::uint8_t expected) {
    CodeReader code{at};
    if (!code.take(expected)) return false;
    at = code.at();
    return true;
}

// An offset where no statement's line number can be read: control that
// goes there leaves the code, and the report of that names the line of the
// statement that sent it (the current line then). Each way there gets an
// exit of its own, which sets that line.
bool no_line_at(std::uint32_t at) { return at + 2u > code_size; }

struct Patch {
    std::uint32_t op;
    std::uint16_t target;
};

struct Translator : OpWriter {
    std::vector<Patch> patches;
    std::vector<std::uint16_t> work;

    void jump(std::uint32_t op, std::uint32_t target) {
        patches.push_back({op, static_cast<std::uint16_t>(target)});
        work.push_back(static_cast<std::uint16_t>(target));
    }
    // An operation of the room the pool keeps for exits and closing jumps
    // (nullptr should even that be full), outside any statement's
    // translation.
    Op* kept_op(OpCode code, std::uint16_t start) {
        failed = false;
        Op* const o = op(code, start);
        return failed ? nullptr : o;
    }
    // A value as a single: V and T go through a conversion.
    void as_single(Operand& value, std::uint16_t start) {
        if (value.kind == Kind::F) return;
        Op* o = op(value.kind == Kind::V ? OpCode::CVT_V : OpCode::CVT_T, start);
        o->a = value.p;
        o->d = temporary();
        value = {Kind::F, o->d};
    }

    // The reference of the last translated assignment, which the next one
    // may find it need not keep.
    std::uint32_t last_ref = ~0u;

    // An assignment's reference, for run program: the first 4 bytes of a
    // VarRef, its type byte and variable number. A scalar's goes into an
    // operation of its own behind the store; an element's store sets it
    // itself, with the subscript it stored at.
    static std::uint32_t reference_of(std::uint8_t type, std::int16_t number) {
        // Built byte by byte, so that the padding byte between the two is
        // 0 whichever compiler built the engine.
        static_assert(offsetof(VarRef, type) + sizeof(VarRef::type) <= 4 &&
                      offsetof(VarRef, number) + sizeof(VarRef::number) <= 4);
        unsigned char bytes[4] = {};
        std::memcpy(bytes + offsetof(VarRef, type), &type, sizeof type);
        std::memcpy(bytes + offsetof(VarRef, number), &number, sizeof number);
        std::uint32_t head;
        std::memcpy(&head, bytes, sizeof head);
        return head;
    }

    bool let(std::uint16_t start, std::uint32_t operands, std::uint32_t& after) {
        Op* store = nullptr;
        if (!let_value(start, operands, after, store)) return false;
        CodeReader target{operands};
        std::uint8_t const type = target.byte();
        auto const number = static_cast<std::int16_t>(target.word());
        if (!is_array(type)) store = op(OpCode::REF, start);
        if (store == nullptr) return false;
        store->reference = reference_of(type, number);
        return true;
    }

    // The value's operations and its store; `store` is an element's store
    // (which sets the reference).
    bool let_value(std::uint16_t start, std::uint32_t operands, std::uint32_t& after, Op*& store) {
        CodeReader target{operands};
        std::uint8_t const type = target.byte();
        auto const number = static_cast<std::int16_t>(target.word());
        if (!target.ok() || number < 0 || number >= variable_count) return false;
        VarDesc const& v = variables[number];
        // A reference of another type than its variable's goes to the
        // handler, which refuses it.
        if (type != v.type) return false;
        std::uint32_t at = target.at();
        std::uint8_t* const storage = address_space() + v.data;
        Operand value;
        if (type == VT_SINGLE) return translate_expression(at, start, value, after, storage);
        if (type == VT_STRING) {
            // Cut at the capacity and closed with a NUL, inside the storage.
            if (v.capacity + 1u > v.storage_size) return false;
            if (!translate_expression(at, start, value, after, nullptr, nullptr, true)) return false;
            Op* o = op(OpCode::S_STORE, start);
            o->a = value.p;
            o->d = storage;
            o->capacity = v.capacity;
            return true;
        }
        if (is_array(type) && v.dimension_count >= 2) return let_grid(start, v, at, after, store);
        if (type == VT_STRING_ARRAY) {
            if (!plain_vector(v, v.capacity + 1u)) return false;
            if (!take_byte(at, 1)) return false;
            Operand subscript;
            if (!translate_expression(at, start, subscript, at)) return false;
            if (subscript.kind == Kind::T) as_single(subscript, start);
            if (!translate_expression(at, start, value, after, nullptr, nullptr, true)) return false;
            Op* o = op(subscript.kind == Kind::V ? OpCode::S_SET_ELEM_V : OpCode::S_SET_ELEM_F, start);
            store = o;
            o->a = value.p;
            o->b = subscript.p;
            o->d = storage;
            o->bound = static_cast<std::uint16_t>(v.bounds[0]);
            o->element_bytes = static_cast<std::int32_t>(v.element_bytes);
            o->capacity = v.capacity;
            return true;
        }
        if (type == VT_INTEGER) {
            if (!translate_expression(at, start, value, after, nullptr, storage)) return false;
            if (value.kind == Kind::V && value.p == storage) return true;
            Op* o = op(value.kind == Kind::V   ? OpCode::I_MOVE
                       : value.kind == Kind::T ? OpCode::I_STORE
                                               : OpCode::F_STORE_WHOLE,
                       start);
            o->a = value.p;
            o->d = storage;
            return true;
        }
        bool const single = type == VT_SINGLE_ARRAY;
        if (!(single || type == VT_INTEGER_ARRAY) || !plain_vector(v, single ? 4 : 2)) return false;
        if (!take_byte(at, 1)) return false;
        // The subscript, then the value: both only read until the store.
        Operand subscript;
        if (!translate_expression(at, start, subscript, at)) return false;
        if (subscript.kind == Kind::T) as_single(subscript, start);
        if (!translate_expression(at, start, value, after)) return false;
        bool const by_v = subscript.kind == Kind::V;
        OpCode code;
        if (single || value.kind == Kind::V) {
            as_single(value, start);
            code = single ? (by_v ? OpCode::F_SET_ELEM_V : OpCode::F_SET_ELEM_F)
                          : (by_v ? OpCode::I_SET_ELEM_VF : OpCode::I_SET_ELEM_FF);
        } else {
            code = value.kind == Kind::T ? (by_v ? OpCode::I_SET_ELEM_VT : OpCode::I_SET_ELEM_FT)
                                         : (by_v ? OpCode::I_SET_ELEM_VF : OpCode::I_SET_ELEM_FF);
        }
        Op* o = op(code, start);
        store = o;
        o->a = value.p;
        o->b = subscript.p;
        o->d = storage;
        o->bound = static_cast<std::uint16_t>(v.bounds[0]);
        return true;
    }

    // An element of an array of two or more dimensions: each subscript and
    // its index step (which keeps the subscript in the reference), then the
    // value and the store at the index. Two integer variables as the
    // subscripts of a number array (the second stepping by 1) have no
    // steps: the store takes them itself.
    bool let_grid(std::uint16_t start, VarDesc const& v, std::uint32_t at, std::uint32_t& after, Op*& store) {
        bool const text = v.type == VT_STRING_ARRAY;
        std::uint32_t const bytes = text ? v.capacity + 1u : v.type == VT_SINGLE_ARRAY ? 4 : 2;
        auto const count = static_cast<std::uint8_t>(v.dimension_count);
        if (!plain_grid(v, count, bytes) || !take_byte(at, count)) return false;
        bool const pair = count == 2 && !text && v.strides[1] == 1;
        Operand first, second;
        bool paired = false;  // both subscripts integer variables
        void const* so_far = whole_constant(0);
        for (std::uint8_t k = 0; k < count; ++k) {
            Operand subscript;
            if (!translate_expression(at, start, subscript, at)) return false;
            if (pair && k == 0 && subscript.kind == Kind::V) {
                first = subscript;
                continue;
            }
            if (pair && k == 1 && first.kind == Kind::V) {
                if (subscript.kind == Kind::V) {
                    second = subscript;
                    paired = true;
                    break;
                }
                // Only the first was a variable: its step after all.
                so_far = index_step(start, v, 0, first, so_far);
            }
            so_far = index_step(start, v, k, subscript, so_far);
        }
        Operand value;
        if (!translate_expression(at, start, value, after, nullptr, nullptr, text)) return false;
        if (text) {
            Op* o = op(OpCode::S_SET_ELEM_X, start);
            store = o;
            o->a = value.p;
            o->b = so_far;
            o->d = address_space() + v.data;
            o->element_bytes = static_cast<std::int32_t>(v.element_bytes);
            o->capacity = v.capacity;
            return true;
        }
        bool const single = v.type == VT_SINGLE_ARRAY;
        if (single || value.kind == Kind::V) as_single(value, start);
        bool const whole = value.kind == Kind::T;
        Op* o;
        if (paired) {
            o = op(single ? OpCode::F_SET_ELEM2_V : whole ? OpCode::I_SET_ELEM2_VT : OpCode::I_SET_ELEM2_VF, start);
            o->b = first.p;
            o->c = second.p;
            o->bound = static_cast<std::uint16_t>(v.bounds[0]);
            o->last_bound = static_cast<std::uint16_t>(v.bounds[1]);
            o->stride = static_cast<std::int32_t>(v.strides[0]);
        } else {
            o = op(single ? OpCode::F_SET_ELEM_X : whole ? OpCode::I_SET_ELEM_XT : OpCode::I_SET_ELEM_XF, start);
            o->b = so_far;
        }
        store = o;
        o->a = value.p;
        o->d = address_space() + v.data;
        return true;
    }

    // A target's index step for subscript `k`: from the index so far to the
    // index with this subscript.
    void const* index_step(std::uint16_t start, VarDesc const& v, std::uint8_t k, Operand subscript,
                           void const* so_far) {
        Op* o = op(subscript.kind == Kind::V   ? OpCode::IX_SET_V
                   : subscript.kind == Kind::T ? OpCode::IX_SET_T
                                               : OpCode::IX_SET_F,
                   start);
        o->a = subscript.p;
        o->b = so_far;
        o->d = temporary();
        o->bound = static_cast<std::uint16_t>(v.bounds[k]);
        o->stride = static_cast<std::int32_t>(v.strides[k]);
        o->dimension = k;
        return o->d;
    }

    // PRINT to standard output: every item's value first, then the writes,
    // which cannot fail; so an item that gives up does so before anything
    // is written, and the handler writes the whole list.
    bool print(std::uint16_t start, std::uint32_t at, std::uint32_t& after) {
        struct Item {
            bool number;
            void const* value;
        };
        std::vector<Item> items;
        for (;;) {
            CodeReader list{at};
            std::uint8_t const code = list.byte();
            if (!list.ok()) return false;
            at = list.at();
            if (code == PRINT_CLOSE) break;
            if (code == PRINT_TAB || code == PRINT_LINE_END) {
                items.push_back({false, code == PRINT_TAB ? &TAB_TEXT : &LINE_END_TEXT});
                continue;
            }
            if (code != PRINT_EXPRESSION || !list.has(1)) return false;
            bool const text = list.peek() != 0;
            Operand value;
            if (!translate_expression(at, start, value, at, nullptr, nullptr, text)) return false;
            if (!text) as_single(value, start);
            items.push_back({!text, value.p});
        }
        after = at;
        for (Item const& item : items) {
            op(item.number ? OpCode::P_NUMBER : OpCode::P_TEXT, start)->a = item.value;
        }
        op(OpCode::P_WRITE, start);
        return true;
    }

    // Translates one statement; `falls` whether control may go on to the
    // statement at `after`. False when it runs through its handler (the
    // caller gives back what it wrote).
    bool statement(std::uint16_t start, std::uint32_t& after, bool& falls) {
        failed = false;
        return statement_ops(start, after, falls) && !failed;
    }

    bool statement_ops(std::uint16_t start, std::uint32_t& after, bool& falls) {
        if (!translation_room()) return false;
        CodeReader header{start + 4u};
        std::uint8_t const opcode = header.byte();
        if (!header.ok()) return false;
        std::uint32_t const operands = header.at();
        falls = true;
        switch (opcode) {
        case OP_GOTO:
        case OP_GOSUB:
        case OP_NEXT: {
            std::uint16_t const target = header.word();
            if (!header.ok()) return false;
            after = header.at();
            Op* o = op(opcode == OP_GOTO ? OpCode::GOTO : opcode == OP_GOSUB ? OpCode::GOSUB : OpCode::NEXT, start);
            if (opcode == OP_GOSUB) o->return_to = static_cast<std::uint16_t>(after);
            jump(ops_used() - 1, target);
            if (opcode == OP_GOSUB) work.push_back(static_cast<std::uint16_t>(after));
            falls = opcode == OP_NEXT;
            return true;
        }
        case OP_RETURN:
            falls = false;
            op(OpCode::RETURN, start);
            return true;
        case OP_LET: return let(start, operands, after);
        case OP_PRINT: return print(start, operands, after);
        case OP_JZ:
        case OP_JZ26:
        case OP_JZ54: {
            Operand value;
            std::uint32_t end = 0;
            std::uint32_t branch = 0;
            if (!translate_condition(operands, start, value, end, branch)) return false;
            CodeReader jump_to{end};
            std::uint16_t const target = jump_to.word();
            if (!jump_to.ok()) return false;
            if (branch == ~0u) {
                Op* o = op(value.kind == Kind::F   ? OpCode::BR_ZERO_F
                           : value.kind == Kind::V ? OpCode::BR_ZERO_V
                                                   : OpCode::BR_ZERO_T,
                           start);
                o->a = value.p;
                branch = ops_used() - 1;
            }
            jump(branch, target);
            after = jump_to.at();
            return true;
        }
        default: return false;
        }
    }

    // An exit to `target`, where no line can be read, from the statement at
    // `from`; nullptr when the pool is full.
    Op* exit_from(std::uint16_t target, std::uint16_t from) {
        Op* exit = kept_op(OpCode::EXIT_LINE, target);
        if (exit != nullptr) exit->line = CodeReader{from}.word();
        return exit;
    }

    void handler_statement(std::uint16_t start) {
        Op* exit = kept_op(OpCode::EXIT, start);
        // The pool keeps room for an exit at every offset.
        entry_of[start] = exit;
        state_of[start] = State::HANDLER;
    }

    // A loop with its test at the top (WHILE, or a JZ and a GOTO back to
    // it) whose test leaves the loop for the operation behind the GOTO: the
    // GOTO becomes the test with the comparison turned round, going back
    // into the loop's body while the loop runs and falling through when it
    // ends (one dispatch less each time round). Only whole-number
    // comparisons turn round exactly (a NaN fails both a < b and a >= b).
    static void invert_loop(Op* go) {
        Op const* const test = go->target;
        auto const first = static_cast<int>(OpCode::BR_I_EQ_VV);
        int const index = static_cast<int>(test->code) - first;
        if (index < 0 || index >= 24 || test->target != go + 1) return;
        // EQ NE LT GT LE GE, four variants each: the comparison that holds
        // where this one does not.
        static constexpr int TURNED[6] = {1, 0, 5, 4, 3, 2};
        Op const* const body = test + 1;
        std::uint16_t const start = go->start;
        *go = *test;
        go->start = start;
        go->code = static_cast<OpCode>(first + 4 * TURNED[index / 4] + index % 4);
        go->target = body;
    }

    // Translates the chain from `first` on, and every chain its jumps reach.
    void chains(std::uint16_t first) {
        std::uint32_t const chains_first = ops_used();
        work.push_back(first);
        while (!work.empty()) {
            std::uint16_t start = work.back();
            work.pop_back();
            bool opened = false;
            std::uint32_t previous_ref = ~0u;
            std::uint16_t previous = start;
            for (;;) {
                if (opened && no_line_at(start) && exit_from(start, previous) != nullptr) break;
                if (state_of[start] != State::UNSEEN) {
                    if (opened) {
                        // The chain runs into one translated before.
                        Op* o = kept_op(OpCode::GOTO, start);
                        if (o != nullptr) o->target = entry_of[start];
                    }
                    break;
                }
                std::uint32_t const first_op = ops_used();
                std::size_t const patch_count = patches.size();
                std::size_t const work_count = work.size();
                std::uint32_t after = 0;
                bool falls = false;
                if (!statement(start, after, falls) || after > 0xFFFF) {
                    drop_ops(first_op);
                    patches.resize(patch_count);
                    work.resize(work_count);
                    handler_statement(start);
                    break;
                }
                entry_of[start] = op_at(first_op);
                state_of[start] = State::TRANSLATED;
                // An assignment straight after another to a variable
                // without subscripts: the earlier one's reference is
                // overwritten before anything can read it, also when this
                // one gives up, for its handler names its variable before
                // anything can fail. The earlier one's last operation, its
                // reference, goes: this statement's operations move down
                // over it (nothing points into them yet). An element's
                // reference stays: its subscript is what run program finds
                // after an assignment whose own subscript fails.
                bool const assignment = CodeReader{start + 4u}.byte() == OP_LET;
                if (assignment && previous_ref != ~0u && previous_ref + 1 == first_op &&
                    op_at(previous_ref)->code == OpCode::REF) {
                    std::memmove(static_cast<void*>(op_at(previous_ref)), op_at(first_op),
                                 (ops_used() - first_op) * sizeof(Op));
                    drop_ops(ops_used() - 1);
                    entry_of[start] = op_at(previous_ref);
                }
                previous_ref = assignment ? ops_used() - 1 : ~0u;
                opened = true;
                if (!falls) break;
                previous = start;
                start = static_cast<std::uint16_t>(after);
            }
        }
        for (Patch const& p : patches) {
            Op* const jump = op_at(p.op);
            Op const* const exit = no_line_at(p.target) ? exit_from(p.target, jump->start) : nullptr;
            if (exit == nullptr && state_of[p.target] == State::UNSEEN) handler_statement(p.target);
            jump->target = exit != nullptr ? exit : entry_of[p.target];
        }
        patches.clear();
        // A jump to a GOTO goes where the GOTO goes (at most a few in a row:
        // GOTO 10 at line 10 stays), and a GOTO to a NEXT (the end of a
        // loop's body) goes straight on into the NEXT's operation, without a
        // dispatch of its own. Every loop still holds a jump back, which
        // polls.
        for (std::uint32_t i = chains_first; i < ops_used(); ++i) {
            Op* const o = op_at(i);
            if (!(OP_INFO[std::size_t(o->code)].reads & op_fields::TARGET)) continue;
            for (int hop = 0; hop < 4 && (o->target->code == OpCode::GOTO || o->target->code == OpCode::GOTO_NEXT);
                 ++hop)
                o->target = o->target->target;
            if (o->code == OpCode::GOTO && o->target->code == OpCode::NEXT) o->code = OpCode::GOTO_NEXT;
            if (o->code == OpCode::GOTO) invert_loop(o);
        }
    }
};

}  // namespace

Op const* translated_entry(std::uint16_t start) {
    if (!RUN_TRANSLATE || !translation_enabled) return nullptr;
    if (state_of[start] == State::UNSEEN) {
        [[maybe_unused]] std::uint32_t const first = ops_used();
        Translator{}.chains(start);
#ifdef RUN_TRACE
        // A traced run shows each chain's threaded code as it is made.
        char head[48];
        std::snprintf(head, sizeof head, "[translated from @%04X]\n", unsigned(start));
        platform::err(std::string(head) + describe_ops(first, ops_used()));
#endif
    }
    return state_of[start] == State::TRANSLATED ? entry_of[start] : nullptr;
}

bool handler_poll_due() {
    poll_countdown -= HANDLER_WEIGHT;
    if (poll_countdown > 0) return false;
    poll_countdown = POLL_EVERY;
    return true;
}

void forget_translation() {
    std::memset(entry_of, 0, sizeof entry_of);
    std::memset(state_of, 0, sizeof state_of);
    poll_countdown = POLL_EVERY;
}

namespace {
RestartHook const restart_translation{forget_translation};
}  // namespace

namespace {

// A text into a string variable's bytes: cut at its capacity and closed with
// a NUL. The text may overlap the target (A$ = MID$(A$, 2)).
[[gnu::always_inline]] inline void store_text(char* target, TextRef const& text, std::uint32_t capacity) {
    std::uint32_t const kept = text.n < capacity ? text.n : capacity;
    std::memmove(target, text.p, kept);
    target[kept] = '\0';
}

static_assert(offsetof(VarRef, type) + 1 <= 4 && offsetof(VarRef, number) + 2 <= 4 &&
              offsetof(VarRef, subscripts) >= 4);
[[gnu::always_inline]] inline void set_reference(std::uint32_t head) {
    std::memcpy(static_cast<void*>(&stmt_ref), &head, sizeof head);
}
// An element assignment's reference, with the subscript it stored at.
[[gnu::always_inline]] inline void set_reference(std::uint32_t type_and_number, std::int16_t subscript) {
    set_reference(type_and_number);
    stmt_ref.subscripts[0] = subscript;
}

[[gnu::noinline]] void poll(bool ctrl_check) {
    platform::check_quit();
    platform::console().show_output_when_due();
    if (ctrl_check) (void)platform::keyboard().key_waiting();
}

}  // namespace

bool run_translated(Op const* op, bool ctrl_check) {
    static void* const labels[] = {
#define THREADED_LABEL(name) &&L_##name,
#define THREADED_INVALID(name) &&invalid,
#define THREADED_RUNS_SHARED(name) THREADED_LABEL(name)
#define THREADED_RUNS_STATEMENT(name) THREADED_LABEL(name)
#define THREADED_RUNS_RESULT(name) THREADED_INVALID(name)
#define THREADED_OP(name, runner, reads) THREADED_RUNS_##runner(name)
#include "engine/fast/ops.def"
#undef THREADED_RUNS_SHARED
#undef THREADED_RUNS_STATEMENT
#undef THREADED_RUNS_RESULT
#undef THREADED_LABEL
#undef THREADED_INVALID
    };
    static_assert(sizeof labels / sizeof labels[0] == std::size_t(OpCode::COUNT));
    int countdown = poll_countdown;
    std::uint32_t line_used = 0;  // bytes of print_line
    bool handler = true;
    std::uint16_t offset = 0;
#define NEXT_OP()                            \
    do {                                     \
        ++op;                                \
        goto* labels[std::size_t(op->code)]; \
    } while (0)
    // A jump to an operation not after this one may close a loop: it polls.
#define JUMP()                                           \
    do {                                                 \
        Op const* const to = op->target;                 \
        if (to <= op && --countdown == 0) [[unlikely]] { \
            countdown = POLL_EVERY;                      \
            poll(ctrl_check);                            \
        }                                                \
        op = to;                                         \
        goto* labels[std::size_t(op->code)];             \
    } while (0)
#define GIVE_UP()          \
    do {                   \
        set_pc(op->start); \
        goto leave;        \
    } while (0)
    goto* labels[std::size_t(op->code)];
#include "engine/fast/bodies.inc"

// ---------------------------------------------------------------- stores
L_I_STORE : {
    std::int32_t const r = read_t(op->a);
    if (!rule::whole_fits(r)) [[unlikely]]
        GIVE_UP();
    write_v(op->d, static_cast<std::int16_t>(r));
    NEXT_OP();
}
L_I_MOVE:
    write_v(op->d, read_v(op->a));
    NEXT_OP();
L_F_STORE_WHOLE : {
    std::int16_t whole;
    if (!fits_integer(read_f(op->a), whole)) [[unlikely]]
        GIVE_UP();
    write_v(op->d, whole);
    NEXT_OP();
}
// Elements of one-dimensional arrays: `d` element 0, `b` the subscript
// (a single, or an integer variable), `a` the value, `bound` the upper
// bound; the store also sets the assignment's reference. A target's
// subscript is a reference's: outside 0..32767 the handler reports the
// damaged reference, above the bound the subscript error; either gives up
// here.
#define THREADED_INDEX(index, read)                                                                      \
    std::int16_t index;                                                                                  \
    if (!rule::target_subscript(read(op->b), index) || !subscript_within(index, op->bound)) [[unlikely]] \
    GIVE_UP()
#define THREADED_INDEX_F(index) THREADED_INDEX(index, read_f)
#define THREADED_INDEX_V(index) THREADED_INDEX(index, read_v)
L_F_SET_ELEM_F : {
    THREADED_INDEX_F(i);
    write_f(static_cast<std::uint8_t*>(op->d) + 4 * i, read_f(op->a));
    set_reference(op->reference, i);
    NEXT_OP();
}
L_F_SET_ELEM_V : {
    THREADED_INDEX_V(i);
    write_f(static_cast<std::uint8_t*>(op->d) + 4 * i, read_f(op->a));
    set_reference(op->reference, i);
    NEXT_OP();
}
#define THREADED_SET_WHOLE(name, INDEX)                                                   \
    L_##name##T : {                                                                       \
        INDEX(i);                                                                         \
        std::int32_t const r = read_t(op->a);                                             \
        if (!rule::whole_fits(r)) [[unlikely]]                                            \
            GIVE_UP();                                                                    \
        write_v(static_cast<std::uint8_t*>(op->d) + 2 * i, static_cast<std::int16_t>(r)); \
        set_reference(op->reference, i);                                                  \
        NEXT_OP();                                                                        \
    }                                                                                     \
    L_##name##F : {                                                                       \
        INDEX(i);                                                                         \
        std::int16_t whole;                                                               \
        if (!fits_integer(read_f(op->a), whole)) [[unlikely]]                             \
            GIVE_UP();                                                                    \
        write_v(static_cast<std::uint8_t*>(op->d) + 2 * i, whole);                        \
        set_reference(op->reference, i);                                                  \
        NEXT_OP();                                                                        \
    }
    THREADED_SET_WHOLE(I_SET_ELEM_F, THREADED_INDEX_F)
    THREADED_SET_WHOLE(I_SET_ELEM_V, THREADED_INDEX_V)
#undef THREADED_SET_WHOLE
// A text is cut at the target's capacity (`capacity`) and closed with a NUL; it may overlap the target.
L_S_STORE:
    store_text(static_cast<char*>(op->d), read_s(op->a), op->capacity);
    NEXT_OP();
L_S_SET_ELEM_F : {
    THREADED_INDEX_F(i);
    store_text(static_cast<char*>(op->d) + op->element_bytes * i, read_s(op->a), op->capacity);
    set_reference(op->reference, i);
    NEXT_OP();
}
L_S_SET_ELEM_V : {
    THREADED_INDEX_V(i);
    store_text(static_cast<char*>(op->d) + op->element_bytes * i, read_s(op->a), op->capacity);
    set_reference(op->reference, i);
    NEXT_OP();
}
#undef THREADED_INDEX_F
#undef THREADED_INDEX_V
#undef THREADED_INDEX
// Elements of arrays of two or more dimensions. A target's index step
// takes its subscript as a reference's (outside 0..32767 the handler
// reports the damaged reference, above the bound the subscript error;
// either gives up here) and keeps it in the reference, which the handler
// sets to the same subscripts as it decodes them; the store sets the
// reference's variable.
L_IX_SET_F : {
    std::int16_t s;
    if (!rule::target_subscript(read_f(op->a), s) || !subscript_within(s, op->bound)) [[unlikely]]
        GIVE_UP();
    stmt_ref.subscripts[op->dimension] = s;
    write_t(op->d, read_t(op->b) + op->stride * s);
    NEXT_OP();
}
L_IX_SET_V : {
    std::int16_t s;
    if (!rule::target_subscript(read_v(op->a), s) || !subscript_within(s, op->bound)) [[unlikely]]
        GIVE_UP();
    stmt_ref.subscripts[op->dimension] = s;
    write_t(op->d, read_t(op->b) + op->stride * s);
    NEXT_OP();
}
L_IX_SET_T : {
    std::int32_t const s = read_t(op->a);
    if (!rule::whole_subscript(s, op->bound)) [[unlikely]]
        GIVE_UP();
    stmt_ref.subscripts[op->dimension] = static_cast<std::int16_t>(s);
    write_t(op->d, read_t(op->b) + op->stride * s);
    NEXT_OP();
}
L_F_SET_ELEM_X:
    write_f(static_cast<std::uint8_t*>(op->d) + 4 * read_t(op->b), read_f(op->a));
    set_reference(op->reference);
    NEXT_OP();
L_I_SET_ELEM_XT : {
    std::int32_t const r = read_t(op->a);
    if (!rule::whole_fits(r)) [[unlikely]]
        GIVE_UP();
    write_v(static_cast<std::uint8_t*>(op->d) + 2 * read_t(op->b), static_cast<std::int16_t>(r));
    set_reference(op->reference);
    NEXT_OP();
}
L_I_SET_ELEM_XF : {
    std::int16_t whole;
    if (!fits_integer(read_f(op->a), whole)) [[unlikely]]
        GIVE_UP();
    write_v(static_cast<std::uint8_t*>(op->d) + 2 * read_t(op->b), whole);
    set_reference(op->reference);
    NEXT_OP();
}
// Both index steps of a target of two subscripts and the store in one:
// the subscripts checked as IX_SET_V checks them and kept in the reference.
#define THREADED_INDEX2(index)                                                                                    \
    std::int16_t first, second;                                                                                   \
    if (!rule::target_subscript(read_v(op->b), first) || !subscript_within(first, op->bound) ||                   \
        !rule::target_subscript(read_v(op->c), second) || !subscript_within(second, op->last_bound)) [[unlikely]] \
        GIVE_UP();                                                                                                \
    std::int32_t const index = op->stride * first + second
#define THREADED_REFERENCE2()        \
    stmt_ref.subscripts[0] = first;  \
    stmt_ref.subscripts[1] = second; \
    set_reference(op->reference)
L_F_SET_ELEM2_V : {
    THREADED_INDEX2(i);
    write_f(static_cast<std::uint8_t*>(op->d) + 4 * i, read_f(op->a));
    THREADED_REFERENCE2();
    NEXT_OP();
}
L_I_SET_ELEM2_VT : {
    THREADED_INDEX2(i);
    std::int32_t const r = read_t(op->a);
    if (!rule::whole_fits(r)) [[unlikely]]
        GIVE_UP();
    write_v(static_cast<std::uint8_t*>(op->d) + 2 * i, static_cast<std::int16_t>(r));
    THREADED_REFERENCE2();
    NEXT_OP();
}
L_I_SET_ELEM2_VF : {
    THREADED_INDEX2(i);
    std::int16_t whole;
    if (!fits_integer(read_f(op->a), whole)) [[unlikely]]
        GIVE_UP();
    write_v(static_cast<std::uint8_t*>(op->d) + 2 * i, whole);
    THREADED_REFERENCE2();
    NEXT_OP();
}
#undef THREADED_INDEX2
#undef THREADED_REFERENCE2
L_S_SET_ELEM_X:
    store_text(static_cast<char*>(op->d) + op->element_bytes * read_t(op->b), read_s(op->a), op->capacity);
    set_reference(op->reference);
    NEXT_OP();

// ---------------------------------------------------------------- branches
// A jump-if-zero jumps when its value is 0 (-0 too); one on a comparison
// when the comparison does not hold.
L_BR_ZERO_F:
    if (read_f(op->a) == 0.0f) JUMP();
    NEXT_OP();
L_BR_ZERO_V:
    if (read_v(op->a) == 0) JUMP();
    NEXT_OP();
L_BR_ZERO_T:
    if (read_t(op->a) == 0) JUMP();
    NEXT_OP();
#define THREADED_BRANCH_F(name, symbol)                           \
    L_##name : if (!(read_f(op->a) symbol read_f(op->b))) JUMP(); \
    NEXT_OP();
    THREADED_BRANCH_F(BR_F_EQ, ==)
    THREADED_BRANCH_F(BR_F_NE, !=)
    THREADED_BRANCH_F(BR_F_LT, <)
    THREADED_BRANCH_F(BR_F_GT, >)
    THREADED_BRANCH_F(BR_F_LE, <=)
    THREADED_BRANCH_F(BR_F_GE, >=)
#undef THREADED_BRANCH_F
#define THREADED_BRANCH_I(name, read_a, read_b, symbol)           \
    L_##name : if (!(read_a(op->a) symbol read_b(op->b))) JUMP(); \
    NEXT_OP();
#define THREADED_BRANCHES_I(name, symbol)                \
    THREADED_BRANCH_I(name##_VV, read_v, read_v, symbol) \
    THREADED_BRANCH_I(name##_VT, read_v, read_t, symbol) \
    THREADED_BRANCH_I(name##_TV, read_t, read_v, symbol) \
    THREADED_BRANCH_I(name##_TT, read_t, read_t, symbol)
    THREADED_BRANCHES_I(BR_I_EQ, ==)
    THREADED_BRANCHES_I(BR_I_NE, !=)
    THREADED_BRANCHES_I(BR_I_LT, <)
    THREADED_BRANCHES_I(BR_I_GT, >)
    THREADED_BRANCHES_I(BR_I_LE, <=)
    THREADED_BRANCHES_I(BR_I_GE, >=)
#undef THREADED_BRANCHES_I
#undef THREADED_BRANCH_I

// ---------------------------------------------------------------- references
// An assignment's reference, for run program.
L_REF:
    set_reference(op->reference);
    NEXT_OP();

// ---------------------------------------------------------------- flow
L_GOTO:
    JUMP();
L_GOTO_NEXT : {
    Op const* const to = op->target;
    if (to <= op && --countdown == 0) [[unlikely]] {
        countdown = POLL_EVERY;
        poll(ctrl_check);
    }
    op = to;
    goto L_NEXT;
}
L_GOSUB:
    if (return_depth >= STACK_DEPTH) [[unlikely]]
        GIVE_UP();
    return_stack[return_depth++] = op->return_to;
    if (--countdown == 0) [[unlikely]] {
        countdown = POLL_EVERY;
        poll(ctrl_check);
    }
    op = op->target;
    goto* labels[std::size_t(op->code)];
L_RETURN : {
    if (return_depth == 0) [[unlikely]]
        GIVE_UP();
    offset = return_stack[--return_depth];
    Op const* const to = state_of[offset] == State::TRANSLATED ? entry_of[offset] : nullptr;
    if (to == nullptr) [[unlikely]] {
        // Code not translated yet, or a statement for its handler: the
        // loop looks it up. Should no statement be there, the report names
        // this one's line.
        current_line = CodeReader{op->start}.word();
        set_pc(offset);
        handler = false;
        goto leave;
    }
    if (--countdown == 0) [[unlikely]] {
        countdown = POLL_EVERY;
        poll(ctrl_check);
    }
    op = to;
    goto* labels[std::size_t(op->code)];
}
L_NEXT : {
    // The loop's entry as FOR prepared it: the step by its rule; on into
    // the body while the loop runs, else the loop closes. Every field is
    // read before the variable is written (it might lie anywhere).
    if (loop_top < 0) [[unlikely]]
        GIVE_UP();
    LoopEntry const& entry = loop_stack[loop_top];
    std::uint8_t* const variable = entry.variable;
    double const step = entry.step;
    double const limit = entry.limit;
    rule::LoopStep next;
    if (entry.integer) {
        std::int16_t value = read_v(variable);
        next = rule::integer_step(value, step, limit);
        if (next.fault != Fault::NONE) [[unlikely]]
            GIVE_UP();
        write_v(variable, value);
    } else {
        float value = read_f(variable);
        next = rule::single_step(value, step, limit);
        if (next.fault != Fault::NONE) [[unlikely]]
            GIVE_UP();
        write_f(variable, value);
    }
    if (next.running) NEXT_OP();
    --loop_top;
    JUMP();
}
// ---------------------------------------------------------------- PRINT
L_P_NUMBER:
    if (line_used + 24 > sizeof print_line) [[unlikely]] {
        platform::out(std::string_view(print_line, line_used));
        line_used = 0;
    }
    line_used += static_cast<std::uint32_t>(format_number(read_f(op->a), print_line + line_used));
    NEXT_OP();
L_P_TEXT : {
    TextRef const text = read_s(op->a);
    if (line_used + text.n > sizeof print_line) [[unlikely]] {
        platform::out(std::string_view(print_line, line_used));
        line_used = 0;
    }
    std::memcpy(print_line + line_used, text.p, text.n);
    line_used += text.n;
    NEXT_OP();
}
L_P_WRITE:
    platform::out(std::string_view(print_line, line_used));
    line_used = 0;
    NEXT_OP();
L_EXIT:
    GIVE_UP();
L_EXIT_LINE:
    current_line = op->line;
    GIVE_UP();
invalid:
    internal_error(site::BAD_OPCODE);
leave:
    poll_countdown = countdown;
    return handler;
#undef NEXT_OP
#undef JUMP
#undef GIVE_UP
}

}  // namespace run
