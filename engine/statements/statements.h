// Statement handlers. Each reads its operands through pc and returns 0, or
// -1 after a runtime error raised in trap mode. The list comes from
// codes.def: every statement not performed by the loop has a handler here.
#pragma once

#include <cstdint>

#include "engine/eval/evaluator.h"
#include "engine/core/variables.h"
#include "engine/core/image.h"

namespace run {

#define OPCODE_USED(name) [[nodiscard]] int stmt_##name();
#define OPCODE_DROPPED(name) int stmt_##name();
#define OPCODE_INLINE(name)
#define OPCODE(code, name, mnemonic, layout, by, state) OPCODE_##by(name)
#include "engine/codes.def"
#undef OPCODE_USED
#undef OPCODE_DROPPED
#undef OPCODE_INLINE

// Stores a number into an integer target: a whole number in -32768..32767,
// else error 14 and the target keeps its value. 0, or -1.
[[nodiscard]] inline int store_whole(std::uint8_t* target, float value) {
    std::int16_t whole;
    if (!fits_integer(value, whole)) {
        return run_error(RunError::NOT_AN_INTEGER);
    }
    store_integer(target, whole);
    return 0;
}

// Bytes one element of the variable really occupies.
inline int storage_width(VarDesc const& desc) {
    if (is_string(desc.type)) return desc.capacity + 1;
    if (is_single(desc.type)) return 4;
    return 2;
}

// The fields of INPUT#, each read from the channel into the variable whose
// reference follows at pc, and the separators after a field. 0, or -1.
[[nodiscard]] int read_number_field(std::int16_t channel);
[[nodiscard]] int read_string_field(std::int16_t channel);
[[nodiscard]] int skip_separators(std::int16_t channel);

// The print item list of PRINT, LPRINT and PRINT# (the channel then names
// where it goes). 0, or -1 after a failed evaluation or write.
enum class PrintTo : std::uint8_t { OUTPUT, PRINTER, CHANNEL };
[[nodiscard]] int print_item_list(PrintTo to, std::int16_t channel);

// GOSUB and NEXT with their operands already read, for a caller that has
// read them itself: the same checks and errors as their handlers.
[[nodiscard]] int gosub_to(std::uint16_t target, std::uint16_t return_offset);
[[nodiscard]] int loop_next(std::uint16_t exit_target);

// The state of the machine and program statements back to what a fresh
// process has (the segment, the angle unit, the random seed, the ports,
// the variable storage, no reference decoded); start-up calls both.
void reset_machine_statements();
void reset_program_statements();

// The directory search of FINDFIRST and FINDNEXT is open.
extern std::uint8_t search_open;
// State of the flow statements, reset only at process start. The return
// stack holds 255 code offsets, the loop stack 255 open loops.
inline constexpr int STACK_DEPTH = 255;
extern int return_depth;
extern int loop_top;
extern std::uint16_t return_stack[STACK_DEPTH];

// An open loop. FOR fills it in step by step (an operand that fails leaves
// the fields behind it as they were); beside the single limit and step it
// keeps what NEXT computes with: both as doubles, the direction, and
// whether the variable is an integer.
// An entry never filled in (its FOR failed before the step) has a step of 0,
// which counts as upward, as NEXT's own test `step >= 0` says.
struct LoopEntry {
    std::uint8_t* variable = nullptr;
    std::uint8_t type = 0;
    bool integer = false;
    bool upward = true;  // the step is >= 0
    float limit = 0.0f;
    float step = 0.0f;
    double limit_wide = 0.0;
    double step_wide = 0.0;
    void set_step(float value) {
        step = value;
        step_wide = double(value);
        upward = value >= 0.0f;
    }
};
extern LoopEntry loop_stack[STACK_DEPTH];

}  // namespace run
