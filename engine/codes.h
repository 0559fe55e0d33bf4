// Enumerations and descriptor tables expanded from codes.def.
#pragma once

#include <array>
#include <cstdint>

namespace run {

enum class Performer : std::uint8_t { USED, DROPPED, INLINE };
// Whether a statement or a function may read the keyboard (or the cursor
// position, whose answer arrives as keys).
enum class Keyboard : std::uint8_t { NONE, READS };

enum Opcode : std::uint8_t {
#define OPCODE(code, name, mnemonic, layout, by, state, keyboard) OP_##name = code,
#include "codes.def"
};

enum ElementCode : std::uint8_t {
#define ELEMENT(code, name, mnemonic, layout) name = code,
#include "codes.def"
};

enum BinaryCode : std::uint8_t {
#define BINARY(sub, name, symbol, signature, precedence, threaded) name = sub,
#include "codes.def"
};

enum UnaryCode : std::uint8_t {
#define UNARY(sub, name, function, signature, threaded) name = sub,
#include "codes.def"
};

enum StringTestCode : std::uint8_t {
#define STRING_TEST(sub, name, function, signature, short_line, keyboard, threaded) name = sub,
#include "codes.def"
};

enum StringFunctionCode : std::uint8_t {
#define STRING_FUNCTION(sub, name, function, signature, short_line, keyboard, threaded) name = sub,
#include "codes.def"
};

enum SystemNumberCode : std::uint16_t {
#define SYSTEM_NUMBER(sub, name, word, keyboard) name = sub,
#include "codes.def"
};

enum SystemStringCode : std::uint16_t {
#define SYSTEM_STRING(sub, name, word, keyboard) name = sub,
#include "codes.def"
};

enum PrintItem : std::uint8_t {
#define PRINT_ITEM(code, name) name = code,
#include "codes.def"
};

enum InputItem : std::uint8_t {
#define INPUT_ITEM(code, name) name = code,
#include "codes.def"
};

enum OpenMode : std::uint8_t {
#define OPEN_MODE(code, name, word) name = code,
#include "codes.def"
};

enum VarType : std::uint8_t {
#define VAR_TYPE(code, name) name = code,
#include "codes.def"
};

#define WORD_VALUE(value, name) inline constexpr std::uint16_t name = value;
#include "codes.def"

struct OpenModeInfo {
    std::uint8_t code;
    char const* word;
};
inline constexpr OpenModeInfo OPEN_MODES[] = {
#define OPEN_MODE(code, name, word) {code, word},
#include "codes.def"
};

// One row of a code table, for the tools and for dispatch checks.
struct OpcodeInfo {
    std::uint8_t code;
    char const* name;
    char const* mnemonic;
    char const* layout;
    Performer by;
    Keyboard keyboard;
};

struct ElementInfo {
    std::uint8_t code;
    char const* name;
    char const* mnemonic;
    char const* layout;
};

// Sub-codes of the five function families. `signature` is "kinds>result"
// with n for a number and s for a string; `precedence` is 0 for functions;
// `short_line` is the internal-error line for too few operands (0 if none).
struct SubcodeInfo {
    std::uint16_t code;
    char const* name;
    char const* word;
    char const* signature;
    int precedence;
    int short_line;
    Keyboard keyboard;
};

inline constexpr OpcodeInfo OPCODES[] = {
#define OPCODE(code, name, mnemonic, layout, by, state, keyboard) \
    {code, #name, mnemonic, layout, Performer::by, Keyboard::keyboard},
#include "codes.def"
};
inline constexpr ElementInfo ELEMENTS[] = {
#define ELEMENT(code, name, mnemonic, layout) {code, #name, mnemonic, layout},
#include "codes.def"
};
inline constexpr SubcodeInfo BINARY_CODES[] = {
#define BINARY(sub, name, symbol, signature, precedence, threaded) \
    {sub, #name, symbol, signature, precedence, 0, Keyboard::NONE},
#include "codes.def"
};
inline constexpr SubcodeInfo UNARY_CODES[] = {
#define UNARY(sub, name, function, signature, threaded) {sub, #name, function, signature, 0, 0, Keyboard::NONE},
#include "codes.def"
};
inline constexpr SubcodeInfo STRING_TEST_CODES[] = {
#define STRING_TEST(sub, name, function, signature, short_line, keyboard, threaded) \
    {sub, #name, function, signature, 0, short_line, Keyboard::keyboard},
#include "codes.def"
};
inline constexpr SubcodeInfo STRING_FUNCTION_CODES[] = {
#define STRING_FUNCTION(sub, name, function, signature, short_line, keyboard, threaded) \
    {sub, #name, function, signature, 0, short_line, Keyboard::keyboard},
#include "codes.def"
};
inline constexpr SubcodeInfo SYSTEM_NUMBER_CODES[] = {
#define SYSTEM_NUMBER(sub, name, word, keyboard) {sub, #name, word, ">n", 0, 0, Keyboard::keyboard},
#include "codes.def"
};
inline constexpr SubcodeInfo SYSTEM_STRING_CODES[] = {
#define SYSTEM_STRING(sub, name, word, keyboard) {sub, #name, word, ">s", 0, 0, Keyboard::keyboard},
#include "codes.def"
};

inline constexpr int HIGHEST_OPCODE = [] {
    int highest = 0;
    for (auto const& row : OPCODES)
        if (row.code > highest) highest = row.code;
    return highest;
}();

// Lookup by code; nullptr when the code is not in the table.
constexpr OpcodeInfo const* find_opcode(unsigned code) {
    for (auto const& row : OPCODES)
        if (row.code == code) return &row;
    return nullptr;
}
constexpr ElementInfo const* find_element(unsigned code) {
    for (auto const& row : ELEMENTS)
        if (row.code == code) return &row;
    return nullptr;
}
template <std::size_t N>
constexpr SubcodeInfo const* find_subcode(SubcodeInfo const (&table)[N], unsigned code) {
    for (auto const& row : table)
        if (row.code == code) return &row;
    return nullptr;
}

// The internal-error line of a sub-code met with too few operands; `unknown`
// for a sub-code the family does not have.
template <std::size_t N>
constexpr int short_operand_line(SubcodeInfo const (&table)[N], unsigned code, int unknown) {
    SubcodeInfo const* row = find_subcode(table, code);
    return row != nullptr ? row->short_line : unknown;
}

// The keyboard column as lookups: a statement by its opcode, an expression
// element by its code and its sub-code's low byte.
struct KeyboardReaders {
    bool opcode[256] = {};
    bool element[32][256] = {};
};
inline constexpr KeyboardReaders KEYBOARD_READERS = [] {
    KeyboardReaders r;
    for (auto const& row : OPCODES) r.opcode[row.code] = row.keyboard == Keyboard::READS;
    auto const mark = [&r](unsigned element, auto const& table) {
        for (auto const& row : table)
            if (row.keyboard == Keyboard::READS) r.element[element][row.code & 0xFF] = true;
    };
    mark(E_STRING_TEST, STRING_TEST_CODES);
    mark(E_STRING_FUNCTION, STRING_FUNCTION_CODES);
    mark(E_SYSTEM_NUMBER, SYSTEM_NUMBER_CODES);
    mark(E_SYSTEM_STRING, SYSTEM_STRING_CODES);
    return r;
}();
constexpr bool opcode_reads_keyboard(unsigned opcode) { return opcode < 256 && KEYBOARD_READERS.opcode[opcode]; }
constexpr bool element_reads_keyboard(unsigned element, unsigned sub) {
    return element < 32 && KEYBOARD_READERS.element[element][sub & 0xFF];
}

static_assert(sizeof(OPCODES) / sizeof(OPCODES[0]) == 59, "the opcode table holds 59 statements");
static_assert(sizeof(ELEMENTS) / sizeof(ELEMENTS[0]) == 14, "14 element codes are valid");

}  // namespace run
