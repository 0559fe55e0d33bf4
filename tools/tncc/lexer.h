// Tokens of one line of BASIC source (UTF-8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tncc {

enum class Tok { IDENT, NUMBER, STRING, LABEL, PUNCT, DATA };

// IDENT text is upper case with its suffix ($ % !); LABEL text is the upper
// case name after `*`; STRING text holds the characters between the quotes
// (UTF-8); DATA text is the raw rest of a DATA statement (up to an unquoted
// `:` or the end of the line) or of an ASM statement (the whole rest of the line). `at` is the byte offset in the line.
struct Token {
    Tok type;
    std::string text;
    std::size_t at = 0;
    // numbers
    double value = 0;
    bool whole = false;  // written without a point, an exponent or the `!` suffix
    char suffix = 0;     // '%' or '!' or 0
};

struct LexError {
    std::size_t at;
    std::string message;
};

// Splits one line; a `'` or a REM outside a string ends it. Throws LexError.
std::vector<Token> lex_line(std::string_view line);

}  // namespace tncc
