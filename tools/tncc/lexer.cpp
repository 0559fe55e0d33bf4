/*
 * Turns one line of BASIC into a list of tokens in a single pass from left to right. lex_line
 * picks a branch by the character at its index and hands that index by reference to the two number
 * readers, which leave it just past what they took. Every branch must move the index on or leave
 * the loop, or the scan would not end. The token before a `*` decides whether it starts a label or
 * multiplies. Bad input throws LexError with a byte offset, and the tokens gathered so far are
 * lost with it.
 */
#include "lexer.h"

#include <cmath>
#include <cstdlib>

#include "text.h"

namespace tncc {

namespace {

// Plain ASCII ranges, so the locale has no say and the bytes of a multi-byte UTF-8 character,
// negative where char is signed, simply fail the test.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// &H1F, &O17, &17, &B101: a whole number from 0 to 65535.
Token radix_number(std::string_view line, std::size_t& i) {
    std::size_t const start = i;
    ++i;  // &
    // Without a base letter the digits are octal: &17 is 1 * 8 + 7 = 15.
    int base = 8;
    if (i < line.size()) {
        char const c = upper(line[i]);
        if (c == 'H')
            base = 16, ++i;
        else if (c == 'O')
            base = 8, ++i;
        else if (c == 'B')
            base = 2, ++i;
    }
    long value = 0;
    std::size_t digits = 0;
    while (i < line.size()) {
        char const c = upper(line[i]);
        int digit = -1;
        if (is_digit(c))
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // A digit too big for the base ends the number without an error here: &18 gives the value
        // 1 and leaves the 8 to the next token.
        if (digit < 0 || digit >= base) break;
        value = value * base + digit;
        // Tested after each digit, so the value going into a multiplication is at most 65535 and
        // cannot overflow a long, however many digits follow.
        if (value > 0xFFFF) throw LexError{start, "number too large (at most 65535)"};
        ++i, ++digits;
    }
    if (digits == 0) throw LexError{start, "expected digits after '&'"};
    Token token{Tok::NUMBER, std::string(line.substr(start, i - start)), start};
    token.value = static_cast<double>(value);
    token.whole = true;
    return token;
}

// Expects a digit, or a point with a digit after it, at `i`; lex_line checks this before the call.
// A sign is not part of the number: `-5` comes out as PUNCT and NUMBER.
Token decimal_number(std::string_view line, std::size_t& i) {
    std::size_t const start = i;
    bool whole = true;
    while (i < line.size() && is_digit(line[i])) ++i;
    if (i < line.size() && line[i] == '.') {
        whole = false;
        ++i;
        while (i < line.size() && is_digit(line[i])) ++i;
    }
    if (i < line.size() && (line[i] == 'E' || line[i] == 'e')) {
        // `k` looks ahead and `i` follows only when a digit is found, so in `10ELSE` the number is
        // 10 and the E stays to begin the word ELSE. `1E+5` is taken whole.
        std::size_t k = i + 1;
        if (k < line.size() && (line[k] == '+' || line[k] == '-')) ++k;
        if (k < line.size() && is_digit(line[k])) {
            whole = false;
            i = k;
            while (i < line.size() && is_digit(line[i])) ++i;
        }
    }
    std::string const text(line.substr(start, i - start));
    if (text == ".") throw LexError{start, "expected a number"};
    Token token{Tok::NUMBER, text, start};
    token.value = std::strtod(text.c_str(), nullptr);
    if (i < line.size() && (line[i] == '!' || line[i] == '%' || line[i] == '#')) {
        if (line[i] == '#') throw LexError{i, "double precision ('#') is not supported; numbers are single precision"};
        // The suffix is added to the text only after strtod has run on the bare number.
        token.suffix = line[i];
        token.text += line[i];
        ++i;
        if (token.suffix == '!') whole = false;
        // A point or an exponent rules out `%` even if the value is integral: 1E2% fails, as does
        // 32768%, while 32767% passes.
        if (token.suffix == '%' && (!whole || token.value > 32767))
            throw LexError{start, "'" + token.text + "' is not an integer from -32768 to 32767"};
    }
    // The value is held as a double but must fit a float: 1E39 is finite as a double and still
    // rejected.
    if (!std::isfinite(static_cast<float>(token.value))) throw LexError{start, "number too large for a single"};
    // `whole` tells how the number was written, not that it fits 16 bits: 100000 without a suffix
    // is whole too.
    token.whole = whole;
    return token;
}

}  // namespace

std::vector<Token> lex_line(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        char const c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '\'') {
            break;
        } else if (c == '"') {
            std::size_t const start = i++;
            std::size_t const end = line.find('"', i);
            // A string with no closing quote runs to the end of the line. Only then can the
            // carriage return of a CRLF line end be caught in it, so only then is it stripped.
            std::string text(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
            while (!text.empty() && text.back() == '\r' && end == std::string_view::npos) text.pop_back();
            tokens.push_back({Tok::STRING, text, start});
            i = end == std::string_view::npos ? line.size() : end + 1;
        } else if (is_digit(c) || (c == '.' && i + 1 < line.size() && is_digit(line[i + 1]))) {
            tokens.push_back(decimal_number(line, i));
        } else if (c == '&') {
            tokens.push_back(radix_number(line, i));
        } else if (is_letter(c)) {
            std::size_t const start = i;
            std::string word;
            while (i < line.size() && (is_letter(line[i]) || is_digit(line[i]) || line[i] == '_'))
                word += upper(line[i++]);
            // At most one suffix joins the word, so `A$` is a single token. The keyword tests
            // below compare the whole word, so REMARK is a name and not a comment.
            if (i < line.size() && (line[i] == '$' || line[i] == '%' || line[i] == '!')) word += line[i++];
            if (word == "REM") break;
            if (word == "ASM") {
                // A statement in the image's text form: the rest of the line, as it stands.
                tokens.push_back({Tok::IDENT, word, start});
                // ASM gives two tokens even when nothing follows the word. The text starts right
                // after the word, with its leading blanks, and `'` and `:` have no special meaning
                // in it.
                tokens.push_back({Tok::DATA, std::string(line.substr(i)), i});
                i = line.size();
                continue;
            }
            if (word == "DATA") {
                // The items are read raw: an unquoted `:` ends them.
                std::size_t k = i;
                // `DATA 1,"A:B":PRINT` keeps the colon inside the quotes and stops at the second
                // one, which the main loop then reads as PUNCT. An unclosed quote carries the data
                // to the end of the line.
                bool quoted = false;
                while (k < line.size() && (quoted || line[k] != ':')) {
                    if (line[k] == '"') quoted = !quoted;
                    ++k;
                }
                tokens.push_back({Tok::IDENT, word, start});
                tokens.push_back({Tok::DATA, std::string(line.substr(i, k - i)), i});
                i = k;
                continue;
            }
            tokens.push_back({Tok::IDENT, word, start});
        } else if (c == '*' && i + 1 < line.size() && is_letter(line[i + 1]) &&
                   (tokens.empty() || (tokens.back().type == Tok::PUNCT && tokens.back().text == ":") ||
                    (tokens.back().type == Tok::IDENT &&
                     (tokens.back().text == "GOTO" || tokens.back().text == "GOSUB" || tokens.back().text == "THEN" ||
                      tokens.back().text == "ELSE" || tokens.back().text == "RESTORE" ||
                      tokens.back().text == "RESUME")) ||
                    (tokens.back().type == Tok::PUNCT && tokens.back().text == ",") ||
                    (tokens.size() == 1 && tokens.back().type == Tok::NUMBER))) {
            // *NAME is a label where a label can stand: at the start of a
            // statement and after a word that jumps; elsewhere `*` multiplies.
            std::size_t const start = i++;
            // The comma case serves lists such as `GOTO *A,*B`, and the lone number case a line
            // number, as in `10 *LOOP`. In `A*B` the token before is the name A, so the star
            // multiplies.
            std::string word;
            while (i < line.size() && (is_letter(line[i]) || is_digit(line[i]) || line[i] == '_'))
                word += upper(line[i++]);
            tokens.push_back({Tok::LABEL, word, start});
        } else if (c == '?') {
            tokens.push_back({Tok::IDENT, "PRINT", i++});
        } else {
            std::size_t const start = i;
            std::string symbol(1, c);
            if (i + 1 < line.size()) {
                // Both spellings of a two-character operator become one, so a parser need only
                // know `<=`, `>=` and `<>`. The spellings are equally long, which lets the index
                // advance by the symbol's size.
                std::string const two{c, line[i + 1]};
                if (two == "<=" || two == "=<")
                    symbol = "<=";
                else if (two == ">=" || two == "=>")
                    symbol = ">=";
                else if (two == "<>" || two == "><")
                    symbol = "<>";
            }
            if (symbol.size() == 1 && std::string_view("+-*/^\\()=<>,;:#").find(c) == std::string_view::npos) {
                // Takes the whole UTF-8 character into the message instead of its first byte;
                // substr stops at the end of the line if the sequence is cut short.
                std::size_t const length = utf8_length(static_cast<unsigned char>(c));
                throw LexError{start, "unexpected character '" + std::string(line.substr(start, length)) + "'"};
            }
            i += symbol.size();
            tokens.push_back({Tok::PUNCT, symbol, start});
        }
    }
    // There is no end marker: a blank line or one with only a comment gives an empty list.
    return tokens;
}

}  // namespace tncc
