/*
 * Splits one source line into tokens with their columns for the assembler. lex_line makes a single
 * forward scan: the character at i picks a branch, and that branch moves i behind its token before
 * the loop goes on. Characters of string literals pass through utf8_sequence and to_shift_jis, so
 * a STRING token holds the bytes to be stored rather than the source text. Malformed input throws
 * a LexError with a column, and the tokens collected so far are dropped. The conversion cache is
 * the only state kept between calls.
 */
#include "lexer.h"

#include <iconv.h>

#include <map>
#include <optional>

#include "code_table.h"

namespace tas {

namespace {

// Compares ASCII ranges instead of using the locale-dependent library functions; bytes from 0x80
// up are not letters, the underscore is.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Expects a character that passed is_hex. Lower case is tested before upper case because it lies
// higher in ASCII: 'f' gives 15, and so does 'F'.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a') return c - 'a' + 10;
    return c - 'A' + 10;
}

// The length of the well-formed UTF-8 sequence of two or more bytes at
// `at`, or 0.
std::size_t utf8_sequence(std::string_view line, std::size_t at) {
    // 0xC0, 0xC1 and everything above 0xF4 never start a valid sequence, so they get length 0 like
    // plain ASCII and continuation bytes.
    auto const lead = static_cast<unsigned char>(line[at]);
    std::size_t const length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > line.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(line[at + k]) & 0xC0) != 0x80) return 0;
    // Four lead bytes restrict the second byte further: 0xE0 and 0xF0 to exclude overlong forms,
    // 0xED to exclude surrogates, 0xF4 to stay at or below U+10FFFF.
    auto const second = static_cast<unsigned char>(line[at + 1]);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

// Converts one character, or gives nothing if it has no CP932 form: the UTF-8 bytes E3 81 82
// become 82 A0. Failures are cached as well, so a character goes through iconv only the first
// time. The transparent comparison lets the lookup use the string_view without building a string.
std::optional<std::string> to_shift_jis(std::string_view character) {
    static std::map<std::string, std::optional<std::string>, std::less<>> cache;
    if (auto found = cache.find(character); found != cache.end()) return found->second;
    std::optional<std::string> result;
    iconv_t const cd = iconv_open("CP932", "UTF-8");
    // A failed iconv_open leaves result empty, so the caller sees the same outcome as for a
    // character without a mapping.
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        char* in = const_cast<char*>(character.data());
        std::size_t in_left = character.size();
        char buffer[8];
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        // Both conditions are needed: no error, and the whole input consumed. The output length is
        // how far iconv moved the out pointer.
        if (iconv(cd, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1) && in_left == 0)
            result = std::string(buffer, static_cast<std::size_t>(out - buffer));
        iconv_close(cd);
    }
    cache.emplace(std::string(character), result);
    return result;
}

}  // namespace

// comment_column may be null; otherwise it receives the column of the semicolon, or 0 if the line
// has no comment. Columns start at 1 and count bytes, so a multi-byte character moves them by more
// than one.
std::vector<Token> lex_line(std::string_view line, int* comment_column) {
    std::vector<Token> tokens;
    if (comment_column) *comment_column = 0;
    std::size_t i = 0;
    auto column = [&](std::size_t at) { return static_cast<int>(at) + 1; };
    while (i < line.size()) {
        char const c = line[i];
        std::size_t const start = i;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == ';') {
            if (comment_column) *comment_column = column(i);
            break;
        } else if (c == '.' && tokens.empty() && i + 1 < line.size() && is_letter(line[i + 1])) {
            // A dot starts a directive only as the first token of the line and before a letter.
            // The token text drops the dot and is upper case, so .byte gives BYTE, while the
            // column still points at the dot.
            ++i;
            while (i < line.size() && (is_letter(line[i]) || is_digit(line[i]))) ++i;
            tokens.push_back({TokenType::DIRECTIVE, upper(line.substr(start + 1, i - start - 1)), column(start)});
        } else if (is_letter(c)) {
            while (i < line.size() && (is_letter(line[i]) || is_digit(line[i]))) ++i;
            // At most one suffix character belongs to the name, so name$ is the single token
            // NAME$.
            if (i < line.size() && (line[i] == '$' || line[i] == '%' || line[i] == '!' || line[i] == '#')) ++i;
            tokens.push_back({TokenType::IDENT, upper(line.substr(start, i - start)), column(start)});
        } else if (is_digit(c) || (c == '.' && i + 1 < line.size() && is_digit(line[i + 1]))) {
            if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
                i += 2;
                while (i < line.size() && is_hex(line[i])) ++i;
            } else {
                while (i < line.size() && is_digit(line[i])) ++i;
                if (i < line.size() && line[i] == '.') {
                    ++i;
                    while (i < line.size() && is_digit(line[i])) ++i;
                }
                if (i < line.size() && (line[i] == 'e' || line[i] == 'E')) {
                    // The exponent is taken only if a digit follows it, with or without a sign. In
                    // 1e+ the scan stays at the e, and the check behind the number then rejects
                    // it.
                    std::size_t j = i + 1;
                    if (j < line.size() && (line[j] == '+' || line[j] == '-')) ++j;
                    if (j < line.size() && is_digit(line[j])) {
                        i = j;
                        while (i < line.size() && is_digit(line[i])) ++i;
                    }
                }
                // The ! stays in the token text, where it can tell a single literal such as 2!
                // from a plain 2.
                if (i < line.size() && line[i] == '!') ++i;
            }
            // Without this, 12AB would quietly become a number followed by a name.
            if (i < line.size() && (is_letter(line[i]) || is_digit(line[i])))
                throw LexError{column(start), "malformed number"};
            tokens.push_back({TokenType::NUMBER, std::string(line.substr(start, i - start)), column(start)});
        } else if (c == '"') {
            ++i;
            std::string text;
            for (;;) {
                if (i >= line.size()) throw LexError{column(start), "unterminated string literal"};
                // i is already behind d from here on, which is why the position of the character
                // is i - 1 below.
                char const d = line[i++];
                if (d == '"') break;
                if (static_cast<unsigned char>(d) >= 0x80) {
                    // A UTF-8 character is stored as its Shift_JIS bytes;
                    // other bytes (a Shift_JIS source) as they are.
                    std::size_t const length = utf8_sequence(line, i - 1);
                    if (length == 0) {
                        text += d;
                        continue;
                    }
                    std::string_view const character = line.substr(i - 1, length);
                    auto const converted = to_shift_jis(character);
                    if (!converted)
                        throw LexError{column(i - 1), "'" + std::string(character) +
                                                          "' has no Shift_JIS form (\\x escapes give any byte)"};
                    text += *converted;
                    // The first byte was passed when d was read, so only the remaining ones are
                    // skipped.
                    i += length - 1;
                    continue;
                }
                if (d != '\\') {
                    text += d;
                    continue;
                }
                if (i >= line.size()) throw LexError{column(start), "unterminated string literal"};
                char const e = line[i++];
                switch (e) {
                case '\\': text += '\\'; break;
                case '"': text += '"'; break;
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                case 'e': text += '\x1b'; break;
                case 'x':
                    // Takes exactly two digits: \x41B is the byte 0x41 followed by the letter B.
                    if (i + 1 < line.size() && is_hex(line[i]) && is_hex(line[i + 1])) {
                        text += static_cast<char>(hex_value(line[i]) * 16 + hex_value(line[i + 1]));
                        i += 2;
                        break;
                    }
                    // i is two past the backslash here, so the column points at the start of the
                    // escape.
                    throw LexError{column(i - 2), "\\x needs two hexadecimal digits"};
                default:
                    throw LexError{column(i - 2),
                                   std::string("unknown escape \\") + e + " (a backslash is written \\\\)"};
                }
            }
            tokens.push_back({TokenType::STRING, text, column(start)});
        } else if (c == '#' && i + 1 < line.size() && is_digit(line[i + 1])) {
            // Only a # directly before a digit makes a HASH_NUMBER, whose text is the digits
            // alone: #12 gives 12. Any other # falls through to the punctuation below.
            ++i;
            while (i < line.size() && is_digit(line[i])) ++i;
            tokens.push_back(
                {TokenType::HASH_NUMBER, std::string(line.substr(start + 1, i - start - 1)), column(start)});
        } else {
            static constexpr std::string_view TWO[] = {"<>", "<=", ">="};
            std::string_view const rest = line.substr(i);
            std::string symbol(1, c);
            // The two-character operators replace the single character if they match, so <= is one
            // token and not < followed by =.
            for (auto two : TWO)
                if (rest.starts_with(two)) symbol = std::string(two);
            static constexpr std::string_view ONE = "(),:=<>+-*/^#@";
            // Only a single character has to be checked against the list, since a two-character
            // symbol came from TWO. Bytes that do not print are reported without being shown.
            if (symbol.size() == 1 && ONE.find(c) == std::string_view::npos) {
                unsigned char const byte = static_cast<unsigned char>(c);
                throw LexError{column(start), byte >= 0x20 && byte < 0x7F
                                                  ? std::string("unexpected character '") + c + "'"
                                                  : "unexpected byte in source"};
            }
            i += symbol.size();
            tokens.push_back({TokenType::PUNCT, symbol, column(start)});
        }
    }
    return tokens;
}

}  // namespace tas
