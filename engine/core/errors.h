// Runtime errors, internal errors and the message catalogue.
#pragma once

#include <cstdint>

namespace run {

enum class Module : std::uint8_t { INPUT, RUN, R_CAL, R_CMD, R_FILE, R_STR, R_VAL };
char const* module_name(Module module);

// Source lines of the internal errors that this engine adds for damaged
// images (the others are given where they are raised).
inline constexpr int LINE_BAD_OPCODE = 397;       // RUN: no such statement
inline constexpr int LINE_FETCH_OUTSIDE = 398;    // RUN: a fetch outside the code image

enum class ErrorMode : std::uint8_t { FATAL, TRAP };
extern ErrorMode error_mode;
extern std::uint16_t current_line;

// Engine error 0..30. Fatal mode: framed report, exit status 1, no return.
// Trap mode: ERR = 256 + n, ERL = current_line; the caller returns -1.
void run_error(int number);
// A system error number (errno). Sets ERR and ERL in both modes.
void run_error_errno(int error_number);
// A statement failed without raising anew (its channel carries the error
// mark) while no handler is armed: the last error, reported as fatal.
[[noreturn]] void repeat_last_error();
// A damaged image or a faulty compiler: report, exit status 1.
[[noreturn]] void internal_error(Module module, int source_line);
// A floating-point result too large for a single (or an invalid operation):
// the run time's report, exit status 1.
[[noreturn]] void floating_point_error();

// The 31-line catalogue, loaded first at start-up from the directory of the
// engine's own path.
void load_catalogue(char const* engine_path);
char const* catalogue_line(int number);

}  // namespace run
