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

struct Cursor {
    std::span<std::uint8_t const> image;
    std::size_t pos;
    std::size_t end;
    bool ok = true;

    std::uint8_t byte() {
        if (pos >= end) {
            ok = false;
            return 0;
        }
        return image[pos++];
    }
    unsigned word() {
        unsigned const low = byte();
        return low | (static_cast<unsigned>(byte()) << 8);
    }
    float single() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return std::bit_cast<float>(bits);
    }
};

struct VarDecl {
    std::uint8_t common;
    std::uint8_t type;
    std::vector<std::int16_t> bounds;
    std::uint8_t capacity;
};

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

class Disassembler {
public:
    explicit Disassembler(std::span<std::uint8_t const> image) : image_(image) {}
    Disassembly run();

private:
    unsigned word_at(std::size_t pos) const {
        unsigned const low = pos < image_.size() ? image_[pos] : 0;
        unsigned const high = pos + 1 < image_.size() ? image_[pos + 1] : 0;
        return low | (high << 8);
    }
    Bytes slice(std::size_t from, std::size_t to) const {
        return Bytes(image_.begin() + static_cast<std::ptrdiff_t>(from), image_.begin() + static_cast<std::ptrdiff_t>(to));
    }
    void warn(std::size_t offset, std::string message) {
        warnings_.push_back("offset " + hex_offset(offset) + ": " + std::move(message));
    }

    std::string variable_name(unsigned n) const { return n < vars_.size() ? "V" + number(n) : number(n); }
    std::string constant_name(unsigned n) const { return n < constants_ ? "K" + number(n) : number(n); }
    std::string target(unsigned value) {
        targets_.insert(value);
        return labels_.contains(value) ? "L" + number(value) : number(value);
    }

    bool expression(Cursor& c, std::string& out);
    bool reference(Cursor& c, std::string& out, std::uint8_t& type);
    bool operands(Cursor& c, run::OpcodeInfo const& info, std::string& out);
    std::vector<Stmt> decode_code(Bytes& leading, bool report);

    std::span<std::uint8_t const> image_;
    std::vector<VarDecl> vars_;
    unsigned constants_ = 0;
    std::size_t code_end_ = 3;
    std::set<std::size_t> targets_, labels_;
    std::vector<std::string> warnings_;
};

bool Disassembler::expression(Cursor& c, std::string& out) {
    unsigned const kind = c.byte();
    unsigned const skipped = c.word();
    out += "rpn(" + number(kind) + ", " + number(skipped) + ":";
    bool first = true;
    for (;;) {
        std::uint8_t const code = c.byte();
        if (!c.ok) return false;
        auto const* element = run::find_element(code);
        if (element == nullptr) return false;
        out += first ? " " : ", ";
        first = false;
        out += element->mnemonic;
        for (char letter : std::string_view(element->layout)) {
            out += ' ';
            switch (letter) {
            case 'f': out += format_single(c.single()); break;
            case 'w': {
                unsigned const sub = c.word();
                if (code == run::E_INTEGER_LITERAL) {
                    out += std::to_string(static_cast<std::int16_t>(sub));
                    break;
                }
                bool const system = code == run::E_SYSTEM_NUMBER || code == run::E_SYSTEM_STRING;
                auto const* info = system ? system_value_by_code(code, sub) : nullptr;
                out += info ? std::string(info->word) : number(sub);
                break;
            }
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
    return c.ok;
}

bool Disassembler::reference(Cursor& c, std::string& out, std::uint8_t& type) {
    type = c.byte();
    unsigned const n = c.word();
    std::vector<std::string> subscripts;
    if (is_array_type(type)) {
        unsigned const count = c.byte();
        for (unsigned i = 0; i < count && c.ok; ++i) {
            std::string sub;
            if (!expression(c, sub)) return false;
            subscripts.push_back(std::move(sub));
        }
    }
    if (!c.ok) return false;
    bool const normal = n < vars_.size() && vars_[n].type == type &&
                        (!is_array_type(type) || subscripts.size() == vars_[n].bounds.size());
    if (normal) {
        out += variable_name(n);
        if (!subscripts.empty()) out += "(";
    } else {
        out += "ref(" + number(type) + ", " + variable_name(n);
        if (!subscripts.empty()) out += ": ";
    }
    for (std::size_t i = 0; i < subscripts.size(); ++i) out += (i ? ", " : "") + subscripts[i];
    if (!normal || !subscripts.empty()) out += ")";
    return true;
}

bool Disassembler::operands(Cursor& c, run::OpcodeInfo const& info, std::string& out) {
    std::optional<std::uint8_t> swap_kind;
    char previous = 0;
    for (char letter : std::string_view(info.layout)) {
        if (letter == 'K') {
            swap_kind = c.byte();
            continue;
        }
        std::string text;
        switch (letter) {
        case 'n':
        case 's':
        case 'e':
            if (!expression(c, text)) return false;
            break;
        case 'v': {
            std::uint8_t type = 0;
            if (!reference(c, text, type)) return false;
            if (swap_kind) {
                if (*swap_kind != item_kind(type)) return false;
                swap_kind.reset();
            }
            break;
        }
        case 't': text = target(c.word()); break;
        case 'w': text = number(c.word()); break;
        case 'b': text = number(c.byte()); break;
        case 'M': {
            std::uint8_t const mode = c.byte();
            char const* word = open_mode_word(mode);
            text = word ? word : number(mode);
            break;
        }
        case 'P':
            for (;;) {
                std::uint8_t const code = c.byte();
                if (!c.ok) return false;
                if (code == PRINT_CLOSE) break;
                if (!text.empty()) text += ", ";
                if (code == PRINT_TAB) text += "tab";
                else if (code == PRINT_LINE_END) text += "nl";
                else if (code == PRINT_EXPRESSION) {
                    if (!expression(c, text)) return false;
                } else return false;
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
                if (!c.ok) return false;
                if (value == TARGET_LIST_CLOSE) break;
                if (!text.empty()) text += ", ";
                text += target(value);
            }
            break;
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
        if (!(is_list && text.empty())) {
            if (previous != 0) out += (previous == 'v' && letter == 'e') ? " = " : ", ";
            else out += " ";
            out += text;
        }
        previous = letter;
    }
    return c.ok;
}

std::vector<Stmt> Disassembler::decode_code(Bytes& leading, bool report) {
    std::vector<Stmt> statements;
    auto raw_rest = [&](std::size_t from, char const* why) {
        Bytes rest = slice(from, code_end_);
        if (report) warn(from, std::string(why) + "; " + number(static_cast<unsigned>(rest.size())) + " bytes printed raw");
        Bytes& into = statements.empty() ? leading : statements.back().raw;
        into.insert(into.end(), rest.begin(), rest.end());
    };
    std::size_t pos = 3;
    while (pos < code_end_) {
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
            if (next > c.pos && next <= code_end_) {
                statement.raw = slice(c.pos, next);
                if (report) warn(c.pos, "bytes between the operands and the next statement");
                pos = next;
            } else {
                if (next != c.pos && report) warn(pos, "the next-statement link " + number(static_cast<unsigned>(next)) + " does not follow the operands");
                pos = c.pos;
            }
        } else if (next >= pos + 5 && next <= code_end_) {
            statement.text = "OP " + number(opcode);
            statement.raw = slice(pos + 5, next);
            if (report)
                warn(pos, info ? "the operands of " + std::string(info->mnemonic) + " do not decode"
                               : "opcode " + number(opcode) + " is not known");
            pos = next;
        } else {
            raw_rest(pos, "a statement that does not decode, with no usable link");
            break;
        }
        statements.push_back(std::move(statement));
    }
    return statements;
}

Disassembly Disassembler::run() {
    std::size_t const n = image_.size();
    std::string out;
    // Sections as far as the file holds them.
    unsigned const s = word_at(1);
    code_end_ = std::clamp<std::size_t>(s, 3, std::max<std::size_t>(n, 3));
    std::size_t const strings_start = code_end_ + 2;
    unsigned const e1 = word_at(code_end_);
    std::size_t const strings_end = std::max<std::size_t>(strings_start, std::min<std::size_t>(e1, n));
    std::size_t const vars_start = strings_end + 2;
    unsigned const e2 = word_at(strings_end);
    std::size_t const vars_end = std::max<std::size_t>(vars_start, std::min<std::size_t>(e2, n));
    std::size_t const assembled_size = std::max(n, vars_end);

    if (n >= 1 && image_[0] != IMAGE_SIGNATURE) {
        out += ".signature " + number(image_[0]) + "\n";
        warnings_.push_back("the first byte is " + number(image_[0]) + ", not the signature 12");
    }
    if (s != code_end_) out += ".S " + number(s) + "\n";
    if (e1 != strings_end) out += ".E1 " + number(e1) + "\n";
    if (e2 != vars_end) out += ".E2 " + number(e2) + "\n";
    if (assembled_size != n) {
        out += ".truncate " + number(static_cast<unsigned>(n)) + "\n";
        warnings_.push_back("the file ends after " + number(static_cast<unsigned>(n)) + " bytes, inside its sections");
    } else if (s != code_end_ || e1 != strings_end || e2 != vars_end) {
        warnings_.push_back("the section ends S, E1, E2 do not match the file");
    }
    out += ".noauto\n.noend\n";

    // Variable declarations.
    std::size_t pos = vars_start;
    while (pos < vars_end) {
        Cursor c{image_, pos, vars_end};
        VarDecl decl{c.byte(), c.byte(), {}, 0};
        bool const known = decl.type == VT_SINGLE || decl.type == VT_INTEGER || decl.type == VT_STRING ||
                           is_array_type(decl.type);
        if (!known) break;
        if (is_array_type(decl.type)) {
            unsigned const dims = c.byte();
            for (unsigned i = 0; i < dims && c.ok; ++i) decl.bounds.push_back(static_cast<std::int16_t>(c.word()));
        }
        if (is_string_type(decl.type)) decl.capacity = c.byte();
        if (!c.ok) break;
        vars_.push_back(std::move(decl));
        pos = c.pos;
    }
    Bytes const raw_vars = slice(std::min(pos, n), std::min(vars_end, n));
    if (!raw_vars.empty()) warnings_.push_back("variable declaration " + number(static_cast<unsigned>(vars_.size())) + " does not decode");
    for (std::size_t i = 0; i < vars_.size(); ++i) {
        VarDecl const& decl = vars_[i];
        out += ".var #" + number(static_cast<unsigned>(i)) + " V" + number(static_cast<unsigned>(i)) + " ";
        std::uint8_t const base = is_array_type(decl.type) ? static_cast<std::uint8_t>(decl.type - 1) : decl.type;
        out += base == VT_SINGLE ? "single" : base == VT_INTEGER ? "integer" : "string*" + number(decl.capacity);
        if (is_array_type(decl.type)) {
            out += "(";
            for (std::size_t j = 0; j < decl.bounds.size(); ++j) out += (j ? "," : "") + std::to_string(decl.bounds[j]);
            out += ")";
        }
        if (decl.common == 1) out += " common";
        else if (decl.common != 0) out += " flag " + number(decl.common);
        out += "\n";
    }

    // String constants.
    pos = strings_start;
    while (pos < strings_end) {
        std::size_t const length = image_[pos];
        if (pos + length + 2 > strings_end || image_[pos + 1 + length] != 0) break;
        out += ".str K" + number(constants_++) + " " +
               quote(std::string_view(reinterpret_cast<char const*>(image_.data() + pos + 1), length)) + "\n";
        pos += length + 2;
    }
    Bytes const raw_strings = slice(std::min(pos, n), std::min(strings_end, n));
    if (!raw_strings.empty()) warnings_.push_back("string constant " + number(constants_) + " does not decode");

    // Code: the first pass finds statement headers and jump targets, the
    // second prints with labels where a target hits a header.
    Bytes leading;
    std::vector<Stmt> statements = decode_code(leading, false);
    std::set<std::size_t> headers;
    for (auto const& statement : statements) headers.insert(statement.offset);
    for (auto t : targets_)
        if (headers.contains(t)) labels_.insert(t);
    leading.clear();
    statements = decode_code(leading, true);
    print_raw(out, leading);
    for (std::size_t i = 0; i < statements.size(); ++i) {
        Stmt const& statement = statements[i];
        if (labels_.contains(statement.offset)) out += "L" + number(static_cast<unsigned>(statement.offset)) + ":\n";
        out += number(statement.line) + " " + statement.text + "\n";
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
    if (vars_end < n) {
        out += ".section tail\n";
        print_raw(out, slice(vars_end, n));
    }
    return {std::move(out), std::move(warnings_)};
}

}  // namespace

Disassembly disassemble(std::span<std::uint8_t const> image) { return Disassembler(image).run(); }

}  // namespace tas
