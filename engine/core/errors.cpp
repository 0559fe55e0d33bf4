// Runtime errors, internal errors and the message catalogue. A runtime
// error is reported in the framed form or, in trap mode, recorded into the
// reserved variables ERR and ERL; an internal error names the module label
// and source line given at its call.
#include "engine/core/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/core/restart.h"
#include "engine/core/variables.h"
#include "engine/platform/platform.h"
#include "engine/text/paths.h"
#include "engine/base/shift_jis.h"

namespace run {

ErrorMode error_mode = ErrorMode::FATAL;
std::uint16_t current_line = 0;

namespace {
RestartHook const restart_errors{[] {
    error_mode = ErrorMode::FATAL;
    current_line = 0;
}};
}  // namespace

namespace {

using platform::err;
using platform::out;

std::string format(char const* pattern, auto... values) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

}  // namespace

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
#define RUNTIME_ERROR(number, name, raised_when) +1
static_assert(0
#include "engine/core/errors.def"
                  == CATALOGUE_LINES,
              "one catalogue line for every runtime error");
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
    if (length == 0 || std::ferror(file)) return nullptr;
    slot[length] = '\0';
    return slot;
}

}  // namespace

void load_catalogue(char const* engine_path) {
    PathParts const engine = split_path(engine_path);
    std::string path;
    std::FILE* file = nullptr;
    // The engine's path is absolute and upper case already; it is in host
    // form when no drive maps the engine's folder, and that folder's name
    // may hold double-byte characters. The file is opened in the real
    // folder of the executable whatever it is called.
    bool plain = engine.drive.size() == 2;
    for (char const c : std::string(engine_path)) plain = plain && !is_lead_byte(static_cast<unsigned char>(c));
    platform::MessageLanguage const language = platform::message_language();
    for (char const* base : {"RUN_ERRJ", "RUN_ERRE"}) {
        bool const japanese = base[7] == 'J';
        if ((language == platform::MessageLanguage::ENGLISH && japanese) ||
            (language == platform::MessageLanguage::JAPANESE && !japanese))
            continue;
        path = join_path({engine.drive, engine.directory, base, ".TXT"});
        if (plain) path = normalise_path(path);
        file = platform::file_system().open_beside_engine((std::string(base) + ".TXT").c_str(), path.c_str(), "rt");
        if (file != nullptr) break;
    }
    if (file == nullptr) {
        err(format("Error:Can't find [%s]\n", path.c_str()));
        platform::exit_process(1);
    }
    for (auto& slot : catalogue) {
        errno = 0;
        if (read_text_line(slot, sizeof slot, file) != nullptr) continue;
        if (std::ferror(file)) catalogue_read_error(path, errno);
        err(format("Error:Illegal message number in [%s].\n", path.c_str()));
        platform::exit_process(1);
    }
    if (std::fclose(file) != 0) catalogue_read_error(path, errno);
}

char const* catalogue_line(int number) {
    if (number < 0 || number >= CATALOGUE_LINES) return "";
    return catalogue[number];
}

// ---------------------------------------------------------------- errors

namespace {

constexpr char const* DASHES = "--------------------------------------------------------\n";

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

int run_error(RunError error) {
    int const number = static_cast<int>(error);
    if (error_mode == ErrorMode::FATAL) fatal_report(std::string("  ") + catalogue_line(number));
    store_err_erl(static_cast<std::int16_t>(256 + number), current_line);
    return -1;
}

void startup_error(RunError error) {
    error_mode = ErrorMode::FATAL;
    (void)run_error(error);
    platform::exit_process(1);  // not reached: the raise is fatal
}

int run_error_errno(int error_number) {
    store_err_erl(static_cast<std::int16_t>(error_number), current_line);
    if (error_mode == ErrorMode::FATAL) fatal_report(format("  %s\n", std::strerror(error_number)));
    return -1;
}

[[noreturn]] void repeat_last_error() {
    std::int16_t const last = variable_count > VAR_ERR && variables[VAR_ERR].type == VT_INTEGER
                                  ? load_integer(address_space() + variables[VAR_ERR].data)
                                  : std::int16_t(0);
    error_mode = ErrorMode::FATAL;
    if (last >= 256 && last <= 286) (void)run_error(static_cast<RunError>(last - 256));
    (void)run_error_errno(last);
    platform::exit_process(1);  // not reached: both raises are fatal here
}

namespace {
// Freed when the host refuses an allocation, so that the report has room.
void* memory_reserve = nullptr;
bool memory_refused = false;

// The host refused the engine's own memory (a limit of the address space):
// the memory-exhaustion error, fatal even under ON ERROR, since the
// statement that asked cannot go on. A refusal while that is reported ends
// the engine with a fixed text.
[[noreturn]] void memory_exhausted() {
    if (memory_refused) {
        err("\r\nError:Out of memory.\r\n");
        platform::exit_process(1);
    }
    memory_refused = true;
    std::free(memory_reserve);
    memory_reserve = nullptr;
    error_mode = ErrorMode::FATAL;
    (void)run_error(RunError::OUT_OF_MEMORY);
    platform::exit_process(1);  // not reached: the raise is fatal
}
}  // namespace

void report_refused_memory() {
    if (memory_reserve == nullptr && !memory_refused) memory_reserve = std::malloc(64 * 1024);
    std::set_new_handler(memory_exhausted);
}

[[noreturn]] void internal_error(InternalSite site) {
    out("\a");
    platform::console().flush_out();
    err(format(
        "\nInternal Error\n    TARNIC Source File:RUN\\%s\n             Source Line:%d\nCompiling/Executing Line:%d\n",
        module_name(site.module), site.line, static_cast<int>(static_cast<std::int16_t>(current_line))));
    platform::exit_process(1);
}

[[noreturn]] void floating_point_error() {
    platform::console().flush_out();
    err("Floating point error: Overflow.\n");
    platform::exit_process(1);
}

}  // namespace run
