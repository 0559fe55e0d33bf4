// The code image, runtime errors, the message catalogue and the reads of the
// program image file.
#include "RUN/code_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "RUN/INPUT.h"
#include "RUN/R_VAL.h"
#include "RUN/RUN.h"
#include "RUN/platform/platform.h"

namespace run {

// Holds the program's code and positions, reads the image file and ends or records runtime errors.
// open_program_image checks the file's name and first byte, the read functions then go forward
// through it while counting the position, and load_code fills code_image. An error raised by
// number goes through error_mode: FATAL prints a report and exits, any other mode stores the error
// and returns to the caller. The texts for such numbers come from the catalogue, so load_catalogue
// has to run before they can be printed.
std::uint8_t code_image[65536];
std::uint32_t code_size = 0;
std::uint16_t pc = 3;
std::uint16_t data_pc = 3;

ErrorMode error_mode = ErrorMode::FATAL;
// Zero stands for no line: fatal_report then leaves its line out, while internal_error prints it
// regardless.
std::uint16_t current_line = 0;

namespace {

using platform::err;
using platform::out;

// A result longer than 1,023 characters is cut there.
std::string format(char const* pattern, auto... values) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

}  // namespace

[[noreturn]] void fetch_outside() { internal_error(Module::RUN, LINE_FETCH_OUTSIDE); }

char const* module_name(Module module) {
    switch (module) {
    case Module::INPUT: return "INPUT";
    case Module::RUN: return "RUN";
    case Module::R_CAL: return "R_CAL";
    case Module::R_CMD: return "R_CMD";
    case Module::R_FILE: return "R_FILE";
    case Module::R_STR: return "R_STR";
    case Module::R_VAL: return "R_VAL";
    }
    return "RUN";
}

// ---------------------------------------------------------------- catalogue

namespace {

// 31 lines, one per engine error number, each with its line end, in slots
// of 255 bytes (at most 254 bytes of text).
constexpr int CATALOGUE_LINES = 31;
char catalogue[CATALOGUE_LINES][255];

[[noreturn]] void catalogue_read_error(std::string const& path, int error_number) {
    err(format("Error:[%s] read error.\n", path.c_str()));
    err(format("    - %s", std::strerror(error_number)));
    platform::exit_process(1);
}

// Reads a line as the DOS text mode delivers it: CR LF arrives as one LF,
// and the slot takes `size` - 1 delivered characters, so 253 characters and
// their CR LF fill one slot. A CR without an LF after it stays a CR.
char* read_text_line(char* slot, int size, std::FILE* file) {
    int length = 0;
    while (length < size - 1) {
        int c = std::getc(file);
        if (c == EOF) break;
        if (c == '\r') {
            int const next = std::getc(file);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                (void)std::ungetc(next, file);
        }
        slot[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    // A last line without a line end still counts, since only an empty read means the end of the
    // file. A read error discards even a partly filled slot.
    if (length == 0 || std::ferror(file)) return nullptr;
    slot[length] = '\0';
    return slot;
}

}  // namespace

// Tries RUN_ERRJ.TXT, then RUN_ERRE.TXT, in the engine's own directory. If neither opens, the
// message names the second, the last path tried.
void load_catalogue(char const* engine_path) {
    PathParts const engine = split_path(engine_path);
    std::string path;
    std::FILE* file = nullptr;
    for (char const* base : {"RUN_ERRJ", "RUN_ERRE"}) {
        path = normalise_path(join_path({engine.drive, engine.directory, base, ".TXT"}));
        file = platform::file_system().open(path.c_str(), "rt");
        if (file != nullptr) break;
    }
    if (file == nullptr) {
        err(format("Error:Can't find [%s]\n", path.c_str()));
        platform::exit_process(1);
    }
    // The file must supply all 31 lines; a shorter one ends the process, and lines after the 31st
    // are not read. A text too long for its slot runs on into the next one and shifts the numbers
    // after it.
    for (auto& slot : catalogue) {
        errno = 0;
        if (read_text_line(slot, sizeof slot, file) != nullptr) continue;
        if (std::ferror(file)) catalogue_read_error(path, errno);
        err(format("Error:Illegal message number in [%s].\n", path.c_str()));
        platform::exit_process(1);
    }
    if (std::fclose(file) != 0) catalogue_read_error(path, errno);
}

// The returned text carries its own line end, so run_error adds none; a number outside 0 to 30
// gives an empty text.
char const* catalogue_line(int number) {
    if (number < 0 || number >= CATALOGUE_LINES) return "";
    return catalogue[number];
}

// ---------------------------------------------------------------- errors

namespace {

constexpr char const* DASHES = "--------------------------------------------------------\n";

// The bell goes through standard output, which is flushed before the report is written to standard
// error. The line number prints as a signed 16-bit value: 40000 appears as -25536.
[[noreturn]] void fatal_report(std::string const& message_line) {
    out("\a");
    platform::console().flush_out();
    err("\n");
    err(DASHES);
    err("Execution error:Can't continue this program.\n");
    if (current_line != 0) err(format("Line:%d\n", static_cast<int>(static_cast<std::int16_t>(current_line))));
    err(message_line);
    err(DASHES);
    platform::exit_process(1);
}

}  // namespace

// Returns only when error_mode is not FATAL, so a caller must then abandon its work itself. The
// stored code is 256 above the catalogue number: division by zero, 26, is stored as 282.
void run_error(int number) {
    if (error_mode == ErrorMode::FATAL) fatal_report(std::string("  ") + catalogue_line(number));
    store_err_erl(static_cast<std::int16_t>(256 + number), current_line);
}

// Here the plain errno value is stored, below the range run_error uses, and it is stored even when
// the report then ends the process.
void run_error_errno(int error_number) {
    store_err_erl(static_cast<std::int16_t>(error_number), current_line);
    if (error_mode == ErrorMode::FATAL) fatal_report(format("  %s\n", std::strerror(error_number)));
}

[[noreturn]] void repeat_last_error() {
    std::int16_t const last = variable_count > VAR_ERR && variables[VAR_ERR].type == VT_INTEGER
                                  ? load_integer(address_space() + variables[VAR_ERR].data)
                                  : std::int16_t(0);
    // Must come before the raises, which would otherwise store the error again and return.
    error_mode = ErrorMode::FATAL;
    if (last >= 256 && last <= 286) run_error(last - 256);
    run_error_errno(last);
    platform::exit_process(1);  // not reached: both raises are fatal here
}

[[noreturn]] void internal_error(Module module, int source_line) {
    out("\a");
    platform::console().flush_out();
    err(format("\nInternal Error\n    TARNIC Source File:RUN\\%s\n             Source Line:%d\nCompiling/Executing Line:%d\n",
               module_name(module), source_line, static_cast<int>(static_cast<std::int16_t>(current_line))));
    platform::exit_process(1);
}

// Ignores error_mode, so an overflow ends the program even while other errors are being trapped.
[[noreturn]] void floating_point_error() {
    platform::console().flush_out();
    err("Floating point error: Overflow.\n");
    platform::exit_process(1);
}

// ---------------------------------------------------------------- image file

namespace {
std::FILE* program_file = nullptr;
// The file is read front to back only, so its position is counted here
// instead of being asked of the system for every record.
long program_position = 0;
}

// Counts on error_mode being FATAL, its initial value, so that each failed check ends the process
// here. The extension is compared without regard to ASCII case, then replaced by the upper-case
// form, which is also what a name without one gets.
void open_program_image(char const* name) {
    PathParts parts = split_path(name);
    if (!parts.extension.empty()) {
        std::string upper = parts.extension;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (upper != ".TNC") run_error(3);
    }
    parts.extension = ".TNC";
    std::string const path = normalise_path(join_path(parts));
    banner_write(format("[%s]\n", path.c_str()).c_str());
    program_file = platform::file_system().open(path.c_str(), "rb");
    if (program_file == nullptr) run_error(4);
    program_position = 0;
    if (read_byte() != 12) run_error(5);
}

std::uint8_t read_byte() {
    int const c = std::fgetc(program_file);
    if (c == EOF) run_error(6);
    ++program_position;
    return static_cast<std::uint8_t>(c);
}

// Low byte first. The end of the file gives 0xFFFF instead of an error, the same value as a stored
// 0xFFFF; only a failed read raises error 6.
std::uint16_t read_word() {
    int const low = std::fgetc(program_file);
    int const high = low == EOF ? EOF : std::fgetc(program_file);
    if (std::ferror(program_file)) run_error(6);
    program_position += (low != EOF) + (high != EOF);
    if (high == EOF) return 0xFFFF;
    return static_cast<std::uint16_t>(low | (high << 8));
}

void read_block(void* destination, std::uint32_t count) {
    std::size_t const got = std::fread(destination, 1, count, program_file);
    program_position += static_cast<long>(got);
    if (got != count) run_error(6);
}

// Gives the low 16 bits of the count; 0xFFFF is refused as error 6.
std::uint16_t file_position() {
    auto const low = static_cast<std::uint16_t>(program_position & 0xFFFF);
    if (low == 0xFFFF) run_error(6);
    return low;
}

void close_program_file() {
    if (std::fclose(program_file) != 0) run_error(6);
    program_file = nullptr;
}

// The size word counts the three unused bytes at the front, so code starts at index 3, where pc
// starts too. A size of 40000 reads 32,767 bytes to index 3, then 7,230 to index 32770.
void load_code() {
    std::uint16_t const s = read_word();
    if (s == 0) {
        err("Error:Not enough memory.\n");
        platform::exit_process(1);
    }
    code_size = s;
    // The original reads in pieces of at most 32,767 bytes.
    for (std::uint32_t k = 3; k < s; k += 0x7FFF) read_block(code_image + k, std::min<std::uint32_t>(s - k, 0x7FFF));
}

}  // namespace run
