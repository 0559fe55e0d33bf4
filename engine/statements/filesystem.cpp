// The file-system statements: KILL, NAME, set file protection, find first
// and find next. They act on files by name, through the host resolver, and
// have nothing to do with the file channels. A failing host operation is
// the system error with the host's error number and its text.
//
//   statement     operands
//   KILL          name
//   NAME          old name, new name
//   PROTECT       name, protection text ("P" read-only, " " writable)
//   FINDFIRST     pattern, string variable, attribute mask
//   FINDNEXT      string variable
//
// There is one directory search for the whole engine; a find first, found
// or not, opens it, and a find next that finds nothing closes it.
// Internal errors raised here carry the module label R_CMD.
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/core/restart.h"
#include "engine/platform/platform.h"
#include "engine/statements/statements.h"

namespace run {

std::uint8_t search_open = 0;

namespace {

// The second name of NAME: the shared buffer holds the first.
char second_name[256];

RestartHook const restart_filesystem{[] {
    search_open = 0;
    std::memset(second_name, 0, sizeof second_name);
}};

// The destination of a directory search: a string variable or element.
// Only a damaged image gives another kind.
[[nodiscard]] std::uint8_t* search_target(int& capacity) {
    if (decode_varref(stmt_ref) < 0) return nullptr;
    if (!is_string(stmt_ref.type)) internal_error(site::SEARCH_TARGET_KIND);
    std::uint8_t* const target = element_address(stmt_ref);
    if (target != nullptr) capacity = element_size(stmt_ref);
    return target;
}

// An entry's name cut at the destination's capacity, or the empty text.
void store_found(std::uint8_t* target, int capacity, std::string const& name) {
    std::size_t const length = name.size() < std::size_t(capacity) ? name.size() : std::size_t(capacity);
    std::memcpy(target, name.data(), length);
    target[length] = '\0';
}

}  // namespace

int stmt_KILL() {
    if (eval_string(result_buffer) < 0) return -1;
    if (platform::file_system().remove(result_buffer) != 0) return run_error_errno(errno);
    return 0;
}

int stmt_NAME() {
    if (eval_string(result_buffer) < 0) return -1;
    if (eval_string(second_name) < 0) return -1;
    if (platform::file_system().rename(result_buffer, second_name) != 0) return run_error_errno(errno);
    return 0;
}

// Only a text of exactly one character acts: P (or p) sets the read-only
// attribute, a blank clears it; the other attributes stay.
int stmt_PROTECT() {
    if (eval_string(result_buffer) < 0) return -1;
    if (eval_string(second_name) < 0) return -1;
    if (second_name[0] == '\0' || second_name[1] != '\0') return 0;
    char const letter = second_name[0] == 'p' ? 'P' : second_name[0];
    if (letter != 'P' && letter != ' ') return 0;
    auto& files = platform::file_system();
    int const attributes = files.attributes(result_buffer);
    if (attributes < 0) return run_error_errno(errno);
    int const wanted = letter == 'P' ? attributes | platform::ATTR_READ_ONLY : attributes & ~platform::ATTR_READ_ONLY;
    if (files.set_attributes(result_buffer, wanted) != 0) return run_error_errno(errno);
    return 0;
}

// Nothing found, or a search that could not start (no such folder), stores
// the empty text and raises nothing.
int stmt_FINDFIRST() {
    if (eval_string(result_buffer) < 0) return -1;
    int capacity = 0;
    std::uint8_t* const target = search_target(capacity);
    if (target == nullptr) return -1;
    float mask;
    if (eval_number(mask) < 0) return -1;
    std::string name;
    if (!platform::file_system().find_first(result_buffer, static_cast<std::uint16_t>(truncate(mask)), name))
        name.clear();
    store_found(target, capacity, name);
    search_open = 1;
    return 0;
}

int stmt_FINDNEXT() {
    int capacity = 0;
    std::uint8_t* const target = search_target(capacity);
    if (target == nullptr) return -1;
    if (search_open == 0) return run_error(RunError::NO_DIRECTORY_SEARCH);
    std::string name;
    if (!platform::file_system().find_next(name)) {
        name.clear();
        search_open = 0;
    }
    store_found(target, capacity, name);
    return 0;
}

}  // namespace run
