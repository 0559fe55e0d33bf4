// Runtime errors, internal errors and the message catalogue.
#pragma once

#include <cstdint>

namespace run {

enum class Module : std::uint8_t { INPUT, RUN, R_CAL, R_CMD, R_FILE, R_STR, R_VAL };
char const* module_name(Module module);

// The engine's runtime errors by name; their numbers are the catalogue's
// line numbers.
enum class RunError : std::uint8_t {
#define RUNTIME_ERROR(number, name, raised_when) name = number,
#include "engine/core/errors.def"
};

// Where an internal error was raised: the module label and source line that
// its report shows.
struct InternalSite {
    Module module;
    int line;
};

// Every fixed internal-error site, by name: internal_error(site::BAD_OPCODE).
namespace site {
#define INTERNAL_ERROR(module_label, source_line, name, cause) \
    inline constexpr InternalSite name{Module::module_label, source_line};
#include "engine/core/errors.def"
}  // namespace site

enum class ErrorMode : std::uint8_t { FATAL, TRAP };
extern ErrorMode error_mode;
extern std::uint16_t current_line;

// An engine error. Fatal mode: framed report, exit status 1, no return.
// Trap mode: ERR = 256 + n, ERL = current_line; returns -1, which the
// caller passes up as its statement's result (return run_error(...);).
[[nodiscard]] int run_error(RunError error);
// An error while the program is loaded, when every raise is fatal.
[[noreturn]] void startup_error(RunError error);
// A system error number (errno). Sets ERR and ERL in both modes; -1 as
// run_error.
[[nodiscard]] int run_error_errno(int error_number);
// A statement failed without raising anew (its channel carries the error
// mark) while no handler is armed: the last error, reported as fatal.
[[noreturn]] void repeat_last_error();
// A damaged image or a faulty compiler: report, exit status 1.
[[noreturn]] void internal_error(InternalSite site);
// From then on an allocation that the host refuses (std::bad_alloc) is the
// fatal memory-exhaustion error, and a refusal in its report a short text.
void report_refused_memory();
// A floating-point result too large for a single (or an invalid operation):
// the run time's report, exit status 1.
[[noreturn]] void floating_point_error();

// The 31-line catalogue, loaded first at start-up from the directory of the
// engine's own path.
void load_catalogue(char const* engine_path);
char const* catalogue_line(int number);

}  // namespace run
