// Writes the libFuzzer dictionary of the engine targets from the one table
// of codes: every opcode with the start of its first operand, every element
// code with each of its sub-codes, the variable type codes and the operand
// item codes.
#include <cstdio>
#include <string>

#include "engine/codes.h"

namespace {

std::string escaped(std::string const& bytes) {
    std::string out;
    char hex[8];
    for (unsigned char const c : bytes) {
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
    return out;
}

void entry(char const* kind, char const* name, std::string const& bytes) {
    std::printf("%s_%s=\"%s\"\n", kind, name, escaped(bytes).c_str());
}

std::string byte(int b) { return std::string(1, static_cast<char>(b)); }
std::string word(int w) { return byte(w & 0xFF) + byte((w >> 8) & 0xFF); }

// An expression opens with its kind byte (0 number, 1 string) and a word.
std::string operand_start(char const* layout) {
    switch (layout[0]) {
    case 'n':
    case 'e': return byte(0) + word(0);
    case 's': return byte(1) + word(0);
    case 'v': return byte(run::VT_SINGLE) + word(11);  // a single scalar past the reserved ones
    case 't': return word(3);
    default: return "";
    }
}

}  // namespace

int main() {
    std::printf("# Generated from engine/codes.def by fuzz/make_dict.cpp.\n");
#define OPCODE(code, name, mnemonic, layout, by, state, keyboard) \
    entry("op", #name, byte(code) + operand_start(layout));
#include "engine/codes.def"
#define ELEMENT(code, name, mnemonic, layout) entry("el", #name, byte(code));
#include "engine/codes.def"
    using namespace run;
    int const unary = E_UNARY, binary = E_BINARY, test = E_STRING_TEST, function = E_STRING_FUNCTION;
    int const system_number = E_SYSTEM_NUMBER, system_string = E_SYSTEM_STRING;
#define UNARY(sub, name, function_name, signature, threaded) entry("un", #name, byte(unary) + byte(sub));
#include "engine/codes.def"
#define BINARY(sub, name, symbol, signature, precedence, threaded) entry("bin", #name, byte(binary) + byte(sub));
#include "engine/codes.def"
#define STRING_TEST(sub, name, function_name, signature, short_line, keyboard, threaded) \
    entry("test", #name, byte(test) + byte(sub));
#include "engine/codes.def"
#define STRING_FUNCTION(sub, name, function_name, signature, short_line, keyboard, threaded) \
    entry("fn", #name, byte(function) + byte(sub));
#include "engine/codes.def"
#define SYSTEM_NUMBER(sub, name, system_word, keyboard) entry("sysn", #name, byte(system_number) + word(sub));
#include "engine/codes.def"
#define SYSTEM_STRING(sub, name, system_word, keyboard) entry("syss", #name, byte(system_string) + word(sub));
#include "engine/codes.def"
#define VAR_TYPE(code, name) entry("type", #name, byte(code));
#include "engine/codes.def"
#define OPEN_MODE(code, name, mode_word) entry("mode", #name, byte(code));
#include "engine/codes.def"
    // A literal 1 of each kind, and the end of a target list.
    entry("lit", "single_one", byte(E_NUMBER_LITERAL) + std::string("\x00\x00\x80\x3F", 4));
    entry("lit", "integer_one", byte(E_INTEGER_LITERAL) + word(1));
    entry("lit", "list_end", word(0xFFFF));
    return 0;
}
