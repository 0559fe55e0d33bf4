// Lookups into the one code table (engine/codes.def) by the words of the text form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codes.h"

namespace tas {

bool same_word(std::string_view a, std::string_view b);  // ASCII case-insensitive
std::string upper(std::string_view text);

run::OpcodeInfo const* opcode_by_mnemonic(std::string_view mnemonic);
run::ElementInfo const* element_by_mnemonic(std::string_view mnemonic);

// The function families an expression can call by word.
enum class Family : std::uint8_t { UNARY, STRING_TEST, STRING_FUNCTION };
struct Function {
    Family family;
    run::SubcodeInfo const* info;
};
std::optional<Function> function_by_word(std::string_view word);
std::uint8_t family_element(Family family);
run::SubcodeInfo const* subcode_by_word(Family family, std::string_view word);
run::SubcodeInfo const* subcode_by_code(Family family, unsigned code);

// System values: element E_SYSTEM_NUMBER or E_SYSTEM_STRING and the sub-code.
struct SystemValue {
    std::uint8_t element;
    run::SubcodeInfo const* info;
};
std::optional<SystemValue> system_value_by_word(std::string_view word);
run::SubcodeInfo const* system_value_by_code(std::uint8_t element, unsigned code);

// Two-operand operators: `symbol` as in codes.def; the rpn form writes the
// string operators with an `s` before the symbol (`s+`, `s=`, `s<>`).
bool is_operator_symbol(std::string_view symbol);
int operator_precedence(std::string_view symbol);  // 0 when not an operator
run::SubcodeInfo const* operator_for(std::string_view symbol, char left, char right);
std::string operator_rpn_name(run::SubcodeInfo const& info);
run::SubcodeInfo const* operator_by_rpn_name(std::string_view name);

// OPEN modes by word.
std::optional<std::uint8_t> open_mode_by_word(std::string_view word);
char const* open_mode_word(unsigned mode);  // nullptr when the mode has no word

// Variable type codes (the engine's, from the code table).
using run::VT_INTEGER;
using run::VT_INTEGER_ARRAY;
using run::VT_SINGLE;
using run::VT_SINGLE_ARRAY;
using run::VT_STRING;
using run::VT_STRING_ARRAY;
inline bool is_array_type(unsigned type) {
    return type == VT_SINGLE_ARRAY || type == VT_STRING_ARRAY || type == VT_INTEGER_ARRAY;
}
inline bool is_string_type(unsigned type) { return type == VT_STRING || type == VT_STRING_ARRAY; }
// The kind byte of INPUT, INPUT#, READ, DATA and SWAP items for a reference of this type.
inline std::uint8_t item_kind(unsigned type) { return is_string_type(type) ? run::ITEM_STRING : run::ITEM_NUMBER; }

// The low variables the compiler declares in every program; a program's own
// variables start at 14. The assembler declares them unless told not to.
struct AutoVariable {
    char const* name;
    std::uint8_t type;
    std::uint8_t capacity;
    std::int16_t bound;
};
inline constexpr AutoVariable AUTO_VARIABLES[] = {
    {"ERR", VT_INTEGER, 0, 0},           {"ERL", VT_SINGLE, 0, 0},
    {"SYS2", VT_STRING, 0, 0},           {"SYS3", VT_STRING, 0, 0},
    {"SYS4", VT_STRING, 0, 0},           {"SYS5", VT_STRING, 0, 0},
    {"SYS6", VT_STRING, 0, 0},           {"SYS7", VT_SINGLE, 0, 0},
    {"SYS8", VT_SINGLE, 0, 0},           {"ARGC", VT_INTEGER, 0, 0},
    {"ARGV$", VT_STRING_ARRAY, 255, 20}, {"SYS11", VT_STRING, 0, 0},
    {"SYS12", VT_SINGLE, 0, 0},          {"SYS13", VT_SINGLE, 0, 0},
};

// Compiles single expressions in the context of a set of declarations (the
// disassembler's check that an infix form gives exactly the original bytes).
class ExpressionChecker {
public:
    explicit ExpressionChecker(std::string_view declarations);
    ~ExpressionChecker();
    // The bytes of `text` as an expression operand (header, elements, end)
    // of kind 'n' or 's' (any kind without), or nothing when it is not one.
    std::optional<std::vector<std::uint8_t>> compile(std::string_view text, std::optional<char> kind);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Print and input item codes, list ends and the image signature.
using run::IMAGE_SIGNATURE;
using run::ITEM_CLOSE;
using run::ITEM_NUMBER;
using run::ITEM_PROMPT;
using run::ITEM_STRING;
using run::PRINT_CLOSE;
using run::PRINT_EXPRESSION;
using run::PRINT_LINE_END;
using run::PRINT_TAB;
using run::TARGET_LIST_CLOSE;

// Singles in the text form: the shortest decimal that reads back to the same
// bits, or bits(0xHHHHHHHH) for infinities and NaNs.
std::string format_single(float value);
// Shown with the escapes of the text form, in double quotes.
std::string quote(std::string_view bytes);

}  // namespace tas
