// Program image to BASIC.
//
// The image is read through its text form (the disassembler's output,
// which keeps every byte): declarations, constants, labelled statements.
// The control structures are recovered from the layouts tncc writes:
//   FOR v = a TO b ... NEXT   FOR / head: NEXT done / body / GOTO head / done:
//   WHILE c ... WEND          top: JZ c, done / body / GOTO top / done:
//   DO ... LOOP [WHILE|UNTIL] head: body / GOTO head (or JZ c, head) / done:
//   IF ... ELSEIF ... ELSE    JZ c, n1 / part / GOTO end / n1: JZ c2, n2 / ... / end:
//   SELECT CASE               SELECT x / CASE a, next / body / GOTO end / next: ... CASEELSE / end:
// A structure is taken only where nothing else jumps into the statements it
// writes by itself; every other jump stays a GOTO to a label. What has no
// BASIC form is written with the ASM escape (the statement in the text form).
//
// The source is then compiled and compared with the image: where a
// statement comes out different, it is written more plainly (its structure
// as jumps, then the statement as ASM) until the bytes are the same.

#include "decompiler.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <vector>

#include "tas/code_table.h"
#include "tas/tas.h"
#include "tncc/text.h"
#include "tncc/tncc.h"

namespace decomp {

namespace {

// Stands for no statement. Statement indexes start at 0, so -1 can't be mistaken for one, and it
// is smaller than the end of any structure, which the comparison with other_end in try_loop relies
// on.
constexpr int NONE = -1;

// One declared variable, stored at the index that is its number. Type 0 marks a gap that parse()
// filled in for a number without a declaration; run() refuses the image if such a gap lies at 14
// or above. Capacity 255 means that DIM needs no length, and flag 1 puts the variable into COMMON.
struct Var {
    std::uint8_t flag = 0, type = 0, capacity = 255;
    std::string bounds;  // "3,4" for arrays
    bool array = false;
};

// One statement of the text form, kept as text. Its index in stmts_ is how the rest of the code
// names it: jump targets, structure bounds, owners and the sets of demoted statements are all such
// indexes.
struct Stmt {
    unsigned line = 0;
    std::string mnemonic;
    std::string operands;            // after the mnemonic
    std::vector<std::string> extra;  // .next and .byte lines after it
    bool decoded = true;
};

// Splits at commas outside parentheses and string literals.
std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> parts;
    std::string current;
    // Only a comma at depth 0 separates, so the operands "A(1, 2), L40" give the two parts "A(1,
    // 2)" and "L40".
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (quoted) {
            current += c;
            // A backslash takes the next character along unseen, so an escaped quote doesn't end
            // the literal and a comma behind it is not taken for a separator.
            if (c == '\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    parts.push_back(current);
    // Trims the spaces around each part. An empty part between two commas is kept as an empty
    // string, so the positions of the others don't shift.
    for (auto& p : parts) {
        std::size_t const a = p.find_first_not_of(' ');
        std::size_t const b = p.find_last_not_of(' ');
        p = a == std::string::npos ? "" : p.substr(a, b - a + 1);
    }
    // Empty operands give no parts at all instead of a single empty one. Callers use parts.empty()
    // to recognise a statement without operands.
    if (parts.size() == 1 && parts[0].empty()) parts.clear();
    return parts;
}

// The bytes of a string literal of the text form.
std::string unquote(std::string_view text) {
    std::string out;
    // Runs from 1 to one short of the end to leave out the two quotes.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        // The bound makes sure that the character after the backslash lies before the closing
        // quote.
        if (c == '\\' && i + 2 < text.size()) {
            char const e = text[++i];
            switch (e) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'e': c = 27; break;
            case 'x': {
                // Takes exactly two hexadecimal digits, so \x41B gives the byte 0x41 and then the
                // letter B.
                c = static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
                break;
            }
            // Covers the escaped quote and the escaped backslash, which stand for themselves.
            default: c = e;
            }
        }
        out += c;
    }
    return out;
}

// The cast is needed because char may be signed and isalpha is undefined for negative values,
// which Shift_JIS bytes would give.
bool is_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A placeholder for a jump to statement `index`: written as a line number or
// a label once the lines are laid out. `basic`: a BASIC jump (a line number
// will do); otherwise an ASM operand, which needs a label.
std::string jump(int index, bool basic) {
    // For statement 12 the text is byte 1 or 3, then "12", then byte 2. render() finds these marks
    // in the finished lines and replaces them. The marks can't be confused with the contents of a
    // BASIC literal, because literal() refuses every byte below 0x20.
    return std::string(basic ? "\x01" : "\x03") + std::to_string(index) + "\x02";
}

// One line of output before numbers and labels are known. The first entry of stmts decides the
// line number and which jump target the line can carry. A line that writes no statement, such as
// DO or END IF, has an empty list and so gets neither.
struct Line {
    int depth = 0;
    std::string text;
    std::vector<int> stmts;  // the statements this line writes, in order
    bool raw = false;        // an ASM line (its statement's line number may be written in it)
    std::string raw_line;    // for raw statement lines: the line number to write when it cannot be the line's
    std::string comment;     // a comment line before it
    bool structural = false;
    // When a structural line proves wrong, this index goes into plain_ and the whole structure is
    // given up, not just the one line.
    int owner = NONE;  // the structure it belongs to (its first statement)
};

// A loop whose body is being written, with the innermost one at the back of contexts_. The field
// done is the statement after the loop, and a jump there can be written as an EXIT statement.
struct Context {
    enum Type { FOR, WHILE, DO } type;
    int done;
};

// Works in two stages. First run() parses the text form once and derives the jump sources and
// statement offsets, which then stay fixed. After that each attempt writes lines_ with
// emit_range(), turns them into text with render(), compiles the result and compares it. What
// fails is recorded in plain_, raw_, pinned_ or all_raw_, and the next attempt starts from those.
class Decompiler {
public:
    Decompiler(std::span<std::uint8_t const> image, Options const& options) : image_(image), options_(options) {}
    Result run();

private:
    bool parse(std::string const& text, std::string& refusal);
    int target_index(std::string const& operand) const;  // NONE when not a statement's label
    int jump_target(int i) const;                        // of a one-target statement, or NONE
    bool no_incoming(int i, std::set<int> const& allowed = {}) const;
    std::string var_name(unsigned n) const;
    std::optional<std::string> literal(std::string const& bytes) const;
    std::optional<std::string> expr(std::string_view text) const;
    std::string raw_text(int i) const;
    void emit_raw(int i, int depth, std::string why);
    void emit_range(int lo, int hi, int depth);
    void emit_simple(int i, int depth);
    bool simple_basic(int i, std::string& text, std::string& why);
    // The four try_ functions share one contract: they return the index of the first statement
    // after the structure, or NONE if the statements don't have its layout. A dry run only reports
    // the end and adds no lines. For try_for a negative depth asks for a dry run, for try_if and
    // try_select the last parameter does.
    int try_for(int i, int hi, int depth);
    int try_loop(int i, int hi, int depth, int other_end);
    int try_if(int i, int hi, int depth, bool dry);
    int try_select(int i, int hi, int depth, bool dry);
    std::string render(bool& again);
    std::string declarations() const;
    void add(Line line) { lines_.push_back(std::move(line)); }
    std::vector<int> find_culprits(std::vector<std::uint8_t> const& other) const;
    std::size_t word_at_image(std::size_t p) const {
        return p + 1 < image_.size() ? static_cast<std::size_t>(image_[p] | (image_[p + 1] << 8)) : 0;
    }
    bool case_group(int k, int hi) const;

    std::span<std::uint8_t const> image_;
    Options const& options_;
    std::vector<Var> vars_;
    // The position is the number in the constant's name: K3 in an operand is constants_[3].
    std::vector<std::string> constants_;
    std::vector<std::string> top_, tail_;  // directives before the statements and after them
    std::vector<Stmt> stmts_;
    std::map<unsigned, int> label_index_;  // offset of a label -> statement
    // For each statement, the statements that jump to it. Filled once in run() and then used to
    // find loops and to see whether a structure may swallow a statement without needing a label
    // for it.
    std::vector<std::vector<int>> incoming_;
    // Entry i is the offset where statement i starts. The list may be shorter than stmts_, because
    // it stops at the first statement with a link of its own.
    std::vector<std::size_t> offsets_;  // of each statement, while they follow one another
    bool noend_ = false;                // the image does not end with the final end statement
    bool noauto_ = false;               // the low variables are declared as the image has them
    std::vector<std::string> low_;      // their declarations then
    int count_ = 0;                     // statements written as such (the final end left to the compiler)

    // per attempt
    std::vector<Line> lines_;
    std::vector<Context> contexts_;
    // The body of a DO loop begins with the same statement as the loop itself. Without this set
    // emit_range() would recognise the same loop again at that statement and recurse without end.
    std::set<int> open_heads_;   // the first statements of the DO loops being written
    // These two sets and the two flags below keep their contents from one attempt to the next,
    // unlike lines_ and contexts_. They are only added to, so each failed attempt leads to a
    // plainer one and the search can't go round in circles.
    std::set<int> plain_, raw_;  // structures written as jumps, statements written as ASM
    bool pinned_ = false;        // the constants declared in their order at the top
    bool all_raw_ = false;
    Stats stats_;
    std::vector<int> rendered_;  // for each line of the rendered text: the line it came from, or NONE
};

// Reads the text form line by line into declarations, constants, directives and statements.
// Returns false with a refusal for a declaration that BASIC has no way to write; everything else
// that is unusual is kept as text and written back through ASM.
bool Decompiler::parse(std::string const& text, std::string& refusal) {
    // Offsets of the labels seen since the last statement. Several labels may stand before the
    // same statement, and they are bound to it when it is read.
    std::vector<unsigned> pending;
    bool in_tail = false;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string const line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty()) continue;
        if (line == ".noauto") {
            noauto_ = true;
            continue;
        }
        // Not recorded, since run() finds out by itself whether the statements end with the final
        // end statement.
        if (line == ".noend") continue;
        if (line.starts_with(".var ")) {
            // .var #N VN TYPE [common | flag F]
            std::vector<std::string> words;
            std::size_t p = 0;
            while (p < line.size()) {
                std::size_t q = line.find(' ', p);
                if (q == std::string::npos) q = line.size();
                words.push_back(line.substr(p, q - p));
                p = q + 1;
            }
            Var v;
            std::string type = words[3];
            std::size_t const paren = type.find('(');
            if (paren != std::string::npos) {
                v.array = true;
                // Keeps what is between the parentheses: for "single(3,4)" the bounds are "3,4"
                // and the type left over is "single".
                v.bounds = type.substr(paren + 1, type.size() - paren - 2);
                type = type.substr(0, paren);
                // DIM can't write an array without bounds or with a negative one. The low
                // variables, below 14, are exempt because they are never declared by DIM here;
                // their lines are repeated as directives if needed.
                if ((v.bounds.empty() || v.bounds.find('-') != std::string::npos) &&
                    std::stoul(words[1].substr(1)) >= 14) {
                    refusal = "variable " + words[1].substr(1) + " is an array BASIC cannot declare (" + words[3] + ")";
                    return false;
                }
            }
            if (type == "single")
                v.type = tas::VT_SINGLE;
            else if (type == "integer")
                v.type = tas::VT_INTEGER;
            else {
                v.type = tas::VT_STRING;
                // A type that is neither single nor integer is taken as a string, and its capacity
                // is read from the eighth character on.
                v.capacity = static_cast<std::uint8_t>(std::stoi(type.substr(7)));
            }
            // Relies on the array code of each type being one higher than the code of its single
            // variable.
            if (v.array) v.type = static_cast<std::uint8_t>(v.type + 1);
            if (words.size() > 4 && words[4] == "common") v.flag = 1;
            // Only the flag for COMMON has a BASIC word. A variable from 14 up with another flag
            // could not be reproduced, so the image is refused here and not after many attempts.
            if (words.size() > 4 && words[4] == "flag" && std::stoul(words[1].substr(1)) >= 14) {
                refusal = "variable " + words[1].substr(1) + " has the flag " + words[5] + ", which BASIC cannot write";
                return false;
            }
            unsigned const n = static_cast<unsigned>(std::stoul(words[1].substr(1)));
            // The lines of the low variables are kept as they stand, because run() writes them
            // back with ASM when the image has .noauto.
            if (n < 14) {
                low_.push_back(line);
                if (vars_.size() < n) vars_.resize(n);
                vars_.push_back(v);
                continue;
            }
            // Fills the gap up to n with entries of type 0, so that with rising numbers variable n
            // lands at index n. var_name() and declarations() use the index as the number.
            if (vars_.size() < n) vars_.resize(n);
            vars_.push_back(v);
            continue;
        }
        if (line.starts_with(".str ")) {
            std::size_t const q = line.find('"');
            // Constants are stored in the order of their .str lines, which must match their K
            // numbers.
            constants_.push_back(unquote(std::string_view(line).substr(q)));
            continue;
        }
        // From the first section line on, every directive belongs behind the statements and is
        // written back after the body.
        if (line.starts_with(".section")) in_tail = true;
        if (line[0] == '.') {
            // Before that, .byte and .next lines after a statement belong to it and make it
            // impossible to write in BASIC; other directives, and those ahead of the first
            // statement, go to the top.
            if (in_tail)
                tail_.push_back(line);
            else if (!stmts_.empty() && (line.starts_with(".byte") || line.starts_with(".next")))
                stmts_.back().extra.push_back(line);
            else
                top_.push_back(line);
            continue;
        }
        if (line.back() == ':') {
            // Drops the leading letter and the colon: "L95:" gives the offset 95.
            pending.push_back(static_cast<unsigned>(std::stoul(line.substr(1, line.size() - 2))));
            continue;
        }
        Stmt s;
        std::size_t const space = line.find(' ');
        s.line = static_cast<unsigned>(std::stoul(line.substr(0, space)));
        std::string rest = line.substr(space + 1);
        std::size_t const m = rest.find(' ');
        s.mnemonic = rest.substr(0, m);
        s.operands = m == std::string::npos ? "" : rest.substr(m + 1);
        // OP is how a statement that could not be decoded appears. Its operands begin no jump and
        // have no BASIC form, so it is left to ASM.
        if (s.mnemonic == "OP") s.decoded = false;
        // The size of stmts_ is the index this statement gets two lines further down. Labels
        // behind the last statement are never bound, so target_index() answers NONE for them.
        for (unsigned offset : pending) label_index_[offset] = static_cast<int>(stmts_.size());
        pending.clear();
        stmts_.push_back(std::move(s));
    }
    return true;
}

int Decompiler::target_index(std::string const& operand) const {
    // Asks for a digit after the L, so a word that merely begins with that letter is not taken for
    // a label.
    if (operand.size() < 2 || operand[0] != 'L' || !std::isdigit(static_cast<unsigned char>(operand[1]))) return NONE;
    auto found = label_index_.find(static_cast<unsigned>(std::stoul(operand.substr(1))));
    // An offset that is not the start of a statement is not in the map. A jump to it counts as
    // having no target, which keeps it out of every structure and sends it to ASM.
    return found == label_index_.end() ? NONE : found->second;
}

bool is_jump(std::string const& m) {
    // The statements with one jump target as their last operand. ONGOTO and ONGOSUB are absent
    // because they carry a list, so run() and simple_basic() handle them on their own. NEXT
    // belongs here since it holds the way out of its loop.
    return m == "GOTO" || m == "GOSUB" || m == "NEXT" || m == "EXITFOR" || m == "RESTORE" || m == "RESUMETO" ||
           m == "ONERROR" || m == "JZ" || m == "JZ26" || m == "JZ54" || m == "CASE" || m == "CASE$";
}

int Decompiler::jump_target(int i) const {
    // An index outside the statements gives NONE, so callers may ask about a neighbour such as k +
    // 1 without checking it first.
    if (i < 0 || i >= static_cast<int>(stmts_.size())) return NONE;
    Stmt const& s = stmts_[static_cast<std::size_t>(i)];
    if (!s.decoded || !is_jump(s.mnemonic)) return NONE;
    auto parts = split(s.operands);
    // The target is the last part, whatever comes before: in "V14 > 3, L40" it is L40. The operand
    // 0 of ONERROR is no label and gives NONE.
    return parts.empty() ? NONE : target_index(parts.back());
}

// True when no jump reaches statement i except from those in allowed. A structure may hide a
// statement in the middle of one of its lines only under this condition, since a label can stand
// only at the start of a line.
bool Decompiler::no_incoming(int i, std::set<int> const& allowed) const {
    if (i < 0 || i >= static_cast<int>(incoming_.size())) return true;
    for (int from : incoming_[static_cast<std::size_t>(i)])
        if (!allowed.contains(from)) return false;
    return true;
}

// Gives the BASIC name of a variable, or an empty string if it has none, and callers must treat
// the empty string as a failure. An integer variable 14 is V14%, a string array 15 is A15$, and a
// single has no suffix.
std::string Decompiler::var_name(unsigned n) const {
    static char const* const low[] = {"ERR",   "ERL",   nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, "ARGC",  "ARGV$"};
    // Under .noauto the low variables are as the image declares them, so their built-in names
    // can't be relied on and are withheld.
    if (n < std::size(low)) return low[n] && !noauto_ ? low[n] : "";
    if (n < 14 || n >= vars_.size()) return "";
    Var const& v = vars_[n];
    std::string name = std::string(v.array ? "A" : "V") + std::to_string(n);
    if (tas::is_string_type(v.type))
        name += '$';
    else if (v.type == tas::VT_INTEGER || v.type == tas::VT_INTEGER_ARRAY)
        name += '%';
    // Names chosen by the user are looked up by the generated name including its suffix, the same
    // form read_names() stores.
    auto found = options_.names.find(name);
    return found == options_.names.end() ? name : found->second;
}

// A constant as a BASIC string literal: only where every byte is part of a
// character the compiler gives back as the same bytes.
std::optional<std::string> Decompiler::literal(std::string const& bytes) const {
    for (char c : bytes) {
        auto const b = static_cast<unsigned char>(c);
        // A control character would break the source line or be taken for a jump mark, and a quote
        // would end the literal.
        if (b < 0x20 || b == 0x7F || c == '"') return std::nullopt;
    }
    std::size_t bad = 0;
    auto utf8 = tncc::shift_jis_to_utf8(bytes, &bad);
    if (!utf8) return std::nullopt;
    std::string back;
    // Converts each character back on its own and compares the sum with the bytes at the start.
    // Where two Shift_JIS codes stand for the same character only one of them comes back, and such
    // a constant has to be written as ASM.
    for (std::size_t i = 0; i < utf8->size();) {
        std::size_t const length = tncc::utf8_length(static_cast<unsigned char>((*utf8)[i]));
        auto sjis = tncc::char_to_shift_jis(std::string_view(*utf8).substr(i, length));
        if (!sjis) return std::nullopt;
        back += *sjis;
        i += length;
    }
    if (back != bytes) return std::nullopt;
    // The literal is in the encoding that run() later names to the compiler.
    return "\"" + (options_.utf8 ? *utf8 : bytes) + "\"";
}

// An expression of the text form in BASIC: the same operators and
// functions, the variables and constants by their BASIC names.
std::optional<std::string> Decompiler::expr(std::string_view text) const {
    // Copies the text from left to right and replaces only names; spaces, operators and
    // parentheses pass unchanged. With single array 15 and integer 14, "V15(V14) + 1" becomes
    // "A15(V14%) + 1". Anything that has no BASIC spelling makes the whole result nullopt.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char const c = text[i];
        if (c == '"') return std::nullopt;  // constants are named in the text form
        if (c == '#') return std::nullopt;
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            std::size_t j = i;
            // Hexadecimal numbers of the text form are refused, which leaves the statement to ASM.
            if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) return std::nullopt;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
            // Reads the exponent with the number, so its letter is not taken for the start of a
            // name.
            if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
                ++j;
                if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
                while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            }
            if (j < text.size() && text[j] == '!') ++j;
            out += text.substr(i, j - i);
            i = j;
            continue;
        }
        if (is_ident_start(c)) {
            std::size_t j = i;
            while (j < text.size() && is_ident(text[j])) ++j;
            // The dollar sign belongs to the word, so FINPUT$ and ARGV$ are compared whole below.
            if (j < text.size() && text[j] == '$') ++j;
            std::string const word(text.substr(i, j - i));
            i = j;
            // Only a V or K followed by nothing but digits is a variable or a constant; VAL and
            // similar words fall through to the function names.
            if (word.size() > 1 && (word[0] == 'V' || word[0] == 'K') &&
                std::all_of(word.begin() + 1, word.end(),
                            [](char d) { return std::isdigit(static_cast<unsigned char>(d)); })) {
                unsigned const n = static_cast<unsigned>(std::stoul(word.substr(1)));
                if (word[0] == 'K') {
                    if (n >= constants_.size()) return std::nullopt;
                    auto lit = literal(constants_[n]);
                    if (!lit) return std::nullopt;
                    out += *lit;
                    continue;
                }
                std::string const name = var_name(n);
                if (name.empty()) return std::nullopt;
                out += name;
                continue;
            }
            if (word == "ERR" || word == "ERL" || word == "ARGC" || word == "ARGV$") {
                out += word;
                continue;
            }
            // Forms of the text form without a BASIC counterpart. Refusing them here is what makes
            // simple_basic() and the try_ functions fall back to jumps and ASM.
            if (word.starts_with("SYS") || word == "bits" || word == "rpn" || word == "ref" || word == "NEG")
                return std::nullopt;
            if (word == "FINPUT$") {
                out += "INPUT$";
                continue;
            }
            // Every other word is copied. simple_basic() depends on this: tab, nl, the OPEN modes
            // and labels such as L40 pass through as they are and are recognised afterwards.
            out += word;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// The statement in the text form, for the ASM escape: labels as *names
// (placeholders here), constants inline unless they are declared at the top.
std::string Decompiler::raw_text(int i) const {
    Stmt const& s = stmts_[static_cast<std::size_t>(i)];
    std::string out = s.mnemonic;
    std::string_view const text = s.operands;
    if (!text.empty()) out += ' ';
    for (std::size_t k = 0; k < text.size();) {
        char const c = text[k];
        // Copies a string literal whole, stepping over escaped characters, so that an L12 or K3
        // inside it is not replaced.
        if (c == '"') {
            std::size_t j = k + 1;
            while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            out += text.substr(k, j + 1 - k);
            k = j + 1;
            continue;
        }
        if (is_ident_start(c) && (k == 0 || !is_ident(text[k - 1]))) {
            std::size_t j = k;
            while (j < text.size() && is_ident(text[j])) ++j;
            std::string const word(text.substr(k, j - k));
            bool const numbered = word.size() > 1 && std::all_of(word.begin() + 1, word.end(), [](char d) {
                                      return std::isdigit(static_cast<unsigned char>(d));
                                  });
            if (numbered && word[0] == 'L') {
                // A label that is the start of a statement becomes a placeholder that render()
                // turns into a *name; one that is not keeps its text.
                int const t = target_index(word);
                out += t == NONE ? word : jump(t, false);
            } else if (numbered && word[0] == 'K' && !pinned_) {
                // While the constants are not pinned the text itself is written, since the K
                // numbers of the new source are not fixed yet. With pinned_ the .str lines at the
                // top declare them and the K name is used.
                unsigned const n = static_cast<unsigned>(std::stoul(word.substr(1)));
                out += n < constants_.size() ? tas::quote(constants_[n]) : word;
            } else {
                out += word;
            }
            k = j;
            continue;
        }
        out += c;
        ++k;
    }
    return out;
}

void Decompiler::emit_raw(int i, int depth, std::string why) {
    Stmt const& s = stmts_[static_cast<std::size_t>(i)];
    Line line;
    line.depth = depth;
    line.text = "ASM " + raw_text(i);
    // Only the first line claims the statement. The lines for its extra bytes have no statement,
    // so they get neither a number nor a label and stay directly behind it.
    line.stmts = {i};
    line.raw = true;
    line.comment = std::move(why);
    add(line);
    for (auto const& extra : s.extra) {
        Line more;
        more.depth = depth;
        more.text = "ASM " + extra;
        more.raw = true;
        add(more);
    }
    ++stats_.raw;
}

// A statement with a BASIC form of its own: its text, or why it has none.
bool Decompiler::simple_basic(int i, std::string& text, std::string& why) {
    // Tries each form in turn. On success text holds the statement, with jumps as placeholders; on
    // failure why holds the reason, which emit_raw() writes as a comment above the ASM line.
    Stmt const& s = stmts_[static_cast<std::size_t>(i)];
    std::string const& m = s.mnemonic;
    if (!s.decoded) {
        why = "the statement does not decode (opcode " + s.operands + ")";
        return false;
    }
    // Bytes after the statement or a changed link can't come out of a BASIC statement, however
    // ordinary the rest looks.
    if (!s.extra.empty()) {
        why = "the statement carries bytes of its own or an unusual link";
        return false;
    }
    // The lists parts and e run in parallel: parts[k] is the operand in the text form, for labels
    // and keywords, and e[k] is the same operand in BASIC.
    auto parts = split(s.operands);
    std::vector<std::string> e;
    for (auto const& p : parts) {
        auto converted = expr(p);
        if (!converted) {
            why = "an operand BASIC cannot write: " + p;
            return false;
        }
        e.push_back(*converted);
    }
    // Used as a test and as a source of text: on nullopt it has already set the reason, so callers
    // simply return false.
    auto target = [&](std::size_t k) -> std::optional<std::string> {
        int const t = target_index(parts[k]);
        if (t == NONE) {
            why = "the jump goes to offset " + parts[k] + ", which is no statement's start";
            return std::nullopt;
        }
        return jump(t, true);
    };
    auto args = [&](std::size_t from) {
        std::string out;
        for (std::size_t k = from; k < e.size(); ++k) out += (k > from ? ", " : "") + e[k];
        return out;
    };
    // Statements whose operands have the same order and separators in BASIC as in the text form.
    // They are taken only with operands, the ones in the next table only without.
    static std::map<std::string, std::string> const plain = {
        {"LOCATE", "LOCATE"}, {"BEEP", "BEEP"},           {"KILL", "KILL"},         {"COLOR", "COLOR"},
        {"SCREEN", "SCREEN"}, {"POKE", "POKE"},           {"OUT", "OUT"},           {"WAIT", "WAIT"},
        {"EXEC", "EXEC"},     {"RANDOMIZE", "RANDOMIZE"}, {"SWAP", "SWAP"},         {"VARSEG", "VARSEG"},
        {"VAROFS", "VAROFS"}, {"FINDFIRST", "FINDFIRST"}, {"FINDNEXT", "FINDNEXT"}, {"PROTECT", "PROTECT"},
        {"READ", "READ"}};
    static std::map<std::string, std::string> const bare = {{"CLS", "CLS"},
                                                            {"END", "END"},
                                                            {"RETURN", "RETURN"},
                                                            {"RADIANS", "RADIANS"},
                                                            {"DEGREES", "DEGREES"},
                                                            {"CURSORON", "CURSOR ON"},
                                                            {"CURSOROFF", "CURSOR OFF"},
                                                            {"CLEAR", "CLEAR"},
                                                            {"ERROR23", "ERROR 23"},
                                                            {"RESUME", "RESUME"},
                                                            {"RESUMENEXT", "RESUME NEXT"}};
    if (auto found = bare.find(m); found != bare.end() && parts.empty()) {
        text = found->second;
        return true;
    }
    if (auto found = plain.find(m); found != plain.end() && !parts.empty()) {
        text = found->second + " " + args(0);
        return true;
    }
    if (m == "LET") {
        std::size_t const eq = s.operands.find(" = ");
        // The comma expression in these returns sets the reason and yields false in one step.
        if (eq == std::string::npos) return why = "an assignment BASIC cannot write", false;
        auto target_text = expr(s.operands.substr(0, eq));
        auto value = expr(s.operands.substr(eq + 3));
        if (!target_text || !value) return why = "an operand BASIC cannot write", false;
        text = *target_text + " = " + *value;
        return true;
    }
    if (m == "DEFSEG" && e.size() == 1) {
        text = "DEF SEG = " + e[0];
        return true;
    }
    if (m == "NAME" && e.size() == 2) {
        text = "NAME " + e[0] + " AS " + e[1];
        return true;
    }
    if (m == "CLOSE" && e.size() == 1) {
        text = "CLOSE #" + e[0];
        return true;
    }
    if (m == "OPEN" && e.size() == 3) {
        std::string mode = parts[1];
        if (mode != "input" && mode != "output" && mode != "append") return why = "an OPEN mode with no word", false;
        std::transform(mode.begin(), mode.end(), mode.begin(),
                       [](char c) { return static_cast<char>(std::toupper(c)); });
        text = "OPEN " + e[0] + " FOR " + mode + " AS #" + e[2];
        return true;
    }
    if (m == "PRINT" || m == "LPRINT" || m == "PRINT#") {
        // Rebuilds the separators of a print list. In "V14, tab, V15, nl" the tab becomes a comma
        // and the final nl is expressed by writing nothing, which gives PRINT V14, V15.
        std::size_t from = 0;
        std::string head = m == "PRINT#" ? "PRINT #" : m;
        if (m == "PRINT#") {
            if (e.empty()) return why = "a PRINT# without a channel", false;
            head += e[0] + ",";
            from = 1;
        }
        std::string items;
        bool last_expression = false, line_end = false;
        for (std::size_t k = from; k < e.size(); ++k) {
            // A line end can only be the last item, because BASIC expresses it by the end of the
            // list.
            if (line_end) return why = "a line end inside the print list", false;
            if (e[k] == "tab") {
                items += ",";
                last_expression = false;
            } else if (e[k] == "nl") {
                // A list ending in a comma suppresses the line end in BASIC, so a tab followed by
                // nl can't be written. A lone nl as the first item is a plain PRINT.
                if (k != from && !last_expression) return why = "a line end after a TAB", false;
                line_end = true;
            } else {
                if (last_expression) items += ";";
                items += " " + e[k];
                last_expression = true;
            }
        }
        // Without nl the line must stay open. A list that ends with a comma does that already;
        // after an expression, or with no items at all, a semicolon is added.
        if (!line_end && (last_expression || items.empty())) items += ";";
        // Adds a space only when the items begin with a separator, since an expression brings its
        // own. With no items nothing is added, so PRINT# with just a line end stays "PRINT #1,".
        text = head + (items.empty() || items[0] != ' ' ? (items.empty() ? "" : " ") : "") + items;
        if (m != "PRINT#" && items.empty()) text = head;
        return true;
    }
    if (m == "INPUT") {
        std::string prompt;
        bool has_prompt = false;
        std::vector<std::string> refs;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (parts[k].starts_with("prompt ")) {
                if (k != 0) return why = "a prompt after a variable", false;
                std::string const name = parts[k].substr(7);
                if (name.size() < 2 || name[0] != 'K') return why = "a prompt BASIC cannot write", false;
                unsigned const n = static_cast<unsigned>(std::stoul(name.substr(1)));
                if (n >= constants_.size()) return why = "a prompt BASIC cannot write", false;
                prompt = constants_[n];
                has_prompt = true;
                continue;
            }
            refs.push_back(e[k]);
        }
        if (refs.empty()) return why = "an INPUT without variables", false;
        std::string list;
        for (auto const& r : refs) list += (list.empty() ? "" : ", ") + r;
        if (!has_prompt) {
            text = "INPUT " + list;
            return true;
        }
        if (prompt.empty() && refs.size() == 1 && refs[0].find('$') != std::string::npos) {
            text = "LINE INPUT " + list;
            return true;
        }
        // BASIC adds the question mark and space itself when a semicolon follows the prompt. The
        // constant "NAME? " is therefore written as INPUT "NAME"; and "NAME: " as INPUT "NAME: ",
        // with a comma. A prompt that consists of just "? " keeps its text and the comma.
        bool const question = prompt.size() > 2 && prompt.ends_with("? ");
        auto lit = literal(question ? prompt.substr(0, prompt.size() - 2) : prompt);
        if (!lit) return why = "a prompt with bytes BASIC cannot write", false;
        text = "INPUT " + *lit + (question ? "; " : ", ") + list;
        return true;
    }
    if (m == "INPUT#" && e.size() >= 2) {
        text = "INPUT #" + e[0] + ", " + args(1);
        return true;
    }
    if (m == "LINEINPUT#" && e.size() == 2) {
        text = "LINE INPUT #" + e[0] + ", " + e[1];
        return true;
    }
    if (m == "DATA" && parts.size() == 1) {
        std::string const& p = parts[0];
        if (p.size() > 1 && p[0] == 'K') {
            // A DATA text has to be a quoted literal by now; expr() gives one for a constant that
            // BASIC can write.
            if (e[0].empty() || e[0][0] != '"') return why = "a DATA text BASIC cannot write", false;
            text = "DATA " + e[0];
            return true;
        }
        if (p.find("bits") != std::string::npos) return why = "a DATA number BASIC cannot write", false;
        text = "DATA " + p;
        return true;
    }
    if (m == "GOTO" || m == "GOSUB") {
        int const t = target_index(parts.empty() ? "" : parts[0]);
        if (m == "GOTO" && t != NONE) {
            // A GOTO to the end of the innermost WHILE or DO is written as EXIT. FOR loops in
            // between are passed over, because EXIT DO also leaves those, but the search stops at
            // the first WHILE or DO: an exit from a farther one stays a GOTO.
            for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
                if (it->type == Context::FOR) continue;
                if (it->done == t) {
                    text = it->type == Context::WHILE ? "EXIT WHILE" : "EXIT DO";
                    ++stats_.exits;
                    return true;
                }
                break;
            }
        }
        auto to = target(0);
        if (!to) return false;
        text = m + " " + *to;
        ++(m == "GOTO" ? stats_.gotos : stats_.gosubs);
        return true;
    }
    if (m == "EXITFOR") {
        int const t = target_index(parts.empty() ? "" : parts[0]);
        // The mirror image of the search for GOTO: WHILE and DO are passed over and only the
        // innermost FOR counts. EXITFOR to any other place has no BASIC word and goes to ASM.
        for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
            if (it->type != Context::FOR) continue;
            if (it->done == t) {
                text = "EXIT FOR";
                ++stats_.exits;
                return true;
            }
            break;
        }
        why = "EXIT FOR to the end of a loop that is not the innermost FOR";
        return false;
    }
    // ONERROR 0 switches the handler off and has no target, so it is kept out of this branch and
    // handled below.
    if (m == "RESTORE" || m == "RESUMETO" || (m == "ONERROR" && parts.size() == 1 && parts[0] != "0")) {
        int const t = target_index(parts.empty() ? "" : parts[0]);
        // A RESTORE to the very first statement is what the bare word means, and writing it so
        // saves a label.
        if (m == "RESTORE" && t == 0) {
            text = "RESTORE";
            return true;
        }
        auto to = target(0);
        if (!to) return false;
        text = (m == "RESTORE" ? "RESTORE " : m == "RESUMETO" ? "RESUME " : "ON ERROR GOTO ") + *to;
        return true;
    }
    if (m == "ONERROR") {
        text = "ON ERROR GOTO 0";
        return true;
    }
    // The first operand is the selector and the rest are targets. If one of them is not the start
    // of a statement the whole table goes to ASM, with the reason set by target().
    if ((m == "ONGOTO" || m == "ONGOSUB") && parts.size() >= 2) {
        std::string list;
        for (std::size_t k = 1; k < parts.size(); ++k) {
            auto to = target(k);
            if (!to) return false;
            list += (k > 1 ? ", " : "") + *to;
        }
        text = "ON " + e[0] + (m == "ONGOTO" ? " GOTO " : " GOSUB ") + list;
        ++stats_.on_tables;
        return true;
    }
    // Nothing above fitted, so only the reason is chosen from here on. The control statements
    // arrive here when their structure was not recognised or was given up.
    if (m == "FINALEND")
        why = "the final end statement before the end of the program";
    else if (m == "JZ26" || m == "JZ54")
        why = m + " has no BASIC statement";
    else if (m == "FOR" || m == "NEXT" || m == "JZ" || m == "SELECT" || m == "SELECT$" || m == "CASE" || m == "CASE$" ||
             m == "CASEELSE")
        why = m + " outside the layout of a BASIC block";
    else
        why = m + " with operands BASIC cannot write";
    return false;
}

void Decompiler::emit_simple(int i, int depth) {
    std::string text, why;
    if (!all_raw_ && !raw_.contains(i) && simple_basic(i, text, why)) {
        Line line;
        line.depth = depth;
        line.text = text;
        line.stmts = {i};
        add(line);
        return;
    }
    // An empty reason means that simple_basic() was not asked. With all_raw_ no comment is wanted
    // on every line; otherwise the statement is in raw_ because an earlier attempt failed with its
    // BASIC form.
    if (why.empty()) why = all_raw_ ? "" : "BASIC lays this statement out differently";
    emit_raw(i, depth, why);
}

// Expects FOR at i, NEXT at i + 1, the body from i + 2 and a GOTO back to the NEXT as the last
// statement before done. An empty loop at 4 has NEXT at 5, the GOTO at 6 and done at 7.
int Decompiler::try_for(int i, int hi, int depth) {
    Stmt const& s = stmts_[static_cast<std::size_t>(i)];
    if (s.mnemonic != "FOR" || i + 1 >= hi || stmts_[static_cast<std::size_t>(i) + 1].mnemonic != "NEXT") return NONE;
    int const done = jump_target(i + 1);
    // The closing GOTO needs index i + 2 at least, so done must be beyond that, and the loop may
    // not reach past the range being written.
    if (done == NONE || done <= i + 2 || done > hi) return NONE;
    int const close = done - 1;
    Stmt const& closing = stmts_[static_cast<std::size_t>(close)];
    if (closing.mnemonic != "GOTO" || jump_target(close) != i + 1 || !closing.extra.empty()) return NONE;
    // FOR and NEXT are written by the one FOR line. A jump to the NEXT from elsewhere would need a
    // label in the middle of it.
    if (!no_incoming(i + 1, {close})) return NONE;
    // For the same reason both must carry the same line number and no bytes of their own.
    if (stmts_[static_cast<std::size_t>(i) + 1].line != s.line || !s.extra.empty() ||
        !stmts_[static_cast<std::size_t>(i) + 1].extra.empty())
        return NONE;
    auto parts = split(s.operands);
    if (parts.size() != 4) return NONE;
    std::vector<std::string> e;
    for (auto const& p : parts) {
        auto c = expr(p);
        if (!c) return NONE;
        e.push_back(*c);
    }
    // BASIC wants a simple numeric loop variable, so array elements, strings and the built-in
    // variables are refused and the loop stays a set of ASM lines.
    if (e[0].find('(') != std::string::npos || e[0] == "ERR" || e[0] == "ERL" || e[0] == "ARGC" ||
        e[0].find('$') != std::string::npos)
        return NONE;
    // The dry run ends here, after all checks and before the first line is added, so the real run
    // can't fail where this one succeeded.
    if (depth < 0) return done;
    Line head;
    head.depth = depth;
    // The compiler supplies a step of 1 when STEP is absent, so it is left out.
    head.text = "FOR " + e[0] + " = " + e[1] + " TO " + e[2] + (e[3] == "1" ? "" : " STEP " + e[3]);
    head.stmts = {i, i + 1};
    head.structural = true;
    head.owner = i;
    add(head);
    // The loop is on the stack only while its body is written, which is how simple_basic()
    // recognises EXIT FOR inside it.
    contexts_.push_back({Context::FOR, done});
    emit_range(i + 2, close, depth + 1);
    contexts_.pop_back();
    Line next;
    next.depth = depth;
    next.text = "NEXT " + e[0];
    next.stmts = {close};
    next.structural = true;
    // Both ends name the FOR statement as owner, so a difference found at either one gives up the
    // whole loop.
    next.owner = i;
    add(next);
    ++stats_.for_loops;
    return done;
}

// WHILE and DO: a jump back to the loop's first statement closes it.
int Decompiler::try_loop(int i, int hi, int depth, int other_end) {
    // Becomes the last jump back to i within the range. Earlier ones belong to the body and stay
    // GOTOs.
    int close = NONE;
    for (int from : incoming_[static_cast<std::size_t>(i)]) {
        // A jump from i to itself counts as well: an empty DO with LOOP UNTIL X is a single JZ
        // that is its own target.
        if (from < i) continue;
        if (from >= hi) return NONE;  // a jump back from outside: the loops would cross
        std::string const& m = stmts_[static_cast<std::size_t>(from)].mnemonic;
        if ((m == "GOTO" || m == "JZ") && stmts_[static_cast<std::size_t>(from)].extra.empty())
            close = std::max(close, from);
    }
    if (close == NONE) return NONE;
    Stmt const& first = stmts_[static_cast<std::size_t>(i)];
    Stmt const& closing = stmts_[static_cast<std::size_t>(close)];
    std::optional<std::string> condition;
    // A WHILE begins with a JZ that leaves to the statement right after the closing GOTO. The
    // condition is converted last in the chain, so it is set only when the layout fits; a
    // condition BASIC can't write makes the loop a DO candidate instead.
    bool const is_while = closing.mnemonic == "GOTO" && first.mnemonic == "JZ" && close > i &&
                          jump_target(i) == close + 1 && first.extra.empty() &&
                          (condition = expr(split(first.operands)[0])).has_value();
    // The statement at i may also open a FOR, IF or SELECT that ends at other_end. If the jump
    // back lies inside that structure, say at 6 in an IF from 3 to 9, a DO loop would cut it in
    // two, so the other structure is preferred. A WHILE is exempt because its JZ also looks like
    // an IF.
    if (!is_while && close + 1 <= other_end) return NONE;
    // A conditional jump past the closing one: that one is inside an IF.
    if (!is_while)
        for (int k = i; k < close; ++k)
            if (stmts_[static_cast<std::size_t>(k)].mnemonic == "JZ" && jump_target(k) == close + 1) return NONE;
    std::optional<std::string> until;
    if (closing.mnemonic == "JZ") {
        until = expr(split(closing.operands)[0]);
        if (!until) return NONE;
    }
    if (depth < 0) return close + 1;
    Line head;
    head.depth = depth;
    head.structural = true;
    head.owner = i;
    // Copied before the text and statements are set, so the closing line shares depth and owner
    // with the head.
    Line tail = head;
    if (is_while) {
        head.text = "WHILE " + *condition;
        head.stmts = {i};
        add(head);
        contexts_.push_back({Context::WHILE, close + 1});
        emit_range(i + 1, close, depth + 1);
        tail.text = "WEND";
        ++stats_.while_loops;
    } else {
        // DO writes no statement of its own and gets no number or label. A jump to the head
        // therefore lands on the first line of the body, which is the same statement.
        head.text = "DO";
        add(head);
        contexts_.push_back({Context::DO, close + 1});
        // Other jumps back to the same head stay GOTOs.
        open_heads_.insert(i);
        // Starts at i again, not at i + 1, because the first statement belongs to the body. The
        // entry in open_heads_ keeps it from being taken for the loop a second time.
        emit_range(i, close, depth + 1);
        open_heads_.erase(i);
        tail.text = "LOOP";
        if (until) {
            std::string const& u = *until;
            // LOOP WHILE c is JZ (c = 0), head: where c is a comparison.
            auto comparison = [](std::string_view t) {
                int level = 0;
                for (std::size_t k = 0; k < t.size(); ++k) {
                    level += t[k] == '(' ? 1 : t[k] == ')' ? -1 : 0;
                    if (level == 0 && (t[k] == '<' || t[k] == '>' || t[k] == '=')) return true;
                }
                return false;
            };
            // JZ jumps back when its value is 0, so its condition is an UNTIL as it stands. "V14 <
            // 3 = 0" is a negated comparison and becomes LOOP WHILE V14 < 3, while "V14 = 0" stays
            // LOOP UNTIL V14 = 0, because V14 alone is no comparison. Comparisons inside
            // parentheses don't count.
            if (u.size() > 4 && u.ends_with(" = 0") && split(closing.operands)[0].ends_with(" = 0") &&
                comparison(std::string_view(u).substr(0, u.size() - 4)))
                tail.text += " WHILE " + u.substr(0, u.size() - 4);
            else
                tail.text += " UNTIL " + u;
        }
        ++stats_.do_loops;
    }
    contexts_.pop_back();
    tail.stmts = {close};
    add(tail);
    return close + 1;
}

int Decompiler::try_if(int i, int hi, int depth, bool dry) {
    Stmt const& s = stmts_[static_cast<std::size_t>(i)];
    if (s.mnemonic != "JZ" || !s.extra.empty()) return NONE;
    // Where execution continues if the condition is zero: the next part, or the end of the IF. It
    // must lie ahead and within the range.
    int next = jump_target(i);
    if (next == NONE || next <= i || next > hi) return NONE;
    // The parts are collected first and written later, so that a dry run can use the same walk to
    // find the end.
    struct Part {
        int jz;         // the JZ that opens it (NONE for ELSE)
        int lo, hi;     // its statements
        int else_jump;  // the GOTO end before the next part (NONE after the last)
    };
    std::vector<Part> parts;
    int end = NONE;
    int jz = i;
    while (true) {
        int const lo = jz + 1;
        int const g = next - 1;
        // A GOTO just before the next part leads to the end and shows that another part follows.
        // The first part must have a statement ahead of it: with JZ at 4 to 6 and a GOTO at 5, the
        // GOTO is the body itself, as in IF X THEN GOTO, and not the jump over an ELSE.
        bool const jumps_on = g >= lo + (jz == i ? 1 : 0) && stmts_[static_cast<std::size_t>(g)].mnemonic == "GOTO" &&
                              stmts_[static_cast<std::size_t>(g)].extra.empty();
        int const to = jumps_on ? jump_target(g) : NONE;
        // The jump must lead forward within the range, and every part has to jump to the same end.
        if (jumps_on && to >= next && to <= hi && (end == NONE || to == end)) {
            end = to;
            parts.push_back({jz, lo, g, g});
            // ELSEIF: a JZ to the next part or to the end.
            if (next < end) {
                Stmt const& n = stmts_[static_cast<std::size_t>(next)];
                int const m = jump_target(next);
                // A JZ at the start of the next part is an ELSEIF only if the line "ELSEIF c THEN"
                // can write both it and the GOTO before it: same line number and no jump to it but
                // from the previous condition. It must also go to the end or to a part that
                // follows a GOTO to the end. Otherwise it becomes an IF inside ELSE.
                bool const chained =
                    n.mnemonic == "JZ" && n.extra.empty() && no_incoming(next, {jz}) && m > next && m <= end &&
                    n.line == stmts_[static_cast<std::size_t>(g)].line &&
                    (m == end || (m - 1 > next && stmts_[static_cast<std::size_t>(m - 1)].mnemonic == "GOTO" &&
                                  jump_target(m - 1) == end));
                if (chained) {
                    jz = next;
                    next = m;
                    if (m == end) {
                        parts.push_back({jz, jz + 1, m, NONE});
                        break;
                    }
                    continue;
                }
            }
            // The rest up to the end is the ELSE part. It is empty when the GOTO leads just to the
            // next statement.
            parts.push_back({NONE, next, end, NONE});
            break;
        }
        // A last part without a GOTO must run straight into the end the earlier parts jump to.
        if (end != NONE && next != end) return NONE;
        parts.push_back({jz, lo, next, NONE});
        if (end == NONE) end = next;
        break;
    }
    if (dry) return end;
    // Checked after the dry run has returned, so emit_range() has to expect NONE here even when
    // the dry run gave an end.
    for (auto const& p : parts) {
        if (p.jz == NONE) continue;
        // All conditions are tested before a line is written, which is why the conversions further
        // down are dereferenced without a check.
        if (!expr(split(stmts_[static_cast<std::size_t>(p.jz)].operands)[0])) return NONE;
    }
    // One line: IF c THEN s [ELSE s], each part a single plain statement.
    bool one_line = parts.size() <= 2 && (parts.size() == 1 || parts[1].jz == NONE);
    std::vector<std::string> texts;
    for (auto const& p : parts) {
        if (!one_line) break;
        std::string text, why;
        int const k = p.lo;
        // A one-line IF gives its statements no place for a label, a number of their own or a
        // comment. So each part must be a single statement on the line of the IF with no jumps to
        // it, and neither DATA nor one meant for ASM.
        bool const single =
            p.hi == p.lo + 1 && no_incoming(k) && stmts_[static_cast<std::size_t>(k)].mnemonic != "DATA" &&
            stmts_[static_cast<std::size_t>(k)].line == s.line && !raw_.contains(k) && !all_raw_ &&
            (p.else_jump == NONE ||
             (stmts_[static_cast<std::size_t>(p.else_jump)].line == s.line && no_incoming(p.else_jump)));
        if (!single) {
            one_line = false;
            break;
        }
        Stats saved = stats_;
        if (!simple_basic(k, text, why)) {
            stats_ = saved;
            one_line = false;
            break;
        }
        texts.push_back(text);
    }
    ++stats_.ifs;
    std::string const condition = *expr(split(s.operands)[0]);
    if (one_line) {
        Line line;
        line.depth = depth;
        line.text = "IF " + condition + " THEN " + texts[0];
        // In the order of the image: condition, THEN statement, jump over ELSE, ELSE statement.
        line.stmts = {i, parts[0].lo};
        if (parts.size() == 2) {
            line.text += " ELSE " + texts[1];
            line.stmts.push_back(parts[0].else_jump);
            line.stmts.push_back(parts[1].lo);
        }
        line.structural = true;
        line.owner = i;
        add(line);
        return end;
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        Part const& p = parts[k];
        Line line;
        line.depth = depth;
        line.structural = true;
        line.owner = i;
        if (k == 0) {
            line.text = "IF " + condition + " THEN";
            line.stmts = {i};
        } else {
            // An ELSE or ELSEIF line writes the GOTO that ends the part before it, and ELSEIF then
            // adds its own JZ. The GOTO comes first and so gives the line its number.
            line.stmts = {parts[k - 1].else_jump};
            if (p.jz != NONE) {
                line.text = "ELSEIF " + *expr(split(stmts_[static_cast<std::size_t>(p.jz)].operands)[0]) + " THEN";
                line.stmts.push_back(p.jz);
                ++stats_.elseifs;
            } else {
                line.text = "ELSE";
            }
        }
        add(line);
        emit_range(p.lo, p.hi, depth + 1);
    }
    // END IF produces no statement. It has no number, and a jump to the end of the IF gets its
    // label on the line that follows.
    Line close;
    close.depth = depth;
    close.text = "END IF";
    close.structural = true;
    close.owner = i;
    add(close);
    return end;
}

// Walks the tests from SELECT to CASEELSE, collecting the values and body of each CASE line. Every
// body must end in a GOTO to one common end, and each test must be reached only by a failed test
// before it. Nothing is written until the whole layout has been accepted.
int Decompiler::try_select(int i, int hi, int depth, bool dry) {
    Stmt const& s = stmts_[static_cast<std::size_t>(i)];
    if ((s.mnemonic != "SELECT" && s.mnemonic != "SELECT$") || !s.extra.empty()) return NONE;
    std::string const case_word = s.mnemonic == "SELECT" ? "CASE" : "CASE$";
    struct Case {
        std::vector<int> stmts;  // what its CASE line writes
        std::vector<std::string> values;
        int lo, hi;
    };
    std::vector<Case> cases;
    // Here k is the test being read, last_jump the GOTO that ended the body before it, and missed
    // the latest CASE, whose failure leads to the next test. That failure is the one jump a test
    // may receive once another body stands before it.
    int end = NONE, k = i + 1, last_jump = NONE, caseelse = NONE, missed = NONE;
    // One BASIC line has one line number and can't hold bytes of its own, so the statements it
    // writes must agree on both.
    auto same_line = [&](std::vector<int> const& list) {
        for (int x : list)
            if (stmts_[static_cast<std::size_t>(x)].line != stmts_[static_cast<std::size_t>(list[0])].line ||
                !stmts_[static_cast<std::size_t>(x)].extra.empty())
                return false;
        return true;
    };
    while (true) {
        if (k >= hi) return NONE;
        Stmt const& c = stmts_[static_cast<std::size_t>(k)];
        if (c.mnemonic == "CASEELSE") {
            caseelse = k;
            // With no CASE at all the selection ends right behind CASEELSE.
            if (end == NONE) end = k + 1;
            if (end <= k || end > hi || (last_jump != NONE && !no_incoming(k, {missed}))) return NONE;
            break;
        }
        if (c.mnemonic != case_word) return NONE;
        Case entry;
        // As with ELSE, a CASE line also writes the GOTO that closes the body before it.
        if (last_jump != NONE) entry.stmts.push_back(last_jump);
        int body = NONE;
        while (true) {
            Stmt const& v = stmts_[static_cast<std::size_t>(k)];
            if (v.mnemonic != case_word || (!entry.stmts.empty() && !no_incoming(k, {missed}))) return NONE;
            missed = k;
            auto value = expr(split(v.operands)[0]);
            if (!value) return NONE;
            entry.values.push_back(*value);
            entry.stmts.push_back(k);
            int const miss = jump_target(k);
            // A value followed by others is CASE a, k + 2 / GOTO body / CASE b. The same shape
            // arises when a CASE has a lone GOTO as its body, so case_group() decides at the first
            // value; once a body is known the list simply goes on.
            if ((body != NONE || case_group(k, hi)) && miss == k + 2 && k + 2 < hi &&
                stmts_[static_cast<std::size_t>(k + 1)].mnemonic == "GOTO" &&
                stmts_[static_cast<std::size_t>(k + 2)].mnemonic == case_word && no_incoming(k + 1)) {
                int const b = jump_target(k + 1);
                if (body != NONE && b != body) return NONE;
                body = b;
                entry.stmts.push_back(k + 1);
                k += 2;
                continue;
            }
            // The last value has no GOTO, because the body follows it directly. The earlier values
            // must have jumped to exactly that place.
            if (body != NONE && body != k + 1) return NONE;
            entry.lo = k + 1;
            int const next = miss;
            // The last value of a line must fail to the statement after the body's closing GOTO,
            // so at least that GOTO lies between them.
            if (next == NONE || next - 1 < entry.lo || next >= hi) return NONE;
            int const g = next - 1;
            if (stmts_[static_cast<std::size_t>(g)].mnemonic != "GOTO") return NONE;
            int const to = jump_target(g);
            if (to == NONE || to <= next || to > hi || (end != NONE && to != end)) return NONE;
            end = to;
            entry.hi = g;
            last_jump = g;
            k = next;
            break;
        }
        if (!same_line(entry.stmts)) return NONE;
        cases.push_back(entry);
    }
    // CASEELSE and the GOTO before it are written together, by CASE ELSE if statements follow,
    // otherwise by END SELECT.
    std::vector<int> closing;
    if (last_jump != NONE) closing.push_back(last_jump);
    closing.push_back(caseelse);
    if (!same_line(closing)) return NONE;
    if (dry) return end;
    auto selector = expr(split(s.operands)[0]);
    if (!selector) return NONE;
    Line line;
    line.depth = depth;
    line.structural = true;
    line.owner = i;
    Line head = line;
    head.text = "SELECT CASE " + *selector;
    head.stmts = {i};
    add(head);
    for (auto const& c : cases) {
        Line l = line;
        l.text = "CASE ";
        for (std::size_t v = 0; v < c.values.size(); ++v) l.text += (v ? ", " : "") + c.values[v];
        l.stmts = c.stmts;
        add(l);
        emit_range(c.lo, c.hi, depth + 1);
    }
    Line tail = line;
    tail.text = "END SELECT";
    // The image has a CASEELSE even for a selection without CASE ELSE, so only statements after it
    // show that the source needs the line.
    if (caseelse + 1 < end) {
        Line l = line;
        l.text = "CASE ELSE";
        l.stmts = closing;
        add(l);
        emit_range(caseelse + 1, end, depth + 1);
    } else {
        tail.stmts = closing;
    }
    add(tail);
    ++stats_.selects;
    return end;
}

// CASE a, b: CASE a, m / GOTO body / m: CASE b, next / body: ...
bool Decompiler::case_group(int k, int hi) const {
    // Tells a list of values from a CASE whose body is one GOTO. Take CASE at 1 failing to 3, GOTO
    // 4 at 2, CASE at 3 failing to 6 and the body at 4: the walk goes from 1 to 3 and stops, and
    // the jump target 4 is the statement after it, so this is a list. A GOTO to elsewhere fails
    // that last test.
    int const body = jump_target(k + 1);
    int x = k;
    while (jump_target(x) == x + 2 && x + 2 < hi && stmts_[static_cast<std::size_t>(x + 1)].mnemonic == "GOTO" &&
           jump_target(x + 1) == body &&
           stmts_[static_cast<std::size_t>(x + 2)].mnemonic == stmts_[static_cast<std::size_t>(k)].mnemonic)
        x += 2;
    return x > k && body == x + 1;
}

// Writes the statements from lo up to but not including hi. At each one it looks for a structure,
// which writes its own body through a nested call, and otherwise writes the statement alone. Every
// statement of the range is thus claimed once and in order.
void Decompiler::emit_range(int lo, int hi, int depth) {
    int i = lo;
    while (i < hi) {
        if (!all_raw_ && !plain_.contains(i)) {
            std::string const& m = stmts_[static_cast<std::size_t>(i)].mnemonic;
            // The end of a FOR, IF or SELECT beginning here, found by a dry run. The loop is tried
            // first because a WHILE begins with the same JZ as an IF and a DO may begin with any
            // of them; try_loop() uses this end to decide which encloses the other.
            int other = NONE;
            if (m == "FOR")
                other = try_for(i, hi, -1);
            else if (m == "JZ")
                other = try_if(i, hi, depth, true);
            else if (m == "SELECT" || m == "SELECT$")
                other = try_select(i, hi, depth, true);
            std::size_t const before = lines_.size();
            int end = open_heads_.contains(i) ? NONE : try_loop(i, hi, depth, other);
            if (end == NONE && other != NONE) {
                end = m == "FOR"  ? try_for(i, hi, depth)
                      : m == "JZ" ? try_if(i, hi, depth, false)
                                  : try_select(i, hi, depth, false);
            }
            // Asking for an end beyond i keeps the loop moving forward.
            if (end != NONE && end > i) {
                i = end;
                continue;
            }
            lines_.resize(before);
        }
        // Consecutive DATA items of one line share a DATA statement.
        std::string text, why;
        if (!all_raw_ && !raw_.contains(i) && stmts_[static_cast<std::size_t>(i)].mnemonic == "DATA" &&
            simple_basic(i, text, why)) {
            Line line;
            line.depth = depth;
            line.text = text;
            line.stmts = {i};
            int k = i + 1;
            std::string more;
            // Items are joined only if they have the same line number and nothing jumps to them. A
            // RESTORE to an item needs a label, which only the start of a line can carry.
            while (k < hi && !raw_.contains(k) && stmts_[static_cast<std::size_t>(k)].mnemonic == "DATA" &&
                   stmts_[static_cast<std::size_t>(k)].line == stmts_[static_cast<std::size_t>(i)].line &&
                   no_incoming(k) && simple_basic(k, more, why)) {
                // Drops the five characters of "DATA " to leave the value.
                line.text += ", " + more.substr(5);
                line.stmts.push_back(k);
                ++k;
            }
            add(line);
            i = k;
            continue;
        }
        emit_simple(i, depth);
        ++i;
    }
}

std::string Decompiler::declarations() const {
    std::vector<std::string> dims, commons;
    // Declares every variable from 14 up in the order of the numbers, not of their first use in
    // the code, so the compiler meets them in the image's order.
    for (unsigned n = 14; n < vars_.size(); ++n) {
        Var const& v = vars_[n];
        std::string d = var_name(n);
        if (v.array) d += "(" + v.bounds + ")";
        if (tas::is_string_type(v.type) && v.capacity != 255) d += "*" + std::to_string(v.capacity);
        dims.push_back(d);
        if (v.flag == 1) commons.push_back(var_name(n) + (v.array ? "()" : ""));
    }
    std::string out;
    // Breaks a long list into several statements, each beginning with the word again. A line is
    // closed when it and the next item together exceed 72 characters, and an empty list writes
    // nothing.
    auto lines = [&](std::string const& word, std::vector<std::string> const& items) {
        std::string line;
        for (auto const& item : items) {
            if (!line.empty() && line.size() + item.size() > 72) {
                out += line + "\n";
                line.clear();
            }
            line += (line.empty() ? word + " " : ", ") + item;
        }
        if (!line.empty()) out += line + "\n";
    };
    lines("DIM", dims);
    lines("COMMON", commons);
    return out;
}

// Lays the lines out: line numbers where the statements' numbers rise,
// labels where a jump needs one. `again`: a structure had to go (its line
// number falls), try once more.
std::string Decompiler::render(bool& again) {
    again = false;
    // Which statement each line begins with, and the labels needed.
    std::map<int, std::size_t> line_of;  // first statement -> line
    for (std::size_t k = 0; k < lines_.size(); ++k)
        if (!lines_[k].stmts.empty() && !line_of.contains(lines_[k].stmts[0])) line_of[lines_[k].stmts[0]] = k;
    // Line numbers.
    std::vector<long> numbers(lines_.size(), -1);
    std::vector<bool> explicit_number(lines_.size(), false);
    long current = -1;
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        Line const& l = lines_[k];
        if (l.stmts.empty()) continue;
        long const word = stmts_[static_cast<std::size_t>(l.stmts[0])].line;
        // A number is written where it rises, and a line with the same number as before gets none.
        // For the numbers 10, 10, 20, 15 the first and third lines are numbered, the second
        // continues 10, and the fourth is a problem because BASIC numbers must increase.
        if (word > current) {
            numbers[k] = word;
            current = word;
        } else if (word < current) {
            // A BASIC line can't carry a falling number, so its structure, or the statement if it
            // stands alone, is demoted for the next attempt. An ASM line can, as its number is
            // written inside it.
            if (!l.raw) {
                if (l.structural)
                    plain_.insert(l.owner);
                else
                    raw_.insert(l.stmts[0]);
                again = true;
            }
            explicit_number[k] = true;
        }
    }
    // The marks have been set for all lines at once, so one retry deals with every falling number
    // found in this layout.
    if (again) return "";
    // Labels: by line number where the line has one and BASIC jumps there.
    std::set<int> basic_refs, raw_refs;
    for (auto const& l : lines_) {
        for (std::size_t p = 0; p < l.text.size(); ++p) {
            if (l.text[p] != '\x01' && l.text[p] != '\x03') continue;
            std::size_t const q = l.text.find('\x02', p);
            int const t = std::stoi(l.text.substr(p + 1, q - p - 1));
            (l.text[p] == '\x01' ? basic_refs : raw_refs).insert(t);
        }
    }
    std::map<int, std::string> label_name, jump_text;
    std::map<std::string, int> used;
    for (int t : basic_refs) {
        auto found = line_of.find(t);
        // A BASIC jump can use the line number if the target begins a numbered line. If an ASM
        // operand refers to the same statement it needs a label anyway, and the BASIC jump then
        // uses that label too.
        if (found != line_of.end() && numbers[found->second] >= 0 && !raw_refs.contains(t))
            jump_text[t] = std::to_string(numbers[found->second]);
    }
    std::set<int> need_label;
    for (int t : basic_refs)
        if (!jump_text.contains(t)) need_label.insert(t);
    need_label.insert(raw_refs.begin(), raw_refs.end());
    for (int t : need_label) {
        unsigned const word = t < static_cast<int>(stmts_.size()) ? stmts_[static_cast<std::size_t>(t)].line : 0;
        std::string name = "L" + std::to_string(word);
        int const n = used[name]++;
        if (n > 0) name += "_" + std::to_string(n);
        // User names for labels are stored with their asterisk on both sides; the new one is cut
        // off because it is added again wherever the label is written.
        auto renamed = options_.names.find("*" + name);
        if (renamed != options_.names.end()) name = renamed->second.substr(1);
        label_name[t] = name;
        if (!jump_text.contains(t)) jump_text[t] = "*" + name;
    }
    // Puts the final names in place of the marks: a number or label for a BASIC jump, a label for
    // an ASM operand.
    auto resolve = [&](std::string const& text) {
        std::string out;
        for (std::size_t p = 0; p < text.size(); ++p) {
            if (text[p] != '\x01' && text[p] != '\x03') {
                out += text[p];
                continue;
            }
            std::size_t const q = text.find('\x02', p);
            int const t = std::stoi(text.substr(p + 1, q - p - 1));
            out += text[p] == '\x01' ? jump_text[t] : "*" + label_name[t];
            p = q;
        }
        return out;
    };
    // The widest line number sets the width of the first column, so the statements line up whether
    // or not a line has a number.
    std::size_t width = 1;
    for (long n : numbers)
        if (n >= 0) width = std::max(width, std::to_string(n).size());
    std::string out;
    std::set<int> placed;
    rendered_.clear();
    int from = NONE;
    auto put = [&](long number, int depth, std::string const& label, std::string const& text) {
        rendered_.push_back(from);
        std::string line = number >= 0 ? std::to_string(number) : "";
        line.resize(width, ' ');
        line += " ";
        line += std::string(static_cast<std::size_t>(depth) * 2, ' ');
        if (!label.empty()) line += "*" + label + (text.empty() ? "" : " ");
        line += text;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        ++stats_.lines;
    };
    bool joinable = false;
    int joined_depth = 0;
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        Line const& l = lines_[k];
        from = static_cast<int>(k);
        std::string label;
        if (!l.stmts.empty() && line_of[l.stmts[0]] == k && label_name.contains(l.stmts[0])) {
            label = label_name[l.stmts[0]];
            placed.insert(l.stmts[0]);
        }
        if (!l.comment.empty()) put(-1, l.depth, "", "' " + l.comment);
        std::string text = resolve(l.text);
        // Puts the falling number behind the word ASM: "ASM LET ..." becomes "ASM 15 LET ...",
        // where 4 skips the old prefix.
        if (explicit_number[k])
            text = "ASM " + std::to_string(stmts_[static_cast<std::size_t>(l.stmts[0])].line) + " " + text.substr(4);
        // Plain statements of one line number share a line, as BASIC writes them.
        bool const plain = !l.structural && !l.raw && !l.stmts.empty() && l.comment.empty();
        // Joining needs a line without a number or label, since neither can stand after a colon,
        // and the same depth, so that a statement doesn't slip into or out of a block.
        if (plain && joinable && label.empty() && numbers[k] < 0 && l.depth == joined_depth) {
            out.pop_back();
            out += ": " + text + "\n";
            rendered_.push_back(from);
            continue;
        }
        put(numbers[k], l.depth, label, text);
        // Nothing is appended to a DATA line, and structural or ASM lines don't take further
        // statements either.
        joinable = plain && l.text.rfind("DATA ", 0) != 0;
        joined_depth = l.depth;
    }
    from = NONE;
    for (auto const& [t, name] : label_name) {
        if (placed.contains(t)) continue;
        // The final end statement is left to the compiler and has no line here, so a jump to it
        // gets a label on a line of its own after the last statement.
        if (t >= count_) {
            put(-1, 0, name, "");
            continue;
        }
        // A label that no line can carry: write the whole program plainly.
        again = true;
        // With everything as ASM each statement begins its own line, so each label finds a place.
        all_raw_ = true;
        return "";
    }
    return out;
}

// The statements the compiled image lays out differently: the first whose
// size differs, or, while all sizes agree, every one whose bytes differ.
std::vector<int> Decompiler::find_culprits(std::vector<std::uint8_t> const& other) const {
    // Reads a word with the low byte first and gives 0 past the end, which the checks below treat
    // as a link that leads nowhere.
    auto word = [](std::span<std::uint8_t const> b, std::size_t p) -> std::size_t {
        return p + 1 < b.size() ? (b[p] | (b[p + 1] << 8)) : 0;
    };
    std::span<std::uint8_t const> const mine(other);
    // Statements start at offset 3 in both images. Here a follows the image through offsets_ and b
    // follows the compiled one through its links, which stand 2 bytes into each statement, after
    // the line number.
    std::size_t a = 3, b = 3;
    for (int i = 0; i < count_; ++i) {
        if (i >= static_cast<int>(offsets_.size()) - 1) return {i};
        std::size_t const a_next = offsets_[static_cast<std::size_t>(i) + 1];
        std::size_t const b_next = word(mine, b + 2);
        // Once one size differs all later offsets shift and comparing them would blame innocent
        // statements, so only the first one is returned. A link that doesn't lead forward within
        // the compiled image ends the walk in the same way.
        if (a_next - a != b_next - b || b_next <= b || b_next > mine.size()) return {i};
        a = a_next;
        b = b_next;
    }
    std::vector<int> culprits;
    a = 3;
    // All sizes agreed, so the same offset is valid in both images and every differing statement
    // can be reported at once.
    for (int i = 0; i < count_ && i + 1 < static_cast<int>(offsets_.size()); ++i) {
        std::size_t const next = offsets_[static_cast<std::size_t>(i) + 1];
        if (next > mine.size() || !std::equal(image_.begin() + static_cast<std::ptrdiff_t>(a),
                                              image_.begin() + static_cast<std::ptrdiff_t>(next),
                                              mine.begin() + static_cast<std::ptrdiff_t>(a)))
            culprits.push_back(i);
        a = next;
    }
    return culprits;
}

Result Decompiler::run() {
    Result result;
    tas::Disassembly const text = tas::disassemble(image_);
    if (!parse(text.text, result.refusal)) return result;
    // Under .noauto the compiler doesn't add the low variables, and the numbering of the others
    // from 14 up holds only if the image declares all of the low ones.
    if (noauto_ && vars_.size() < 14) {
        result.refusal = "the image declares fewer than the 14 low variables";
        return result;
    }
    for (unsigned n = 14; n < vars_.size(); ++n)
        if (vars_[n].type == 0) {
            result.refusal = "the variable declarations do not decode";
            return result;
        }
    stats_.statements = static_cast<int>(stmts_.size());
    count_ = static_cast<int>(stmts_.size());
    if (!stmts_.empty() && stmts_.back().mnemonic == "FINALEND" && stmts_.back().line == 0 &&
        stmts_.back().extra.empty())
        --count_;
    else if (stmts_.empty() || stmts_.back().mnemonic != "FINALEND")
        noend_ = true;
    incoming_.assign(stmts_.size() + 1, {});
    for (int i = 0; i < static_cast<int>(stmts_.size()); ++i) {
        Stmt const& s = stmts_[static_cast<std::size_t>(i)];
        if (!s.decoded) continue;
        if (is_jump(s.mnemonic) || s.mnemonic == "ONGOTO" || s.mnemonic == "ONGOSUB") {
            auto parts = split(s.operands);
            // A statement with one target has it as the last operand. An ON table has its selector
            // first, and each operand after it is a target.
            std::size_t const from = is_jump(s.mnemonic) ? (parts.empty() ? 0 : parts.size() - 1) : 1;
            for (std::size_t k = from; k < parts.size(); ++k) {
                int const t = target_index(parts[k]);
                if (t != NONE) incoming_[static_cast<std::size_t>(t)].push_back(i);
            }
        }
    }
    // Where each statement starts, while the links lead from one to the next.
    offsets_.push_back(3);
    // Follows the links from statement to statement. A .next line means that the link doesn't lead
    // to the following statement, so the offsets from there on are unknown and the list ends.
    for (int i = 0; i < static_cast<int>(stmts_.size()); ++i) {
        bool const linked = std::none_of(stmts_[static_cast<std::size_t>(i)].extra.begin(),
                                         stmts_[static_cast<std::size_t>(i)].extra.end(),
                                         [](std::string const& e) { return e.starts_with(".next"); });
        if (!linked) break;
        std::size_t const p = offsets_.back() + 2;
        if (p + 1 >= image_.size()) break;
        offsets_.push_back(image_[p] | (image_[p + 1] << 8));
    }

    tncc::Encoding const encoding = options_.utf8 ? tncc::Encoding::UTF8 : tncc::Encoding::SHIFT_JIS;
    std::string best;
    Stats best_stats;
    // Each turn either returns, or marks something as plainer and goes round again. The count
    // bounds the search: from turn 400 on everything is ASM with the constants pinned, and one
    // turn remains after that.
    for (int attempt = 0; attempt < 402; ++attempt) {
        // Past so many tries, the plainest form: every statement as ASM.
        if (attempt == 400) all_raw_ = pinned_ = true;
        lines_.clear();
        contexts_.clear();
        // The counters describe the latest attempt and start from zero each time, except for the
        // number of statements and of compilations, which is kept across attempts.
        Stats const saved = stats_;
        stats_ = Stats{};
        stats_.statements = saved.statements;
        stats_.compiles = saved.compiles;
        emit_range(0, count_, 0);
        bool again = false;
        std::string body = render(again);
        if (again) {
            stats_ = saved;
            continue;
        }
        std::string source;
        // The directives that shape the image come first, then the constants, then DIM, then the
        // statements. Constants and variables are numbered as they are met, so their declarations
        // must precede the code that uses them.
        for (auto const& d : top_) source += "ASM " + d + "\n";
        if (noend_) source += "ASM .noend\n";
        if (noauto_) {
            source += "ASM .noauto\n";
            for (auto const& d : low_) source += "ASM " + d + "\n";
        }
        if (pinned_)
            for (std::size_t k = 0; k < constants_.size(); ++k)
                source += "ASM .str K" + std::to_string(k) + " " + tas::quote(constants_[k]) + "\n";
        source += declarations();
        std::size_t const prefix = static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n'));
        source += body;
        for (auto const& d : tail_) source += "ASM " + d + "\n";
        ++stats_.compiles;
        tncc::Compilation const compiled = tncc::compile(source, encoding);
        if (!compiled.ok()) {
            // The line in error is written more plainly.
            std::size_t const at = static_cast<std::size_t>(compiled.errors[0].line) - 1;
            if (at >= prefix && at - prefix < rendered_.size() && rendered_[at - prefix] != NONE && !all_raw_) {
                Line const& l = lines_[static_cast<std::size_t>(rendered_[at - prefix])];
                // The structure is given up first, because its statements may still have a BASIC
                // form of their own as jumps. Only when that has been done are the statements of
                // the line turned into ASM.
                if (l.structural && !plain_.contains(l.owner)) {
                    plain_.insert(l.owner);
                    continue;
                }
                if (!l.stmts.empty() && !l.raw) {
                    for (int k : l.stmts) raw_.insert(k);
                    continue;
                }
            }
            // No single line can be demoted, so the whole body is written as ASM. An error in the
            // declarations ahead of the body is not helped by that and leads to the refusal below.
            if (!all_raw_ && at >= prefix) {
                all_raw_ = true;
                continue;
            }
            // A name that is a reserved word, for example, makes even the plainest source fail, so
            // the names are mentioned first if there are any.
            if (!options_.names.empty())
                result.refusal = "the names given do not compile: " + compiled.errors[0].message;
            else
                result.refusal = "no BASIC form compiles (" + compiled.errors[0].message + ")";
            return result;
        }
        // The form with four iterators also compares the lengths, so an image that is merely a
        // prefix of the other is not equal.
        if (std::equal(compiled.image.begin(), compiled.image.end(), image_.begin(), image_.end())) {
            stats_.identical = true;
            result.source = source;
            result.stats = stats_;
            return result;
        }
        // Remembers the latest source that compiled. If no attempt gives the same bytes, this one
        // is returned and its statistics don't have identical set.
        best = source;
        best_stats = stats_;
        if (all_raw_) {
            if (!pinned_) {
                pinned_ = true;
                continue;
            }
            break;
        }
        // The constants first: their order follows the first uses.
        std::size_t const code_end = word_at_image(1);
        // The constants follow the code, and the section begins with a word holding the offset of
        // its end. The offset of the section itself is the word at 1 of each image.
        auto section = [&](std::span<std::uint8_t const> b, std::size_t s) {
            std::size_t const e1 = s + 1 < b.size() ? (b[s] | (b[s + 1] << 8)) : 0;
            return std::pair<std::size_t, std::size_t>(s, e1);
        };
        auto const [a_start, a_end] = section(image_, code_end);
        std::size_t const other_code_end =
            compiled.image.size() > 2 ? (compiled.image[1] | (compiled.image[2] << 8)) : 0;
        auto const [b_start, b_end] = section(compiled.image, other_code_end);
        // Compares length and contents but skips the first word, which is an offset and changes
        // with the size of the code even when the strings are the same. The ends are checked
        // against both images before the bytes are read.
        bool const strings_same = a_end - a_start == b_end - b_start && a_end <= image_.size() &&
                                  b_end <= compiled.image.size() &&
                                  std::equal(image_.begin() + static_cast<std::ptrdiff_t>(a_start + 2),
                                             image_.begin() + static_cast<std::ptrdiff_t>(a_end),
                                             compiled.image.begin() + static_cast<std::ptrdiff_t>(b_start + 2));
        // Settled before any statement is blamed, since a constant with another number makes each
        // statement using it differ although its BASIC form is right.
        if (!strings_same && !pinned_) {
            pinned_ = true;
            continue;
        }
        // The structure that wrote a statement goes first, then the statement itself.
        bool demoted = false;
        // Each culprit loses one level per attempt: first the structure that wrote it, and if it
        // still differs in a later attempt, its own BASIC form.
        for (int culprit : find_culprits(compiled.image)) {
            if (raw_.contains(culprit)) continue;
            int owner = NONE;
            for (auto const& l : lines_)
                if (l.structural && std::find(l.stmts.begin(), l.stmts.end(), culprit) != l.stmts.end())
                    owner = l.owner;
            if (owner != NONE && !plain_.contains(owner))
                plain_.insert(owner);
            else
                raw_.insert(culprit);
            demoted = true;
        }
        // All culprits are ASM already, or none was found although the images differ. Marking
        // single statements can't help any more.
        if (!demoted) all_raw_ = true;
    }
    result.source = best;
    result.stats = best_stats;
    return result;
}

}  // namespace

Result decompile(std::span<std::uint8_t const> image, Options const& options) {
    return Decompiler(image, options).run();
}

// Reads pairs of old and new names, one pair to a line, into the map that Options carries. Returns
// nullopt on success or a message with the line number. On an error the map keeps the pairs read
// before it.
std::optional<std::string> read_names(std::string_view text, std::map<std::string, std::string>& names) {
    int number = 0;
    // The new names used so far, kept apart from the map because that is searched by the old name.
    std::set<std::string> given;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(begin, end - begin));
        begin = end + 1;
        ++number;
        // A single quote starts a comment, as in BASIC, so the rest of the line is dropped before
        // it is split.
        if (std::size_t const quote = line.find('\''); quote != std::string::npos) line.erase(quote);
        // Makes "V14% = SCORE%" the same as "V14% SCORE%" and removes the carriage return of files
        // with CR LF line ends.
        for (char& c : line)
            if (c == '=' || c == '\t' || c == '\r') c = ' ';
        std::vector<std::string> words;
        for (std::size_t p = 0; p < line.size();) {
            std::size_t const a = line.find_first_not_of(' ', p);
            if (a == std::string::npos) break;
            std::size_t b = line.find(' ', a);
            if (b == std::string::npos) b = line.size();
            // Everything is turned into capitals, so lower-case input matches the generated names.
            words.push_back(tas::upper(line.substr(a, b - a)));
            p = b;
        }
        if (words.empty()) continue;
        auto fail = [&](std::string const& why) { return "line " + std::to_string(number) + ": " + why; };
        if (words.size() != 2) return fail("expected OLD NEW, such as V14% SCORE%");
        std::string const& from = words[0];
        std::string const& to = words[1];
        auto suffix = [](std::string const& w) {
            // A name without a type character is a single, the same as one ending in an
            // exclamation mark.
            char const c = w.back();
            return c == '$' || c == '%' ? c : '!';
        };
        // Accepts a letter followed by letters, digits or underscores, with an asterisk in front
        // for a label or a type character at the end for a variable. The last test rejects a name
        // with nothing left between them.
        auto shape = [](std::string const& w, bool label) {
            std::size_t p = label ? 1 : 0;
            if (label && (w.empty() || w[0] != '*')) return false;
            if (p >= w.size() || !std::isalpha(static_cast<unsigned char>(w[p]))) return false;
            std::size_t e = w.size();
            if (!label && (w.back() == '$' || w.back() == '%' || w.back() == '!')) --e;
            for (std::size_t k = p; k < e; ++k)
                if (!is_ident(w[k])) return false;
            return e > p;
        };
        bool const label = from[0] == '*';
        if (!shape(from, label) || !shape(to, label))
            return fail(label ? "a label is *NAME: *L120 *DRAW"
                              : "a variable is a letter, then letters and digits, then its type");
        if (!label && suffix(from) != suffix(to == from ? to : to))
            return fail(to + " is not of the type of " + from + " (the last character gives the type)");
        // The exclamation mark is dropped, because var_name() generates the name of a single
        // without it: V14! and V14 are one key.
        std::string const key = !label && from.back() == '!' ? from.substr(0, from.size() - 1) : from;
        if (names.contains(key)) return fail(from + " is named twice");
        // Two variables given the same new name would become one in the source. SCORE and SCORE!
        // are the same name here, while SCORE% and SCORE$ differ.
        if (!given.insert(to.back() == '!' ? to.substr(0, to.size() - 1) : to).second)
            return fail(to + " is given twice");
        names[key] = to;
    }
    return std::nullopt;
}

}  // namespace decomp
