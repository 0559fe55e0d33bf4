#include "lexer.h"

#include "code_table.h"

namespace tas {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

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
            ++i;
            while (i < line.size() && (is_letter(line[i]) || is_digit(line[i]))) ++i;
            tokens.push_back({TokenType::DIRECTIVE, upper(line.substr(start + 1, i - start - 1)),
                              column(start)});
        } else if (is_letter(c)) {
            while (i < line.size() && (is_letter(line[i]) || is_digit(line[i]))) ++i;
            if (i < line.size() && (line[i] == '$' || line[i] == '%' || line[i] == '!' || line[i] == '#'))
                ++i;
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
                    std::size_t j = i + 1;
                    if (j < line.size() && (line[j] == '+' || line[j] == '-')) ++j;
                    if (j < line.size() && is_digit(line[j])) {
                        i = j;
                        while (i < line.size() && is_digit(line[i])) ++i;
                    }
                }
                if (i < line.size() && line[i] == '!') ++i;
            }
            if (i < line.size() && (is_letter(line[i]) || is_digit(line[i])))
                throw LexError{column(start), "malformed number"};
            tokens.push_back({TokenType::NUMBER, std::string(line.substr(start, i - start)), column(start)});
        } else if (c == '"') {
            ++i;
            std::string text;
            for (;;) {
                if (i >= line.size()) throw LexError{column(start), "unterminated string literal"};
                char const d = line[i++];
                if (d == '"') break;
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
                    if (i + 1 < line.size() && is_hex(line[i]) && is_hex(line[i + 1])) {
                        text += static_cast<char>(hex_value(line[i]) * 16 + hex_value(line[i + 1]));
                        i += 2;
                        break;
                    }
                    throw LexError{column(i - 2), "\\x needs two hexadecimal digits"};
                default: throw LexError{column(i - 2), std::string("unknown escape \\") + e + " (a backslash is written \\\\)"};
                }
            }
            tokens.push_back({TokenType::STRING, text, column(start)});
        } else if (c == '#' && i + 1 < line.size() && is_digit(line[i + 1])) {
            ++i;
            while (i < line.size() && is_digit(line[i])) ++i;
            tokens.push_back({TokenType::HASH_NUMBER, std::string(line.substr(start + 1, i - start - 1)),
                              column(start)});
        } else {
            static constexpr std::string_view TWO[] = {"<>", "<=", ">="};
            std::string_view const rest = line.substr(i);
            std::string symbol(1, c);
            for (auto two : TWO)
                if (rest.starts_with(two)) symbol = std::string(two);
            static constexpr std::string_view ONE = "(),:=<>+-*/^#";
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
