// BASIC source to program image.
//
// The compiler reads the source a line at a time and writes the program
// in the image's text form, which the assembler (tools/tas) turns into the
// image: every code, operand layout and signature comes from the one code
// table through it. Jumps are labels of the text form: a numbered line is
// L<number>, a *NAME label U_NAME, the compiler's own Q<n>; the variables
// are #<number>, declared at the top once all of them are known.
//
// Structures are laid out as the image wants them:
//   FOR v = a TO b STEP c ... NEXT     FOR v, a, b, c / head: NEXT done / body / GOTO head / done:
//   WHILE c ... WEND                   top: JZ c, done / body / GOTO top / done:
//   IF c THEN ... ELSEIF ... ELSE      JZ c, next / ... / GOTO end / next: JZ c2, next2 / ... / end:
//   SELECT CASE x / CASE a, b          SELECT x / CASE a, m / GOTO body / m: CASE b, next / body: ...
//                                      GOTO end / next: ... / CASEELSE / end:
// and a selection without CASE ELSE gets an empty one, which closes it;
// CASE IS and ranges are laid out at select_statement.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>

#include "lexer.h"
#include "tas/code_table.h"
#include "tas/tas.h"
#include "text.h"
#include "tncc.h"

namespace tncc {

namespace {

// Translates a BASIC program into assembler text in a single pass over its lines, then has that
// text assembled into the image. Decoding and tokenising finish before the first line is compiled,
// because selections and line numbering look ahead. Statement methods walk a token cursor shared
// by the whole class and append text; expression methods return text with facts about it, such as
// its kind and whether it may be evaluated twice. Open blocks live on a stack, and jump targets
// are recorded and checked at the end. A bad line is reported and compiling goes on, but any error
// leaves the image empty.
enum class Kind { NUMBER, STRING };

// The result of parsing an expression: no code is emitted for it, its text is pasted into a
// statement later. The flags start out false, which is the cautious answer, so a method that
// builds a new Expr must set those it can prove.
struct Expr {
    std::string text;  // the text form, in parentheses where it combines
    Kind kind = Kind::NUMBER;
    bool integer = false;     // a whole number within 16 bits, whatever the values
    bool comparison = false;  // a truth value, 1 or 0: a comparison, EOF, an IS test, logic of those
    bool literal = false;     // a number literal, `value`
    bool pure = false;        // evaluated twice, the same value and no effect (no keys, files, clock, RND)
    // For a literal, whether it was written as a whole number. negate needs it to print the
    // changed value in the same form, and DIM accepts only such literals as bounds.
    bool whole = false;
    double value = 0;
};

// One declared variable, turned into a .var line by run. The defaults for type and bounds are
// replaced in Compiler::variable, which derives them from the last character of the key and the
// number of subscripts.
struct Variable {
    int number = 0;
    std::uint8_t type = tas::VT_SINGLE;
    // The upper bound of each dimension, empty for a scalar; its size is the number of subscripts
    // that a reference must give.
    std::vector<std::int16_t> bounds;
    int capacity = 255;
    bool common = false;
    std::string shown;  // as the program writes it
};

// Thrown by fail and fail_at, caught in compile_line. It unwinds the whole statement, so the rest
// of the line is left uncompiled and a line reports at most one such error. The offset counts
// bytes in the UTF-8 line.
struct Failure {
    std::size_t at;
    std::string message;
    std::string hint;
};

// The order matters: the name tables in loop_end and finish are indexed by these values, so a new
// type needs an entry at the same place in each of them.
enum class BlockType { FOR, WHILE, DO, IF, SELECT, ONE_LINE_IF };

// An open structure waiting for its closing statement. The labels are made when it opens, so that
// jumps forward to the end can be written before the end is reached.
struct Block {
    BlockType type = BlockType::IF;
    int line = 0;  // source line (1-based) and byte offset of the opening word
    std::size_t at = 0;
    std::string head, done;  // loop labels; for IF: done is the end
    // For an IF an empty string means that ELSE has been seen and no failed condition is left to
    // land anywhere; end_statement relies on that.
    std::string next;        // IF: where the next ELSEIF/ELSE goes; SELECT: the next CASE
    std::string variable;    // FOR: the loop variable's key
    std::string shown;       // FOR: the loop variable as written
    bool has_else = false;
    bool string_select = false;
    bool seen_case = false;
    std::string selector;  // SELECT with CASE IS or ranges: the variable that keeps the selector
};

// A place that jumps to a line number or label. Uses are kept because the target may be defined
// further down, so whether it exists is known only in finish.
struct Reference {
    std::size_t at;
    int line;
};

// A word in this list cannot name a variable, and statement dispatches only on words found here. A
// new statement word must be added, or the word would be treated as the start of an assignment.
constexpr char const* KEYWORDS[] = {
    "AND",    "APPEND", "AS",     "ASM",    "BEEP",    "CASE",    "CLEAR",     "CLOSE",  "CLS",       "COLOR",
    "COMMON", "CURSOR", "DATA",   "DEF",    "DEFDBL",  "DEFINT",  "DEFSNG",    "DEFSTR", "DEGREES",   "DIM",
    "DO",     "ELSE",   "ELSEIF", "END",    "ENDIF",   "ERROR",   "EXEC",      "EXIT",   "FINDFIRST", "FINDNEXT",
    "FOR",    "GOSUB",  "GOTO",   "IF",     "INPUT",   "IS",      "KILL",      "LET",    "LINE",      "LOCATE",
    "LOOP",   "LPRINT", "MOD",    "NAME",   "NEXT",    "NOT",     "OFF",       "ON",     "OPEN",      "OR",
    "OUT",    "OUTPUT", "POKE",   "PRINT",  "PROTECT", "RADIANS", "RANDOMIZE", "READ",   "REM",       "RESTORE",
    "RESUME", "RETURN", "SCREEN", "SEG",    "SELECT",  "STEP",    "STOP",      "SWAP",   "THEN",      "TO",
    "UNTIL",  "USING",  "VAROFS", "VARSEG", "WAIT",    "WEND",    "WHILE",     "XOR"};

// Functions of other BASICs that this one lacks: as names they would be
// taken for variables or arrays, silently 0.
char const* foreign_function(std::string_view word) {
    static constexpr struct {
        char const* word;
        char const* hint;
    } FOREIGN[] = {
        {"CINT", "INT(X + 0.5) rounds to a whole number"},
        {"CLNG", "INT(X) is the whole part; integers (%) have 16 bits"},
        {"CSNG", "numbers are single precision already"},
        {"CDBL", "numbers are single precision"},
        {"LTRIM$", "STR$ gives no blanks; LEFT$, RIGHT$ and INSTR cut strings"},
        {"RTRIM$", "STR$ gives no blanks; LEFT$, RIGHT$ and INSTR cut strings"},
        {"TIMER", "TIME$ gives the time as hh:mm:ss"},
        {"ENVIRON$", "ARGV$(1) to ARGV$(ARGC) are the program's arguments"},
        {"LOF", "EOF(n) tells the end of a file"},
        {"LOC", "EOF(n) tells the end of a file"},
        {"FRE", "variables have their room from the start"},
        {"CVI", "there are no random-access files"},
        {"CVS", "there are no random-access files"},
        {"MKI$", "there are no random-access files"},
        {"MKS$", "there are no random-access files"},
    };
    // The whole word is compared, suffix included: LOF is caught, while LOF% passes and is an
    // ordinary integer variable.
    for (auto const& f : FOREIGN)
        if (word == f.word) return f.hint;
    return nullptr;
}

bool is_keyword(std::string_view word) {
    return std::any_of(std::begin(KEYWORDS), std::end(KEYWORDS), [&](char const* k) { return word == k; });
}

// The word must not be empty, since its last character is read. At most one suffix is removed.
std::string base_name(std::string const& word) {
    char const last = word.back();
    return last == '$' || last == '%' || last == '!' ? word.substr(0, word.size() - 1) : word;
}

// A single in the text form: whole numbers of 16 bits as integer literals.
std::string number_text(double value, bool whole) {
    // The integer form is used only if the literal was written whole and fits 16 bits: 32767 stays
    // 32767, while 32768 goes on to the single form below.
    if (whole && value >= -32768 && value <= 32767 && value == std::floor(value))
        return std::to_string(static_cast<int>(value));
    // The value is narrowed to single precision here, so a whole number beyond 24 bits may change:
    // 16777217 becomes 16777216.
    std::string text = tas::format_single(static_cast<float>(value));
    // Without a point or an exponent the text would read as an integer literal, so the ! suffix
    // marks it as a single.
    if (text.find_first_of(".e") == std::string::npos) text += '!';
    return text;
}

// The text of the rest of a string from a position (MID$ with two arguments).
std::string rest_of(std::string const& text, std::string const& position);

// Holds the state of one compilation. An instance serves one call of run: the tables start empty,
// and the errors, warnings and lines are moved out of it at the end.
class Compiler {
public:
    Compilation run(std::string_view source, Encoding encoding);

private:
    // ---- the source
    std::vector<std::string> lines_;
    // One entry per source line, in step with lines_. A line that could not be decoded or
    // tokenised has an empty entry and so compiles to nothing.
    std::vector<std::vector<Token>> tokens_;
    std::size_t line_ = 0;  // index into lines_
    std::size_t k_ = 0;     // index into the tokens of the line
    // Points into tokens_, which must not be resized while lines are compiled.
    std::vector<Token> const* toks_ = nullptr;
    // Set while tokenising, before any line is compiled, because it decides what line_word_ means
    // from the first line on.
    bool numbered_ = false;  // some line has a number
    // Starts below zero so that a first line numbered 0 passes the test for increasing numbers.
    long last_number_ = -1;
    // The number that emit writes in front of each statement: the BASIC line number in a numbered
    // program, otherwise the position of the line in the source, from 1.
    int line_word_ = 0;
    // Above zero inside a one-line IF, where the word ELSE ends a statement just as a colon does.
    // A counter, not a flag, because such IFs nest.
    int single_if_depth_ = 0;

    std::vector<Diagnostic> errors_, warnings_;

    bool at_end() const { return k_ >= toks_->size(); }
    // Looking past the end gives an empty punctuation token instead of failing, so callers may
    // test its type or text without checking the length first.
    Token const& peek(std::size_t ahead = 0) const {
        static Token const NONE{Tok::PUNCT, "", 0};
        return k_ + ahead < toks_->size() ? (*toks_)[k_ + ahead] : NONE;
    }
    // The byte offset that an error raised now would point at: the next unread token, or the end
    // of the line when nothing is left.
    std::size_t here() const { return at_end() ? lines_[line_].size() : peek().at; }
    // The length is tested as well as the type, because the token that peek gives past the end is
    // itself punctuation.
    bool is_punct(std::string_view s, std::size_t ahead = 0) const {
        return k_ + ahead < toks_->size() && peek(ahead).type == Tok::PUNCT && peek(ahead).text == s;
    }
    bool is_word(std::string_view s, std::size_t ahead = 0) const {
        return k_ + ahead < toks_->size() && peek(ahead).type == Tok::IDENT && peek(ahead).text == s;
    }
    // The cursor moves only on a match, so alternatives can be tried one after another without
    // stepping back.
    bool accept(std::string_view s) {
        if (!is_punct(s)) return false;
        ++k_;
        return true;
    }
    bool accept_word(std::string_view s) {
        if (!is_word(s)) return false;
        ++k_;
        return true;
    }
    // Reports at the next unread token. When the offending token has already been consumed, its
    // offset must have been saved and fail_at used instead.
    [[noreturn]] void fail(std::string message, std::string hint = "") const {
        throw Failure{here(), std::move(message), std::move(hint)};
    }
    [[noreturn]] void fail_at(std::size_t at, std::string message, std::string hint = "") const {
        throw Failure{at, std::move(message), std::move(hint)};
    }
    void expect(std::string_view s) {
        if (!accept(s)) fail("expected '" + std::string(s) + "'" + found());
    }
    void expect_word(std::string_view s) {
        if (!accept_word(s)) fail("expected " + std::string(s) + found());
    }
    std::string found() const {
        if (at_end()) return " at the end of the line";
        Token const& t = peek();
        if (t.type == Tok::STRING) return ", found a string";
        return ", found '" + t.text + "'";
    }
    // True where a statement may stop. Inside a one-line IF that includes ELSE, so PRINT A ELSE
    // ends its list there instead of reading ELSE as an expression.
    bool statement_end() const { return at_end() || is_punct(":") || (single_if_depth_ > 0 && is_word("ELSE")); }
    int column_of(std::size_t line, std::size_t at) const;
    // The only conversion of positions on this path: the zero-based line becomes one-based and the
    // byte offset becomes a column counted in characters.
    void error(std::size_t line, std::size_t at, std::string message, std::string hint = "") {
        errors_.push_back({static_cast<int>(line + 1), column_of(line, at), std::move(message), std::move(hint)});
    }
    void warning(std::size_t at, std::string message) {
        warnings_.push_back({static_cast<int>(line_ + 1), column_of(line_, at), std::move(message), {}});
    }

    // ---- output
    std::string code_;
    std::string asm_declarations_;                      // ASM .noauto and the low .var lines, before the others
    // Must gain exactly one entry for each line added to code_. run uses the line number of an
    // assembler error as an index here, so a missing entry would shift the reported source line of
    // everything after it.
    std::vector<std::pair<int, std::size_t>> origins_;  // per line of code_: source line, byte offset
    // The byte offset of the statement being compiled, copied into origins_ with each emitted
    // line.
    std::size_t statement_at_ = 0;
    int labels_made_ = 0;
    // Numbering starts at Q1; Q0 belongs to the start of the program, placed by run and used by
    // RESTORE without a target.
    std::string new_label() { return "Q" + std::to_string(++labels_made_); }
    // Only fills in a block. The caller pushes it, which lets a loop statement wait until its
    // condition has been read, so that a WHILE that fails to parse opens nothing.
    Block open_block(BlockType type, std::size_t at, bool labels) {
        Block b;
        b.type = type;
        // The index of the line, from 0; messages that name the line add 1.
        b.line = static_cast<int>(line_);
        b.at = at;
        if (labels) {
            b.head = new_label();
            b.done = new_label();
        }
        return b;
    }
    // The text must be a single line without a newline of its own, since one entry is recorded for
    // it in origins_.
    void emit(std::string const& text) {
        code_ += std::to_string(line_word_) + " " + text + "\n";
        origins_.push_back({static_cast<int>(line_), statement_at_});
    }
    // Binds a label to the next statement. A label has a line to itself in the text, so it too
    // takes an entry in origins_.
    void place(std::string const& label) {
        code_ += label + ":\n";
        origins_.push_back({static_cast<int>(line_), statement_at_});
    }

    // ---- names
    std::map<std::string, Variable> variables_;  // by key: NAME% / NAME$ / NAME! and () for arrays
    // Program variables are numbered from 14 in the order of first use. The numbers below are the
    // low variables, of which reference knows some by name and which ASM may declare.
    int next_variable_ = 14;
    // The type of names without a suffix, by first letter; 0 stands for single.
    char default_type_[26] = {};
    // Arrays named by COMMON, by their keys. They are only noted, because the DIM may follow;
    // finish looks them up and marks them.
    std::set<std::string> common_arrays_;
    std::map<long, std::size_t> line_numbers_;  // line number -> source line
    std::map<std::string, std::size_t> labels_;
    std::map<long, std::vector<Reference>> line_uses_;
    std::map<std::string, std::vector<Reference>> label_uses_;
    // The innermost block is last. The stack lives across lines, since a block usually closes on a
    // later line than it opens.
    std::vector<Block> blocks_;
    bool data_seen_ = false;

    std::string key_of(std::string const& word) const;
    Variable& variable(std::string const& key, std::string const& shown, std::size_t dims, std::size_t at);
    Variable& scalar(Token const& name);

    // ---- lines and statements
    void compile_line();
    void statements();
    void statement();
    void assignment();
    void if_statement(std::size_t at);
    void for_statement(std::size_t at);
    void next_statement(std::size_t at);
    void print_statement(std::string const& mnemonic, bool channel);
    void input_statement(bool line_input);
    void open_statement();
    void dim_statement();
    void common_statement();
    void deftype(char type);
    void data_statement(Token const& items);
    void asm_statement(Token const& text);
    void select_statement(std::size_t at);
    void case_statement(std::size_t at);
    bool selection_has_tests() const;
    void end_statement(std::size_t at, bool endif);
    void on_statement();
    void resume_statement();
    void loop_end(std::size_t at, BlockType type, char const* opener, char const* closer);
    bool loop_condition(bool& until, std::string& condition);
    Block& innermost(BlockType type, std::size_t at, char const* statement, char const* opener);
    std::string target();
    std::string channel();
    void finish();

    // ---- expressions
    Expr expression();
    Expr expr_or();
    Expr expr_and();
    Expr expr_not();
    Expr expr_compare();
    Expr expr_add();
    Expr expr_mod();
    Expr expr_idiv();
    Expr expr_mul();
    template <class Combine>
    Expr numeric_level(Expr (Compiler::*next)(), std::initializer_list<std::string_view> ops, Combine combine);
    Expr expr_unary();
    Expr expr_power();
    Expr expr_primary();
    Expr function_call(std::string const& word, std::size_t at);
    Expr mid_to_end(std::vector<Expr> const& args, std::vector<std::size_t> const& places, std::size_t at);
    Expr instr_from(std::vector<Expr> const& args, std::vector<std::size_t> const& places, std::size_t at);
    Expr reference(bool subscripts_allowed = true);
    Expr number(std::size_t at = std::string::npos);
    Expr string_expression();
    std::string string_literal(Token const& token);
    void need(Expr const& e, Kind kind, std::size_t at, char const* what);
};

int Compiler::column_of(std::size_t line, std::size_t at) const {
    // A line outside the source has no text to count in, so column 1 is given.
    if (line >= lines_.size()) return 1;
    std::string_view const text = lines_[line];
    int column = 1;
    // Steps over whole UTF-8 characters: behind one three-byte character the byte offset 3 is
    // column 2, not 4.
    for (std::size_t i = 0; i < at && i < text.size(); i += utf8_length(static_cast<unsigned char>(text[i]))) ++column;
    return column;
}

// ---------------------------------------------------------------- names

std::string Compiler::key_of(std::string const& word) const {
    // The key ends in the type character, which makes two spellings of one variable meet: after
    // DEFINT A-C both COUNT and COUNT% give COUNT%, and X gives X! just as the spelling X! does.
    char const last = word.back();
    if (last == '$' || last == '%') return word;
    std::string const base = base_name(word);
    if (last == '!') return base + "!";
    char const first = base[0];
    // The name must begin with a letter from A to Z, or this index would leave the table.
    char const type = default_type_[first - 'A'];
    return base + (type == 0 ? '!' : type);
}

// Finds a variable or declares it on first use. The reference returned stays valid while others
// are added, because inserting into a std::map does not move its elements.
Variable& Compiler::variable(std::string const& key, std::string const& shown, std::size_t dims, std::size_t at) {
    // The brackets in the key keep A and A(1) apart as two variables with numbers of their own.
    std::string const full = dims > 0 ? key + "()" : key;
    auto found = variables_.find(full);
    if (found != variables_.end()) {
        if (dims > 0 && found->second.bounds.size() != dims)
            fail_at(at, "'" + shown + "' has " + std::to_string(found->second.bounds.size()) + " subscript" +
                            (found->second.bounds.size() == 1 ? "" : "s") + ", not " + std::to_string(dims));
        return found->second;
    }
    Variable v;
    v.number = next_variable_++;
    // The key's last character decides the type, so a key passed in must end in $, % or !, also
    // when the compiler makes it up itself, as select_statement does.
    char const type = key.back();
    if (dims > 0) {
        // An array used without DIM has the upper bound 10 in each dimension.
        v.type = type == '$' ? tas::VT_STRING_ARRAY : type == '%' ? tas::VT_INTEGER_ARRAY : tas::VT_SINGLE_ARRAY;
        v.bounds.assign(dims, 10);
    } else {
        v.type = type == '$' ? tas::VT_STRING : type == '%' ? tas::VT_INTEGER : tas::VT_SINGLE;
    }
    v.shown = shown;
    return variables_.emplace(full, v).first->second;
}

// ---------------------------------------------------------------- expressions

void Compiler::need(Expr const& e, Kind kind, std::size_t at, char const* what) {
    // The common type check behind an operand. It throws, so the code after a call may rely on the
    // kind; `what` names the operand in the message.
    if (e.kind == kind) return;
    if (kind == Kind::NUMBER)
        fail_at(at, std::string("type mismatch: ") + what + " must be a number, not a string",
                "VAL(S$) gives the number a string begins with");
    fail_at(at, std::string("type mismatch: ") + what + " must be a string, not a number",
            "STR$(N) gives a number as text");
}

Expr Compiler::number(std::size_t at) {
    // Without a position the value is reported where it begins, which has to be saved before
    // expression moves the cursor.
    if (at == std::string::npos) at = here();
    Expr e = expression();
    need(e, Kind::NUMBER, at, "the value");
    return e;
}

Expr Compiler::string_expression() {
    std::size_t const at = here();
    Expr e = expression();
    need(e, Kind::STRING, at, "the value");
    return e;
}

// Each level reads its operands from the next tighter one: OR and XOR, AND, NOT, comparisons, +
// and -, MOD, \, * and /, signs, then ^. So 2 + 3 * 4 = 14 gives ((2 + (3 * 4)) = 14).
Expr Compiler::expression() { return expr_or(); }

Expr binary(Expr const& a, char const* op, Expr const& b, Kind kind) {
    Expr e;
    // Every combination gets its own parentheses, so the grouping found here does not depend on
    // the order in which the assembler ranks operators.
    e.text = "(" + a.text + " " + op + " " + b.text + ")";
    e.kind = kind;
    // The other flags stay false. Two literals combined are no literal any more, which is why DIM
    // A(1 + 1) is refused as a bound.
    e.pure = a.pure && b.pure;
    return e;
}

// One level of operators between numbers: each operand comes from the
// next level and must be a number; combine(left, op, right, at) gives the
// result, at being where the operator stands. A word operator (AND, MOD)
// is a name token, a sign operator (*, /) punctuation.
template <class Combine>
Expr Compiler::numeric_level(Expr (Compiler::*next)(), std::initializer_list<std::string_view> ops, Combine combine) {
    // The first character of an operator tells whether it is a name token or punctuation; an empty
    // view means that no operator of this level follows.
    auto const operator_here = [&]() -> std::string_view {
        for (std::string_view const op : ops)
            if (op[0] >= 'A' && op[0] <= 'Z' ? is_word(op) : is_punct(op)) return op;
        return {};
    };
    Expr left = (this->*next)();
    // The result becomes the left operand of the next round, so a level groups from the left: 8 /
    // 4 / 2 gives ((8 / 4) / 2), which is 1.
    for (std::string_view op = operator_here(); !op.empty(); op = operator_here()) {
        std::string const name(op);
        // Saved before the operator is consumed, because a wrong left operand is reported at the
        // operator.
        std::size_t const at = here();
        ++k_;
        need(left, Kind::NUMBER, at, ("the left side of " + name).c_str());
        std::size_t const right_at = here();
        Expr const right = (this->*next)();
        need(right, Kind::NUMBER, right_at, ("the right side of " + name).c_str());
        left = combine(left, name, right, at);
    }
    return left;
}

// AND, OR and XOR work bit by bit on 16-bit integers; of two truth values
// the result is a truth value again.
Expr logical(Expr const& left, std::string const& op, Expr const& right, std::size_t) {
    Expr e = binary(left, op.c_str(), right, Kind::NUMBER);
    e.integer = true;
    // If one side is an ordinary number the result is a bit pattern: (A = 1) AND 6 is no truth
    // value, and NOT of it must complement the bits.
    e.comparison = left.comparison && right.comparison;
    return e;
}

// OR and XOR share a level and group from the left: A OR B XOR C is (A OR B) XOR C.
Expr Compiler::expr_or() { return numeric_level(&Compiler::expr_and, {"OR", "XOR"}, logical); }

Expr Compiler::expr_and() { return numeric_level(&Compiler::expr_not, {"AND"}, logical); }

// NOT x is the bitwise complement, x XOR -1, as in other BASICs. Truth
// here is 1, whose complement -2 is true as well, so NOT of a truth value
// (a comparison, EOF, an IS test) is its opposite, x = 0: WHILE NOT EOF(1)
// stops at the end of the file.
Expr Compiler::expr_not() {
    // NOT stands above the comparisons, so NOT A = 1 negates the comparison, not A. The operand is
    // read by this same method, which allows NOT NOT A.
    if (!is_word("NOT")) return expr_compare();
    ++k_;
    std::size_t const operand_at = here();
    Expr const operand = expr_not();
    need(operand, Kind::NUMBER, operand_at, "the operand of NOT");
    Expr e;
    // For a comparison with variable #14 the text becomes ((#14 = 1) = 0); for the plain number 5
    // it becomes (5 XOR -1), which is -6.
    e.text = "(" + operand.text + (operand.comparison ? " = 0)" : " XOR -1)");
    e.integer = true;
    e.pure = operand.pure;
    e.comparison = operand.comparison;
    return e;
}

Expr Compiler::expr_compare() {
    Expr left = expr_add();
    // Chained comparisons group from the left: A = B = C compares the truth value of A = B with C.
    // Since that value is a number, A$ = B$ = 1 is accepted too.
    while (!at_end() && peek().type == Tok::PUNCT &&
           (peek().text == "=" || peek().text == "<>" || peek().text == "<" || peek().text == ">" ||
            peek().text == "<=" || peek().text == ">=")) {
        std::string const op = peek().text;
        std::size_t const at = here();
        ++k_;
        std::size_t const right_at = here();
        Expr const right = expr_add();
        if (left.kind != right.kind)
            fail_at(right_at,
                    "type mismatch: '" + op + "' between " +
                        (left.kind == Kind::NUMBER ? "a number and a string" : "a string and a number"),
                    left.kind == Kind::NUMBER ? "STR$(N) gives a number as text"
                                              : "VAL(S$) gives the number a string begins with");
        if (left.kind == Kind::STRING && op != "=" && op != "<>")
            fail_at(at, "'" + op + "' between strings has no code in the image; only = and <> compare strings",
                    "compare ASC(A$) with ASC(B$) for the first characters");
        left = binary(left, op.c_str(), right, Kind::NUMBER);
        left.integer = true;
        left.comparison = true;
    }
    return left;
}

Expr Compiler::expr_add() {
    Expr left = expr_mod();
    while (is_punct("+") || is_punct("-")) {
        std::string const op = peek().text;
        std::size_t const at = here();
        ++k_;
        std::size_t const right_at = here();
        Expr const right = expr_mod();
        // Joining is the one operation on two strings at this level; with a minus they fall
        // through to the check below.
        if (op == "+" && left.kind == Kind::STRING && right.kind == Kind::STRING) {
            left = binary(left, "+", right, Kind::STRING);
            continue;
        }
        if (left.kind != right.kind)
            fail_at(right_at,
                    "type mismatch: '" + op + "' between " +
                        (left.kind == Kind::NUMBER ? "a number and a string" : "a string and a number"),
                    op == "+" ? "STR$(N) gives a number as text, to join with +"
                              : "VAL(S$) gives the number a string begins with");
        // The kinds are equal here, so this fails exactly when both sides are strings and the
        // operator is a minus.
        need(left, Kind::NUMBER, at, ("the left side of " + op).c_str());
        left = binary(left, op.c_str(), right, Kind::NUMBER);
    }
    return left;
}

Expr Compiler::expr_mod() {
    return numeric_level(&Compiler::expr_idiv, {"MOD"},
                         [](Expr const& left, std::string const& op, Expr const& right, std::size_t) {
                             Expr e = binary(left, op.c_str(), right, Kind::NUMBER);
                             // The remainder of two 16-bit whole numbers is again one, so it may
                             // stand as an operand of \.
                             e.integer = left.integer && right.integer;
                             return e;
                         });
}

// A \ B: the image has no integer division. For two 16-bit whole numbers
// the single quotient, cut toward zero, is exactly the integer quotient,
// so it is compiled so; other operands are refused.
Expr Compiler::expr_idiv() {
    return numeric_level(&Compiler::expr_mul, {"\\"},
                         [this](Expr const& left, std::string const&, Expr const& right, std::size_t at) {
                             if (!left.integer || !right.integer)
                                 fail_at(at,
                                         "'\\' needs integer operands (integer variables or whole literals): the "
                                         "image has no integer division",
                                         "write FIX(A / B) or INT(A / B) for the quotient of other numbers");
                             Expr e;
                             e.text = "FIX(" + left.text + " / " + right.text + ")";
                             e.pure = left.pure && right.pure;
                             e.integer = true;
                             return e;
                         });
}

Expr Compiler::expr_mul() {
    return numeric_level(&Compiler::expr_unary, {"*", "/"},
                         [](Expr const& left, std::string const& op, Expr const& right, std::size_t) {
                             // Neither a product nor a quotient is marked as an integer: 300 * 300
                             // is 90000 and 1 / 2 is no whole number.
                             return binary(left, op.c_str(), right, Kind::NUMBER);
                         });
}

Expr negate(Expr const& operand) {
    Expr e;
    // A negated literal stays a literal, so checks that need a constant still see its value. The
    // range is tested anew: 32768 does not fit 16 bits, but -32768 does and turns into the integer
    // form.
    if (operand.literal) {
        e = operand;
        e.value = -operand.value;
        e.text = "(" + number_text(e.value, e.whole) + ")";
        e.integer = e.whole && e.value >= -32768 && e.value <= 32767;
        return e;
    }
    // The comparison flag is dropped here on purpose of meaning: minus a truth value is -1 or 0,
    // for which NOT has to complement bits again.
    e.text = "(-(" + operand.text + "))";
    e.integer = operand.integer;
    e.pure = operand.pure;
    return e;
}

Expr Compiler::expr_unary() {
    // A sign binds more loosely than ^, because its operand is read through expr_power: -2 ^ 2 is
    // -(2 ^ 2), which is -4. The recursion takes any run of signs.
    if (is_punct("-") || is_punct("+")) {
        bool const minus = peek().text == "-";
        std::size_t const at = here();
        ++k_;
        Expr const operand = expr_unary();
        need(operand, Kind::NUMBER, at, "the operand of a sign");
        return minus ? negate(operand) : operand;
    }
    return expr_power();
}

Expr Compiler::expr_power() {
    Expr left = expr_primary();
    // Powers group from the left: 2 ^ 3 ^ 2 gives ((2 ^ 3) ^ 2), which is 64.
    while (is_punct("^")) {
        std::size_t const at = here();
        ++k_;
        need(left, Kind::NUMBER, at, "the left side of ^");
        // Signs behind ^ belong to the power alone: 2 ^ -1 gives (2 ^ (-1)). Each minus flips the
        // flag, so two of them cancel out.
        bool minus = false;
        while (is_punct("-") || is_punct("+")) minus ^= peek().text == "-", ++k_;
        std::size_t const right_at = here();
        Expr right = expr_primary();
        need(right, Kind::NUMBER, right_at, "the power");
        if (minus) right = negate(right);
        left = binary(left, "^", right, Kind::NUMBER);
    }
    return left;
}

std::string Compiler::string_literal(Token const& token) {
    std::string bytes;
    std::string_view const text = token.text;
    // Converts character by character, so that one without a Shift_JIS form can be reported at its
    // own place in the literal.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t const length = utf8_length(static_cast<unsigned char>(text[i]));
        std::string_view const character = text.substr(i, length);
        auto converted = char_to_shift_jis(character);
        if (!converted)
            fail_at(token.at + 1 + i, "'" + std::string(character) + "' has no Shift_JIS form",
                    "the PC-98 console shows JIS characters only; CHR$ gives any byte");
        bytes += *converted;
        i += length;
    }
    // The limit applies to converted bytes, not to characters: 128 characters of two bytes each
    // make 256 and are refused.
    if (bytes.size() > 255) fail_at(token.at, "string longer than 255 bytes (" + std::to_string(bytes.size()) + ")");
    return tas::quote(bytes);
}

Expr Compiler::expr_primary() {
    if (at_end()) fail("expected an expression at the end of the line");
    Token const token = peek();
    switch (token.type) {
    case Tok::NUMBER: {
        ++k_;
        Expr e;
        e.literal = true;
        e.pure = true;
        e.value = token.value;
        e.whole = token.whole;
        // Above 32767 a whole literal is printed as a single and does not count as an integer
        // operand.
        e.integer = token.whole && token.value <= 32767;
        e.text = number_text(token.value, token.whole);
        return e;
    }
    case Tok::STRING: {
        ++k_;
        Expr e;
        e.kind = Kind::STRING;
        e.text = string_literal(token);
        e.pure = true;
        return e;
    }
    case Tok::PUNCT:
        if (token.text == "(") {
            ++k_;
            // The inner result is returned with its flags, so (5) is still a literal. No text is
            // added for the brackets, since combinations carry their own.
            Expr e = expression();
            expect(")");
            return e;
        }
        fail("expected an expression" + found());
    case Tok::IDENT: break;
    default: fail("expected an expression" + found());
    }
    std::string const& word = token.text;
    if (word == "RND" && !is_punct("(", 1)) {
        // RND alone: a fraction from 0 to 1.
        ++k_;
        Expr e;
        // The expression keeps pure at false, because a second evaluation would give another
        // number.
        e.text = "RND(0)";
        return e;
    }
    // NEG and FINPUT$ exist in the table for the image's use. A program that writes them gets past
    // this test and is told by reference that the word is reserved.
    if (tas::function_by_word(word) && word != "NEG" && word != "FINPUT$") {
        ++k_;
        return function_call(word, token.at);
    }
    if (auto value = tas::system_value_by_word(word)) {
        ++k_;
        // POS(0), as other BASICs write it, is the column too.
        if (word == "POS" && accept("(")) {
            // The argument is parsed and checked to be a number, then dropped; only the bare word
            // goes into the text.
            number();
            expect(")");
        }
        Expr e;
        e.text = word;
        e.kind = value->element == run::E_SYSTEM_STRING ? Kind::STRING : Kind::NUMBER;
        // These values can change between two evaluations in one statement, so they must not be
        // copied into an expression that repeats its operands.
        e.pure = word != "INKEY$" && word != "TIME$" && word != "DATE$" && word != "POS" && word != "CSRLIN";
        return e;
    }
    // Tested before reference so that a stray statement word gets this message and not the one
    // about reserved variable names.
    if (is_keyword(word)) fail_at(token.at, "'" + word + "' cannot stand in an expression");
    return reference();
}

Expr Compiler::function_call(std::string const& word, std::size_t at) {
    // Not null: the caller has already found the word in the same table.
    auto function = tas::function_by_word(word);
    if (!accept("(")) fail_at(at, "'" + word + "' needs its arguments in parentheses", word + "(...)");
    std::vector<Expr> args;
    std::vector<std::size_t> places;
    if (!is_punct(")")) {
        do {
            // A channel may carry its '#': EOF(#1), INPUT$(5, #1).
            if ((word == "EOF" || (word == "INPUT$" && !args.empty())) && is_punct("#")) ++k_;
            places.push_back(here());
            args.push_back(expression());
        } while (accept(","));
    }
    expect(")");
    // The two forms with their own expansion leave before the argument count is checked against
    // the signature.
    if (word == "MID$" && args.size() == 2) return mid_to_end(args, places, at);
    if (word == "INSTR" && args.size() == 3) return instr_from(args, places, at);
    // STRING$(N, code), as other BASICs also write it, is STRING$(N, CHR$(code)).
    if (word == "STRING$" && args.size() == 2 && args[1].kind == Kind::NUMBER) {
        bool const pure = args[1].pure;
        // The number is wrapped so that the check below sees a string argument: STRING$(3, 65) is
        // compiled as STRING$(3, CHR$(65)).
        args[1].text = "CHR$(" + args[1].text + ")";
        args[1].kind = Kind::STRING;
        args[1].pure = pure;
    }
    // With a channel the argument types are checked by the signature of FINPUT$, while the text
    // still says INPUT$ with two arguments.
    if (word == "INPUT$" && args.size() == 2) function = tas::function_by_word("FINPUT$");
    // A signature has one letter per argument before the > and the result behind it; s means a
    // string, and any other letter is treated as a number here. In the form ss>n two strings give
    // a number.
    std::string_view const signature = function->info->signature;
    std::string_view const wanted = signature.substr(0, signature.find('>'));
    if (args.size() != wanted.size())
        fail_at(at,
                word + " takes " + std::to_string(wanted.size()) + " argument" + (wanted.size() == 1 ? "" : "s") +
                    ", not " + std::to_string(args.size()),
                word == "INPUT$" ? "INPUT$(n) reads the keyboard, INPUT$(n, #c) a file" : "");
    Expr e;
    e.text = word + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        need(args[i], wanted[i] == 's' ? Kind::STRING : Kind::NUMBER, places[i],
             ("argument " + std::to_string(i + 1) + " of " + word).c_str());
        e.text += (i ? ", " : "") + args[i].text;
    }
    e.text += ")";
    e.kind = signature.back() == 's' ? Kind::STRING : Kind::NUMBER;
    // These return a truth value, so NOT in front of one becomes a test for zero.
    if (word == "EOF" || (word.starts_with("IS") && e.kind == Kind::NUMBER)) e.comparison = e.integer = true;
    // Functions whose repeated evaluation is not the same as one. A call is pure only if all its
    // arguments are and its name is not in this list; a new function with an effect belongs here.
    static char const* const effects[] = {"INPUT$", "SPC", "TAB", "RND", "INP"};
    e.pure = std::all_of(args.begin(), args.end(), [](Expr const& x) { return x.pure; }) &&
             std::none_of(std::begin(effects), std::end(effects), [&](char const* w) { return word == w; });
    return e;
}

// MID$(S$, P), the rest of S$ from P, is its last LEN - P + 1 bytes; RIGHT$
// gives nothing for the whole string, so from 1 it is the first 254 bytes
// and, of a 255-byte string, the last one. S$ and P are written several
// times, so they must be free of effects.
Expr Compiler::mid_to_end(std::vector<Expr> const& args, std::vector<std::size_t> const& places, std::size_t at) {
    need(args[0], Kind::STRING, places[0], "argument 1 of MID$");
    need(args[1], Kind::NUMBER, places[1], "argument 2 of MID$");
    // The expansion repeats both texts, so INKEY$ in one of them would read several keys for a
    // single call.
    if (!args[0].pure || !args[1].pure)
        fail_at(at,
                "MID$ with two arguments reads its string and position more than once, and here one of them "
                "reads a key, a file, the clock or a random number",
                "put the value in a variable first: T$ = INKEY$: PRINT MID$(T$, 2)");
    Expr e;
    e.text = rest_of(args[0].text, args[1].text);
    e.kind = Kind::STRING;
    e.pure = true;
    return e;
}

std::string rest_of(std::string const& text, std::string const& position) {
    // With HELLO and position 2 the first part is RIGHT$ of 5 - 2 + 1 = 4 bytes, ELLO, and the
    // other two have length 0. With position 1 the factor is 1: the first part gives nothing,
    // LEFT$ gives up to 254 bytes, HELLO, and the last part adds a byte only at length 255. The
    // products depend on a true comparison being 1.
    std::string const from = "FIX(" + position + ")";
    std::string const first = "(" + from + " = 1)";
    return "(RIGHT$(" + text + ", LEN(" + text + ") - " + from + " + 1) + LEFT$(" + text + ", 254 * " + first +
           ") + RIGHT$(" + text + ", " + first + " * (LEN(" + text + ") = 255)))";
}

// INSTR(P, S$, T$), the search from position P, is INSTR in the rest of S$
// from P, moved by P - 1 where it found T$; its arguments are written
// several times, as for MID$.
Expr Compiler::instr_from(std::vector<Expr> const& args, std::vector<std::size_t> const& places, std::size_t at) {
    // The kinds are checked in the order of the arguments, before purity, because this form does
    // not pass through the signature check in function_call.
    need(args[0], Kind::NUMBER, places[0], "argument 1 of INSTR");
    need(args[1], Kind::STRING, places[1], "argument 2 of INSTR");
    need(args[2], Kind::STRING, places[2], "argument 3 of INSTR");
    if (!args[0].pure || !args[1].pure || !args[2].pure)
        fail_at(at,
                "INSTR with a start position reads its arguments more than once, and here one of them "
                "reads a key, a file, the clock or a random number",
                "put the value in a variable first: K$ = INKEY$: PRINT INSTR(2, K$, \"x\")");
    std::string const found = "INSTR(" + rest_of(args[1].text, args[0].text) + ", " + args[2].text + ")";
    Expr e;
    // INSTR(3, "ABCABC", "A") searches CABC and finds 2, so the result is (2 + 3 - 1) * 1 = 4.
    // Without a match the factor at the end is 0 and hides the added offset.
    e.text = "((" + found + " + FIX(" + args[0].text + ") - 1) * (" + found + " > 0))";
    e.pure = true;
    return e;
}

// A variable or an array element; the compiler's low variables go by
// their names (ERR, ERL, ARGC, ARGV$).
Expr Compiler::reference(bool subscripts_allowed) {
    if (at_end() || peek().type != Tok::IDENT) fail("expected a variable" + found());
    Token const name = peek();
    ++k_;
    // The cursor has already moved, so these checks report at the saved offset of the name.
    if (is_keyword(name.text) || tas::function_by_word(name.text) || tas::system_value_by_word(name.text))
        fail_at(name.at, "'" + name.text + "' is a reserved word, not a variable");
    if (char const* hint = foreign_function(name.text))
        fail_at(name.at, "'" + name.text + "' is a function of other BASICs, not of this one", hint);
    // Only a # that touches the name counts as a suffix; one behind a blank is left for the
    // caller.
    if (is_punct("#") && peek().at == name.at + name.text.size())
        fail_at(peek().at, "double precision ('" + name.text + "#') is not supported; numbers are single precision",
                "write " + name.text + " or " + name.text + "! for a single");
    std::vector<Expr> subscripts;
    // Without permission for subscripts an opening bracket stays unread, and the caller then fails
    // on it or handles it. Loop variables and the scalars of COMMON are read that way.
    if (subscripts_allowed && accept("(")) {
        do {
            std::size_t const at = here();
            subscripts.push_back(expression());
            need(subscripts.back(), Kind::NUMBER, at, "a subscript");
        } while (accept(","));
        expect(")");
    }
    Expr e;
    int number = -1;
    char type = 0;
    if (name.text == "ERR" || name.text == "ERL" || name.text == "ARGC" || name.text == "ARGV$") {
        bool const array = name.text == "ARGV$";
        // True in both wrong cases: ARGV$ without a subscript, and one of the three scalars with
        // one.
        if (array != !subscripts.empty())
            fail_at(name.at,
                    array ? "ARGV$ needs one subscript, ARGV$(0) to ARGV$(20)" : "'" + name.text + "' is not an array");
        if (array && subscripts.size() != 1)
            fail_at(name.at, "ARGV$ has 1 subscript, not " + std::to_string(subscripts.size()));
        // These have fixed numbers and are not entered in variables_, so run writes no .var line
        // for them.
        number = name.text == "ERR" ? 0 : name.text == "ERL" ? 1 : name.text == "ARGC" ? 9 : 10;
        type = name.text == "ERL" ? '!' : name.text == "ARGV$" ? '$' : '%';
    } else {
        std::string const key = key_of(name.text);
        // This declares the name if it is new. An array first met here gets the bound 10 in each
        // dimension, and a later DIM of it is refused.
        Variable const& v = variable(key, name.text, subscripts.size(), name.at);
        number = v.number;
        type = key.back();
    }
    // The text form refers to a variable by number: #14 for a scalar, #15(3, 1) for an element.
    e.text = "#" + std::to_string(number);
    if (!subscripts.empty()) {
        e.text += "(";
        for (std::size_t i = 0; i < subscripts.size(); ++i) e.text += (i ? ", " : "") + subscripts[i].text;
        e.text += ")";
    }
    e.kind = type == '$' ? Kind::STRING : Kind::NUMBER;
    e.integer = type == '%';
    e.pure = std::all_of(subscripts.begin(), subscripts.end(), [](Expr const& x) { return x.pure; });
    return e;
}

// ---------------------------------------------------------------- statements

std::string Compiler::target() {
    if (at_end()) fail("expected a line number or a *label");
    Token const t = peek();
    // Only a plain whole number names a line; one with a type suffix or beginning with & is turned
    // away.
    if (t.type == Tok::NUMBER && t.whole && t.suffix == 0 && t.text[0] != '&') {
        ++k_;
        long const number = static_cast<long>(t.value);
        line_uses_[number].push_back({t.at, static_cast<int>(line_)});
        return "L" + std::to_string(number);
    }
    if (t.type == Tok::LABEL) {
        ++k_;
        // The prefix U_ keeps the program's labels apart from L and Q labels, so *Q1 becomes U_Q1.
        label_uses_[t.text].push_back({t.at, static_cast<int>(line_)});
        return "U_" + t.text;
    }
    fail("expected a line number or a *label" + found());
}

std::string Compiler::channel() {
    // The # is optional, hence the ignored result.
    accept("#");
    return number().text;
}

Block& Compiler::innermost(BlockType type, std::size_t at, char const* statement, char const* opener) {
    // Searches outward through blocks of other types, so EXIT DO works from inside an IF or a FOR.
    // Closing statements use loop_end instead, which insists on the innermost block.
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
        if (it->type == type) return *it;
    fail_at(at, std::string(statement) + " without " + opener, std::string("no ") + opener + " is open here");
}

void Compiler::statements() {
    while (true) {
        // Empty statements are skipped, and this is also where the colon between two statements is
        // consumed.
        while (accept(":")) {
        }
        // ELSE is left unread for the one-line IF that called this method; without such an IF it
        // goes to statement and belongs to a block IF.
        if (at_end() || (single_if_depth_ > 0 && is_word("ELSE"))) return;
        statement();
        if (statement_end()) continue;
        fail("expected ':' or the end of the line" + found());
    }
}

void Compiler::statement() {
    // Set before anything is emitted, since emit copies it as the origin of the generated line.
    statement_at_ = here();
    std::size_t const at = here();
    Token const first = peek();
    if (first.type == Tok::LABEL) {
        fail("a *label stands at the start of a line");
    }
    if (first.type != Tok::IDENT) fail("expected a statement" + found());
    std::string const& w = first.text;
    if (!is_keyword(w)) {
        // KEY OFF and KEY ON hide and show the function-key line; the lines
        // stay as they are (SCREEN leaves them for any number but 25 and 20).
        if (w == "KEY" && (is_word("OFF", 1) || is_word("ON", 1))) {
            // KEY is not a keyword, so this test comes before the assignment; with another word
            // behind it, as in KEY = 5, it is an ordinary variable.
            emit(std::string("SCREEN 0, ") + (is_word("OFF", 1) ? "0" : "1"));
            k_ += 2;
            return;
        }
        // A word that neither is a statement nor is followed by '=' (or a
        // subscript) is a statement this BASIC does not have.
        if (!is_punct("=", 1) && !is_punct("(", 1) && !(is_punct("#", 1) && peek(1).at == first.at + w.size()))
            fail_at(first.at, "unknown statement '" + w + "'",
                    "the statements are listed in docs/basic.md; an assignment is NAME = value");
        // The cursor still stands on the name, which assignment reads itself. A name with a
        // touching # also gets here, so that reference can give its message about double
        // precision.
        assignment();
        return;
    }
    ++k_;
    if (w == "LET") {
        assignment();
    } else if (w == "PRINT") {
        if (accept("#")) {
            // The channel goes into the mnemonic together with its comma, and print_statement then
            // consumes the comma of the source: PRINT #1, A gives PRINT# 1, #14, nl.
            print_statement("PRINT# " + number().text + ",", true);
        } else {
            print_statement("PRINT", false);
        }
    } else if (w == "LPRINT") {
        print_statement("LPRINT", false);
    } else if (w == "INPUT") {
        input_statement(false);
    } else if (w == "LINE") {
        if (!accept_word("INPUT"))
            fail("expected INPUT after LINE" + found(), "LINE INPUT reads a line; there are no graphics statements");
        input_statement(true);
    } else if (w == "IF") {
        if_statement(at);
    } else if (w == "ELSEIF" || w == "ELSE") {
        // The block IF must be the innermost block. ELSE of a one-line IF does not get here,
        // because statements stops in front of it.
        Block* block = blocks_.empty() ? nullptr : &blocks_.back();
        if (!block || block->type != BlockType::IF)
            fail_at(at, w + " without a block IF",
                    blocks_.empty() ? "a block IF is 'IF condition THEN' with nothing after THEN"
                                    : "the innermost open block is not an IF");
        if (block->has_else) fail_at(at, w + " after ELSE", "ELSE is the last part of a block IF");
        // The jump ends the branch before this one; the label behind it is where the failed
        // condition of that branch lands. Swapped, the first branch would run on into the second.
        emit("GOTO " + block->done);
        place(block->next);
        if (w == "ELSEIF") {
            std::size_t const cond_at = here();
            Expr const c = expression();
            need(c, Kind::NUMBER, cond_at, "the condition");
            expect_word("THEN");
            // Each ELSEIF takes a new landing label, since the old one has just been placed and a
            // label can mark only one place.
            block->next = new_label();
            emit("JZ " + c.text + ", " + block->next);
        } else {
            block->has_else = true;
            // Cleared to tell end_statement that no condition is left whose failure needs a place
            // to go.
            block->next.clear();
        }
    } else if (w == "ENDIF") {
        end_statement(at, true);
    } else if (w == "END") {
        end_statement(at, false);
    } else if (w == "FOR") {
        for_statement(at);
    } else if (w == "NEXT") {
        next_statement(at);
    } else if (w == "WHILE") {
        Block b = open_block(BlockType::WHILE, at, true);
        std::size_t const cond_at = here();
        Expr const c = expression();
        need(c, Kind::NUMBER, cond_at, "the condition");
        // The label stands before the test, so the condition is evaluated again on each pass,
        // though its text was produced earlier.
        place(b.head);
        emit("JZ " + c.text + ", " + b.done);
        blocks_.push_back(b);
    } else if (w == "WEND") {
        loop_end(at, BlockType::WHILE, "WHILE", "WEND");
        // Copied, not referenced, because the block is removed from the stack before its labels
        // are used.
        Block const b = blocks_.back();
        blocks_.pop_back();
        emit("GOTO " + b.head);
        place(b.done);
    } else if (w == "DO") {
        Block b = open_block(BlockType::DO, at, true);
        place(b.head);
        bool until = false;
        std::string condition;
        // JZ jumps when the value is zero. WHILE can use its condition as it is, while UNTIL must
        // leave when the condition holds and so tests it against 0.
        if (loop_condition(until, condition))
            emit("JZ " + (until ? "(" + condition + " = 0)" : condition) + ", " + b.done);
        blocks_.push_back(b);
    } else if (w == "LOOP") {
        loop_end(at, BlockType::DO, "DO", "LOOP");
        Block const b = blocks_.back();
        blocks_.pop_back();
        bool until = false;
        std::string condition;
        if (loop_condition(until, condition)) {
            // Here the jump goes back to the top, so the two cases are the reverse of those at DO:
            // UNTIL repeats while its condition is zero.
            emit("JZ " + (until ? condition : "(" + condition + " = 0)") + ", " + b.head);
        } else {
            emit("GOTO " + b.head);
        }
        // Placed even for a loop without any condition, because EXIT DO jumps to it.
        place(b.done);
    } else if (w == "EXIT") {
        if (accept_word("FOR")) {
            // A FOR loop is left by a code of its own, the other loops by a plain GOTO.
            emit("EXITFOR " + innermost(BlockType::FOR, at, "EXIT FOR", "FOR").done);
        } else if (accept_word("DO")) {
            emit("GOTO " + innermost(BlockType::DO, at, "EXIT DO", "DO").done);
        } else if (accept_word("WHILE")) {
            emit("GOTO " + innermost(BlockType::WHILE, at, "EXIT WHILE", "WHILE").done);
        } else {
            fail("expected FOR, DO or WHILE after EXIT" + found());
        }
    } else if (w == "SELECT") {
        select_statement(at);
    } else if (w == "CASE") {
        case_statement(at);
    } else if (w == "GOTO") {
        emit("GOTO " + target());
    } else if (w == "GOSUB") {
        emit("GOSUB " + target());
    } else if (w == "RETURN") {
        if (!statement_end()) fail("RETURN to a line is not supported; RETURN goes back after the GOSUB");
        emit("RETURN");
    } else if (w == "ON") {
        on_statement();
    } else if (w == "RESUME") {
        resume_statement();
    } else if (w == "ERROR") {
        Expr const n = number();
        // The number has to be known while compiling, since the emitted code carries no operand.
        if (!n.literal || n.value != 23)
            fail_at(statement_at_ + 6, "only ERROR 23 has a code in the image", "ERROR 23 raises error 23");
        emit("ERROR23");
    } else if (w == "DIM") {
        dim_statement();
    } else if (w == "COMMON") {
        common_statement();
    } else if (w == "DEFINT") {
        deftype('%');
    } else if (w == "DEFSNG") {
        deftype('!');
    } else if (w == "DEFSTR") {
        deftype('$');
    } else if (w == "DEFDBL") {
        fail_at(at, "double precision is not supported; numbers are single precision", "DEFSNG");
    } else if (w == "DATA") {
        // The word is followed by a single token with the raw text of the items; the cursor steps
        // over it only after it has been used.
        data_statement(peek());
        ++k_;
    } else if (w == "ASM") {
        asm_statement(peek());
        ++k_;
    } else if (w == "READ") {
        std::string list;
        do {
            list += (list.empty() ? "" : ", ") + reference().text;
        } while (accept(","));
        emit("READ " + list);
    } else if (w == "RESTORE") {
        // Without a target the jump label is Q0, placed by run ahead of the first line, so reading
        // starts again with the first DATA.
        emit("RESTORE " + (statement_end() ? std::string("Q0") : target()));
    } else if (w == "OPEN") {
        open_statement();
    } else if (w == "CLOSE") {
        if (statement_end()) fail("CLOSE needs the channels to close (CLOSE #1, #2): the image closes one at a time");
        do {
            // One statement in the image per channel: CLOSE #1, #2 gives two CLOSE lines.
            emit("CLOSE " + channel());
        } while (accept(","));
    } else if (w == "KILL") {
        emit("KILL " + string_expression().text);
    } else if (w == "NAME") {
        std::string const from = string_expression().text;
        expect_word("AS");
        emit("NAME " + from + ", " + string_expression().text);
    } else if (w == "LOCATE") {
        std::string const x = number().text;
        expect(",");
        std::string const y = number().text;
        emit("LOCATE " + x + ", " + y);
        if (accept(",")) {
            // The third value shows (1) or hides (0) the cursor.
            std::size_t const c_at = here();
            Expr const c = number();
            // The switch selects between two different codes, so it must be a literal; a variable
            // could not be decided here.
            if (!c.literal || (c.value != 0 && c.value != 1)) fail_at(c_at, "the cursor switch of LOCATE is 0 or 1");
            emit(c.value == 0 ? "CURSOROFF" : "CURSORON");
        }
    } else if (w == "COLOR") {
        emit("COLOR " + number().text);
    } else if (w == "CLS") {
        emit("CLS");
    } else if (w == "BEEP") {
        // A bare BEEP is compiled with the operand 1.
        emit("BEEP " + (statement_end() ? std::string("1") : number().text));
    } else if (w == "DEF") {
        if (!accept_word("SEG"))
            fail("only DEF SEG is supported (no DEF FN)",
                 "the image has no functions of the program's own: write the formula where it is used, or in a GOSUB");
        expect("=");
        emit("DEFSEG " + number().text);
    } else if (w == "POKE" || w == "OUT") {
        std::string const a = number().text;
        expect(",");
        emit(std::string(w) + " " + a + ", " + number().text);
    } else if (w == "WAIT") {
        std::string const port = number().text;
        expect(",");
        std::string const mask = number().text;
        // The third operand may be left out in the source but not in the text, where it becomes 0.
        std::string const x = accept(",") ? number().text : "0";
        emit("WAIT " + port + ", " + mask + ", " + x);
    } else if (w == "EXEC") {
        std::string const program = string_expression().text;
        std::string const args = accept(",") ? string_expression().text : "\"\"";
        emit("EXEC " + program + ", " + args);
    } else if (w == "RANDOMIZE") {
        if (statement_end())
            fail("RANDOMIZE needs its seed (RANDOMIZE 7)", "RANDOMIZE VAL(RIGHT$(TIME$, 2)) takes one from the clock");
        emit("RANDOMIZE " + number().text);
    } else if (w == "SWAP") {
        std::size_t const a_at = here();
        Expr const a = reference();
        expect(",");
        Expr const b = reference();
        // Only a string against a number is refused at this point; integer and single variables
        // have the same kind here.
        if (a.kind != b.kind) fail_at(a_at, "type mismatch: SWAP exchanges two numbers or two strings");
        emit("SWAP " + a.text + ", " + b.text);
    } else if (w == "SCREEN") {
        std::string const a = number().text;
        expect(",");
        emit("SCREEN " + a + ", " + number().text);
    } else if (w == "CLEAR") {
        emit("CLEAR");
    } else if (w == "RADIANS" || w == "DEGREES") {
        emit(w);
    } else if (w == "CURSOR") {
        if (accept_word("ON"))
            emit("CURSORON");
        else if (accept_word("OFF"))
            emit("CURSOROFF");
        else
            fail("expected ON or OFF after CURSOR" + found());
    } else if (w == "VARSEG" || w == "VAROFS") {
        std::string const a = reference().text;
        expect(",");
        emit(w + " " + a + ", " + reference().text);
    } else if (w == "FINDFIRST") {
        std::string const pattern = string_expression().text;
        expect(",");
        std::size_t const v_at = here();
        Expr const v = reference();
        need(v, Kind::STRING, v_at, "the name's variable");
        std::string const attributes = accept(",") ? number().text : "0";
        emit("FINDFIRST " + pattern + ", " + v.text + ", " + attributes);
    } else if (w == "FINDNEXT") {
        std::size_t const v_at = here();
        Expr const v = reference();
        need(v, Kind::STRING, v_at, "the name's variable");
        emit("FINDNEXT " + v.text);
    } else if (w == "PROTECT") {
        std::string const file = string_expression().text;
        expect(",");
        emit("PROTECT " + file + ", " + string_expression().text);
    } else if (w == "STOP") {
        emit("END");
    } else {
        // Reached by keywords that are parts of other statements, such as THEN or TO.
        fail_at(at, "'" + w + "' cannot begin a statement");
    }
}

void Compiler::assignment() {
    std::size_t const at = here();
    // The target is read first and so gets its number first: A = B as the opening statement gives
    // LET #14 = #15.
    Expr const target = reference();
    if (!accept("=")) fail("expected '=' after the variable" + found());
    std::size_t const value_at = here();
    Expr const value = expression();
    // Kinds are compared, not exact types, so a number of any form may go into an integer
    // variable.
    if (value.kind != target.kind)
        fail_at(value_at,
                std::string("type mismatch: a ") + (value.kind == Kind::STRING ? "string" : "number") +
                    " assigned to " + (target.kind == Kind::STRING ? "a string" : "a numeric") + " variable",
                target.kind == Kind::STRING
                    ? "STR$(N) gives a number as text; a name ending in $ holds a string"
                    : "VAL(S$) gives the number a string begins with; a name ending in $ holds a string");
    (void)at;
    emit("LET " + target.text + " = " + value.text);
}

void Compiler::if_statement(std::size_t at) {
    std::size_t const cond_at = here();
    Expr const c = expression();
    need(c, Kind::NUMBER, cond_at, "the condition");
    // IF A GOTO 100 is accepted without THEN, and then a target must follow.
    bool const goto_form = accept_word("GOTO");
    if (!goto_form) expect_word("THEN");
    // Nothing behind THEN is what makes a block IF; anything else on the line makes it a one-line
    // IF.
    if (!goto_form && at_end()) {
        // With the first labels taken here, done is Q1 and next is Q2. IF, ELSE and END IF then
        // give JZ c, Q2, the first branch, GOTO Q1, Q2:, the second branch and Q1:.
        Block b = open_block(BlockType::IF, at, false);
        b.done = new_label();
        b.next = new_label();
        emit("JZ " + c.text + ", " + b.next);
        blocks_.push_back(b);
        return;
    }
    std::string const otherwise = new_label();
    emit("JZ " + c.text + ", " + otherwise);
    std::size_t const depth = blocks_.size();
    ++single_if_depth_;
    // A marker that separates the line from blocks opened earlier. With it on top, a NEXT or WEND
    // inside the line cannot close a loop that began outside the IF.
    blocks_.push_back(open_block(BlockType::ONE_LINE_IF, at, false));
    auto part = [&](bool jump_only) {
        // A number or label in the place of a statement is a jump: THEN 100 means THEN GOTO 100.
        if (jump_only || (!at_end() && (peek().type == Tok::NUMBER || peek().type == Tok::LABEL))) {
            emit("GOTO " + target());
        } else {
            statements();
        }
        // The stack must be back at the marker after each part; a block left open would have to
        // close on another line, outside the condition.
        if (blocks_.size() != depth + 1) {
            Block const& open = blocks_.back();
            fail_at(open.at, "a block opened in a one-line IF must close on the same line",
                    "write a block IF (IF ... THEN, then the statements on the lines below, then END IF)");
        }
    };
    try {
        part(goto_form);
        // An ELSE goes to the nearest IF, because a nested one-line IF gets here first. IF A = 1
        // THEN 100 ELSE 200 gives JZ (#14 = 1), Q1, then GOTO L100, GOTO Q2, Q1:, GOTO L200 and
        // Q2:.
        if (accept_word("ELSE")) {
            std::string const done = new_label();
            emit("GOTO " + done);
            place(otherwise);
            part(false);
            place(done);
        } else {
            place(otherwise);
        }
    } catch (...) {
        // An error thrown from a part passes through here. Without the restoring, the marker and
        // the depth would outlive the line and disturb the ones after it; compile_line then
        // reports the error.
        blocks_.resize(depth);
        --single_if_depth_;
        throw;
    }
    blocks_.resize(depth);
    --single_if_depth_;
}

void Compiler::for_statement(std::size_t at) {
    std::size_t const v_at = here();
    if (at_end() || peek().type != Tok::IDENT) fail("expected the loop variable" + found());
    std::string const shown = peek().text;
    // Subscripts are not read, so FOR A(1) = 1 TO 3 stops at the bracket with the message about
    // the missing equals sign.
    Expr const v = reference(false);
    if (v.kind != Kind::NUMBER) fail_at(v_at, "type mismatch: the loop variable must be numeric");
    if (shown == "ERR" || shown == "ERL" || shown == "ARGC") fail_at(v_at, "'" + shown + "' cannot be a loop variable");
    expect("=");
    std::string const from = number().text;
    expect_word("TO");
    std::string const to = number().text;
    std::string const step = accept_word("STEP") ? number().text : "1";
    Block b = open_block(BlockType::FOR, at, true);
    b.variable = v.text;
    b.shown = shown;
    // FOR I = 1 TO 3 gives FOR #14, 1, 3, 1, then Q1:, NEXT Q2, the body, GOTO Q1 and Q2:. The
    // first pass also goes through NEXT, which therefore stands at the head and can leave before
    // the body has run.
    emit("FOR " + v.text + ", " + from + ", " + to + ", " + step);
    place(b.head);
    emit("NEXT " + b.done);
    blocks_.push_back(b);
}

// WHILE or UNTIL and its condition behind DO or LOOP: false when neither
// follows. `until`: the loop runs until the condition holds.
bool Compiler::loop_condition(bool& until, std::string& condition) {
    if (!is_word("WHILE") && !is_word("UNTIL")) return false;
    // Read before the cursor moves past the word. When the method returns false, both outputs keep
    // the values the caller gave them.
    until = peek().text == "UNTIL";
    ++k_;
    std::size_t const cond_at = here();
    Expr const c = expression();
    need(c, Kind::NUMBER, cond_at, "the condition");
    condition = c.text;
    return true;
}

void Compiler::loop_end(std::size_t at, BlockType type, char const* opener, char const* closer) {
    // Returns only if the innermost block has the wanted type, so callers may use blocks_.back()
    // afterwards without a test.
    if (!blocks_.empty() && blocks_.back().type == type) return;
    // Tells two mistakes apart: no such loop is open at all, or it is open but another block
    // inside it has not been closed.
    bool const anywhere = std::any_of(blocks_.begin(), blocks_.end(), [&](Block const& b) { return b.type == type; });
    std::string hint = std::string("no ") + opener + " is open here";
    if (anywhere) {
        Block const& open = blocks_.back();
        static char const* const names[] = {"FOR", "WHILE", "DO", "IF", "SELECT CASE", "one-line IF"};
        hint = std::string("the ") + names[static_cast<int>(open.type)] + " of line " + std::to_string(open.line + 1) +
               " is still open inside the " + opener;
    }
    fail_at(at, std::string(closer) + " without " + opener, hint);
}

void Compiler::next_statement(std::size_t at) {
    auto close_one = [&](std::string const& variable, std::string const& shown, std::size_t var_at) {
        loop_end(at, BlockType::FOR, "FOR", "NEXT");
        Block const b = blocks_.back();
        // An empty name comes from a bare NEXT, which closes whatever FOR is innermost.
        if (!variable.empty() && variable != b.variable)
            fail_at(var_at, "NEXT " + shown + " does not close FOR " + b.shown,
                    "the innermost loop is FOR " + b.shown + " of line " + std::to_string(b.line + 1));
        blocks_.pop_back();
        emit("GOTO " + b.head);
        place(b.done);
    };
    if (statement_end()) {
        close_one("", "", at);
        return;
    }
    do {
        std::size_t const var_at = here();
        std::string const shown = peek().text;
        Expr const v = reference(false);
        close_one(v.text, shown, var_at);
    } while (accept(","));
}

void Compiler::print_statement(std::string const& mnemonic, bool channel_form) {
    if (channel_form) expect(",");
    if (is_word("USING")) fail("PRINT USING is not supported", "STR$, LEFT$ and RIGHT$ format numbers");
    std::string items;
    // Remembers whether the last thing read was a value. PRINT A ends with nl, PRINT A; does not,
    // and PRINT alone emits just nl.
    bool line_end = true;
    auto add = [&](std::string const& item) { items += (items.empty() ? " " : ", ") + item; };
    while (!statement_end()) {
        if (accept(";")) {
            line_end = false;
            continue;
        }
        if (accept(",")) {
            // A comma is itself an output item, tab, while a semicolon leaves no trace in the
            // list.
            add("tab");
            line_end = false;
            continue;
        }
        // Separators are not required: two expressions side by side are added as two items.
        add(expression().text);
        line_end = true;
    }
    if (line_end) add("nl");
    emit(mnemonic + items);
}

void Compiler::input_statement(bool line_input) {
    if (accept("#")) {
        // The # has been consumed, so only the channel number is left to read here.
        std::string const ch = number().text;
        expect(",");
        if (line_input) {
            std::size_t const v_at = here();
            Expr const v = reference();
            need(v, Kind::STRING, v_at, "the variable of LINE INPUT");
            emit("LINEINPUT# " + ch + ", " + v.text);
            return;
        }
        std::string list;
        do {
            list += ", " + reference().text;
        } while (accept(","));
        emit("INPUT# " + ch + list);
        return;
    }
    // A semicolon directly behind the word is accepted and has no effect on the code.
    accept(";");
    std::string items;
    if (!at_end() && peek().type == Tok::STRING) {
        Token const prompt = peek();
        ++k_;
        std::string text = prompt.text;
        // "text"; shows a question mark after the text, "text", only the text.
        if (accept(";")) {
            // The question mark becomes part of the literal: INPUT "NAME"; N$ prompts with "NAME?
            // ". Its two bytes count toward the limit of 255.
            if (!line_input) text += "? ";
        } else if (!accept(",")) {
            fail("expected ';' or ',' after the prompt" + found());
        }
        // The copy keeps the offset of the original token, so a character that cannot be converted
        // is still reported at its place in the source.
        Token shown = prompt;
        shown.text = text;
        items = "prompt " + string_literal(shown);
    } else if (line_input) {
        // LINE INPUT writes a prompt item even when the source has none; INPUT without a prompt
        // writes only its variables.
        items = "prompt \"\"";
    }
    do {
        std::size_t const v_at = here();
        Expr const v = reference();
        if (line_input) need(v, Kind::STRING, v_at, "the variable of LINE INPUT");
        // The list goes on for INPUT only; LINE INPUT takes a single string variable.
        items += (items.empty() ? "" : ", ") + v.text;
    } while (!line_input && accept(","));
    emit("INPUT " + items);
}

void Compiler::open_statement() {
    std::size_t const at = here();
    // Both forms begin with a string, so the token behind it decides: a comma means the mode came
    // first, otherwise the string was the file name.
    Expr const first = string_expression();
    if (accept(",")) {
        // OPEN "O", #1, "FILE": the mode letter first.
        std::string const mode = first.text == "\"I\"" || first.text == "\"i\""   ? "input"
                                 : first.text == "\"O\"" || first.text == "\"o\"" ? "output"
                                 : first.text == "\"A\"" || first.text == "\"a\"" ? "append"
                                                                                  : "";
        if (mode.empty()) fail_at(at, "the mode of OPEN is \"I\", \"O\" or \"A\"");
        std::string const ch = channel();
        expect(",");
        emit("OPEN " + string_expression().text + ", " + mode + ", " + ch);
        return;
    }
    expect_word("FOR");
    std::string mode;
    if (accept_word("INPUT"))
        mode = "input";
    else if (accept_word("OUTPUT"))
        mode = "output";
    else if (accept_word("APPEND"))
        mode = "append";
    else
        fail("expected INPUT, OUTPUT or APPEND" + found());
    expect_word("AS");
    // The image text has the order name, mode, channel for either form of the source.
    emit("OPEN " + first.text + ", " + mode + ", " + channel());
}

void Compiler::dim_statement() {
    do {
        if (at_end() || peek().type != Tok::IDENT) fail("expected a variable" + found());
        Token const name = peek();
        ++k_;
        if (is_keyword(name.text) || tas::function_by_word(name.text) || tas::system_value_by_word(name.text) ||
            name.text == "ERR" || name.text == "ERL" || name.text == "ARGC" || name.text == "ARGV$")
            fail_at(name.at, "'" + name.text + "' is a reserved word, not a variable");
        std::vector<std::int16_t> bounds;
        if (accept("(")) {
            do {
                std::size_t const b_at = here();
                Expr const b = expression();
                // A bound must be a literal because the size goes into the .var line. Variables,
                // sums and negative numbers are all refused here.
                if (!b.literal || !b.whole || b.value < 0 || b.value > 32767)
                    fail_at(b_at, "an array bound is a whole number from 0 to 32767 written as a number",
                            "the image declares every array with its size");
                bounds.push_back(static_cast<std::int16_t>(b.value));
            } while (accept(","));
            expect(")");
        }
        std::string const key = key_of(name.text);
        int capacity = 255;
        if (accept("*")) {
            std::size_t const c_at = here();
            Token const c = peek();
            if (c.type != Tok::NUMBER || !c.whole || c.value > 255)
                fail_at(c_at, "a string capacity is a whole number from 0 to 255");
            ++k_;
            if (key.back() != '$') fail_at(c_at, "only a string variable has a capacity");
            capacity = static_cast<int>(c.value);
        }
        // The test looks for the array and the scalar separately, so DIM A(5) is allowed after the
        // scalar A has been used.
        std::string const full = bounds.empty() ? key : key + "()";
        if (variables_.contains(full))
            fail_at(name.at,
                    "'" + name.text + "' is " + (bounds.empty() ? "used" : "used or dimensioned") + " before this DIM",
                    "DIM a variable before its first use");
        // variable declares the array with the bound 10 in each dimension, and the next line puts
        // the written bounds in their place.
        Variable& v = variable(key, name.text, bounds.size(), name.at);
        if (!bounds.empty()) v.bounds = bounds;
        v.capacity = capacity;
    } while (accept(","));
}

void Compiler::common_statement() {
    do {
        if (at_end() || peek().type != Tok::IDENT) fail("expected a variable" + found());
        Token const name = peek();
        ++k_;
        // These are not in variables_, so the lookup by key below would find nothing for them.
        if (name.text == "ERR" || name.text == "ERL" || name.text == "ARGC" || name.text == "ARGV$")
            fail_at(name.at, "'" + name.text + "' cannot be COMMON");
        std::string const key = key_of(name.text);
        if (accept("(")) {
            expect(")");
            common_arrays_.insert(key + "()");
        } else {
            // Steps back onto the name so that reference reads it with all its checks and declares
            // it if it is new; after that the entry looked up below exists.
            k_ -= 1;
            reference(false);
            variables_.at(key).common = true;
        }
    } while (accept(","));
}

void Compiler::deftype(char type) {
    do {
        auto letter = [&] {
            if (at_end() || peek().type != Tok::IDENT || peek().text.size() != 1) fail("expected a letter" + found());
            char const c = peek().text[0];
            ++k_;
            return c;
        };
        char const from = letter();
        char const to = accept("-") ? letter() : from;
        if (to < from) fail("the range runs backwards");
        // Takes effect for names read from here on, because key_of looks at the table when it
        // meets a name. A variable used earlier keeps the key it was given then.
        for (char c = from; c <= to; ++c) default_type_[c - 'A'] = type == '!' ? 0 : type;
    } while (accept(","));
}

// DATA a, "b", c: one image item each. An unquoted item that reads as a
// number is a number; any other is a string, its blanks around it dropped.
void Compiler::data_statement(Token const& items) {
    std::string_view const text = items.text;
    std::size_t i = 0;
    data_seen_ = true;
    while (true) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t const start = i;
        std::string item;
        bool quoted = false;
        if (i < text.size() && text[i] == '"') {
            quoted = true;
            // A missing closing quote takes everything up to the end of the text as the item.
            std::size_t const end = text.find('"', i + 1);
            item =
                std::string(text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
            i = end == std::string_view::npos ? text.size() : end + 1;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
            if (i < text.size() && text[i] != ',') fail_at(items.at + i, "expected ',' after a quoted DATA item");
        } else {
            // An unquoted item runs to the next comma; two commas side by side give an empty
            // string.
            std::size_t const end = std::min(text.find(',', i), text.size());
            item = std::string(text.substr(i, end - i));
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t' || item.back() == '\r')) item.pop_back();
            i = end;
        }
        // string_literal adds 1 to the offset for an opening quote. An unquoted item has none, so
        // its offset starts one lower to make up for it.
        Token shown{Tok::STRING, item, items.at + start - (quoted ? 0 : 1)};
        bool numeric = false;
        if (!quoted && !item.empty()) {
            try {
                // The ordinary lexer decides what a number is: an optional sign and then exactly
                // one number token. So -5 is a number, while 12 ABC has two tokens and stays a
                // string, as does text the lexer refuses.
                auto const tokens = lex_line(item);
                std::size_t n = 0;
                bool negative = false;
                if (n < tokens.size() && tokens[n].type == Tok::PUNCT &&
                    (tokens[n].text == "-" || tokens[n].text == "+"))
                    negative = tokens[n++].text == "-";
                if (n + 1 == tokens.size() && tokens[n].type == Tok::NUMBER) {
                    numeric = true;
                    // The false asks for the single form, also for whole numbers, so 5 is not
                    // written as an integer literal.
                    emit("DATA " + number_text(negative ? -tokens[n].value : tokens[n].value, false));
                }
            } catch (LexError const&) {
            }
        }
        if (!numeric) emit("DATA " + string_literal(shown));
        // The comma is stepped over only if text is left, so DATA 1, yields two items: the number
        // and an empty string.
        if (i >= text.size()) break;
        ++i;  // the comma
    }
}

// ASM text: one line of the image's text form, passed to the assembler as
// it stands. A statement without a line number of its own takes the line's;
// an operand `*NAME` is the program's label NAME. The compiler declares the
// program's variables (#14 on, as V14); ASM .noauto and ASM .var #N for N
// below 14 declare the low ones instead of the assembler, ahead of them.
void Compiler::asm_statement(Token const& token) {
    std::string_view const text = token.text;
    std::size_t first = 0;
    while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
    if (first == text.size()) fail_at(token.at, "ASM needs a statement or a directive of the image's text form");
    auto word_at = [&](std::size_t i) {
        std::size_t end = i;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                     text[end] == '#' || text[end] == '$'))
            ++end;
        return end;
    };
    std::string line;
    std::size_t mnemonic = first;
    // A line that begins with a dot is a directive and gets no line number in front.
    if (text[first] == '.') {
        std::string const directive = tas::upper(text.substr(first, word_at(first + 1) - first));
        if (directive == ".VAR" || directive == ".NOAUTO") {
            std::string_view rest = text.substr(word_at(first + 1));
            while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
            std::size_t digits = 1;
            while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
            // digits ends up one past the last digit, with the # at index 0: 1 means no digit and
            // more than 3 a number of three digits or more. That test stands before stoi, which
            // keeps long digit strings away from it.
            if (directive == ".VAR" && (rest.empty() || rest[0] != '#' || digits == 1 || digits > 3 ||
                                        std::stoi(std::string(rest.substr(1, digits - 1))) >= 14))
                fail_at(token.at + first, "ASM declares only the low variables, .var #0 to .var #13",
                        "DIM and COMMON declare the program's variables");
            // Collected apart from code_, as declarations have to precede the statements. Each one
            // takes exactly one line, and run counts those lines to map assembler errors back.
            asm_declarations_ += std::string(text.substr(first)) + "\n";
            return;
        }
    } else if (std::isdigit(static_cast<unsigned char>(text[first]))) {
        // The statement has a line number of its own; the mnemonic is the word behind it, and no
        // other number is added.
        mnemonic = word_at(first);
        while (mnemonic < text.size() && text[mnemonic] == ' ') ++mnemonic;
    } else {
        line = std::to_string(line_word_) + " ";
    }
    std::size_t const mnemonic_end = word_at(mnemonic);
    // `*NAME` where an operand begins: after the mnemonic or a comma.
    std::size_t last = std::string::npos;  // the last non-blank byte copied
    bool quoted = false;
    for (std::size_t i = first; i < text.size(); ++i) {
        char const c = text[i];
        // Text in quotes is copied untouched. A backslash carries the next character with it, so
        // an escaped quote does not end the string.
        if (quoted) {
            line += c;
            if (c == '\\' && i + 1 < text.size())
                line += text[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        // An asterisk is a label only at the start of an operand, otherwise a multiplication. In
        // GOTO *MAIN the last non-blank byte ends the mnemonic, so the result is GOTO U_MAIN; in A
        // *B it is A, and the asterisk stays.
        bool const operand_start = last == std::string::npos || text[last] == ',' || last + 1 == mnemonic_end;
        if (c == '*' && operand_start && i + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[i + 1]))) {
            std::size_t end = i + 1;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            std::string const name = tas::upper(text.substr(i + 1, end - i - 1));
            // Entered as a use like any GOTO target, so finish reports a label that the program
            // does not define.
            label_uses_[name].push_back({token.at + i, static_cast<int>(line_)});
            line += "U_" + name;
            last = end - 1;
            i = end - 1;
            continue;
        }
        line += c;
        if (c != ' ' && c != '\t') last = i;
    }
    // Written directly and not through emit, which would put a second line number in front; the
    // entry in origins_ must then be added here as well.
    code_ += line + "\n";
    origins_.push_back({static_cast<int>(line_), statement_at_});
}

// A selection compares for equality. When one of its cases is CASE IS or a
// range, the selector is kept in a variable of the compiler's own (one
// serves all selections: a case body, where another selection may run, is
// entered only after every test of its own selection), and such a case is
// a jump on the test, then an empty CASE ELSE that closes the selection:
//   LET h = x / SELECT h / JZ (h >= 1) AND (h <= 5), next / CASEELSE / body
void Compiler::select_statement(std::size_t at) {
    expect_word("CASE");
    Expr const selector = expression();
    Block b = open_block(BlockType::SELECT, at, false);
    b.done = new_label();
    b.string_select = selector.kind == Kind::STRING;
    std::string selected = selector.text;
    // The decision is needed now, since the selector has to be stored before the first case is
    // compiled; hence the look ahead through the tokens.
    if (selection_has_tests()) {
        // The last character gives variable the type, string or single. Using the same key each
        // time finds the same variable again for later selections.
        std::string const key = b.string_select ? "~SELECT$" : "~SELECT!";
        b.selector = "#" + std::to_string(variable(key, key, 0, at).number);
        emit("LET " + b.selector + " = " + selector.text);
        // With A as #14 and the kept selector as #15, the case 1 TO 5 is laid out as LET #15 =
        // #14, SELECT #15, JZ ((#15 >= 1) AND (#15 <= 5)), Q2 and CASEELSE, followed by the body.
        selected = b.selector;
    }
    emit((b.string_select ? "SELECT$ " : "SELECT ") + selected);
    blocks_.push_back(b);
}

// Whether a CASE of the selection that opens here has IS or TO (a nested
// selection's count too, which costs nothing but the variable).
bool Compiler::selection_has_tests() const {
    int depth = 0;
    // Starts behind the selector on the current line and may run on through the following lines,
    // which works because tokens_ is complete before compiling begins.
    for (std::size_t l = line_; l < tokens_.size(); ++l) {
        std::vector<Token> const& t = tokens_[l];
        auto word = [&](std::size_t j, char const* w) {
            return j < t.size() && t[j].type == Tok::IDENT && t[j].text == w;
        };
        for (std::size_t i = l == line_ ? k_ : 0; i < t.size(); ++i) {
            if (word(i, "SELECT") && word(i + 1, "CASE")) {
                ++depth;
                // Skips the CASE of SELECT CASE, which would otherwise be scanned as a case of its
                // own.
                ++i;
            } else if (word(i, "END") && word(i + 1, "SELECT")) {
                // At depth 0 this END SELECT belongs to the selection being opened, and nothing
                // with a test was found; otherwise it closes a nested one.
                if (depth-- == 0) return false;
                ++i;
            } else if (word(i, "CASE")) {
                // The scan stops at a colon, so the TO of a FOR behind CASE 1: on the same line is
                // not mistaken for a range.
                for (std::size_t j = i + 1; j < t.size() && !(t[j].type == Tok::PUNCT && t[j].text == ":"); ++j)
                    if (word(j, "IS") || word(j, "TO")) return true;
            }
        }
    }
    return false;
}

void Compiler::case_statement(std::size_t at) {
    if (blocks_.empty() || blocks_.back().type != BlockType::SELECT)
        fail_at(at, "CASE without SELECT CASE",
                blocks_.empty() ? "no SELECT CASE is open here" : "the innermost open block is not a SELECT CASE");
    Block& b = blocks_.back();
    if (b.has_else) fail_at(at, "CASE after CASE ELSE", "CASE ELSE is the last case");
    // Ends the previous body with a jump to the end, then places the label where its failed
    // comparison goes. The first case has no body in front of it.
    if (b.seen_case) {
        emit("GOTO " + b.done);
        place(b.next);
    }
    b.seen_case = true;
    // The label of the previous case has been placed by now, so a miss lands directly on this
    // code.
    if (accept_word("ELSE")) {
        b.has_else = true;
        emit("CASEELSE");
        return;
    }
    Kind const kind = b.string_select ? Kind::STRING : Kind::NUMBER;
    // Each item: a value to equal, or a test of the selector.
    struct Item {
        std::string text;
        bool test;
    };
    std::vector<Item> items;
    do {
        if (accept_word("IS")) {
            static char const* const relations[] = {"=", "<>", "<", ">", "<=", ">="};
            std::string op;
            for (char const* r : relations)
                if (is_punct(r)) op = r;
            if (op.empty()) fail("expected a comparison after IS (CASE IS > 5)" + found());
            std::size_t const op_at = here();
            ++k_;
            if (kind == Kind::STRING && op != "=" && op != "<>")
                fail_at(op_at, "'" + op + "' between strings has no code in the image; only = and <> compare strings",
                        "CASE IS = and CASE IS <> take strings");
            std::size_t const v_at = here();
            Expr const v = expression();
            need(v, kind, v_at, "a CASE value");
            items.push_back({"(" + b.selector + " " + op + " " + v.text + ")", true});
            continue;
        }
        std::size_t const v_at = here();
        Expr const v = expression();
        need(v, kind, v_at, "a CASE value");
        if (is_word("TO")) {
            if (kind == Kind::STRING)
                fail("a range of strings needs '<' and '>' between strings, which have no code in the image",
                     "list the strings: CASE \"a\", \"b\"");
            ++k_;
            std::size_t const high_at = here();
            Expr const high = expression();
            need(high, kind, high_at, "the end of a CASE range");
            // Both ends belong to the range. The selector's text appears twice, which is harmless
            // because it is a plain variable by now.
            items.push_back(
                {"((" + b.selector + " >= " + v.text + ") AND (" + b.selector + " <= " + high.text + "))", true});
            continue;
        }
        items.push_back({v.text, false});
    } while (accept(","));
    // CASE 1, 3 with Q1 as the end gives CASE 1, Q4, then GOTO Q3, Q4:, CASE 3, Q2 and Q3:. A miss
    // goes on to the next item and from the last one to the next case; a match jumps to the body.
    b.next = new_label();
    std::string const body = items.size() > 1 ? new_label() : "";
    char const* const mnemonic = b.string_select ? "CASE$ " : "CASE ";
    for (std::size_t i = 0; i < items.size(); ++i) {
        bool const last = i + 1 == items.size();
        std::string const miss = last ? b.next : new_label();
        if (items[i].test) {
            emit("JZ " + items[i].text + ", " + miss);
            // After a passed test no comparison of the selection has matched yet, so this empty
            // CASE ELSE closes it before the body runs.
            emit("CASEELSE");
        } else {
            emit(mnemonic + items[i].text + ", " + miss);
        }
        if (!last) {
            emit("GOTO " + body);
            place(miss);
        }
    }
    // The last item falls through into the body; a case with a single item needs no body label.
    if (!body.empty()) place(body);
}

void Compiler::end_statement(std::size_t at, bool endif) {
    if (endif || accept_word("IF")) {
        if (blocks_.empty() || blocks_.back().type != BlockType::IF)
            fail_at(at, "END IF without a block IF",
                    blocks_.empty() ? "no block IF is open here" : "the innermost open block is not an IF");
        Block const b = blocks_.back();
        blocks_.pop_back();
        // Without an ELSE the last failed condition still needs a place to land, which is then the
        // same spot as the end.
        if (!b.next.empty()) place(b.next);
        place(b.done);
        return;
    }
    if (accept_word("SELECT")) {
        if (blocks_.empty() || blocks_.back().type != BlockType::SELECT)
            fail_at(at, "END SELECT without SELECT CASE", "no SELECT CASE is open here");
        Block const b = blocks_.back();
        blocks_.pop_back();
        if (!b.has_else) {
            // An empty CASE ELSE closes a selection that no case matched.
            if (b.seen_case) {
                emit("GOTO " + b.done);
                place(b.next);
            }
            // Reached by falling through from the last miss; a matched case has jumped over it to
            // done. A selection without any case consists of just this code.
            emit("CASEELSE");
        }
        place(b.done);
        return;
    }
    // END followed by neither IF nor SELECT ends the program.
    emit("END");
}

void Compiler::on_statement() {
    if (accept_word("ERROR")) {
        expect_word("GOTO");
        if (!at_end() && peek().type == Tok::NUMBER && peek().value == 0) {
            ++k_;
            emit("ONERROR 0");
            return;
        }
        emit("ONERROR " + target());
        return;
    }
    std::string const value = number().text;
    bool const gosub = accept_word("GOSUB");
    if (!gosub) expect_word("GOTO");
    std::string list;
    do {
        // Each target brings its leading comma, so ON A GOTO 100, 200 gives ONGOTO #14, L100,
        // L200.
        list += ", " + target();
    } while (accept(","));
    emit((gosub ? "ONGOSUB " : "ONGOTO ") + value + list);
}

void Compiler::resume_statement() {
    if (statement_end()) {
        emit("RESUME");
    } else if (accept_word("NEXT")) {
        emit("RESUMENEXT");
    } else if (peek().type == Tok::NUMBER && peek().value == 0) {
        ++k_;
        emit("RESUME");
    } else {
        emit("RESUMETO " + target());
    }
}

// ---------------------------------------------------------------- lines

void Compiler::compile_line() {
    toks_ = &tokens_[line_];
    k_ = 0;
    statement_at_ = 0;
    single_if_depth_ = 0;
    if (toks_->empty()) return;
    try {
        // In a numbered program a line without a number takes that of the numbered line before it,
        // or 0 ahead of the first one; otherwise the lines are counted from 1.
        if (numbered_)
            line_word_ = static_cast<int>(std::max(last_number_, 0L));
        else
            line_word_ = static_cast<int>(line_ + 1);
        Token const& first = peek();
        if (first.type == Tok::NUMBER) {
            if (!first.whole || first.suffix != 0 || first.text[0] == '&' || first.value > 65535)
                fail("a line number is a whole number from 0 to 65535");
            long const number = static_cast<long>(first.value);
            // Rejecting equal and falling numbers here also means that the L label placed below
            // cannot occur twice.
            if (number <= last_number_)
                fail(number == last_number_
                         ? "line " + std::to_string(number) + " is numbered twice"
                         : "line " + std::to_string(number) + " comes after line " + std::to_string(last_number_),
                     "line numbers must increase down the file");
            last_number_ = number;
            line_numbers_[number] = line_;
            line_word_ = static_cast<int>(number);
            ++k_;
            place("L" + std::to_string(number));
        }
        // A label may follow the line number, and both then mark the same place.
        if (!at_end() && peek().type == Tok::LABEL) {
            Token const label = peek();
            ++k_;
            if (labels_.contains(label.text))
                fail_at(label.at, "label *" + label.text + " is defined twice",
                        "it was defined on line " + std::to_string(labels_[label.text] + 1));
            labels_[label.text] = line_;
            place("U_" + label.text);
        }
        // Blocks opened by this line stay on the stack, so a later line can close them.
        statements();
    } catch (Failure const& failure) {
        // One error per line, then compiling goes on with the next, so one run can show several.
        // Code already emitted for this line stays, but it is not assembled because errors_ is no
        // longer empty.
        error(line_, failure.at, failure.message, failure.hint);
        single_if_depth_ = 0;
    }
}

void Compiler::finish() {
    static char const* const names[] = {"FOR", "WHILE", "DO", "IF", "SELECT CASE", "one-line IF"};
    static char const* const closers[] = {"NEXT", "WEND", "LOOP", "END IF", "END SELECT", ""};
    // Reported where the block opens, since that is the position kept with it. One-line IFs are
    // not among them: if_statement removes its marker on every way out.
    for (Block const& b : blocks_)
        error(static_cast<std::size_t>(b.line), b.at,
              std::string(names[static_cast<int>(b.type)]) + " without " + closers[static_cast<int>(b.type)],
              std::string("missing ") + closers[static_cast<int>(b.type)] + " for the " +
                  names[static_cast<int>(b.type)] + " of line " + std::to_string(b.line + 1));
    for (auto const& [number, uses] : line_uses_) {
        if (line_numbers_.contains(number)) continue;
        std::string hint = "the program has no line numbers";
        auto after = line_numbers_.lower_bound(number);
        if (!line_numbers_.empty()) {
            hint = "the nearest lines are";
            if (after != line_numbers_.begin()) hint += " " + std::to_string(std::prev(after)->first);
            if (after != line_numbers_.begin() && after != line_numbers_.end()) hint += " and";
            if (after != line_numbers_.end()) hint += " " + std::to_string(after->first);
            // With one neighbour the plural opening, 21 characters long, is replaced by the
            // singular.
            if (hint.find(" and") == std::string::npos) hint.replace(0, 21, "the nearest line is");
        }
        for (auto const& use : uses)
            error(static_cast<std::size_t>(use.line), use.at, "undefined line number " + std::to_string(number), hint);
    }
    for (auto const& [label, uses] : label_uses_) {
        if (labels_.contains(label)) continue;
        for (auto const& use : uses)
            error(static_cast<std::size_t>(use.line), use.at, "undefined label *" + label,
                  "a label is defined by *" + label + " at the start of a line");
    }
    for (auto const& key : common_arrays_) {
        auto found = variables_.find(key);
        if (found == variables_.end()) {
            errors_.push_back(
                {1, 1, "COMMON names the array " + key.substr(0, key.size() - 2) + "() that no DIM declares", ""});
            continue;
        }
        found->second.common = true;
    }
}

Compilation Compiler::run(std::string_view source, Encoding encoding) {
    Compilation result;
    std::string text(source);
    // A byte order mark is no part of the first line and would shift its columns.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    // A source in plain ASCII is valid UTF-8 and is taken as such; Shift_JIS is assumed for AUTO
    // only when the bytes are not UTF-8.
    bool const utf8 = encoding == Encoding::UTF8 || (encoding == Encoding::AUTO && valid_utf8(text));
    // Split into lines; Shift_JIS lines become UTF-8 here.
    std::vector<std::string> raw;
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The newline that ends the file does not open another line: A followed by a newline is
        // one line. An empty source still gives one empty line, because raw is empty then.
        if (end == text.size() && line.empty() && begin == text.size() && !raw.empty()) break;
        raw.push_back(line);
        begin = end + 1;
        if (end == text.size()) break;
    }
    std::vector<bool> broken(raw.size(), false);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (utf8) {
            if (!valid_utf8(raw[i])) {
                // The longest valid start, then the first byte that is not.
                std::size_t at = 0;
                // Shortens the line until it is valid; the length that remains is the offset of
                // the first bad byte.
                for (std::size_t n = raw[i].size(); n > 0; --n)
                    if (valid_utf8(std::string_view(raw[i]).substr(0, n))) {
                        at = n;
                        break;
                    }
                std::string shown;
                // The line is shown in a message later, so each byte outside ASCII is replaced to
                // make it printable.
                for (std::size_t k = 0; k < raw[i].size(); ++k)
                    shown += static_cast<unsigned char>(raw[i][k]) < 0x80 ? raw[i][k] : '?';
                // A broken line is stored all the same: lines_, tokens_ and broken share one
                // index, and leaving it out would shift all later line numbers.
                lines_.push_back(shown);
                errors_.push_back({static_cast<int>(i + 1), column_of(lines_.size() - 1, at), "this line is not UTF-8",
                                   "give --encoding shift_jis for a Shift_JIS source"});
                broken[i] = true;
                continue;
            }
            lines_.push_back(raw[i]);
        } else {
            std::size_t bad = 0;
            auto converted = shift_jis_to_utf8(raw[i], &bad);
            if (!converted) {
                std::string shown;
                // Converts just the bytes before the bad one, so the shown line ends at the fault
                // with a question mark there.
                auto prefix = shift_jis_to_utf8(std::string_view(raw[i]).substr(0, bad), nullptr);
                shown = prefix.value_or("");
                lines_.push_back(shown + "?");
                errors_.push_back({static_cast<int>(i + 1), column_of(lines_.size() - 1, shown.size()),
                                   "a byte that is no Shift_JIS character", ""});
                broken[i] = true;
                continue;
            }
            lines_.push_back(*converted);
        }
    }
    tokens_.resize(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (broken[i]) continue;
        try {
            tokens_[i] = lex_line(lines_[i]);
            // A single line that begins with a number makes the whole program a numbered one,
            // wherever it stands.
            if (!tokens_[i].empty() && tokens_[i][0].type == Tok::NUMBER) numbered_ = true;
        } catch (LexError const& e) {
            tokens_[i].clear();
            error(i, e.at, e.message);
        }
    }
    // Marks the start of the program ahead of all lines, so RESTORE can name it even if no DATA
    // has been seen.
    place("Q0");
    for (line_ = 0; line_ < lines_.size(); ++line_) compile_line();
    finish();

    // After an error the text may lack statements or labels, and assembling it would add messages
    // that follow from the first ones.
    if (errors_.empty()) {
        std::string declarations;
        std::vector<Variable const*> ordered;
        for (auto const& [key, v] : variables_) ordered.push_back(&v);
        // The map is sorted by name; the declarations are written by number, in the order of first
        // use.
        std::sort(ordered.begin(), ordered.end(), [](auto a, auto b) { return a->number < b->number; });
        for (Variable const* v : ordered) {
            std::string type = v->type == tas::VT_STRING || v->type == tas::VT_STRING_ARRAY
                                   ? "string*" + std::to_string(v->capacity)
                               : v->type == tas::VT_INTEGER || v->type == tas::VT_INTEGER_ARRAY ? "integer"
                                                                                                : "single";
            if (tas::is_array_type(v->type)) {
                type += "(";
                for (std::size_t i = 0; i < v->bounds.size(); ++i)
                    type += (i ? "," : "") + std::to_string(v->bounds[i]);
                type += ")";
            }
            // The string array A$(10,5)*20 with number 14 becomes .var #14 V14 string*20(10,5),
            // with common behind it if COMMON names it.
            declarations += ".var #" + std::to_string(v->number) + " V" + std::to_string(v->number) + " " + type +
                            (v->common ? " common" : "") + "\n";
        }
        result.assembly = asm_declarations_ + declarations + code_;
        tas::Assembly const assembled = tas::assemble(result.assembly);
        // The number of lines in front of code_: one per variable and one per collected ASM
        // directive.
        int const skip =
            static_cast<int>(ordered.size() + std::count(asm_declarations_.begin(), asm_declarations_.end(), '\n'));
        for (auto const& e : assembled.errors) {
            int const code_line = e.line - skip - 1;
            int line = 1;
            std::size_t at = 0;
            if (code_line >= 0 && static_cast<std::size_t>(code_line) < origins_.size()) {
                line = origins_[static_cast<std::size_t>(code_line)].first + 1;
                at = origins_[static_cast<std::size_t>(code_line)].second;
            } else if (!origins_.empty()) {
                // An error in the declarations, or one behind the code, has no origin of its own
                // and is reported on the line of the last entry.
                line = origins_.back().first + 1;
            }
            std::string message = e.message;
            if (message.starts_with("image too large"))
                message = "program too large: " + message.substr(17);
            else
                message = "this statement cannot be compiled: " + message;
            errors_.push_back({line, column_of(static_cast<std::size_t>(line - 1), at), message, ""});
        }
        if (assembled.ok()) result.image = assembled.image;
    }
    // Decoding, compiling and the final checks each add errors in their own order, so they are
    // sorted by line; a stable sort keeps the order within a line.
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](Diagnostic const& a, Diagnostic const& b) { return a.line < b.line; });
    result.errors = std::move(errors_);
    result.warnings = std::move(warnings_);
    // The caller gets the decoded lines, because the columns of the messages count characters in
    // them and not in the original bytes.
    result.lines = std::move(lines_);
    if (!result.errors.empty()) result.image.clear();
    return result;
}

}  // namespace

// A fresh instance per call, so nothing carries over from one program to the next.
Compilation compile(std::string_view source, Encoding encoding) { return Compiler().run(source, encoding); }

// Counts the cells in front of a column, so that a caret can be set under it: in a line of one
// hiragana and an A, column 2 has width 2.
int display_width(std::string_view line, int column) {
    int width = 0;
    int n = 1;
    for (std::size_t i = 0; i < line.size() && n < column; ++n) {
        auto const lead = static_cast<unsigned char>(line[i]);
        std::size_t const length = utf8_length(lead);
        unsigned code = lead;
        if (length > 1 && i + length <= line.size()) {
            // Puts the character together from its bytes. The mask for three bytes is 0x0F: E3 81
            // 82 gives 3, then 193, then 12354, which is U+3042.
            code = lead & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k)
                code = (code << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        }
        // Ranges of East Asian characters that take two cells. Half-width katakana lie just behind
        // 0xFF60 and so count as one.
        bool const wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                          (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                          (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                          (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
        width += wide ? 2 : 1;
        i += length;
    }
    // A column behind the end of the line gets a cell for each missing character: for AB and
    // column 5 the loop ends with width 2 and n at 3, and 5 - 3 more makes 4.
    return width + (column > n ? column - n : 0);
}

}  // namespace tncc
