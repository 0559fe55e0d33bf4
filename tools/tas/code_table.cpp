/*
 * Translates between the words of the text form and the rows of the engine's code tables by linear
 * search, and writes singles and byte strings as text. Word lookups go through same_word, so
 * letter case never matters, and the first matching row wins. Lookups by sub-code go to
 * run::find_subcode instead, once the family or element has chosen the table. A word that matches
 * nothing gives a null pointer, an empty optional or precedence 0, which callers must test before
 * using the result.
 */
#include "code_table.h"

#include <bit>
#include <charconv>
#include <cstdio>

namespace tas {

namespace {

// Changes only a to z, whatever the locale; bytes above 0x7F pass through as they are.
char upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

template <std::size_t N>
run::SubcodeInfo const* by_word(run::SubcodeInfo const (&table)[N], std::string_view word) {
    for (auto const& row : table)
        if (same_word(row.word, word)) return &row;
    return nullptr;
}

}  // namespace

bool same_word(std::string_view a, std::string_view b) {
    // Equal lengths are what make b[i] valid in the loop; a mere prefix is no match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper_char(a[i]) != upper_char(b[i])) return false;
    return true;
}

std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = upper_char(c);
    return result;
}

run::OpcodeInfo const* opcode_by_mnemonic(std::string_view mnemonic) {
    for (auto const& row : run::OPCODES)
        if (same_word(row.mnemonic, mnemonic)) return &row;
    return nullptr;
}

run::ElementInfo const* element_by_mnemonic(std::string_view mnemonic) {
    for (auto const& row : run::ELEMENTS)
        if (same_word(row.mnemonic, mnemonic)) return &row;
    return nullptr;
}

std::optional<Function> function_by_word(std::string_view word) {
    // The order matters if a word stands in two families: UNARY is tried first and would hide the
    // later one.
    for (Family family : {Family::UNARY, Family::STRING_TEST, Family::STRING_FUNCTION})
        if (auto const* info = subcode_by_word(family, word)) return Function{family, info};
    return std::nullopt;
}

std::uint8_t family_element(Family family) {
    switch (family) {
    case Family::UNARY: return run::E_UNARY;
    case Family::STRING_TEST: return run::E_STRING_TEST;
    case Family::STRING_FUNCTION: return run::E_STRING_FUNCTION;
    }
    return run::E_UNARY;
}

run::SubcodeInfo const* subcode_by_word(Family family, std::string_view word) {
    switch (family) {
    case Family::UNARY: return by_word(run::UNARY_CODES, word);
    case Family::STRING_TEST: return by_word(run::STRING_TEST_CODES, word);
    case Family::STRING_FUNCTION: return by_word(run::STRING_FUNCTION_CODES, word);
    }
    return nullptr;
}

run::SubcodeInfo const* subcode_by_code(Family family, unsigned code) {
    switch (family) {
    case Family::UNARY: return run::find_subcode(run::UNARY_CODES, code);
    case Family::STRING_TEST: return run::find_subcode(run::STRING_TEST_CODES, code);
    case Family::STRING_FUNCTION: return run::find_subcode(run::STRING_FUNCTION_CODES, code);
    }
    return nullptr;
}

std::optional<SystemValue> system_value_by_word(std::string_view word) {
    if (auto const* info = by_word(run::SYSTEM_NUMBER_CODES, word)) return SystemValue{run::E_SYSTEM_NUMBER, info};
    if (auto const* info = by_word(run::SYSTEM_STRING_CODES, word)) return SystemValue{run::E_SYSTEM_STRING, info};
    return std::nullopt;
}

// Every element other than E_SYSTEM_NUMBER is looked up among the string values, so the caller
// must have checked the element already.
run::SubcodeInfo const* system_value_by_code(std::uint8_t element, unsigned code) {
    if (element == run::E_SYSTEM_NUMBER) return run::find_subcode(run::SYSTEM_NUMBER_CODES, code);
    return run::find_subcode(run::SYSTEM_STRING_CODES, code);
}

bool is_operator_symbol(std::string_view symbol) { return operator_precedence(symbol) != 0; }

// The operand kinds are not known here, so the first row with the symbol decides; rows that share
// a symbol need the same precedence, and none may have 0.
int operator_precedence(std::string_view symbol) {
    for (auto const& row : run::BINARY_CODES)
        if (same_word(row.word, symbol)) return row.precedence;
    return 0;
}

run::SubcodeInfo const* operator_for(std::string_view symbol, char left, char right) {
    // The signature holds the left kind, then the right: "+" with 's' on the left passes over a
    // numeric "+" row. Kinds are compared exactly, unlike the symbol.
    for (auto const& row : run::BINARY_CODES)
        if (same_word(row.word, symbol) && row.signature[0] == left && row.signature[1] == right) return &row;
    return nullptr;
}

std::string operator_rpn_name(run::SubcodeInfo const& info) {
    return (info.signature[0] == 's' ? "s" : "") + std::string(info.word);
}

// Builds each row's name with operator_rpn_name, so reading and writing cannot drift apart.
run::SubcodeInfo const* operator_by_rpn_name(std::string_view name) {
    for (auto const& row : run::BINARY_CODES)
        if (same_word(operator_rpn_name(row), name)) return &row;
    return nullptr;
}

std::optional<std::uint8_t> open_mode_by_word(std::string_view word) {
    for (auto const& row : run::OPEN_MODES)
        if (same_word(row.word, word)) return row.code;
    return std::nullopt;
}

char const* open_mode_word(unsigned mode) {
    for (auto const& row : run::OPEN_MODES)
        if (row.code == mode) return row.word;
    return nullptr;
}

std::string format_single(float value) {
    std::uint32_t const bits = std::bit_cast<std::uint32_t>(value);
    // An exponent field of all ones means infinity or NaN. The raw bits keep the sign and NaN
    // payload: negative infinity gives bits(0xFF800000).
    if ((bits & 0x7F800000u) == 0x7F800000u) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "bits(0x%08X)", static_cast<unsigned>(bits));
        return buffer;
    }
    char buffer[64];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so result.ptr marks the end of the text.
    return std::string(buffer, result.ptr);
}

std::string quote(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        // Without the unsigned step, a byte such as 0xE9 could be negative and print as FFFFFFE9
        // rather than \xE9.
        auto const byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 27: out += "\\e"; break;
        default:
            if (byte >= 0x20 && byte < 0x7F) {
                out += c;
            } else {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
                out += buffer;
            }
        }
    }
    return out + "\"";
}

}  // namespace tas
