// Run program, RANDOMIZE, BEEP and the angle unit.
//
// Run program: the name, then the argument text, whose words (separated by
// blanks, tabs and the other white space) become the arguments after the
// name; words after the 20th are dropped. The started program's 16-bit
// status lands in the variable of the last reference a statement decoded
// (stmt_ref), so a compiler can name the status variable by an assignment
// just before the statement:
//
//   variable of stmt_ref    receives
//   integer (or element)    the status
//   single (or element)     the status as a number
//   string, or none yet     nothing
// Internal errors raised here carry the module label R_CMD.
#include <cerrno>
#include <string>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/statements/statements.h"

namespace run {

namespace {

constexpr int MAX_PROGRAM_WORDS = 20;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The element stmt_ref designates, without raising anything: nullptr when
// no reference was decoded yet or its subscripts leave the array.
std::uint8_t* status_target(VarDesc const*& variable) {
    if (stmt_ref.number < 0 || stmt_ref.number >= variable_count) return nullptr;
    VarDesc const& v = variables[stmt_ref.number];
    std::uint32_t index = 0;
    if (is_array(v.type)) {
        for (int k = 0; k < v.dimension_count; ++k) {
            std::int16_t const s = stmt_ref.subscripts[k];
            if (s < 0 || s > v.bounds[k]) return nullptr;
            index += static_cast<std::uint32_t>(s) * v.strides[k];
        }
    }
    std::uint64_t const offset = std::uint64_t(index) * v.element_bytes;
    if (offset + v.element_bytes > v.storage_size) return nullptr;
    variable = &v;
    return address_space() + v.data + offset;
}

void store_status(int status) {
    auto const value = static_cast<std::int16_t>(static_cast<std::uint16_t>(status));
    VarDesc const* variable = nullptr;
    std::uint8_t* const target = status_target(variable);
    stmt_ref.type = 0;
    if (target == nullptr) return;
    if (is_integer(variable->type)) {
        store_integer(target, value);
    } else if (is_single(variable->type)) {
        store_single(target, float(value));
    }
}

}  // namespace

void reset_program_statements() {
    angle_radians = 0;
    seed_random(1);
    stmt_ref = VarRef{};
    stmt_ref.number = -1;  // no reference decoded yet
}

int stmt_EXEC() {
    char name[256];
    char text[256];
    if (eval_string(name) < 0) return -1;
    if (eval_string(text) < 0) return -1;
    std::vector<std::string> words{name};
    char const* p = text;
    while (static_cast<int>(words.size()) <= MAX_PROGRAM_WORDS) {
        while (*p != '\0' && is_white(*p)) ++p;
        if (*p == '\0') break;
        char const* const start = p;
        while (*p != '\0' && !is_white(*p)) ++p;
        words.emplace_back(start, p);
    }
    int const status = platform::programs().run_program(name, words);
    if (status < 0) return run_error_errno(errno);
    store_status(status);
    return 0;
}

int stmt_RANDOMIZE() {
    float seed;
    if (eval_number(seed) < 0) return -1;
    seed_random(static_cast<std::uint16_t>(truncate(seed)));
    return 0;
}

int stmt_BEEP() {
    float count;
    if (eval_number(count) < 0) return -1;
    std::int16_t const n = truncate(count);
    if (n > 0) platform::out(std::string(static_cast<std::size_t>(n), '\a'));
    return 0;
}

int stmt_RADIANS() {
    angle_radians = 1;
    return 0;
}

int stmt_DEGREES() {
    angle_radians = 0;
    return 0;
}

}  // namespace run
