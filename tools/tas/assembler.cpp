// Text to program image.
//
// Image layout (all words little-endian):
//   0        signature 12
//   1        S   end of the code block
//   3..S-1   statements: line word, next-statement word, opcode byte, operands
//   S        E1  end of the string constant records (length, bytes, 0)
//   E1       E2  end of the variable declaration records
//   E2...    tail, never read by the engine
//
// One pass over the lines. Names must be declared before use; labels may be
// used before they are defined (fixed up at the end). A label names the
// offset of the next statement header.

#include <algorithm>
#include <bit>
#include <charconv>
#include <map>
#include <optional>

#include "code_table.h"
#include "lexer.h"
#include "tas.h"

namespace tas {

namespace {

enum class Kind { NUMBER, STRING };
// The letters are those used in the signature strings of the operator and function tables, so a
// kind found in the source can be compared directly with a character such as the first 'n' of
// "ns>s".
char kind_letter(Kind kind) { return kind == Kind::NUMBER ? 'n' : 's'; }
char const* kind_name(Kind kind) { return kind == Kind::NUMBER ? "a number" : "a string"; }

// Words an expression or a list gives a meaning of its own.
constexpr char const* KEYWORDS[] = {"RPN", "REF", "SYSN", "SYSS", "BITS", "TAB", "NL", "PROMPT"};

// One declared variable, whether automatic or from .var. The bounds are written to the image for
// array types and the capacity for string types. The name stays in the assembler, and the line
// serves error reports.
struct Variable {
    std::string name;
    std::uint8_t common = 0;
    std::uint8_t type = VT_SINGLE;
    std::vector<std::int16_t> bounds;
    std::uint8_t capacity = 0;
    int line = 0;
};

// Where raw data from .byte, .word and .single goes. Raw strings and raw variables follow the
// declared ones of their block, and the tail follows everything else.
enum class Section { CODE, STRINGS, VARS, TAIL };

// A word to be overwritten with a label's offset in link(). The position indexes the bytes of its
// section, not the image. For a statement still being built it carries PENDING until the statement
// is placed.
struct Fixup {
    Section section;
    std::size_t position;
    std::string label;
    int line;
    int column;
};

// The operand of a jump or of .next: either value is set, or label holds a name to look up once
// the labels are known. The line and column point at the target itself, because an undefined label
// is reported long after its line was read.
struct Target {
    std::optional<std::uint16_t> value;
    bool raw = false;  // written `@N`: any offset, taken as it is
    std::string label;
    int line = 0;
    int column = 0;
};

// A jump target written as a bare number: it must be a statement's offset.
struct NumericTarget {
    std::uint16_t value;
    int line;
    int column;
};

// A placed statement. The start does not count the three bytes of signature and S word in front of
// the code, so the offset that jumps use is 3 + start: the first statement has start 0 and offset
// 3.
struct Statement {
    std::size_t start;  // index into the code bytes
    std::uint8_t opcode;
    // Set by .next to replace the link to the following statement. Empty means link() takes the
    // start of the statement after this one.
    std::optional<Target> next;
    int line;
};

// Thrown by fail() and fail_at() to give up on the current line. It carries no line number;
// whoever catches it adds one, which lets assemble_line() record the error and go on with the next
// line.
struct LineError {
    int column;
    std::string message;
};

using Bytes = std::vector<std::uint8_t>;

// The engine evaluates an expression on a stack of 80 values and stops with
// an internal error at the 81st; an infix expression must fit.
constexpr int VALUE_STACK_SIZE = 80;

// Code-block fixups made while a statement is being built are positioned
// relative to the statement and moved once its start is known.
constexpr std::size_t PENDING = std::size_t{1} << 30;

// Keeps the low 16 bits, so signed values come out in two's complement: -1 and 65535 both give FF
// FF. Callers check the range beforehand where it matters.
void put_word(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}
// Writes the bit pattern, low byte first, without any conversion of the value. 1.0 has the bits
// 0x3F800000 and becomes 00 00 80 3F.
void put_single(Bytes& out, float value) {
    std::uint32_t const bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((bits >> (8 * i)) & 0xFF));
}

// Assembles one source, or serves one set of declarations for expression checks. Names, constants,
// code and errors pile up in the members and are not reset, so a second source needs a new object.
class Assembler {
public:
    Assembly run(std::string_view source);
    int read_lines(std::string_view source);
    void finish_code(int last_line);
    void link();
    void check_numeric_targets();
    void check_variable_numbers();
    Bytes build_image(int last_line);
    // For ExpressionChecker: declarations only, then one expression at a time.
    void declare(std::string_view declarations);
    // Empty when the text does not compile, has tokens left over or is not of the wanted kind.
    // Otherwise the bytes are a whole operand, with kind byte, zero word and end element.
    std::optional<Bytes> compile_expression(std::string_view text, std::optional<char> kind);

private:
    // ---- tokens of the current line
    std::vector<Token> tokens_;
    // Index of the next token to read. Errors take their column from here, so whether a check
    // comes before or after the step forward decides which token the message points at.
    std::size_t at_ = 0;
    int line_ = 0;
    // The column reported when the tokens have run out, one past the last character, so "expected
    // ..." at the end of a line points behind the text.
    int end_column_ = 1;

    bool at_end() const { return at_ >= tokens_.size(); }
    // Past the end this gives an empty punctuation token, so tests for a number or a name simply
    // fail. A test for punctuation by type alone would succeed there, which is why is_punct()
    // checks the index too.
    Token const& peek(std::size_t ahead = 0) const {
        static Token const NONE{TokenType::PUNCT, "", 0};
        return at_ + ahead < tokens_.size() ? tokens_[at_ + ahead] : NONE;
    }
    int column() const { return at_end() ? end_column_ : peek().column; }
    [[noreturn]] void fail(std::string message) const { throw LineError{column(), std::move(message)}; }
    [[noreturn]] void fail_at(int col, std::string message) const { throw LineError{col, std::move(message)}; }
    bool is_punct(std::string_view symbol, std::size_t ahead = 0) const {
        return at_ + ahead < tokens_.size() && peek(ahead).type == TokenType::PUNCT && peek(ahead).text == symbol;
    }
    bool is_ident(std::string_view word, std::size_t ahead = 0) const {
        return at_ + ahead < tokens_.size() && peek(ahead).type == TokenType::IDENT && peek(ahead).text == word;
    }
    // Steps forward only on a match. A failed accept leaves the position alone, so alternatives
    // can be tried one after another.
    bool accept(std::string_view symbol) {
        if (!is_punct(symbol)) return false;
        ++at_;
        return true;
    }
    void expect(std::string_view symbol) {
        if (!accept(symbol)) fail("expected '" + std::string(symbol) + "'");
    }
    void expect_end() {
        if (!at_end()) fail("unexpected '" + peek().text + "'");
    }
    std::string expect_name(char const* what);

    // ---- numbers
    long long parse_integer(long long low, long long high, char const* what);
    float parse_single();
    float single_from(Token const& token, bool negative);

    // ---- lines
    void assemble_line(std::string_view text);
    void directive(Token const& word);
    void declare_variable();
    void declare_string();
    void statement();
    void ensure_auto();
    void add_variable(std::optional<int> number, Variable variable, int col);
    int add_constant(std::string bytes, bool reuse);

    // ---- operands
    void operand(char letter, Bytes& out, std::optional<Kind>& last_reference_kind);
    void parse_target(Bytes& out);
    Target parse_target_value();
    Kind reference(Bytes& out, std::uint8_t* type_out);
    int variable_number(bool allow_undeclared);
    Kind expression_operand(Bytes& out, std::optional<Kind> expected);
    void rpn(Bytes& out);
    void rpn_element(Bytes& out);
    std::uint8_t rpn_subcode(std::uint8_t element);
    Kind expression(Bytes& out, int min_precedence);
    Kind primary(Bytes& out);
    Kind variable_element(Bytes& out, int number, int col);
    void literal(Bytes& out, Token const& token, bool negative);
    Kind function_call(Bytes& out, Function function, int col);
    int constant_reference();

    // ---- output
    Bytes& section_bytes(Section section);
    void raw(Section section, Bytes const& bytes);
    void bind_labels(std::uint16_t offset);

    // Errors do not stop the run: the line errors come first, then those of the later steps, and
    // run() sorts them by line at the end.
    std::vector<Diagnostic> errors_;
    std::vector<Diagnostic> warnings_;
    Bytes code_, raw_strings_, raw_vars_, raw_tail_;
    // The index in this list is the constant's number in the code. Numbers already written depend
    // on it, so entries are appended and never removed or reordered.
    std::vector<std::string> constants_;
    std::map<std::string, int> constant_names_;
    // Ordered by number, which build_image() relies on: the declaration records carry no number of
    // their own, their position is the number.
    std::map<int, Variable> variables_;
    std::map<std::string, int> variable_names_;
    std::map<std::string, std::uint16_t> labels_;
    // Labels read but not yet attached to a statement, with the line of each. bind_labels() moves
    // them to labels_ once the next statement's offset is known.
    std::vector<std::pair<std::string, int>> pending_labels_;
    std::vector<Fixup> fixups_;
    std::vector<NumericTarget> numeric_targets_;
    std::vector<Statement> statements_;
    std::uint8_t opcode_ = 0;  // of the statement being built
    Section section_ = Section::CODE;
    // Position of a kind byte written as 0 for the layout letter K, waiting for the next reference
    // to supply its value. Empty when no byte is waiting.
    std::optional<std::size_t> swap_kind_at_;
    // Counts what the emitted elements push and pop, without evaluating anything. For 1+2*3 three
    // values are on the stack before the first operator, so deepest_ is 3; for 1*2+3 it is 2.
    int depth_ = 0, deepest_ = 0;  // values on the engine's stack while an infix expression is written
    void push_value() { deepest_ = std::max(deepest_, ++depth_); }
    // declared_ turns true at the first declaration or statement, when the automatic variables are
    // entered or, after .noauto, left out. From then on .noauto is refused, because numbers may
    // already be in use.
    bool noauto_ = false, noend_ = false, declared_ = false;
    std::optional<std::uint8_t> signature_;
    // Values from .s, .e1 and .e2 that replace the words written in the image. They do not move
    // any block; the layout is still computed from the real sizes.
    std::optional<std::uint16_t> s_, e1_, e2_;
    std::optional<std::size_t> truncate_;
    int truncate_line_ = 0;
};

// ---------------------------------------------------------------- numbers

long long Assembler::parse_integer(long long low, long long high, char const* what) {
    // Taken before the sign, so a range error on -40000 points at the minus. Both limits are
    // inclusive.
    int const col = column();
    bool const negative = accept("-");
    if (at_end() || peek().type != TokenType::NUMBER) fail(std::string("expected ") + what);
    std::string const text = peek().text;
    long long value = 0;
    bool good = true;
    // Hexadecimal needs at least one digit after 0x. In both branches the conversion must use up
    // the whole text, so 12.5 stops at the point and is refused, as is a number too large for a
    // long long.
    if (text.size() > 2 && (text[1] == 'x' || text[1] == 'X')) {
        auto r = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
        good = r.ec == std::errc{} && r.ptr == text.data() + text.size();
    } else {
        auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        good = r.ec == std::errc{} && r.ptr == text.data() + text.size();
    }
    // Fails while the number is still the current token, so the message points at it; the step
    // forward comes after.
    if (!good) fail(std::string("expected ") + what + " (a whole number)");
    ++at_;
    if (negative) value = -value;
    if (value < low || value > high)
        fail_at(col, std::string(what) + " out of range " + std::to_string(low) + ".." + std::to_string(high));
    return value;
}

// Turns a number token into a single. A trailing '!' is dropped first because the conversion would
// stop at it. Hexadecimal is read as a whole number and then converted, so 0x10 is 16.0 and not a
// bit pattern; BITS(...) is for patterns.
float Assembler::single_from(Token const& token, bool negative) {
    std::string text = token.text;
    if (!text.empty() && text.back() == '!') text.pop_back();
    float value = 0;
    if (text.size() > 2 && (text[1] == 'x' || text[1] == 'X')) {
        long long whole = 0;
        std::from_chars(text.data() + 2, text.data() + text.size(), whole, 16);
        value = static_cast<float>(whole);
    } else {
        // Converts straight to float, so the range is that of a single: 1e39 is refused here
        // although it would fit a double.
        auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        if (r.ec != std::errc{} || r.ptr != text.data() + text.size())
            fail_at(token.column, "number out of range for a single");
    }
    return negative ? -value : value;
}

float Assembler::parse_single() {
    // BITS takes the 32 bits as they are, which allows values with no decimal spelling:
    // BITS(0x7FC00000) is a NaN.
    if (is_ident("BITS")) {
        ++at_;
        expect("(");
        auto const bits = static_cast<std::uint32_t>(parse_integer(0, 0xFFFFFFFFLL, "a bit pattern"));
        expect(")");
        return std::bit_cast<float>(bits);
    }
    bool const negative = accept("-");
    if (at_end() || peek().type != TokenType::NUMBER) fail("expected a number");
    Token const token = peek();
    ++at_;
    return single_from(token, negative);
}

std::string Assembler::expect_name(char const* what) {
    if (at_end() || peek().type != TokenType::IDENT) fail(std::string("expected ") + what);
    return tokens_[at_++].text;
}

// ---------------------------------------------------------------- lines

// The steps: the lines one by one, the end of the code, the links of labels
// and next-statement offsets, the variable numbers, the image.
Assembly Assembler::run(std::string_view source) {
    // The order matters. Labels at the very end are bound in finish_code(), so link() must follow
    // it, and link() patches the code bytes that build_image() copies. build_image() can still
    // report errors, so the error list is read only after it.
    int const last_line = read_lines(source);
    finish_code(last_line);
    link();
    check_numeric_targets();
    check_variable_numbers();
    Bytes image = build_image(last_line);

    Assembly result;
    // Undefined labels and bad targets are found after the last line and would otherwise stand
    // behind later lines' errors. The sort is stable to keep errors of one line in the order they
    // were found.
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](Diagnostic const& a, Diagnostic const& b) { return a.line < b.line; });
    result.errors = std::move(errors_);
    result.warnings = std::move(warnings_);
    // With an error the image stays empty, so a partly linked one never gets out. Warnings do not
    // hold it back.
    if (result.errors.empty()) result.image = std::move(image);
    return result;
}

// Assembles every line; the number of the last one.
int Assembler::read_lines(std::string_view source) {
    std::size_t begin = 0;
    // The <= lets the text after a final newline count as a line, even when empty. "A" plus
    // newline is two lines, and an empty source is one.
    while (begin <= source.size()) {
        std::size_t end = source.find('\n', begin);
        if (end == std::string_view::npos) end = source.size();
        ++line_;
        assemble_line(source.substr(begin, end - begin));
        // Stops reading once 100 errors are recorded. The later steps still run on what was read
        // and may add more.
        if (errors_.size() >= 100) break;
        begin = end + 1;
    }
    // Forgets the last line, so a failure in the steps after it reports column 1 and not a place
    // in a line that has nothing to do with it.
    tokens_.clear();
    at_ = 0;
    end_column_ = 1;
    return line_;
}

// The automatic declarations, the final end statement, and the labels that
// stand at the very end.
void Assembler::finish_code(int last_line) {
    // A source with neither declarations nor statements has not entered the automatic variables
    // yet. This call makes up for it and does nothing otherwise.
    try {
        ensure_auto();
    } catch (LineError const& error) {
        errors_.push_back({last_line, error.column, error.message});
    }
    // Adds an end statement with line number 0 unless .noend was given or the source already ends
    // in one. Labels still waiting are bound to it first, so a jump to a label on the last line
    // lands on a real statement.
    if (!noend_ && (statements_.empty() || statements_.back().opcode != run::OP_FINALEND)) {
        std::size_t const start = code_.size();
        bind_labels(static_cast<std::uint16_t>(3 + start));
        put_word(code_, 0);
        put_word(code_, 0);
        code_.push_back(run::OP_FINALEND);
        statements_.push_back({start, run::OP_FINALEND, std::nullopt, last_line});
    }
    // Matters when no end statement was added: the labels then name the offset just past the code,
    // which is also S. After an added one nothing is waiting.
    bind_labels(static_cast<std::uint16_t>(3 + code_.size()));
}

// Next-statement offsets and label references.
void Assembler::link() {
    for (std::size_t i = 0; i < statements_.size(); ++i) {
        auto& statement = statements_[i];
        // By default a statement leads to the one after it, and the last one to the end of the
        // code. With starts 0 and 6, the first gets 3 + 6 = 9. Raw bytes placed between the two
        // are skipped, because the second start already lies behind them.
        std::size_t next = 3 + (i + 1 < statements_.size() ? statements_[i + 1].start : code_.size());
        if (statement.next) {
            if (statement.next->value) {
                next = *statement.next->value;
            } else if (auto found = labels_.find(statement.next->label); found != labels_.end()) {
                next = found->second;
            } else {
                errors_.push_back(
                    {statement.next->line, statement.next->column, "undefined label '" + statement.next->label + "'"});
            }
        }
        // The next-statement word follows the line word, hence + 2. statement() left it 0, since
        // the length of what follows was not known.
        code_[statement.start + 2] = static_cast<std::uint8_t>(next & 0xFF);
        code_[statement.start + 3] = static_cast<std::uint8_t>((next >> 8) & 0xFF);
    }
    // Runs after the last line, when every definition is in labels_, which is what allows forward
    // references. The words were written as 0 and are overwritten in place, so nothing moves.
    for (auto const& fixup : fixups_) {
        auto found = labels_.find(fixup.label);
        if (found == labels_.end()) {
            errors_.push_back({fixup.line, fixup.column, "undefined label '" + fixup.label + "'"});
            continue;
        }
        Bytes& bytes = section_bytes(fixup.section);
        bytes[fixup.position] = static_cast<std::uint8_t>(found->second & 0xFF);
        bytes[fixup.position + 1] = static_cast<std::uint8_t>(found->second >> 8);
    }
}

// A bare number names a statement by its offset; anything else is a slip
// (`GOTO 20` meant as line 20 lands inside a statement), unless written
// `@N`. ON ERROR GOTO 0 switches the handler off and needs no statement.
void Assembler::check_numeric_targets() {
    // Compares bare numbers with the offsets of the placed statements. The line numbers are read
    // back from the code bytes, where each statement begins with its own.
    std::map<std::size_t, int> line_at;  // statement offset -> its line number
    std::map<int, std::size_t> first_of_line;
    for (auto const& statement : statements_) {
        std::size_t const offset = 3 + statement.start;
        int const number = code_[statement.start] | (code_[statement.start + 1] << 8);
        line_at[offset] = number;
        // emplace keeps the first entry, so when several statements share a line number the hint
        // gives the offset of the first, where a jump to that line would be meant to go.
        first_of_line.emplace(number, offset);
    }
    for (auto const& target : numeric_targets_) {
        // Line 0 is the final end statement's: nobody means it.
        auto const line = target.value == 0 ? first_of_line.end() : first_of_line.find(target.value);
        std::string const hint = line != first_of_line.end() && line->second != target.value
                                     ? " (line " + std::to_string(target.value) + " is at offset " +
                                           std::to_string(line->second) + ": jump to a label there)"
                                     : " (jump to a label)";
        auto const at = line_at.find(target.value);
        if (at == line_at.end())
            errors_.push_back({target.line, target.column,
                               std::to_string(target.value) + " is not the offset of a statement" + hint +
                                   "; a raw offset is written @" + std::to_string(target.value)});
        else if (at->second != target.value && line != first_of_line.end())
            warnings_.push_back({target.line, target.column,
                                 std::to_string(target.value) + " is the offset of a statement of line " +
                                     std::to_string(at->second) + ", not line " + std::to_string(target.value) + hint});
    }
}

// Variable numbers run from 0 without a gap.
void Assembler::check_variable_numbers() {
    // The map is walked in ascending order, so a gap shows as a number other than the expected
    // one. With #0 and #2 declared, the message says 0 jumps to 2 and asks for #1. It stops at the
    // first gap, since the numbers behind it would not match either.
    int expected = 0;
    for (auto const& [number, variable] : variables_) {
        if (number != expected) {
            errors_.push_back({variable.line, 1,
                               "variable numbers jump from " + std::to_string(expected - 1) + " to " +
                                   std::to_string(number) + " (declare #" + std::to_string(expected) + ")"});
            break;
        }
        ++expected;
    }
}

// The image: head, code, string constants, declarations, any raw tail.
Bytes Assembler::build_image(int last_line) {
    Bytes image;
    image.push_back(signature_.value_or(IMAGE_SIGNATURE));
    // Each end offset counts the two bytes of its own word. With 5 bytes of code, no constants and
    // no variables, S is 3 + 5 = 8, E1 is 8 + 2 = 10 and E2 is 10 + 2 = 12, the size of the image.
    std::size_t const s = 3 + code_.size();
    put_word(image, s_.value_or(static_cast<std::uint16_t>(s)));
    image.insert(image.end(), code_.begin(), code_.end());
    Bytes strings;
    for (auto const& text : constants_) {
        // The length fits its byte because add_constant() refuses more than 255 bytes. The 0
        // behind the text is not part of the length.
        strings.push_back(static_cast<std::uint8_t>(text.size()));
        strings.insert(strings.end(), text.begin(), text.end());
        strings.push_back(0);
    }
    strings.insert(strings.end(), raw_strings_.begin(), raw_strings_.end());
    std::size_t const e1 = s + 2 + strings.size();
    put_word(image, e1_.value_or(static_cast<std::uint16_t>(e1)));
    image.insert(image.end(), strings.begin(), strings.end());
    Bytes vars;
    for (auto const& [number, variable] : variables_) {
        // A record has a variable length: flag and type, then for arrays the number of bounds and
        // the bounds, then for strings the capacity. A plain number takes two bytes, a string
        // array with two bounds 2 + 1 + 4 + 1 = 8.
        vars.push_back(variable.common);
        vars.push_back(variable.type);
        if (is_array_type(variable.type)) {
            vars.push_back(static_cast<std::uint8_t>(variable.bounds.size()));
            for (auto bound : variable.bounds) put_word(vars, static_cast<std::uint16_t>(bound));
        }
        if (is_string_type(variable.type)) vars.push_back(variable.capacity);
    }
    vars.insert(vars.end(), raw_vars_.begin(), raw_vars_.end());
    std::size_t const e2 = e1 + 2 + vars.size();
    put_word(image, e2_.value_or(static_cast<std::uint16_t>(e2)));
    image.insert(image.end(), vars.begin(), vars.end());
    image.insert(image.end(), raw_tail_.begin(), raw_tail_.end());
    // Offsets were cut to 16 bits as they were written. This check on the uncut size is what turns
    // a wrapped offset into an error. The tail is not counted, nor is an E2 given by directive.
    if (e2 >= 65535)
        errors_.push_back({last_line, 1,
                           "image too large: " + std::to_string(e2) +
                               " bytes up to the end of the variable declarations (at most 65534)"});
    // Cuts the finished bytes last, after the tail, and leaves the offsets written at the head
    // unchanged. It can shorten the image or keep its length, not extend it.
    if (truncate_) {
        if (*truncate_ > image.size())
            errors_.push_back({truncate_line_, 1,
                               ".truncate " + std::to_string(*truncate_) + " is longer than the image (" +
                                   std::to_string(image.size()) + " bytes)"});
        else
            image.resize(*truncate_);
    }
    return image;
}

void Assembler::assemble_line(std::string_view text) {
    // Remembered so that a failing line can take back the bare jump targets it added; otherwise
    // one mistake would be reported a second time by check_numeric_targets().
    std::size_t const numeric_before = numeric_targets_.size();
    try {
        int comment = 0;
        tokens_ = lex_line(text, &comment);
        at_ = 0;
        // Columns count from 1, so the last character is text[end_column_ - 2]. Carriage returns
        // at the end are left out, which keeps columns right for text with CR LF line ends.
        end_column_ = static_cast<int>(text.size()) + 1;
        while (end_column_ > 1 && (text[static_cast<std::size_t>(end_column_ - 2)] == '\r')) --end_column_;
        if (tokens_.empty()) return;
        Token const first = tokens_[0];
        if (first.type == TokenType::DIRECTIVE) {
            ++at_;
            directive(first);
            return;
        }
        // A label may stand alone on its line or in front of a statement. A directive cannot
        // follow it, since a directive is recognised as the first token of a line.
        if (first.type == TokenType::IDENT && is_punct(":", 1)) {
            at_ += 2;
            // A name may be bound already or still be waiting for its statement, so both lists are
            // searched for a duplicate.
            if (labels_.contains(first.text) || std::any_of(pending_labels_.begin(), pending_labels_.end(),
                                                            [&](auto const& p) { return p.first == first.text; }))
                fail_at(first.column, "label '" + first.text + "' defined twice");
            // The offset is not known yet. Should the statement on this line fail, the label stays
            // waiting and is bound to a later one, so jumps to it are not reported as undefined as
            // well.
            pending_labels_.push_back({first.text, line_});
            if (at_end()) return;
        }
        if (peek().type != TokenType::NUMBER) fail("expected a line number, a label or a directive");
        std::size_t const placed = statements_.size();
        statement();
        // BASIC separates print items with `;`; here it silently cuts the
        // line short. A `;` right behind an item is taken as that slip.
        if (comment > 1 && statements_.size() > placed) {
            // The comment's column counts from 1, so the character in front of ';' is at comment -
            // 2. PRINT A;B warns because ';' touches the item, while PRINT A ;B is taken as a real
            // comment. The layout letter P limits this to statements with a print list.
            char const before = text[static_cast<std::size_t>(comment - 2)];
            auto const* info = run::find_opcode(statements_.back().opcode);
            if (before != ' ' && before != '\t' && info &&
                std::string_view(info->layout).find('P') != std::string_view::npos)
                warnings_.push_back({line_, comment, "';' starts a comment here; print items are separated by ','"});
        }
    } catch (LineError const& error) {
        // The statement's bytes lived in a local buffer and are gone, so the code is unchanged.
        // Its entries in the shared lists have to be removed by hand.
        errors_.push_back({line_, error.column, error.message});
        // Drop the label uses of a statement that was never placed.
        std::erase_if(fixups_, [](Fixup const& f) { return f.section == Section::CODE && f.position >= PENDING; });
        numeric_targets_.resize(numeric_before);
    } catch (LexError const& error) {
        errors_.push_back({line_, error.column, error.message});
    }
}

// Feeds declarations through the ordinary line path, so they follow the same rules as in a full
// source. Errors stay in errors_ and are not returned; a declaration that failed shows later as an
// unknown name in an expression.
void Assembler::declare(std::string_view declarations) {
    std::size_t begin = 0;
    while (begin < declarations.size()) {
        std::size_t end = declarations.find('\n', begin);
        if (end == std::string_view::npos) end = declarations.size();
        ++line_;
        assemble_line(declarations.substr(begin, end - begin));
        begin = end + 1;
    }
    try {
        ensure_auto();
    } catch (LineError const&) {
    }
}

// Can be called again and again, since it sets up the tokens and position anew. Declarations are
// kept, and so are string constants: a new literal is appended to the list, so its number depends
// on the expressions compiled before.
std::optional<Bytes> Assembler::compile_expression(std::string_view text, std::optional<char> kind) {
    try {
        tokens_ = lex_line(text);
        at_ = 0;
        end_column_ = static_cast<int>(text.size()) + 1;
        Bytes out;
        std::optional<Kind> expected;
        if (kind) expected = *kind == 's' ? Kind::STRING : Kind::NUMBER;
        expression_operand(out, expected);
        if (!at_end()) return std::nullopt;
        return out;
    } catch (LineError const&) {
        return std::nullopt;
    } catch (LexError const&) {
        return std::nullopt;
    }
}

Bytes& Assembler::section_bytes(Section section) {
    switch (section) {
    case Section::CODE: return code_;
    case Section::STRINGS: return raw_strings_;
    case Section::VARS: return raw_vars_;
    case Section::TAIL: return raw_tail_;
    }
    return code_;
}

void Assembler::raw(Section section, Bytes const& bytes) {
    Bytes& out = section_bytes(section);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Several labels in a row get the same offset. This is called when a statement is placed and not
// for raw data, so a label in front of .byte lines names the statement behind them.
void Assembler::bind_labels(std::uint16_t offset) {
    for (auto const& [name, line] : pending_labels_) labels_[name] = offset;
    pending_labels_.clear();
}

void Assembler::directive(Token const& word) {
    std::string const& name = word.text;
    // Runs the item once, then again after each comma, then insists on the end of the line. An
    // empty list is therefore an error reported by the item.
    auto const list = [&](auto&& item) {
        do item();
        while (accept(","));
        expect_end();
    };
    if (name == "VAR") {
        declare_variable();
    } else if (name == "STR") {
        declare_string();
    } else if (name == "NOAUTO") {
        if (declared_) fail_at(word.column, ".noauto must come before the first declaration and statement");
        noauto_ = true;
        expect_end();
    } else if (name == "NOEND") {
        noend_ = true;
        expect_end();
    } else if (name == "BYTE") {
        Bytes bytes;
        // Takes signed and unsigned spelling, so -1 and 255 both give FF. The bytes are collected
        // first and added after the whole list has been read, so a line with a mistake adds
        // nothing.
        list([&] { bytes.push_back(static_cast<std::uint8_t>(parse_integer(-128, 255, "a byte") & 0xFF)); });
        raw(section_, bytes);
    } else if (name == "WORD") {
        list([&] {
            Bytes& out = section_bytes(section_);
            if (!at_end() && peek().type == TokenType::IDENT) {
                // The bytes go straight into their section, so the position is final and carries
                // no PENDING. The label may be defined further down; link() fills in the word.
                fixups_.push_back({section_, out.size(), peek().text, line_, peek().column});
                ++at_;
                put_word(out, 0);
            } else {
                put_word(out, static_cast<unsigned>(parse_integer(-32768, 65535, "a word") & 0xFFFF));
            }
        });
    } else if (name == "SINGLE") {
        Bytes bytes;
        list([&] { put_single(bytes, parse_single()); });
        raw(section_, bytes);
    } else if (name == "NEXT") {
        if (statements_.empty()) fail_at(word.column, ".next needs a statement above it");
        // Applies to the statement placed last, and a second .next replaces the first. The value
        // does not pass through parse_target(), so a bare number is taken without a check that a
        // statement starts there.
        statements_.back().next = parse_target_value();
        expect_end();
    } else if (name == "SECTION") {
        // Holds until the next .section or the next statement, which switches back to code.
        std::string const which = expect_name("a section: strings, vars, tail or code");
        if (which == "STRINGS")
            section_ = Section::STRINGS;
        else if (which == "VARS")
            section_ = Section::VARS;
        else if (which == "TAIL")
            section_ = Section::TAIL;
        else if (which == "CODE")
            section_ = Section::CODE;
        else
            fail_at(tokens_[at_ - 1].column, "unknown section '" + which + "'");
        expect_end();
    } else if (name == "SIGNATURE") {
        signature_ = static_cast<std::uint8_t>(parse_integer(0, 255, "a byte"));
        expect_end();
    } else if (name == "S" || name == "E1" || name == "E2") {
        auto const value = static_cast<std::uint16_t>(parse_integer(0, 65535, "a word"));
        (name == "S" ? s_ : name == "E1" ? e1_ : e2_) = value;
        expect_end();
    } else if (name == "TRUNCATE") {
        truncate_ = static_cast<std::size_t>(parse_integer(0, 1 << 24, "a length"));
        truncate_line_ = line_;
        expect_end();
    } else {
        fail_at(word.column, "unknown directive '." + upper(name) + "'");
    }
}

// ---------------------------------------------------------------- declarations

void Assembler::ensure_auto() {
    // Called before each declaration and statement, and works the first time only. The automatic
    // variables thus take the numbers from 0 up in table order, and the first unnumbered .var gets
    // the number after them. With .noauto the numbering starts at 0 for the source's own
    // variables.
    if (declared_) return;
    declared_ = true;
    if (noauto_) return;
    int number = 0;
    for (auto const& row : AUTO_VARIABLES) {
        Variable variable;
        variable.name = row.name;
        variable.type = row.type;
        variable.capacity = row.capacity;
        if (is_array_type(row.type)) variable.bounds.push_back(row.bound);
        variable.line = line_;
        variable_names_[variable.name] = number;
        variables_[number++] = variable;
    }
}

// Variables and named constants share one set of names, because an expression may use either by
// its bare name. Words with a meaning in expressions are refused too, since a variable of that
// name could hide them.
void Assembler::add_variable(std::optional<int> number, Variable variable, int col) {
    std::string const& name = variable.name;
    if (variable_names_.contains(name) || constant_names_.contains(name))
        fail_at(col, "name '" + name + "' declared twice");
    if (function_by_word(name) || system_value_by_word(name) || is_operator_symbol(name) ||
        std::any_of(std::begin(KEYWORDS), std::end(KEYWORDS), [&](char const* k) { return name == k; }))
        fail_at(col, "'" + name + "' is a reserved word");
    // Without a number the variable follows the highest one so far and does not fill a gap: after
    // #0 and #5 the next is 6.
    int const chosen = number ? *number : (variables_.empty() ? 0 : variables_.rbegin()->first + 1);
    if (variables_.contains(chosen)) fail_at(col, "variable #" + std::to_string(chosen) + " declared twice");
    // name refers into variable, so it has to be used before the move on the next line empties it.
    variable_names_[name] = chosen;
    variables_[chosen] = std::move(variable);
}

void Assembler::declare_variable() {
    ensure_auto();
    std::optional<int> number;
    if (!at_end() && peek().type == TokenType::HASH_NUMBER) {
        long long value = 0;
        std::from_chars(peek().text.data(), peek().text.data() + peek().text.size(), value);
        // The length test comes first because a number too long to convert leaves value at 0 and
        // would look valid. Five digits still fit easily, and the second test refuses those above
        // 32767.
        if (peek().text.size() > 5 || value > 32767) fail("variable number out of range 0..32767");
        number = static_cast<int>(value);
        ++at_;
    }
    int const col = column();
    Variable variable;
    variable.name = expect_name("a variable name");
    variable.line = line_;
    int const type_col = column();
    std::string const type = expect_name("a type: single, integer or string*CAPACITY");
    if (type == "SINGLE") {
        variable.type = VT_SINGLE;
    } else if (type == "INTEGER") {
        variable.type = VT_INTEGER;
    } else if (type == "STRING") {
        variable.type = VT_STRING;
        if (!accept("*")) fail("a string needs its capacity: string*CAPACITY (0..255)");
        variable.capacity = static_cast<std::uint8_t>(parse_integer(0, 255, "a capacity"));
    } else {
        fail_at(type_col, "unknown type '" + type + "'");
    }
    if (accept("(")) {
        // Counts on the array code of a type being one above its scalar code. Empty parentheses
        // give an array with no bounds, which is then used with no subscripts.
        variable.type = static_cast<std::uint8_t>(variable.type + 1);
        if (!is_punct(")")) {
            do {
                if (variable.bounds.size() == 255) fail("too many dimensions");
                variable.bounds.push_back(static_cast<std::int16_t>(parse_integer(-32768, 32767, "an upper bound")));
            } while (accept(","));
        }
        expect(")");
    }
    if (is_ident("COMMON")) {
        ++at_;
        // COMMON is short for a flag byte of 1; FLAG writes whatever byte it is given into the
        // same place.
        variable.common = 1;
    } else if (is_ident("FLAG")) {
        ++at_;
        variable.common = static_cast<std::uint8_t>(parse_integer(0, 255, "a flag byte"));
    }
    expect_end();
    add_variable(number, std::move(variable), col);
}

// A literal reuses an equal constant, a .str does not, so every name keeps a number of its own.
// After two .str lines with the text "X" as constants 0 and 1, the literal "X" in a statement is
// constant 0.
int Assembler::add_constant(std::string bytes, bool reuse) {
    if (bytes.size() > 255) fail("string constant longer than 255 bytes");
    if (reuse)
        for (std::size_t i = 0; i < constants_.size(); ++i)
            if (constants_[i] == bytes) return static_cast<int>(i);
    constants_.push_back(std::move(bytes));
    return static_cast<int>(constants_.size() - 1);
}

void Assembler::declare_string() {
    int const col = column();
    std::string const name = expect_name("a constant name");
    if (variable_names_.contains(name) || constant_names_.contains(name))
        fail_at(col, "name '" + name + "' declared twice");
    if (at_end() || peek().type != TokenType::STRING) fail("expected a string literal");
    std::string text = peek().text;
    ++at_;
    expect_end();
    constant_names_[name] = add_constant(std::move(text), false);
}

// ---------------------------------------------------------------- statements

void Assembler::statement() {
    auto const line_number = static_cast<unsigned>(parse_integer(0, 65535, "a line number"));
    ensure_auto();
    int const col = column();
    std::string const mnemonic = expect_name("a statement");
    Bytes out;
    put_word(out, line_number);
    // Room for the next-statement word, which link() fills in once the statement behind this one
    // has been placed.
    put_word(out, 0);
    std::uint8_t opcode = 0;
    if (mnemonic == "OP") {
        // Writes the bare opcode and no operands. The operands can follow as .byte or .word lines,
        // since they extend the code right behind the statement and the next one starts after
        // them.
        opcode = static_cast<std::uint8_t>(parse_integer(0, 255, "an opcode"));
        out.push_back(opcode);
        expect_end();
    } else {
        auto const* info = opcode_by_mnemonic(mnemonic);
        if (info == nullptr)
            fail_at(col, "unknown statement '" + mnemonic + "' (the statements are listed in docs/statements.md)");
        opcode = info->code;
        // Kept for parse_target(), which treats a target of 0 differently in ON ERROR.
        opcode_ = opcode;
        out.push_back(opcode);
        std::optional<Kind> last_reference_kind;
        swap_kind_at_.reset();
        std::string_view const layout = info->layout;
        bool first = true;
        char previous = 0;
        for (char letter : layout) {
            // K has no text in the source, since its byte is derived from the reference after it.
            // It is therefore passed over without asking for a comma and without counting as the
            // first operand.
            if (letter == 'K') {
                operand(letter, out, last_reference_kind);
                continue;
            }
            bool const is_list = std::string_view("PIFRL").find(letter) != std::string_view::npos;
            // A list may be empty, and then its comma is dropped as well: with a layout like "nP"
            // the line can end after the number, and the list writes just its closing byte.
            // Between a variable and its value '=' does the work of the comma.
            if (!first) {
                if (is_list && at_end()) {
                } else if (!(previous == 'v' && letter == 'e' && accept("=")) && !accept(",")) {
                    fail("expected ','");
                }
            }
            operand(letter, out, last_reference_kind);
            first = false;
            previous = letter;
        }
        // A list ends at the end of the line: anything else lacks its comma.
        if (!layout.empty() && std::string_view("PIFRL").find(layout.back()) != std::string_view::npos && !at_end())
            fail("expected ',' before '" + peek().text + "'");
        expect_end();
    }
    // The start is known from here on, so the labels waiting in front of the statement can be
    // bound to it.
    std::size_t const start = code_.size();
    bind_labels(static_cast<std::uint16_t>(3 + start));
    for (auto& fixup : fixups_)
        if (fixup.section == Section::CODE && fixup.position >= PENDING)
            fixup.position = fixup.position - PENDING + start;
    code_.insert(code_.end(), out.begin(), out.end());
    statements_.push_back({start, opcode, std::nullopt, line_});
    // Raw data behind a statement belongs to the code again, even if an earlier .section had
    // switched away from it.
    section_ = Section::CODE;
}

Target Assembler::parse_target_value() {
    Target target;
    target.line = line_;
    target.column = column();
    if (!at_end() && peek().type == TokenType::IDENT) {
        target.label = peek().text;
        ++at_;
    } else {
        target.raw = accept("@");
        target.value = static_cast<std::uint16_t>(parse_integer(0, 65535, "a label or an offset"));
    }
    return target;
}

void Assembler::parse_target(Bytes& out) {
    Target const target = parse_target_value();
    if (target.value) {
        // Bare numbers are noted for the check after the last line, when the offsets of later
        // statements are known too. Those written with @ are not checked, nor is 0 in ON ERROR.
        if (!target.raw && !(*target.value == 0 && opcode_ == run::OP_ONERROR))
            numeric_targets_.push_back({*target.value, target.line, target.column});
        put_word(out, *target.value);
    } else {
        // The buffer does not know yet where it will land, so the position is relative and marked
        // with PENDING.
        fixups_.push_back({Section::CODE, PENDING + out.size(), target.label, target.line, target.column});
        put_word(out, 0);
    }
}

void Assembler::operand(char letter, Bytes& out, std::optional<Kind>& last_reference_kind) {
    switch (letter) {
    case 'n': expression_operand(out, Kind::NUMBER); return;
    case 's': expression_operand(out, Kind::STRING); return;
    // The value must be of the same kind as the reference before it in the statement, so assigning
    // a string to a numeric variable is refused. Without such a reference either kind is accepted.
    case 'e': expression_operand(out, last_reference_kind); return;
    case 'v': {
        std::uint8_t type = 0;
        Kind const kind = reference(out, &type);
        // SWAP's kind byte, before the first reference, follows from it.
        if (swap_kind_at_) {
            // The byte in front of the reference could not be known before the variable was read.
            // The position is cleared so that the second reference of the statement leaves it
            // alone.
            out[*swap_kind_at_] = item_kind(type);
            swap_kind_at_.reset();
        }
        last_reference_kind = kind;
        return;
    }
    case 't': parse_target(out); return;
    case 'w': put_word(out, static_cast<unsigned>(parse_integer(-32768, 65535, "a word") & 0xFFFF)); return;
    case 'b': out.push_back(static_cast<std::uint8_t>(parse_integer(0, 255, "a byte"))); return;
    case 'M': {
        if (!at_end() && peek().type == TokenType::IDENT) {
            auto mode = open_mode_by_word(peek().text);
            if (!mode) fail("expected input, output, append or a mode byte");
            ++at_;
            out.push_back(*mode);
        } else {
            out.push_back(static_cast<std::uint8_t>(parse_integer(0, 255, "a mode byte")));
        }
        return;
    }
    case 'K':
        swap_kind_at_ = out.size();
        out.push_back(0);
        return;
    case 'P': {
        if (!at_end()) {
            do {
                // TAB and NL are items of their own unless a parenthesis follows; then they are
                // read as the start of an expression.
                if (is_ident("TAB") && !is_punct("(", 1)) {
                    ++at_;
                    out.push_back(PRINT_TAB);
                } else if (is_ident("NL") && !is_punct("(", 1)) {
                    ++at_;
                    out.push_back(PRINT_LINE_END);
                } else {
                    out.push_back(PRINT_EXPRESSION);
                    expression_operand(out, std::nullopt);
                }
            } while (accept(","));
        }
        out.push_back(PRINT_CLOSE);
        return;
    }
    case 'I':
    case 'F':
    case 'R': {
        if (!at_end()) {
            do {
                if (letter == 'I' && is_ident("PROMPT")) {
                    ++at_;
                    out.push_back(ITEM_PROMPT);
                    put_word(out, static_cast<unsigned>(constant_reference()));
                    // In a do-while loop this goes on to the condition, so the comma behind the
                    // prompt is still consumed and the next item read.
                    continue;
                }
                // The kind byte stands in front of the reference but follows from its type, so its
                // place is reserved and filled in afterwards.
                std::size_t const kind_at = out.size();
                out.push_back(0);
                std::uint8_t type = 0;
                reference(out, &type);
                out[kind_at] = item_kind(type);
            } while (accept(","));
        }
        out.push_back(ITEM_CLOSE);
        return;
    }
    case 'L': {
        if (!at_end()) {
            do parse_target(out);
            while (accept(","));
        }
        put_word(out, TARGET_LIST_CLOSE);
        return;
    }
    case 'D': {
        // The leading byte tells the two forms apart: 3 with the number of a constant, or 1 with a
        // single. BITS looks like a name but begins a number, so it is kept out of the first
        // branch.
        if (!at_end() && (peek().type == TokenType::STRING || peek().type == TokenType::IDENT) && !is_ident("BITS")) {
            out.push_back(3);
            put_word(out, static_cast<unsigned>(constant_reference()));
        } else {
            out.push_back(1);
            put_single(out, parse_single());
        }
        return;
    }
    default: fail(std::string("operand layout letter '") + letter + "' is not known to the assembler");
    }
}

// A string literal (a constant of its own, or an earlier one with the same
// bytes) or a constant name.
int Assembler::constant_reference() {
    if (!at_end() && peek().type == TokenType::STRING) {
        std::string text = peek().text;
        ++at_;
        return add_constant(std::move(text), true);
    }
    int const col = column();
    std::string const name = expect_name("a string literal or a constant name");
    auto found = constant_names_.find(name);
    if (found == constant_names_.end()) fail_at(col, "unknown string constant '" + name + "'");
    return found->second;
}

// Accepts a name or #N. With allow_undeclared, used by the raw forms, a plain number will do and
// need not be declared. A name has to be known in both cases, since there is no other way to a
// number.
int Assembler::variable_number(bool allow_undeclared) {
    int const col = column();
    if (!at_end() &&
        (peek().type == TokenType::HASH_NUMBER || (allow_undeclared && peek().type == TokenType::NUMBER))) {
        std::string const text = peek().text;
        long long value = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        if (r.ec != std::errc{} || r.ptr != text.data() + text.size() || value > 65535)
            fail("variable number out of range 0..65535");
        ++at_;
        if (!allow_undeclared && !variables_.contains(static_cast<int>(value)))
            fail_at(col, "variable #" + std::to_string(value) + " is not declared");
        return static_cast<int>(value);
    }
    std::string const name = expect_name("a variable");
    auto found = variable_names_.find(name);
    if (found == variable_names_.end())
        fail_at(col, "unknown variable '" + name + "' (declare it first: .var " + name + " TYPE)");
    return found->second;
}

// A variable reference: type, number, and for arrays the count and the
// subscripts as whole expressions.
Kind Assembler::reference(Bytes& out, std::uint8_t* type_out) {
    // REF spells out type and number, so neither is compared with a declaration. Subscripts follow
    // a colon, may be of either kind and are counted but not checked against bounds.
    if (is_ident("REF") && is_punct("(", 1)) {
        at_ += 2;
        auto const type = static_cast<std::uint8_t>(parse_integer(0, 255, "a type code"));
        expect(",");
        int const number = variable_number(true);
        out.push_back(type);
        put_word(out, static_cast<unsigned>(number));
        if (is_array_type(type)) {
            std::size_t const count_at = out.size();
            out.push_back(0);
            unsigned count = 0;
            if (accept(":")) {
                do {
                    if (count == 255) fail("too many subscripts");
                    expression_operand(out, std::nullopt);
                    ++count;
                } while (accept(","));
            }
            out[count_at] = static_cast<std::uint8_t>(count);
        }
        expect(")");
        *type_out = type;
        return is_string_type(type) ? Kind::STRING : Kind::NUMBER;
    }
    int const col = column();
    int const number = variable_number(false);
    Variable const& variable = variables_.at(number);
    out.push_back(variable.type);
    put_word(out, static_cast<unsigned>(number));
    if (is_array_type(variable.type)) {
        // The count is written before the subscripts, so its place is reserved first. An array
        // named without subscripts counts 0 and is refused unless it was declared with no bounds.
        unsigned count = 0;
        std::size_t const count_at = out.size();
        out.push_back(0);
        if (accept("(")) {
            do {
                if (count == 255) fail("too many subscripts");
                expression_operand(out, Kind::NUMBER);
                ++count;
            } while (accept(","));
            expect(")");
        }
        if (count != variable.bounds.size())
            fail_at(col, "'" + variable.name + "' needs " + std::to_string(variable.bounds.size()) +
                             " subscripts, not " + std::to_string(count));
        out[count_at] = static_cast<std::uint8_t>(count);
    } else if (is_punct("(")) {
        fail("'" + variable.name + "' is not an array");
    }
    *type_out = variable.type;
    return is_string_type(variable.type) ? Kind::STRING : Kind::NUMBER;
}

// ---------------------------------------------------------------- expressions

Kind Assembler::expression_operand(Bytes& out, std::optional<Kind> expected) {
    // The raw form is reported as a number whatever it holds, and returns before the check of the
    // expected kind and the stack depth. The text is taken at its word.
    if (is_ident("RPN") && is_punct("(", 1)) {
        at_ += 2;
        rpn(out);
        return Kind::NUMBER;
    }
    int const col = column();
    // Built aside because the kind byte in front of the elements is known only after the whole
    // expression has been read. The literal 5 becomes kind 0, a zero word, the integer element
    // with 05 00, and the end element.
    Bytes elements;
    // The count is for one operand, so it starts again for each one, including each subscript of a
    // reference.
    depth_ = deepest_ = 0;
    Kind const kind = expression(elements, 1);
    if (deepest_ > VALUE_STACK_SIZE)
        fail_at(col, "this expression holds " + std::to_string(deepest_) + " values at once; the engine holds " +
                         std::to_string(VALUE_STACK_SIZE) + " (compute a part of it first)");
    if (expected && kind != *expected)
        fail_at(col, std::string("expected ") + kind_name(*expected) + " expression, found " + kind_name(kind));
    out.push_back(kind == Kind::NUMBER ? 0 : 1);
    put_word(out, 0);
    out.insert(out.end(), elements.begin(), elements.end());
    out.push_back(run::E_END);
    return kind;
}

// Writes the kind byte and the word as given, then the listed elements. No end element is added,
// unlike in an infix expression.
void Assembler::rpn(Bytes& out) {
    out.push_back(static_cast<std::uint8_t>(parse_integer(0, 255, "a kind byte")));
    expect(",");
    put_word(out, static_cast<unsigned>(parse_integer(-32768, 65535, "a word") & 0xFFFF));
    expect(":");
    if (!is_punct(")")) {
        do rpn_element(out);
        while (accept(","));
    }
    expect(")");
}

std::uint8_t Assembler::rpn_subcode(std::uint8_t element) {
    if (!at_end() && peek().type == TokenType::NUMBER)
        return static_cast<std::uint8_t>(parse_integer(0, 255, "a sub-code"));
    int const col = column();
    if (element == run::E_BINARY) {
        std::string name;
        // A string operator's name is a letter S joined to the symbol, which arrive as two tokens.
        // They are put back together here, so S and + are looked up as "S+".
        if (is_ident("S") && !at_end() && peek(1).type == TokenType::PUNCT) {
            name = "S" + peek(1).text;
            at_ += 2;
        } else if (!at_end()) {
            name = peek().text;
            ++at_;
        }
        auto const* info = operator_by_rpn_name(name);
        if (info == nullptr) fail_at(col, "unknown operator '" + name + "'");
        return static_cast<std::uint8_t>(info->code);
    }
    Family const family = element == run::E_UNARY         ? Family::UNARY
                          : element == run::E_STRING_TEST ? Family::STRING_TEST
                                                          : Family::STRING_FUNCTION;
    std::string const word = expect_name("a sub-code or a function word");
    auto const* info = subcode_by_word(family, word);
    if (info == nullptr) fail_at(col, "'" + word + "' is not a function of this element");
    return static_cast<std::uint8_t>(info->code);
}

void Assembler::rpn_element(Bytes& out) {
    int const col = column();
    std::string const mnemonic = expect_name("an element");
    if (mnemonic == "BYTE") {
        out.push_back(static_cast<std::uint8_t>(parse_integer(-128, 255, "a byte") & 0xFF));
        return;
    }
    auto const* element = element_by_mnemonic(mnemonic);
    if (element == nullptr) fail_at(col, "unknown element '" + mnemonic + "'");
    out.push_back(element->code);
    for (char letter : std::string_view(element->layout)) {
        switch (letter) {
        case 'f': put_single(out, parse_single()); break;
        case 'w':
            if (!at_end() && peek().type == TokenType::IDENT) {
                int const word_col = column();
                auto value = system_value_by_word(peek().text);
                // A name must belong to the element being written: a numeric system value is
                // refused in the string element, because the same code could mean something else
                // there.
                if (!value || value->element != element->code)
                    fail_at(word_col, "unknown system value '" + peek().text + "'");
                ++at_;
                put_word(out, value->info->code);
            } else {
                put_word(out, static_cast<unsigned>(parse_integer(-32768, 65535, "a word") & 0xFFFF));
            }
            break;
        case 'b': out.push_back(rpn_subcode(element->code)); break;
        case 'c':
            out.push_back(static_cast<std::uint8_t>(parse_integer(0, 255, "a count")));
            put_word(out, static_cast<unsigned>(variable_number(true)));
            break;
        case 'x': put_word(out, static_cast<unsigned>(variable_number(true))); break;
        case 'k':
            // A plain number is taken as the constant's number without checking that it exists; a
            // literal or a name goes through the table.
            if (!at_end() && peek().type == TokenType::NUMBER)
                put_word(out, static_cast<unsigned>(parse_integer(0, 65535, "a constant number")));
            else
                put_word(out, static_cast<unsigned>(constant_reference()));
            break;
        default: fail(std::string("element layout letter '") + letter + "' is not known to the assembler");
        }
    }
}

// Precedence climbing over the operators of codes.def; unary minus binds
// tighter than * and / and looser than ^.
constexpr int UNARY_MINUS_PRECEDENCE = 7;

// Writes operands as they are read and an operator after its right side, which is the order the
// stack needs: 1+2*3 comes out as 1 2 3 * +. Operators weaker than min_precedence are left to the
// caller.
Kind Assembler::expression(Bytes& out, int min_precedence) {
    Kind left;
    int const col = column();
    if (is_punct("-")) {
        ++at_;
        // A minus before a number is part of the literal, unless a ^ follows
        // (-2^2 is -(2^2)).
        if (!at_end() && peek().type == TokenType::NUMBER && !is_punct("^", 1)) {
            Token const token = peek();
            ++at_;
            // The sign goes in before the range is tested, so -32768 is still an integer literal,
            // while 32768 without the minus becomes a single.
            literal(out, token, true);
            left = Kind::NUMBER;
        } else {
            // Takes in a following ^ but stops at * and /, so -A*B negates A before multiplying.
            Kind const operand = expression(out, UNARY_MINUS_PRECEDENCE);
            if (operand != Kind::NUMBER) fail_at(col, "unary minus needs a number");
            out.push_back(run::E_UNARY);
            out.push_back(run::U_NEG);
            left = Kind::NUMBER;
        }
    } else if (is_punct("+")) {
        // Leaves no element behind; it just makes sure that the operand is a number.
        ++at_;
        left = expression(out, UNARY_MINUS_PRECEDENCE);
        if (left != Kind::NUMBER) fail_at(col, "unary plus needs a number");
    } else {
        left = primary(out);
    }
    for (;;) {
        if (at_end()) break;
        Token const op = peek();
        if (op.type != TokenType::PUNCT && op.type != TokenType::IDENT) break;
        // A precedence of 0 means the token is no operator, which is how an expression ends at a
        // comma, a closing parenthesis or a following word.
        int const precedence = operator_precedence(op.text);
        if (precedence == 0 || precedence < min_precedence) break;
        ++at_;
        // Asking for one level more on the right makes equal operators group from the left: 8-3-2
        // is (8-3)-2, and 2^3^2 is (2^3)^2.
        Kind const right = expression(out, precedence + 1);
        // The operator is chosen by both kinds, so one symbol can have different codes for numbers
        // and strings. In a signature of the form "nn>n" the character at index 3 is the kind of
        // the result.
        auto const* info = operator_for(op.text, kind_letter(left), kind_letter(right));
        if (info == nullptr) {
            if (left != right)
                fail_at(op.column, "'" + op.text + "' between " + kind_name(left) + " and " + kind_name(right));
            fail_at(op.column, "'" + op.text + "' does not take " + (left == Kind::STRING ? "strings" : "numbers"));
        }
        out.push_back(run::E_BINARY);
        out.push_back(static_cast<std::uint8_t>(info->code));
        // An operator takes two values and leaves one.
        --depth_;
        left = info->signature[3] == 's' ? Kind::STRING : Kind::NUMBER;
    }
    return left;
}

void Assembler::literal(Bytes& out, Token const& token, bool negative) {
    push_value();
    std::string const& text = token.text;
    bool const hex = text.size() > 2 && (text[1] == 'x' || text[1] == 'X');
    // An E is an exponent in a decimal number but a digit in 0x1E, so hexadecimal is tested for
    // '!' alone. The '!' asks for a single even when the value is whole.
    bool const whole = text.find_first_of(".eE!") == std::string::npos || (hex && text.find('!') == std::string::npos);
    if (whole) {
        long long value = 0;
        auto r = hex ? std::from_chars(text.data() + 2, text.data() + text.size(), value, 16)
                     : std::from_chars(text.data(), text.data() + text.size(), value);
        if (r.ec == std::errc{}) {
            if (negative) value = -value;
            // Integers have to fit a signed word. 40000 becomes a single, and so does 0xFFFF,
            // which is 65535 here and not -1. A number too long to convert takes the same way out.
            if (value >= -32768 && value <= 32767) {
                out.push_back(run::E_INTEGER_LITERAL);
                put_word(out, static_cast<unsigned>(value & 0xFFFF));
                return;
            }
        }
    }
    out.push_back(run::E_NUMBER_LITERAL);
    put_single(out, single_from(token, negative));
}

// A name is tried as a function if a parenthesis follows, then as a variable, a system value and a
// constant, in that order. The first match decides, so changing the order could change what
// existing sources mean.
Kind Assembler::primary(Bytes& out) {
    if (at_end()) fail("expected an expression");
    Token const token = peek();
    switch (token.type) {
    case TokenType::NUMBER:
        ++at_;
        literal(out, token, false);
        return Kind::NUMBER;
    case TokenType::STRING: {
        ++at_;
        int const number = add_constant(token.text, true);
        out.push_back(run::E_STRING_CONST);
        put_word(out, static_cast<unsigned>(number));
        push_value();
        return Kind::STRING;
    }
    case TokenType::HASH_NUMBER: return variable_element(out, variable_number(false), token.column);
    case TokenType::PUNCT:
        if (token.text == "(") {
            ++at_;
            Kind const kind = expression(out, 1);
            expect(")");
            return kind;
        }
        fail("expected an expression");
    case TokenType::IDENT: break;
    default: fail("expected an expression");
    }
    std::string const& word = token.text;
    if ((word == "SYSN" || word == "SYSS") && is_punct("(", 1)) {
        at_ += 2;
        auto const sub = static_cast<unsigned>(parse_integer(0, 65535, "a sub-code") & 0xFFFF);
        expect(")");
        out.push_back(word == "SYSN" ? run::E_SYSTEM_NUMBER : run::E_SYSTEM_STRING);
        put_word(out, sub);
        push_value();
        return word == "SYSN" ? Kind::NUMBER : Kind::STRING;
    }
    if (is_punct("(", 1)) {
        // A name with a parenthesis that is no function falls through to the variables, where it
        // is read as an array with subscripts.
        if (auto function = function_by_word(word)) {
            at_ += 2;
            return function_call(out, *function, token.column);
        }
    }
    if (auto found = variable_names_.find(word); found != variable_names_.end())
        return variable_element(out, variable_number(false), token.column);
    if (auto value = system_value_by_word(word)) {
        ++at_;
        out.push_back(value->element);
        put_word(out, value->info->code);
        push_value();
        return value->element == run::E_SYSTEM_NUMBER ? Kind::NUMBER : Kind::STRING;
    }
    if (auto found = constant_names_.find(word); found != constant_names_.end()) {
        ++at_;
        out.push_back(run::E_STRING_CONST);
        put_word(out, static_cast<unsigned>(found->second));
        push_value();
        return Kind::STRING;
    }
    if (function_by_word(word)) fail_at(token.column, "'" + word + "' needs its arguments in parentheses");
    fail_at(token.column, "unknown name '" + word + "' (declare a variable with .var, a constant with .str)");
}

// Subscripts are pushed first dimension first, then the element names the
// count and the variable.
Kind Assembler::variable_element(Bytes& out, int number, int col) {
    Variable const& variable = variables_.at(number);
    unsigned count = 0;
    if (accept("(")) {
        // Checked before the subscripts are read, so a scalar with parentheses gets this message
        // and not one about the count.
        if (!is_array_type(variable.type)) fail_at(col, "'" + variable.name + "' is not an array");
        do {
            int const sub_col = column();
            if (expression(out, 1) != Kind::NUMBER) fail_at(sub_col, "a subscript must be a number");
            ++count;
        } while (accept(","));
        expect(")");
    }
    if (is_array_type(variable.type) && count != variable.bounds.size())
        fail_at(col, "'" + variable.name + "' needs " + std::to_string(variable.bounds.size()) + " subscripts, not " +
                         std::to_string(count));
    // The element takes its subscripts off the stack and leaves the value. For A(1,2) the depth
    // rises by two, falls by two and rises by one.
    depth_ -= static_cast<int>(count);
    push_value();
    switch (variable.type) {
    case VT_SINGLE:
    case VT_SINGLE_ARRAY: out.push_back(run::E_SINGLE_VAR); break;
    case VT_STRING:
    case VT_STRING_ARRAY: out.push_back(run::E_STRING_VAR); break;
    // A plain integer variable has an element without a count byte, so it returns early. Single
    // and string variables share one element with their arrays and write a count of 0 when they
    // are scalars.
    case VT_INTEGER:
        out.push_back(run::E_INTEGER_VAR);
        put_word(out, static_cast<unsigned>(number));
        return Kind::NUMBER;
    default: out.push_back(run::E_INTEGER_ELEMENT); break;
    }
    out.push_back(static_cast<std::uint8_t>(count));
    put_word(out, static_cast<unsigned>(number));
    return is_string_type(variable.type) ? Kind::STRING : Kind::NUMBER;
}

// The arguments are compiled, and so already stand in the output, before their number and kinds
// are compared with the signature. That is harmless because a mismatch throws and the line's bytes
// are dropped.
Kind Assembler::function_call(Bytes& out, Function function, int col) {
    std::vector<Kind> kinds;
    std::vector<int> columns;
    if (!is_punct(")")) {
        do {
            columns.push_back(column());
            kinds.push_back(expression(out, 1));
        } while (accept(","));
    }
    expect(")");
    // Taken before the switch to the file form, so messages name the word the source used.
    std::string_view word = function.info->word;
    // INPUT$ with a channel is the file form.
    if (same_word(word, "INPUT$") && kinds.size() == 2)
        if (auto file_form = function_by_word("FINPUT$")) function = *file_form;
    std::string_view const signature = function.info->signature;
    // The part before '>' has one letter per argument: "ns>s" takes a number and a string and
    // gives a string. A function without arguments has nothing there and is written with empty
    // parentheses.
    std::string_view const arguments = signature.substr(0, signature.find('>'));
    if (kinds.size() != arguments.size())
        fail_at(col, std::string(word) + " takes " + std::to_string(arguments.size()) + " argument" +
                         (arguments.size() == 1 ? "" : "s") + ", not " + std::to_string(kinds.size()));
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kind_letter(kinds[i]) != arguments[i])
            fail_at(columns[i], "argument " + std::to_string(i + 1) + " of " + std::string(word) + " must be " +
                                    (arguments[i] == 'n' ? "a number" : "a string"));
    out.push_back(family_element(function.family));
    out.push_back(static_cast<std::uint8_t>(function.info->code));
    // The arguments come off the stack and the result goes on. With no arguments the depth just
    // grows by one.
    depth_ -= static_cast<int>(kinds.size());
    push_value();
    return signature.back() == 's' ? Kind::STRING : Kind::NUMBER;
}

}  // namespace

// A fresh assembler for each source, so nothing carries over between calls.
Assembly assemble(std::string_view source) { return Assembler().run(source); }

// The checker is an assembler that has seen only the declarations.
struct ExpressionChecker::State {
    Assembler assembler;
};

ExpressionChecker::ExpressionChecker(std::string_view declarations) : state_(std::make_unique<State>()) {
    // Declares once; each compile() then uses the same names and adds to the same constants, so
    // results depend on the order of calls where new string literals occur.
    state_->assembler.declare(declarations);
}
ExpressionChecker::~ExpressionChecker() = default;

std::optional<std::vector<std::uint8_t>> ExpressionChecker::compile(std::string_view text, std::optional<char> kind) {
    return state_->assembler.compile_expression(text, kind);
}

}  // namespace tas
