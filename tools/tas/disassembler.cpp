// Program image to text.
//
// Every byte of the file ends up in the text, so that assembling the text
// gives the same file back: what decodes is printed in the normal form,
// and whatever does not (a statement whose operands run past its link, an
// unknown element code, a record running past its section end) is printed
// as raw .byte lines with a warning. Statement boundaries follow the
// next-statement links from offset 3; a link that does not match the
// operands is printed as .next and decoding goes on behind the operands.

#include <algorithm>
#include <bit>
#include <cstdio>
#include <set>

#include "code_table.h"
#include "tas.h"

namespace tas {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A bounded reader over the image. The first read at or past end clears ok, and no later read sets
// it again, so callers can read several operands in a row and test ok once. Copying the struct
// gives an independent position, which expression() uses to look ahead. The bound is end alone, so
// whoever builds a cursor must keep end within the image.
struct Cursor {
    std::span<std::uint8_t const> image;
    std::size_t pos;
    std::size_t end;
    bool ok = true;

    // Past the end it returns 0 without moving pos. A 0 can also be real data, so a result that
    // decides control flow must be used only after ok is checked.
    std::uint8_t byte() {
        if (pos >= end) {
            ok = false;
            return 0;
        }
        return image[pos++];
    }
    // Low byte first: the bytes 52 and 18 (0x34, 0x12) give 0x1234. The low byte is read in a
    // statement of its own because the operands of | have no fixed order of evaluation.
    unsigned word() {
        unsigned const low = byte();
        return low | (static_cast<unsigned>(byte()) << 8);
    }
    // Collects the four bytes low byte first and reinterprets the bits without any arithmetic, so
    // format_single gets exactly the pattern stored in the file.
    float single() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return std::bit_cast<float>(bits);
    }
};

// One decoded record of the variable section. Its index in vars_ is the number by which the code
// refers to it.
struct VarDecl {
    // 0 prints nothing, 1 prints "common", and other values are kept as "flag n" so that the byte
    // is not lost.
    std::uint8_t common;
    std::uint8_t type;
    // One signed bound per dimension; empty for a scalar.
    std::vector<std::int16_t> bounds;
    // Read from the file for string types only; it stays 0 for the others.
    std::uint8_t capacity;
};

// One statement as decode_code() found it. The line and link are kept as stored, so run() can
// compare the link with where the following statement really starts.
struct Stmt {
    std::size_t offset;
    unsigned line;
    unsigned next;
    std::string text;  // mnemonic and operands
    Bytes raw;         // bytes printed after it
};

std::string number(unsigned value) { return std::to_string(value); }

std::string hex_offset(std::size_t offset) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04zX", offset);
    return buffer;
}

// Prints 16 bytes to a line, so 20 bytes give a line of 16 and a line of 4. An empty list prints
// nothing, which lets callers pass it without a test.
void print_raw(std::string& out, Bytes const& bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        out += ".byte ";
        for (std::size_t j = i; j < std::min(bytes.size(), i + 16); ++j) {
            if (j > i) out += ", ";
            out += number(bytes[j]);
        }
        out += "\n";
    }
}

// Converts one image in one mode. Declarations, constants, targets and warnings pile up in the
// members, and run() moves the warnings out, so an object serves for a single run(). The image is
// held as a span and must outlive the object.
class Disassembler {
public:
    // `readable`: infix expressions and the automatic names where they fit.
    Disassembler(std::span<std::uint8_t const> image, bool readable) : image_(image), readable_(readable) {}
    Disassembly run();

private:
    // Bytes past the end of the file count as 0, so the section ends of a truncated image can be
    // read without a check beforehand.
    unsigned word_at(std::size_t pos) const {
        unsigned const low = pos < image_.size() ? image_[pos] : 0;
        unsigned const high = pos + 1 < image_.size() ? image_[pos + 1] : 0;
        return low | (high << 8);
    }
    // Has no bounds check: callers must keep from <= to <= image size, which run() does by
    // clamping with std::min.
    Bytes slice(std::size_t from, std::size_t to) const {
        return Bytes(image_.begin() + static_cast<std::ptrdiff_t>(from),
                     image_.begin() + static_cast<std::ptrdiff_t>(to));
    }
    void warn(std::size_t offset, std::string message) {
        warnings_.push_back("offset " + hex_offset(offset) + ": " + std::move(message));
    }

    // The automatic name wins while those names are in force; then any other declared variable 5
    // is V5. A number with no declaration is printed bare, so the operand still keeps its value.
    std::string variable_name(unsigned n) const {
        if (auto_names_ && n < std::size(AUTO_VARIABLES)) return AUTO_VARIABLES[n].name;
        return n < vars_.size() ? "V" + number(n) : number(n);
    }
    std::string constant_name(unsigned n) const { return n < constants_ ? "K" + number(n) : number(n); }
    // Does two jobs: it records the value for the label search and returns its text. In the first
    // pass labels_ is still empty, so the text is always the @ form; in the second, a value that
    // hit a statement header becomes L plus the offset.
    std::string target(unsigned value) {
        targets_.insert(value);
        return labels_.contains(value) ? "L" + number(value) : "@" + number(value);
    }

    // `kind`: 'n' or 's' where the operand demands one (for the infix check).
    bool expression(Cursor& c, std::string& out, std::optional<char> kind = std::nullopt);
    bool reference(Cursor& c, std::string& out, std::uint8_t& type);
    bool operands(Cursor& c, run::OpcodeInfo const& info, std::string& out);
    std::vector<Stmt> decode_code(Bytes& leading, bool report);

    std::span<std::uint8_t const> image_;
    std::vector<VarDecl> vars_;
    // How many string constants decoded. They are numbered from 0, so k is a valid constant
    // exactly when k < constants_.
    unsigned constants_ = 0;
    // Offset just past the code section. The code starts at 3, so this value means an empty
    // section.
    std::size_t code_end_ = 3;
    // labels_ is the subset of targets_ that are statement offsets; it is filled between the two
    // passes.
    std::set<std::size_t> targets_, labels_;
    std::vector<std::string> warnings_;
    bool readable_;
    // Set by run() only after the first declarations were found equal to the AUTO_VARIABLES rows;
    // until then names are numbered.
    bool auto_names_ = false;
    std::unique_ptr<ExpressionChecker> checker_;  // null: every expression in rpn
};

// The infix form of an expression is built on a stack of texts, each with
// the precedence of its outermost operator, so that parentheses go exactly
// where the assembler's parser needs them. Whether the text really gives
// the same bytes is checked by assembling it; this only has to be right
// for the common cases.
struct Infix {
    std::string text;
    int precedence;       // ATOM for names, calls and parenthesised texts
    bool number = false;  // a positive number literal (a minus before it would join it)
};
// Both are compared with the precedence values from BINARY_CODES, so they share that scale. ATOM
// has to stay above every operator there, or plain names would be put in parentheses.
constexpr int ATOM = 100, NEGATION = 7;

std::string parenthesised(Infix const& item, bool needed) { return needed ? "(" + item.text + ")" : item.text; }

// Builds two texts side by side: the exact rpn(...) form, which can show every element, and an
// infix guess on a stack. The guess is used only if compiling it gives the bytes between start and
// the final cursor. Text is appended to final_out on success only, so a failed expression leaves
// it as it was.
bool Disassembler::expression(Cursor& c, std::string& final_out, std::optional<char> expected) {
    std::size_t const start = c.pos;
    std::string out;
    unsigned const kind = c.byte();
    unsigned const skipped = c.word();
    out += "rpn(" + number(kind) + ", " + number(skipped) + ":";
    bool first = true;
    std::vector<Infix> stack;
    // Once cleared it never comes back on within this expression; the loop then goes on for the
    // rpn text alone.
    bool infix = checker_ != nullptr;
    // Returns the top items in the order they were pushed, left operand first. With too few items
    // it clears infix and returns an empty list, so callers must test infix before they index the
    // result.
    auto pop = [&](std::size_t count) {
        std::vector<Infix> items;
        if (stack.size() < count) {
            infix = false;
            return items;
        }
        items.assign(stack.end() - static_cast<std::ptrdiff_t>(count), stack.end());
        stack.resize(stack.size() - count);
        return items;
    };
    // Replaces the top arity items by one text: A and B under a word W become W(A, B). The result
    // is an ATOM because its own parentheses already close it.
    auto call = [&](std::string word, std::size_t arity) {
        auto args = pop(arity);
        if (!infix) return;
        std::string text = std::move(word) + "(";
        for (std::size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + args[i].text;
        stack.push_back({text + ")", ATOM});
    };
    // The number of arguments is the number of characters before '>' in the signature. Without a
    // '>' the result is npos, which is more than any stack holds, so pop() gives up the infix
    // form.
    auto arity = [](run::SubcodeInfo const& info) { return std::string_view(info.signature).find('>'); };
    // A count of 0 means the plain variable, otherwise that many subscripts are taken from the
    // stack. An undeclared variable has no name, only a bare number that would read as a literal,
    // so it ends the infix attempt.
    auto variable = [&](unsigned count, unsigned n) {
        if (n >= vars_.size()) {
            infix = false;
            return;
        }
        if (count == 0)
            stack.push_back({variable_name(n), ATOM});
        else
            call(variable_name(n), count);
    };
    for (;;) {
        std::uint8_t const code = c.byte();
        // Must come before the lookup: an exhausted cursor returns 0, which must not be taken for
        // an element code.
        if (!c.ok) return false;
        auto const* element = run::find_element(code);
        if (element == nullptr) return false;
        out += first ? " " : ", ";
        first = false;
        out += element->mnemonic;
        if (infix && code != run::E_END) {
            // Peek at the operands without moving the cursor.
            Cursor p = c;
            // This switch only feeds the infix stack, reading through the copy p. The layout loop
            // further down reads the same operands again through c. A short read in p is not
            // tested here because c runs into it too and the expression then fails.
            switch (code) {
            case run::E_NUMBER_LITERAL: {
                std::string const text = format_single(p.single());
                // A value that format_single writes with "bits" in front is left to the rpn form.
                // The others get a ! so that a single literal stays distinct from an integer
                // literal, which is pushed without one.
                if (text.starts_with("bits"))
                    infix = false;
                else if (text.starts_with("-"))
                    stack.push_back({text + "!", NEGATION});
                else
                    stack.push_back({text + "!", ATOM, true});
                break;
            }
            case run::E_INTEGER_LITERAL: {
                // The word is signed: 65535 becomes -1. A negative value is pushed at the
                // precedence of a minus, so an operator that binds tighter puts it in parentheses.
                auto const value = static_cast<std::int16_t>(p.word());
                if (value < 0)
                    stack.push_back({std::to_string(value), NEGATION});
                else
                    stack.push_back({std::to_string(value), ATOM, true});
                break;
            }
            case run::E_SYSTEM_NUMBER:
            case run::E_SYSTEM_STRING: {
                unsigned const sub = p.word();
                // A code with no word of its own is written by number, as SYSN(n) or SYSS(n), so
                // it can still take part in an infix expression.
                auto const* info = system_value_by_code(code, sub);
                std::string const word = code == run::E_SYSTEM_NUMBER ? "SYSN" : "SYSS";
                stack.push_back({info ? std::string(info->word) : word + "(" + number(sub) + ")", ATOM});
                break;
            }
            case run::E_SINGLE_VAR:
            case run::E_STRING_VAR:
            case run::E_INTEGER_ELEMENT: {
                // The count byte comes before the variable number, hence the separate statement:
                // the order in which call arguments are evaluated is not fixed.
                unsigned const count = p.byte();
                variable(count, p.word());
                break;
            }
            case run::E_INTEGER_VAR: variable(0, p.word()); break;
            case run::E_STRING_CONST: {
                unsigned const k = p.word();
                if (k < constants_)
                    stack.push_back({constant_name(k), ATOM});
                else
                    infix = false;
                break;
            }
            case run::E_BINARY: {
                // The subcode is read before the operands are popped, but both results are checked
                // together, since operands[0] and operands[1] exist only while infix holds.
                auto const* info = run::find_subcode(run::BINARY_CODES, p.byte());
                auto operands = pop(2);
                if (!infix || info == nullptr) {
                    infix = false;
                    break;
                }
                // The right operand gets parentheses at equal precedence, the left one does not,
                // which matches left-to-right grouping. For one operator written -, (A - B) - C
                // becomes A - B - C, while A - (B - C) keeps its parentheses.
                int const level = info->precedence;
                std::string const symbol = info->word;
                stack.push_back({parenthesised(operands[0], operands[0].precedence < level) + " " + symbol + " " +
                                     parenthesised(operands[1], operands[1].precedence <= level),
                                 level});
                break;
            }
            case run::E_UNARY: {
                std::uint8_t const sub = p.byte();
                if (sub == run::U_NEG) {
                    auto operand = pop(1);
                    if (!infix) break;
                    // The operand of a minus is read at the minus's level; a
                    // number right behind the minus would be read as a literal.
                    bool const parens = operand[0].precedence < NEGATION || operand[0].number;
                    // The variable V1 gives -V1 and the integer literal 5 gives -(5). The result
                    // has the minus's own level, so a second minus adds no parentheses.
                    stack.push_back({"-" + parenthesised(operand[0], parens), NEGATION});
                    break;
                }
                auto const* info = subcode_by_code(Family::UNARY, sub);
                if (info)
                    call(info->word, arity(*info));
                else
                    infix = false;
                break;
            }
            case run::E_STRING_TEST:
            case run::E_STRING_FUNCTION: {
                std::uint8_t const sub = p.byte();
                Family const family = code == run::E_STRING_TEST ? Family::STRING_TEST : Family::STRING_FUNCTION;
                // F_FINPUT is the exception among the functions: it is written as INPUT$ with two
                // arguments instead of by its table word and signature.
                auto const* info = subcode_by_code(family, sub);
                if (!info)
                    infix = false;
                else if (code == run::E_STRING_FUNCTION && sub == run::F_FINPUT)
                    call("INPUT$", 2);
                else
                    call(info->word, arity(*info));
                break;
            }
            // An element without a case here has no infix text, for example one whose code was
            // added to the table only. The rpn form still prints it.
            default: infix = false; break;
            }
        }
        // Writes the rpn operands and moves the real cursor, one layout letter at a time. It runs
        // whether or not infix holds, because the position after it is where the next element
        // starts.
        for (char letter : std::string_view(element->layout)) {
            out += ' ';
            switch (letter) {
            case 'f': out += format_single(c.single()); break;
            case 'w': {
                unsigned const sub = c.word();
                if (code == run::E_INTEGER_LITERAL) {
                    // Signed as in the infix branch, so both forms show the same value.
                    out += std::to_string(static_cast<std::int16_t>(sub));
                    break;
                }
                bool const system = code == run::E_SYSTEM_NUMBER || code == run::E_SYSTEM_STRING;
                auto const* info = system ? system_value_by_code(code, sub) : nullptr;
                out += info ? std::string(info->word) : number(sub);
                break;
            }
            // The meaning of a one-byte operand depends on the element, so the element code picks
            // the table. A subcode missing from that table is printed as its number, which keeps
            // the byte.
            case 'b': {
                std::uint8_t const sub = c.byte();
                run::SubcodeInfo const* info = nullptr;
                if (code == run::E_BINARY) {
                    info = run::find_subcode(run::BINARY_CODES, sub);
                    out += info ? operator_rpn_name(*info) : number(sub);
                    break;
                }
                Family const family = code == run::E_UNARY         ? Family::UNARY
                                      : code == run::E_STRING_TEST ? Family::STRING_TEST
                                                                   : Family::STRING_FUNCTION;
                info = subcode_by_code(family, sub);
                out += info ? std::string(info->word) : number(sub);
                break;
            }
            case 'c': {
                unsigned const count = c.byte();
                out += number(count) + " " + variable_name(c.word());
                break;
            }
            case 'x': out += variable_name(c.word()); break;
            case 'k': out += constant_name(c.word()); break;
            default: return false;
            }
        }
        if (code == run::E_END) break;
    }
    out += ")";
    if (!c.ok) return false;
    // Exactly one text must be left. An empty stack, or operands no operator has used, cannot be
    // written as a single infix expression.
    if (infix && stack.size() == 1) {
        // The comparison starts at the expression's first byte, so the leading byte and word must
        // match too. If they differ from what the assembler writes for this text, the rpn form,
        // which spells both out, is printed.
        auto const bytes = checker_->compile(stack[0].text, expected);
        if (bytes &&
            std::equal(bytes->begin(), bytes->end(), image_.begin() + static_cast<std::ptrdiff_t>(start),
                       image_.begin() + static_cast<std::ptrdiff_t>(c.pos)) &&
            bytes->size() == c.pos - start) {
            final_out += stack[0].text;
            return true;
        }
    }
    final_out += out;
    return true;
}

// Reads a type byte and a variable number, and for array types a count byte with that many
// expressions. If type and subscript count agree with the declaration, the text is the name, with
// subscripts in parentheses; otherwise it is ref(type, name: subscripts), which states the stored
// type itself. out changes only on success.
bool Disassembler::reference(Cursor& c, std::string& out, std::uint8_t& type) {
    type = c.byte();
    unsigned const n = c.word();
    std::vector<std::string> subscripts;
    bool const declared = n < vars_.size() && vars_[n].type == type;
    if (is_array_type(type)) {
        unsigned const count = c.byte();
        for (unsigned i = 0; i < count && c.ok; ++i) {
            std::string sub;
            // The kind is demanded only where the normal form can follow. Inside ref(...) the
            // subscripts are compiled without an expected kind, and the check has to use the same
            // setting.
            bool const checked = declared && count == vars_[n].bounds.size();
            if (!expression(c, sub, checked ? std::optional<char>('n') : std::nullopt)) return false;
            subscripts.push_back(std::move(sub));
        }
    }
    if (!c.ok) return false;
    bool const normal = declared && (!is_array_type(type) || subscripts.size() == vars_[n].bounds.size());
    if (normal) {
        out += variable_name(n);
        if (!subscripts.empty()) out += "(";
    } else {
        out += "ref(" + number(type) + ", " + variable_name(n);
        if (!subscripts.empty()) out += ": ";
    }
    for (std::size_t i = 0; i < subscripts.size(); ++i) out += (i ? ", " : "") + subscripts[i];
    // ref( always needs its closing parenthesis; the normal form opened one only if there are
    // subscripts.
    if (!normal || !subscripts.empty()) out += ")";
    return true;
}

// Walks the opcode's layout string, reading and printing one operand per letter. On failure out
// may hold part of the text, so the caller must drop it. Bytes that are checked but not printed (K
// and the item codes) have to follow from the printed text; a mismatch fails the statement so that
// it is printed raw.
bool Disassembler::operands(Cursor& c, run::OpcodeInfo const& info, std::string& out) {
    std::optional<std::uint8_t> swap_kind;
    std::optional<char> reference_kind;
    char previous = 0;
    for (char letter : std::string_view(info.layout)) {
        if (letter == 'K') {
            // Held until the next reference, whose type must imply the same kind. The byte itself
            // never shows in the text.
            swap_kind = c.byte();
            continue;
        }
        std::string text;
        switch (letter) {
        case 'n':
        case 's':
            if (!expression(c, text, letter)) return false;
            break;
        case 'e':
            // Takes its kind from the reference read before it, so the value assigned to a string
            // variable is checked as a string.
            if (!expression(c, text, reference_kind)) return false;
            break;
        case 'v': {
            std::uint8_t type = 0;
            if (!reference(c, text, type)) return false;
            reference_kind = is_string_type(type) ? 's' : 'n';
            if (swap_kind) {
                if (*swap_kind != item_kind(type)) return false;
                swap_kind.reset();
            }
            break;
        }
        case 't': {
            unsigned const value = c.word();
            // For OP_ONERROR a 0 is not a jump target: it is printed as 0 and not recorded, so no
            // label is looked for.
            text = value == 0 && info.code == run::OP_ONERROR ? "0" : target(value);
            break;
        }
        case 'w': text = number(c.word()); break;
        case 'b': text = number(c.byte()); break;
        case 'M': {
            std::uint8_t const mode = c.byte();
            char const* word = open_mode_word(mode);
            text = word ? word : number(mode);
            break;
        }
        // Items follow until the close code. expression() appends to text, so the separator has to
        // be added before each item after the first.
        case 'P':
            for (;;) {
                std::uint8_t const code = c.byte();
                if (!c.ok) return false;
                if (code == PRINT_CLOSE) break;
                if (!text.empty()) text += ", ";
                if (code == PRINT_TAB)
                    text += "tab";
                else if (code == PRINT_LINE_END)
                    text += "nl";
                else if (code == PRINT_EXPRESSION) {
                    if (!expression(c, text)) return false;
                } else
                    return false;
            }
            break;
        case 'I':
        case 'F':
        case 'R':
            for (;;) {
                std::uint8_t const code = c.byte();
                if (!c.ok) return false;
                if (code == ITEM_CLOSE) break;
                if (!text.empty()) text += ", ";
                if (letter == 'I' && code == ITEM_PROMPT) {
                    unsigned const k = c.word();
                    if (k >= constants_) return false;
                    text += "prompt " + constant_name(k);
                    continue;
                }
                std::uint8_t type = 0;
                if (!reference(c, text, type) || code != item_kind(type)) return false;
            }
            break;
        case 'L':
            for (;;) {
                unsigned const value = c.word();
                // Tested before the close value: a read past the end must not be stored as a
                // target.
                if (!c.ok) return false;
                if (value == TARGET_LIST_CLOSE) break;
                if (!text.empty()) text += ", ";
                text += target(value);
            }
            break;
        // A leading byte selects the value: 1 is a single of four bytes, 3 a string constant
        // number. No other kind has a text here, so it fails the statement.
        case 'D': {
            std::uint8_t const kind = c.byte();
            if (kind == 1) {
                text = format_single(c.single());
            } else if (kind == 3) {
                unsigned const k = c.word();
                if (k >= constants_) return false;
                text = constant_name(k);
            } else {
                return false;
            }
            break;
        }
        default: return false;
        }
        if (!c.ok) return false;
        bool const is_list = std::string_view("PIFRL").find(letter) != std::string_view::npos;
        // An empty list adds neither text nor separator. Other operands are joined by a comma,
        // except that an expression right after a reference gets " = ", as in an assignment.
        if (!(is_list && text.empty())) {
            if (previous != 0)
                out += (previous == 'v' && letter == 'e') ? " = " : ", ";
            else
                out += " ";
            out += text;
        }
        previous = letter;
    }
    return c.ok;
}

// Splits the code section into statements. run() calls it twice over the same bytes: first to
// collect targets, then with report set to print labels and warnings, so each warning appears
// once. Every turn of the loop moves pos by at least the 5 header bytes or stops.
std::vector<Stmt> Disassembler::decode_code(Bytes& leading, bool report) {
    std::vector<Stmt> statements;
    auto raw_rest = [&](std::size_t from, char const* why) {
        Bytes rest = slice(from, code_end_);
        if (report)
            warn(from, std::string(why) + "; " + number(static_cast<unsigned>(rest.size())) + " bytes printed raw");
        // Raw bytes hang on the statement before them. Only when no statement has been found yet
        // do they go to leading, which run() prints ahead of the code.
        Bytes& into = statements.empty() ? leading : statements.back().raw;
        into.insert(into.end(), rest.begin(), rest.end());
    };
    std::size_t pos = 3;
    while (pos < code_end_) {
        // The header takes 5 bytes: the line number word, the link word and the opcode byte. This
        // check also keeps the opcode read below inside the section.
        if (code_end_ - pos < 5) {
            raw_rest(pos, "a statement header runs past the end of the code");
            break;
        }
        Stmt statement{pos, word_at(pos), word_at(pos + 2), {}, {}};
        std::uint8_t const opcode = image_[pos + 4];
        auto const* info = run::find_opcode(opcode);
        Cursor c{image_, pos + 5, code_end_};
        std::string text;
        bool const decoded = info != nullptr && operands(c, *info, text);
        std::size_t const next = statement.next;
        if (decoded) {
            statement.text = info->mnemonic + text;
            // Say the operands of the statement at 3 end at 10. A link of 12 prints bytes 10 and
            // 11 raw and goes on at 12. A link of 8, or one past the end of the code, is not
            // followed: decoding goes on at 10 and run() prints a .next line.
            if (next > c.pos && next <= code_end_) {
                statement.raw = slice(c.pos, next);
                if (report) warn(c.pos, "bytes between the operands and the next statement");
                pos = next;
            } else {
                if (next != c.pos && report)
                    warn(pos, "the next-statement link " + number(static_cast<unsigned>(next)) +
                                  " does not follow the operands");
                pos = c.pos;
            }
        } else if (next >= pos + 5 && next <= code_end_) {
            // The link is usable, so only this statement is lost: the opcode is printed by number,
            // everything up to the link goes out as bytes, and decoding resumes there.
            statement.text = "OP " + number(opcode);
            statement.raw = slice(pos + 5, next);
            if (report)
                warn(pos, info ? "the operands of " + std::string(info->mnemonic) + " do not decode"
                               : "opcode " + number(opcode) + " is not known");
            pos = next;
        } else {
            // With neither operands nor link there is no telling where the next header starts, so
            // the rest of the section is printed raw.
            raw_rest(pos, "a statement that does not decode, with no usable link");
            break;
        }
        statements.push_back(std::move(statement));
    }
    return statements;
}

// The order matters: section ends first, then variables and string constants, then the checker
// built from them, and the code last, because decoding it needs the names, counts and types found
// before. The text is put together in the order directives, declarations, code, leftovers.
Disassembly Disassembler::run() {
    std::size_t const n = image_.size();
    std::string out;
    // Sections as far as the file holds them.
    unsigned const s = word_at(1);
    // Limits the stored end to what the file holds. The string section follows a two-byte word at
    // that offset: with S = 20, E1 is read from 20 and 21 and the strings start at 22. The
    // variable section follows E1 in the same way.
    code_end_ = std::clamp<std::size_t>(s, 3, std::max<std::size_t>(n, 3));
    std::size_t const strings_start = code_end_ + 2;
    unsigned const e1 = word_at(code_end_);
    std::size_t const strings_end = std::max<std::size_t>(strings_start, std::min<std::size_t>(e1, n));
    std::size_t const vars_start = strings_end + 2;
    unsigned const e2 = word_at(strings_end);
    std::size_t const vars_end = std::max<std::size_t>(vars_start, std::min<std::size_t>(e2, n));
    // The size the sections need, counting words the file no longer has. An image of 10 bytes with
    // S = 10 reads E1 and E2 as 0, puts the strings at 12 and the variables at 14, and so prints
    // .truncate 10.
    std::size_t const assembled_size = std::max(n, vars_end);

    if (n >= 1 && image_[0] != IMAGE_SIGNATURE) {
        out += ".signature " + number(image_[0]) + "\n";
        warnings_.push_back("the first byte is " + number(image_[0]) + ", not the signature 12");
    }
    // These directives appear only where the stored value differs from the offset in use, to carry
    // the stored one into the text.
    if (s != code_end_) out += ".S " + number(s) + "\n";
    if (e1 != strings_end) out += ".E1 " + number(e1) + "\n";
    if (e2 != vars_end) out += ".E2 " + number(e2) + "\n";
    if (assembled_size != n) {
        out += ".truncate " + number(static_cast<unsigned>(n)) + "\n";
        warnings_.push_back("the file ends after " + number(static_cast<unsigned>(n)) + " bytes, inside its sections");
    } else if (s != code_end_ || e1 != strings_end || e2 != vars_end) {
        warnings_.push_back("the section ends S, E1, E2 do not match the file");
    }

    // Variable declarations.
    std::size_t pos = vars_start;
    while (pos < vars_end) {
        Cursor c{image_, pos, vars_end};
        // A braced initialiser evaluates left to right, so the common byte is read before the type
        // byte. The same calls in parentheses would have no fixed order.
        VarDecl decl{c.byte(), c.byte(), {}, 0};
        bool const known =
            decl.type == VT_SINGLE || decl.type == VT_INTEGER || decl.type == VT_STRING || is_array_type(decl.type);
        // The length of a record depends on its type, so after an unknown type no later record can
        // be located and the rest is left as raw bytes.
        if (!known) break;
        if (is_array_type(decl.type)) {
            unsigned const dims = c.byte();
            for (unsigned i = 0; i < dims && c.ok; ++i) decl.bounds.push_back(static_cast<std::int16_t>(c.word()));
        }
        if (is_string_type(decl.type)) decl.capacity = c.byte();
        // A cut-off record is not stored and pos stays at its start, so the raw bytes printed
        // later include all of it.
        if (!c.ok) break;
        vars_.push_back(std::move(decl));
        pos = c.pos;
    }
    Bytes const raw_vars = slice(std::min(pos, n), std::min(vars_end, n));
    if (!raw_vars.empty())
        warnings_.push_back("variable declaration " + number(static_cast<unsigned>(vars_.size())) + " does not decode");
    // The low declarations the assembler writes by itself are left to it.
    auto_names_ = readable_ && vars_.size() >= std::size(AUTO_VARIABLES);
    // All rows must match in flag, type, bound and string capacity. The first difference clears
    // auto_names_, which ends the loop, and then every variable is declared in the text.
    for (std::size_t i = 0; auto_names_ && i < std::size(AUTO_VARIABLES); ++i) {
        AutoVariable const& row = AUTO_VARIABLES[i];
        VarDecl const& decl = vars_[i];
        bool const bounds = is_array_type(row.type) ? decl.bounds == std::vector<std::int16_t>{row.bound} : true;
        auto_names_ = decl.common == 0 && decl.type == row.type && bounds &&
                      (!is_string_type(row.type) || decl.capacity == row.capacity);
    }
    // A second copy of the declaration lines, kept for the expression checker, which has to see
    // the same variables and constants as the final assembly.
    std::string declarations = auto_names_ ? "" : ".noauto\n";
    out += declarations + ".noend\n";
    for (std::size_t i = auto_names_ ? std::size(AUTO_VARIABLES) : 0; i < vars_.size(); ++i) {
        VarDecl const& decl = vars_[i];
        std::size_t const line_start = out.size();
        out += ".var #" + number(static_cast<unsigned>(i)) + " V" + number(static_cast<unsigned>(i)) + " ";
        // An array's type code is one above that of its element type, so subtracting 1 gives the
        // word to print.
        std::uint8_t const base = is_array_type(decl.type) ? static_cast<std::uint8_t>(decl.type - 1) : decl.type;
        out += base == VT_SINGLE ? "single" : base == VT_INTEGER ? "integer" : "string*" + number(decl.capacity);
        if (is_array_type(decl.type)) {
            out += "(";
            for (std::size_t j = 0; j < decl.bounds.size(); ++j) out += (j ? "," : "") + std::to_string(decl.bounds[j]);
            out += ")";
        }
        // A complete line reads, for example, .var #40 V40 integer(10,5) common.
        if (decl.common == 1)
            out += " common";
        else if (decl.common != 0)
            out += " flag " + number(decl.common);
        out += "\n";
        declarations += out.substr(line_start);
    }

    // String constants.
    pos = strings_start;
    while (pos < strings_end) {
        // A record is a length byte, the text and a closing 0, so a two-character text takes 4
        // bytes. The bounds test comes first in the condition below, so the closing byte is looked
        // at only when it lies inside the section.
        std::size_t const length = image_[pos];
        if (pos + length + 2 > strings_end || image_[pos + 1 + length] != 0) break;
        std::string const line =
            ".str K" + number(constants_++) + " " +
            quote(std::string_view(reinterpret_cast<char const*>(image_.data() + pos + 1), length)) + "\n";
        out += line;
        declarations += line;
        pos += length + 2;
    }
    Bytes const raw_strings = slice(std::min(pos, n), std::min(strings_end, n));
    if (!raw_strings.empty()) warnings_.push_back("string constant " + number(constants_) + " does not decode");

    // Created only now because it takes the finished declarations. In the exact mode it stays null
    // and expression() prints rpn throughout.
    if (readable_) checker_ = std::make_unique<ExpressionChecker>(declarations);

    // Code: the first pass finds statement headers and jump targets, the
    // second prints with labels where a target hits a header.
    Bytes leading;
    std::vector<Stmt> statements = decode_code(leading, false);
    std::set<std::size_t> headers;
    for (auto const& statement : statements) headers.insert(statement.offset);
    // A target inside a statement, or outside the code, gets no label and is printed as @ with its
    // number.
    for (auto t : targets_)
        if (headers.contains(t)) labels_.insert(t);
    // The first pass may have filled this already; without clearing, those bytes would be printed
    // twice.
    leading.clear();
    statements = decode_code(leading, true);
    print_raw(out, leading);
    for (std::size_t i = 0; i < statements.size(); ++i) {
        Stmt const& statement = statements[i];
        if (labels_.contains(statement.offset)) out += "L" + number(static_cast<unsigned>(statement.offset)) + ":\n";
        out += number(statement.line) + " " + statement.text + "\n";
        // The link that follows from the layout: the next statement's offset, or the end of the
        // code for the last one. A statement followed by one at 18 needs a .next line only if its
        // stored link is not 18.
        std::size_t const computed = i + 1 < statements.size() ? statements[i + 1].offset : code_end_;
        if (statement.next != computed) out += ".next " + number(statement.next) + "\n";
        print_raw(out, statement.raw);
    }

    if (!raw_strings.empty()) {
        out += ".section strings\n";
        print_raw(out, raw_strings);
    }
    if (!raw_vars.empty()) {
        out += ".section vars\n";
        print_raw(out, raw_vars);
    }
    // Bytes behind the variable section belong to no section but are part of the file, so they are
    // printed too.
    if (vars_end < n) {
        out += ".section tail\n";
        print_raw(out, slice(vars_end, n));
    }
    return {std::move(out), std::move(warnings_)};
}

}  // namespace

Disassembly disassemble(std::span<std::uint8_t const> image) {
    // The readable form is checked as a whole too: should it not give the
    // same bytes back, the exact form is printed instead.
    Disassembly result = Disassembler(image, true).run();
    // The fallback uses a new Disassembler, since the first one's members are filled, and replaces
    // text and warnings together.
    Assembly const back = assemble(result.text);
    if (!back.ok() || !std::equal(back.image.begin(), back.image.end(), image.begin(), image.end()))
        result = Disassembler(image, false).run();
    return result;
}

}  // namespace tas
