// The code image and its two cursors, the program image reader, runtime
// errors and the message catalogue.
//
// Program image file (little-endian):
//
//   offset  size        field
//   0       1           signature 12
//   1       2           S: end of the code block (3 + code bytes)
//   3       S - 3       code; code offsets equal file offsets
//   S       2           E1: end of the string constant section
//   S + 2   E1 - S - 2  string constant records: length L, L bytes, NUL
//   E1      2           E2: end of the variable declaration section
//   E1 + 2  E2 - E1 - 2 declaration records (R_VAL.h)
//   E2      any         never read
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace run {

// ---------------------------------------------------------------- code image

// The loaded code block. Bytes 0 to 2 stay 0; bytes 3 to code_size - 1 are
// the file's. Every fetch checks the bound: a statement header or operand
// outside the image is an internal error of RUN, never a foreign read.
extern std::uint8_t code_image[65536];
extern std::uint32_t code_size;  // S
extern std::uint16_t pc;
extern std::uint16_t data_pc;

// The report for a fetch that would leave the code image; never returns.
[[noreturn, gnu::cold]] void fetch_outside();

// A cursor reads `size` bytes at `at` only when they lie below code_size.
[[gnu::always_inline]] inline std::uint16_t checked(std::uint16_t& cursor, std::uint32_t size) {
    std::uint16_t const at = cursor;
    if (at + size > code_size) fetch_outside();
    cursor = static_cast<std::uint16_t>(at + size);
    return at;
}
[[gnu::always_inline]] inline std::uint8_t fetch_from(std::uint16_t& cursor) { return code_image[checked(cursor, 1)]; }
[[gnu::always_inline]] inline std::uint16_t fetch_word_from(std::uint16_t& cursor) {
    std::uint16_t const at = checked(cursor, 2);
    return static_cast<std::uint16_t>(code_image[at] | (code_image[at + 1] << 8));
}
[[gnu::always_inline]] inline float fetch_single_from(std::uint16_t& cursor) {
    std::uint16_t const at = checked(cursor, 4);
    std::uint32_t const bits = std::uint32_t(code_image[at]) | (std::uint32_t(code_image[at + 1]) << 8) |
                               (std::uint32_t(code_image[at + 2]) << 16) | (std::uint32_t(code_image[at + 3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

[[gnu::always_inline]] inline std::uint8_t fetch_byte() { return fetch_from(pc); }
[[gnu::always_inline]] inline std::uint16_t fetch_word() { return fetch_word_from(pc); }
[[gnu::always_inline]] inline float fetch_single() { return fetch_single_from(pc); }
inline void set_pc(std::uint16_t offset) { pc = offset; }
inline std::uint16_t get_pc() { return pc; }

inline std::uint8_t fetch_data_byte() { return fetch_from(data_pc); }
inline std::uint16_t fetch_data_word() { return fetch_word_from(data_pc); }
inline float fetch_data_single() { return fetch_single_from(data_pc); }
inline void set_data_pc(std::uint16_t offset) { data_pc = offset; }

// ---------------------------------------------------------------- errors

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

// ---------------------------------------------------------------- image file

void open_program_image(char const* name);
void load_code();
std::uint8_t read_byte();
std::uint16_t read_word();
void read_block(void* destination, std::uint32_t count);
std::uint16_t file_position();
void close_program_file();

}  // namespace run
