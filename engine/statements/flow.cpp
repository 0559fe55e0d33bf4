// Assignment and SWAP, the conditional jumps, subroutines, the computed
// jumps, the statement that raises error 23, and the counted loops.
//
// The return stack holds 255 code offsets; the loop stack 255 open loops.
// Neither is reset by anything but the start of the process: a subroutine or
// loop left by a plain jump keeps its entry.
//
// Counted loops in the code:
//
//   FOR  var, start, limit, step    var = start - step
//   head: NEXT  after               var += step; on to the body while in range
//   ...body...
//   GOTO head
//   after:
// Internal errors raised here carry the module label R_CMD.

#include <cstring>

#include "engine/eval/evaluator.h"
#include "engine/eval/semantics.h"
#include "engine/statements/statements.h"
#include "engine/core/variables.h"
#include "engine/core/image.h"
#include "engine/core/restart.h"

namespace run {

int return_depth = 0;
int loop_top = -1;
std::uint16_t return_stack[STACK_DEPTH];
LoopEntry loop_stack[STACK_DEPTH];

namespace {



RestartHook const restart_flow{[] {
    return_depth = 0;
    loop_top = -1;
    std::memset(return_stack, 0, sizeof return_stack);
    for (LoopEntry& entry : loop_stack) entry = LoopEntry{};
}};


// Error 14 unless the value is a whole number in -32768..32767.
int to_integer(float value, std::int16_t& out) {
    if (fits_integer(value, out)) return 0;
    return run_error(RunError::NOT_AN_INTEGER);
}

// Reads the target list after an ON selector. The target taken for n is
// the k-th when k <= n < k + 1; -1 when none is, with pc behind the list.
int select_target(float n) {
    for (;;) {
        std::uint16_t const target = fetch_word();
        if (target == TARGET_LIST_CLOSE) return -1;
        if (n >= 1.0f && n < 2.0f) return target;
        n = to_single(double(n) - 1.0);
    }
}

int push_return(std::uint16_t offset) {
    if (return_depth >= STACK_DEPTH) {
        return run_error(RunError::RETURN_STACK_FULL);
    }
    return_stack[return_depth++] = offset;
    return 0;
}

// Copies at most `capacity` bytes of a text, zero-filling up to the capacity
// as the C library's strncpy does, and terminates it at the capacity.
void copy_cut(std::uint8_t* destination, char const* source, int capacity) {
    auto const room = static_cast<std::size_t>(capacity);
    std::size_t const length = strnlen(source, room);
    std::memmove(destination, source, length);
    std::memset(destination + length, 0, room - length);
    destination[room] = 0;
}

}  // namespace

// ---------------------------------------------------------------- assignment

// CLEAR: every variable that is not COMMON back to zero or empty.
int stmt_CLEAR() {
    init_variables();
    return 0;
}

int stmt_LET() {
    if (decode_varref(stmt_ref) < 0) return -1;
    // The address comes first: a bad subscript is error 2 before the value
    // expression runs.
    std::uint8_t* target = element_address(stmt_ref);
    if (target == nullptr) return -1;
    // The value is evaluated as the target's kind (decode_varref has made
    // sure that kind is the variable's own).
    std::uint8_t const type = stmt_ref.type;
    if (is_single(type) || is_integer(type)) {
        float value;
        if (eval_number(value) < 0) return -1;
        if (is_single(type)) {
            store_single(target, value);
        } else if (store_whole(target, value) < 0) {
            return -1;
        }
    } else if (is_string(type)) {
        if (eval_string(result_buffer) < 0) return -1;
        int const capacity = element_size(stmt_ref);
        result_buffer[capacity] = '\0';
        std::size_t const length = strnlen(result_buffer, 255);
        std::memcpy(target, result_buffer, length + 1);
    } else {
        if (eval_expr(result_buffer) < 0) return -1;
        internal_error(site::BAD_TARGET_TYPE);
    }
    return 0;
}

int stmt_SWAP() {
    std::uint8_t const kind = fetch_byte();
    if (kind != ITEM_NUMBER && kind != ITEM_STRING) internal_error(site::BAD_SWAP_KIND);

    if (decode_varref(stmt_ref) < 0) return -1;
    std::uint8_t* first = element_address(stmt_ref);
    if (first == nullptr) return -1;
    int const first_capacity = kind == 3 ? element_size(stmt_ref) : 0;
    std::uint8_t const first_type = stmt_ref.type;
    if (decode_varref(stmt_ref) < 0) return -1;
    std::uint8_t* second = element_address(stmt_ref);
    if (second == nullptr) return -1;

    // Both references must be of the kind the kind byte names, and numbers
    // of one width: a damaged image that pairs them otherwise would move
    // bytes past the narrower element.
    bool const numbers = kind == 1;
    auto const of_kind = [numbers](std::uint8_t type) {
        return numbers ? is_single(type) || is_integer(type) : is_string(type);
    };
    if (!of_kind(first_type) || !of_kind(stmt_ref.type) ||
        (numbers && is_single(first_type) != is_single(stmt_ref.type)))
        internal_error(site::BAD_SWAP_KIND);

    if (kind == 1) {
        // The second reference's type decides the width for both.
        std::size_t const width = is_single(stmt_ref.type) ? 4 : 2;
        std::uint8_t held[4];
        std::memcpy(held, first, width);
        std::memmove(first, second, width);
        std::memcpy(second, held, width);
        return 0;
    }
    // Each text is cut to the capacity of the variable it moves into.
    int const second_capacity = element_size(stmt_ref);
    char held[256];
    std::size_t const length = strnlen(reinterpret_cast<char const*>(first), 255);
    std::memcpy(held, first, length);
    held[length] = '\0';
    copy_cut(first, reinterpret_cast<char const*>(second), first_capacity);
    copy_cut(second, held, second_capacity);
    return 0;
}

// ---------------------------------------------------------------- branches

// The three jump-if-zero opcodes differ only in the statements the compiler
// uses them for. -0 is zero.
static int jump_if_zero() {
    float value;
    if (eval_number(value) < 0) return -1;
    std::uint16_t const target = fetch_word();
    if (value == 0.0f) set_pc(target);
    return 0;
}
int stmt_JZ() { return jump_if_zero(); }
int stmt_JZ26() { return jump_if_zero(); }
int stmt_JZ54() { return jump_if_zero(); }

int stmt_GOSUB() {
    if (return_depth >= STACK_DEPTH) {
        return run_error(RunError::RETURN_STACK_FULL);
    }
    std::uint16_t const target = fetch_word();
    return gosub_to(target, get_pc());
}

int gosub_to(std::uint16_t target, std::uint16_t return_offset) {
    if (push_return(return_offset) < 0) return -1;
    set_pc(target);
    return 0;
}

int stmt_RETURN() {
    if (return_depth == 0) {
        return run_error(RunError::RETURN_WITHOUT_GOSUB);
    }
    set_pc(return_stack[--return_depth]);
    return 0;
}

int stmt_ONGOTO() {
    float n;
    if (eval_number(n) < 0) return -1;
    int const target = select_target(n);
    if (target >= 0) set_pc(static_cast<std::uint16_t>(target));
    return 0;
}

int stmt_ONGOSUB() {
    float n;
    if (eval_number(n) < 0) return -1;
    int const target = select_target(n);
    if (target < 0) return 0;
    if (return_depth >= STACK_DEPTH) {
        return run_error(RunError::RETURN_STACK_FULL);
    }
    // The subroutine returns behind the whole list.
    while (fetch_word() != TARGET_LIST_CLOSE) {
    }
    (void)push_return(get_pc());
    set_pc(static_cast<std::uint16_t>(target));
    return 0;
}

int stmt_ERROR23() { return run_error(RunError::ERROR_23); }

// ---------------------------------------------------------------- loops

int stmt_FOR() {
    if (loop_top >= STACK_DEPTH - 1) {
        return run_error(RunError::LOOP_STACK_FULL);
    }
    if (decode_varref(stmt_ref) < 0) return -1;
    std::uint8_t* variable = element_address(stmt_ref);
    if (variable == nullptr) return -1;
    // The entry stays pushed when a later operand fails; what that operand
    // had not stored yet is missing from it.
    LoopEntry& entry = loop_stack[++loop_top];
    entry.variable = variable;
    bool const integer = is_integer(stmt_ref.type);
    entry.integer = integer;

    float start;
    if (eval_number(start) < 0) return -1;
    std::int16_t whole_start = 0;
    if (integer) {
        if (to_integer(start, whole_start) < 0) return -1;
        store_integer(variable, whole_start);
    } else {
        store_single(variable, start);
    }

    float limit;
    if (eval_number(limit) < 0) return -1;
    std::int16_t whole;
    if (integer && to_integer(limit, whole) < 0) return -1;
    entry.limit = double(limit);

    float step;
    if (eval_number(step) < 0) return -1;
    if (integer) {
        if (to_integer(step, whole) < 0) return -1;
        entry.step = double(step);
        // A 16-bit subtraction that wraps: -32768 - 1 leaves 32767.
        store_integer(variable, static_cast<std::int16_t>(static_cast<std::uint16_t>(whole_start) -
                                                          static_cast<std::uint16_t>(whole)));
    } else {
        entry.step = double(step);
        store_single(variable, to_single(double(start) - double(step)));
    }
    return 0;
}

// NEXT on the innermost open loop: the step by its rule, the store, the
// test. The exit target is read only after the step has been taken.
int stmt_NEXT() {
    if (loop_top < 0) internal_error(site::NEXT_WITHOUT_LOOP);
    LoopEntry const& entry = loop_stack[loop_top];
    rule::LoopStep next;
    if (entry.integer) {
        std::int16_t value = load_integer(entry.variable);
        next = rule::integer_step(value, entry.step, entry.limit);
        if (next.fault != Fault::NONE) return raise_fault(next.fault);
        store_integer(entry.variable, value);
    } else {
        float value = load_single(entry.variable);
        next = rule::single_step(value, entry.step, entry.limit);
        if (next.fault != Fault::NONE) return raise_fault(next.fault);
        store_single(entry.variable, value);
    }
    std::uint16_t const after = fetch_word();
    if (!next.running) {
        --loop_top;
        set_pc(after);
    }
    return 0;
}

// EXIT FOR is only ever placed inside a loop body, and the engine it
// replaces did not check. Deliberately, with no open loop it pops nothing
// and only jumps, so the stack is never indexed below its first entry.
int stmt_EXITFOR() {
    if (loop_top >= 0) --loop_top;
    set_pc(fetch_word());
    return 0;
}

}  // namespace run
