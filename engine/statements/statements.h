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

// GOSUB and NEXT with their operands already read, for the statement loop's
// decoded statements: the same checks and errors as their handlers.
[[nodiscard]] int gosub_to(std::uint16_t target, std::uint16_t return_offset);
[[nodiscard]] int loop_next(std::uint16_t exit_target);

// The state of the machine and program statements back to what a fresh
// process has (the segment, the angle unit, the random seed, the ports,
// the variable storage, no reference decoded); start-up calls both.
void reset_machine_statements();
void reset_program_statements();

// State of the flow statements, reset only at process start.
extern int return_depth;
extern int loop_top;
// The directory search of FINDFIRST and FINDNEXT is open.
extern std::uint8_t search_open;

}  // namespace run
