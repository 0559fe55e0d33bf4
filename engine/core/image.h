// The code image and its two cursors, and the program image reader.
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
//   E1 + 2  E2 - E1 - 2 declaration records (variables.h)
//   E2      any         never read
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/codes.h"
#include "engine/core/errors.h"

namespace run {

// ---------------------------------------------------------------- code image

// The loaded code block. Bytes 0 to 2 stay 0; bytes 3 to code_size - 1 are
// the file's. Every fetch through these cursors checks the bound: a
// statement header or operand outside the image is an internal error of RUN,
// never a foreign read. The scans that look at a statement before it runs
// (the translation, the keyboard-use scan) read through a CodeReader, which
// fails quietly instead. The evaluator's element reading (within a window it
// has checked) and the loop's reading of a whole header at once read
// code_image directly; each checks its offsets against code_size itself
// before it reads.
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

// A look at the code ahead of running it: every read is checked against
// code_size, and one that would leave the code gives 0 and fails the
// reader, with no report (the statement that holds it is reported when it
// runs, if it runs). A scan reads on and asks ok() once at the end.
class CodeReader {
public:
    explicit CodeReader(std::uint32_t from) : at_(from) {}
    std::uint32_t at() const { return at_; }
    bool ok() const { return ok_; }
    // Whether `count` more bytes lie inside the code (a failed reader has none).
    bool has(std::uint32_t count) const { return ok_ && at_ + count <= code_size; }
    std::uint8_t byte() {
        if (!has(1)) return fail();
        return code_image[at_++];
    }
    // The byte that byte() would read, without moving on (0 outside).
    std::uint8_t peek() const { return has(1) ? code_image[at_] : 0; }
    std::uint16_t word() {
        if (!has(2)) return fail();
        std::uint16_t const value = static_cast<std::uint16_t>(code_image[at_] | (code_image[at_ + 1] << 8));
        at_ += 2;
        return value;
    }
    // Reads one byte; true when the reader still reads and the byte is `expected`.
    bool take(std::uint8_t expected) { return byte() == expected && ok_; }

private:
    std::uint8_t fail() {
        ok_ = false;
        return 0;
    }
    std::uint32_t at_;
    bool ok_ = true;
};

// ---------------------------------------------------------------- image file

// The normalised path of the program named on the command line: ".TNC"
// added, or error 3 for another extension.
std::string program_image_path(char const* name);
// Opens it (error 4) and checks the signature (error 5).
void open_program_image(std::string const& path);
void load_code();
std::uint8_t read_byte();
std::uint16_t read_word();
void read_block(void* destination, std::uint32_t count);
std::uint16_t file_position();
void close_program_file();

}  // namespace run
