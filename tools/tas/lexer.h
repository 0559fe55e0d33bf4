// Tokens of one line of the text form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tas {

enum class TokenType { IDENT, NUMBER, STRING, PUNCT, HASH_NUMBER, DIRECTIVE };

// IDENT text is upper case with its suffix ($ % ! #); NUMBER text is as
// written; STRING text holds the decoded bytes; HASH_NUMBER text holds the
// digits after `#`; DIRECTIVE text is the upper-case word after `.`.
struct Token {
    TokenType type;
    std::string text;
    int column;
};

struct LexError {
    int column;
    std::string message;
};

// Splits one line; a `;` outside a string starts a comment, whose 1-based
// column goes to `comment_column` (0 without a comment). Throws LexError.
std::vector<Token> lex_line(std::string_view line, int* comment_column = nullptr);

}  // namespace tas
