// The console adapter: PC-9801 console output -> UTF-8 xterm output.
//
// Text. Shift_JIS becomes UTF-8; each character keeps the number of columns
// the PC-9801 gives it.
//
//   engine writes          terminal gets            columns
//   41                     41                       1     ASCII, 0x5C stays '\'
//   82 A0                  E3 81 82  (U+3042)       2     through the CP932 table
//   B1                     EF BD B1  (U+FF71)       1     half-width kana stay half-width
//   86 44  86 46           E2 94 80  E2 94 82       1+1   NEC row 11 box drawing: ─ │
//   86 52  86 56           E2 94 8C  E2 94 90       1+1   ┌ ┐
//   85 41                  EF BF BD  (U+FFFD)       1     NEC rows 9-11 without a glyph here
//   85 40..86 9E           one column each; the rest of the double-byte codes two
//   EB 40                  E3 80 93  (U+3013 〓)    2     a double-byte code CP932 lacks
//   80  A0  FD-FF          EF BF BD  (U+FFFD)       1     bytes that start no character
//   81 0D                  EF BF BD  0D             1     a lead byte without its trail
//   82 | A0                E3 81 82                 2     split over two writes: joined
//
// Controls and sequences.
//
//   engine writes          terminal gets            why
//   ESC[2J                 ESC[2J ESC[H             the PC-9801 clear also homes the cursor
//   1A   ESC*              ESC[2J ESC[H             clear and home
//   ESC[>3h  ESC[>3l       ESC[2J ESC[H             20 and 25 lines both clear
//   1E                     ESC[H                    home
//   0B  0C                 ESC[A  ESC[C             cursor up, right (xterm: line feeds)
//   ESC[>5h  ESC[>5l       ESC[?25l  ESC[?25h       cursor hidden, shown
//   ESC[>1h  ESC[>1l       (nothing)                without the function-key line (below)
//   ESC[>...  (others)     (nothing)                xterm would answer some of them
//   ESC= 25 2A             ESC[6;11H                row and column 0x20-based
//   ESC[s  ESC[u           ESC7  ESC8               save, restore (with the attribute)
//   ESC)3  ESC)0           (nothing)                graph mode: 80-9F, E0-FF are single
//                                                   bytes (U+FFFD); kanji mode again
//   ESC[5;3H  ESC[6n  ESC[K  ESC D                  as they are
//   ESC[ 0D                0D                       a sequence cut short is dropped
//
// Colours. Every ESC[...m starts again from the default attribute 0xE1
// (white, displayed) and applies its codes left to right; the attribute is
// then written out whole. The terminal's default foreground stands for
// white (37 would be grey on many palettes, invisible on light ones).
//
//   engine writes          attribute                terminal gets
//   ESC[0m  ESC[37m        E1                       ESC[0m
//   ESC[31m  ESC[17m       41  red                  ESC[0;31m
//   ESC[18m  ESC[20m       21 blue, 81 green        ESC[0;34m  ESC[0;32m   (own order)
//   ESC[31m ESC[4m         E9  white, underline     ESC[0;4m   (not red underline)
//   ESC[44m                25  blue reverse         ESC[0;30;44m   black on blue
//   ESC[44;37m             E5  white reverse        ESC[0;30;47m
//   ESC[7;5m               E7                       ESC[0;30;47;5m
//   ESC[8m  ESC[16m        E0  secret               ESC[0;8m
//   ESC[30m                01  black                ESC[0;30m  (invisible, as on the PC-9801)
//   ESC[1m  ESC[2m  ESC[3m E1 / F1 / E1             ESC[0m     (highlight, vertical line
//                                                               and undefined codes show nothing)
//
// While the attribute is reverse, a clear goes out as ESC[0m ESC[2J ESC[H and
// the attribute again: the PC-9801 clears to blank cells, a terminal to the
// current background colour.
//
// Plain text (RUN_CONSOLE=text, for scripts and logs) keeps the text alone:
//
//   engine writes              text gets                   why
//   ESC[31m A ESC[0m           A                           every sequence left out:
//   ESC[5;3H ESC=%* ESC[6n     (nothing)                   colours, cursor, the query,
//   ESC[2J 1A ESC[>1h ESC)3    (nothing)                   clears, modes
//   07 0B 0C 1E                (nothing)                   bell, cursor up, right, home
//   A CR LF                    A LF                        Unix line ends
//   CR  (alone)  08 09         CR  08 09                   as they are
//   82 A0  B1                  E3 81 82  EF BD B1          on a UTF-8 locale
//   82 A0  B1                  82 A0  B1                   on any other
#include "engine/platform/terminal_adapter.h"

#include <iconv.h>

#include <cstdlib>
#include <iterator>

#include "engine/base/shift_jis.h"

namespace run::platform {

namespace {

constexpr std::uint8_t DEFAULT_ATTRIBUTE = 0xE1;
constexpr std::uint8_t DISPLAYED = 0x01;
constexpr std::uint8_t BLINK = 0x02;
constexpr std::uint8_t REVERSE = 0x04;
constexpr std::uint8_t UNDERLINE = 0x08;
constexpr std::uint8_t VERTICAL_LINE = 0x10;
constexpr std::uint8_t COLOUR_BITS = 0xE0;  // green, red, blue

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t GETA = 0x3013;  // the customary stand-in for a missing kanji

// Parameters longer than this are no sequence the console knows: dropped.
constexpr std::size_t PARAMETERS_MAX = 64;

// ANSI colour digit (bit 0 red, bit 1 green, bit 2 blue) <-> attribute bits.
std::uint8_t colour_of_ansi(int digit) {
    return static_cast<std::uint8_t>(((digit & 1) != 0 ? 0x40 : 0) | ((digit & 2) != 0 ? 0x80 : 0) |
                                     ((digit & 4) != 0 ? 0x20 : 0));
}
int ansi_of_colour(std::uint8_t attribute) {
    return ((attribute & 0x40) != 0 ? 1 : 0) | ((attribute & 0x80) != 0 ? 2 : 0) | ((attribute & 0x20) != 0 ? 4 : 0);
}

// Codes 17-23: red, blue, magenta, green, yellow, cyan, white.
constexpr int ANSI_OF_CODE_17[] = {1, 4, 5, 2, 3, 6, 7};

void put_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The decimal digits of a number from 0 up, without a temporary string.
void put_number(int value, std::string& out) {
    char digits[12];
    char* p = std::end(digits);
    auto v = static_cast<unsigned>(value < 0 ? 0 : value);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    out.append(p, static_cast<std::size_t>(std::end(digits) - p));
}

// The number that a parameter of a control sequence begins with (0 for
// none); it stops growing at a size no screen has.
int leading_number(std::string_view digits) {
    int value = 0;
    for (char const d : digits) {
        if (d < '0' || d > '9') break;
        if (value < 100000000) value = value * 10 + (d - '0');
    }
    return value;
}

// Bytes that the console passes to the terminal as they are: ASCII apart
// from ESC and the PC-9801 cursor and screen controls.
constexpr bool passes_unchanged(unsigned char byte) {
    return byte < 0x80 && byte != 0x1B && byte != 0x0B && byte != 0x0C && byte != 0x1A && byte != 0x1E;
}

// NEC rows 9 to 11 (0x8540-0x869E) hold characters drawn one column wide,
// which CP932 does not have.
struct NecGlyph {
    std::uint16_t code;
    char32_t unicode;
};
constexpr NecGlyph NEC_HALF_WIDTH[] = {
    {0x8644, 0x2500},  // ─
    {0x8646, 0x2502},  // │
    {0x8652, 0x250C},  // ┌
    {0x8656, 0x2510},  // ┐
};

}  // namespace

TerminalAdapter::TerminalAdapter() : TerminalAdapter(false, 0, 0) {}

TerminalAdapter::TerminalAdapter(bool function_key_line, int rows, int columns)
    : function_key_line_(function_key_line), rows_(rows), columns_(columns) {
    iconv_t d = iconv_open("UTF-8", "CP932");
    // A C library that knows the code only by its plain name (the
    // browser's) converts it without the vendor rows.
    if (d == reinterpret_cast<iconv_t>(-1)) d = iconv_open("UTF-8", "SHIFT_JIS");
    decoder_ = d == reinterpret_cast<iconv_t>(-1) ? nullptr : d;
}

TerminalAdapter::TerminalAdapter(PlainText text) : TerminalAdapter(false, 0, 0) {
    plain_ = true;
    utf8_ = text.utf8;
}

TerminalAdapter::~TerminalAdapter() {
    if (decoder_ != nullptr) iconv_close(static_cast<iconv_t>(decoder_));
}

void TerminalAdapter::translate(std::string_view bytes, std::string& out) {
    if (function_key_line_ && !started_ && !bytes.empty()) start(out);
    char const* const end = bytes.data() + bytes.size();
    for (char const* next = bytes.data(); next != end; ++next) {
        auto const byte = static_cast<unsigned char>(*next);
        switch (state_) {
        case State::TEXT:
            if (!plain_) {
                char const* const stop = copy_text(next, end, out);
                if (stop != next) {
                    next = stop - 1;
                    break;
                }
            }
            text_byte(byte, out);
            break;
        case State::LEAD:
            state_ = State::TEXT;
            if (is_trail_byte(byte)) {
                double_byte(lead_, byte, out);
            } else {
                put_utf8(REPLACEMENT, out);
                text_byte(byte, out);
            }
            break;
        case State::ESCAPE: escape_byte(byte, out); break;
        case State::CONTROL: control_byte(byte, out); break;
        case State::CONTROL_SKIP:
            if (byte >= 0x40 && byte <= 0x7E) {
                state_ = State::TEXT;
            } else if (byte < 0x20 || byte > 0x7E) {
                state_ = State::TEXT;
                text_byte(byte, out);
            }
            break;
        case State::LOCATE_ROW:
            locate_row_ = byte;
            state_ = State::LOCATE_COLUMN;
            break;
        case State::LOCATE_COLUMN: {
            state_ = State::TEXT;
            int const row = locate_row_ < 0x20 ? 0 : locate_row_ - 0x20;
            int const column = byte < 0x20 ? 0 : byte - 0x20;
            if (!plain_) move_cursor(row + 1, column + 1, out);
            break;
        }
        case State::CHARACTER_MODE:
            state_ = State::TEXT;
            if (byte == '3') graph_mode_ = true;
            if (byte == '0') graph_mode_ = false;
            break;
        }
    }
}

void TerminalAdapter::finish(std::string& out) {
    if (state_ == State::LEAD) put_utf8(REPLACEMENT, out);
    if (cr_held_) out.push_back('\r');
    cr_held_ = false;
    state_ = State::TEXT;
    if (owns_scroll_region()) {
        if (key_line_active()) erase_key_line(out);
        out += "\0337\033[r\0338";
        started_ = false;
        function_key_line_ = false;
    }
    if (attribute_ != DEFAULT_ATTRIBUTE) out += "\033[0m";
    if (cursor_hidden_) out += "\033[?25h";
    attribute_ = DEFAULT_ATTRIBUTE;
    cursor_hidden_ = false;
}

void TerminalAdapter::suspend(std::string& out) {
    if (owns_scroll_region()) {
        if (key_line_active()) erase_key_line(out);
        out += "\0337\033[r\0338";
        started_ = false;
        restart_ = true;
    }
    if (attribute_ != DEFAULT_ATTRIBUTE) out += "\033[0m";
    if (cursor_hidden_) out += "\033[?25h";
}

void TerminalAdapter::resume(std::string& out) {
    if (attribute_ != DEFAULT_ATTRIBUTE) render_attribute(out);
    if (cursor_hidden_) out += "\033[?25l";
    if (restart_ && function_key_line_ && !started_) start(out);
    restart_ = false;
}

void TerminalAdapter::text_byte(unsigned char byte, std::string& out) {
    if (plain_) return plain_byte(byte, out);
    switch (byte) {
    case 0x1B: state_ = State::ESCAPE; return;
    case 0x0B: out += "\033[A"; return;
    case 0x0C: out += "\033[C"; return;
    case 0x1A: clear_screen(out); return;
    case 0x1E: out += "\033[H"; return;
    default: break;
    }
    if (byte < 0x80) {
        out.push_back(static_cast<char>(byte));
    } else {
        high_byte(byte, out);
    }
}

void TerminalAdapter::plain_byte(unsigned char byte, std::string& out) {
    if (cr_held_) {
        cr_held_ = false;
        if (byte != '\n') out.push_back('\r');
    }
    switch (byte) {
    case 0x1B: state_ = State::ESCAPE; return;
    case '\r': cr_held_ = true; return;
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x1A:
    case 0x1E: return;  // bell, cursor, clear, home
    default: break;
    }
    if (byte < 0x80 || !utf8_) {
        out.push_back(static_cast<char>(byte));
    } else {
        high_byte(byte, out);
    }
}

// A byte from 0x80 up as UTF-8: half-width katakana as such, a lead byte
// waiting for its trail byte (outside graphic mode), anything else the
// replacement character.
void TerminalAdapter::high_byte(unsigned char byte, std::string& out) {
    if (byte >= 0xA1 && byte <= 0xDF) {
        put_utf8(0xFF61 + (byte - 0xA1u), out);
    } else if (!graph_mode_ && is_lead_byte(byte)) {
        lead_ = byte;
        state_ = State::LEAD;
    } else {
        put_utf8(REPLACEMENT, out);
    }
}

// The text that goes out without a change of state, as far as it goes:
// ASCII that passes unchanged and whole double-byte characters, gathered
// and appended in pieces. Returns where it stopped.
char const* TerminalAdapter::copy_text(char const* from, char const* end, std::string& out) {
    char gathered[256];
    std::size_t used = 0;
    char const* p = from;
    while (p != end) {
        if (used > sizeof gathered - 3) {
            out.append(gathered, used);
            used = 0;
        }
        auto const byte = static_cast<unsigned char>(*p);
        if (passes_unchanged(byte)) {
            gathered[used++] = *p++;
            continue;
        }
        if (graph_mode_ || !is_lead_byte(byte) || p + 1 == end || !is_trail_byte(static_cast<unsigned char>(p[1])))
            break;
        auto const trail = static_cast<unsigned char>(p[1]);
        std::uint32_t kept = utf8_of_code_ ? utf8_of_code_[static_cast<std::size_t>(byte - 0x80) << 8 | trail] : 0;
        if (kept == 0) kept = utf8_of(byte, trail);
        if (kept == 0) break;
        // Three bytes written, as many kept: there is room for three.
        gathered[used] = static_cast<char>(kept);
        gathered[used + 1] = static_cast<char>(kept >> 8);
        gathered[used + 2] = static_cast<char>(kept >> 16);
        used += kept >> 24;
        p += 2;
    }
    out.append(gathered, used);
    return p;
}

// Each double-byte code is converted once and its UTF-8 bytes kept (at
// most three, their count in the top byte); 0 for a code whose form does
// not fit.
std::uint32_t TerminalAdapter::utf8_of(unsigned char lead, unsigned char trail) {
    if (!utf8_of_code_) utf8_of_code_ = std::make_unique<std::uint32_t[]>(CODES_CACHED);
    std::uint32_t& kept = utf8_of_code_[static_cast<std::size_t>(lead - 0x80) << 8 | trail];
    if (kept != 0) return kept;
    std::string utf8;
    convert_double_byte(lead, trail, utf8);
    if (utf8.empty() || utf8.size() > 3) return 0;
    kept = static_cast<std::uint32_t>(utf8.size()) << 24;
    for (std::size_t i = 0; i < utf8.size(); ++i)
        kept |= static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i])) << (8 * i);
    return kept;
}

void TerminalAdapter::double_byte(unsigned char lead, unsigned char trail, std::string& out) {
    std::uint32_t const kept = utf8_of(lead, trail);
    if (kept == 0) return convert_double_byte(lead, trail, out);
    for (std::uint32_t i = 0; i < kept >> 24; ++i) out.push_back(static_cast<char>(kept >> (8 * i)));
}

void TerminalAdapter::convert_double_byte(unsigned char lead, unsigned char trail, std::string& out) {
    auto const code = static_cast<std::uint16_t>(lead << 8 | trail);
    if (code >= 0x8540 && code <= 0x869E) {
        for (NecGlyph const& g : NEC_HALF_WIDTH) {
            if (g.code == code) {
                put_utf8(g.unicode, out);
                return;
            }
        }
        put_utf8(REPLACEMENT, out);
        return;
    }
    if (decoder_ != nullptr) {
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char utf8[8];
        char* in_next = in;
        char* out_next = utf8;
        std::size_t in_left = sizeof in;
        std::size_t out_left = sizeof utf8;
        auto const d = static_cast<iconv_t>(decoder_);
        if (iconv(d, &in_next, &in_left, &out_next, &out_left) != static_cast<std::size_t>(-1) && in_left == 0) {
            out.append(utf8, static_cast<std::size_t>(out_next - utf8));
            return;
        }
        (void)iconv(d, nullptr, nullptr, nullptr, nullptr);
    }
    put_utf8(GETA, out);
}

void TerminalAdapter::escape_byte(unsigned char byte, std::string& out) {
    state_ = State::TEXT;
    switch (byte) {
    case '[':
        parameters_.clear();
        state_ = State::CONTROL;
        return;
    case '=': state_ = State::LOCATE_ROW; return;
    case ')': state_ = State::CHARACTER_MODE; return;
    case '*': clear_screen(out); return;
    default: break;
    }
    if (byte >= 0x20 && byte <= 0x7E) {
        if (plain_) return;
        out.push_back('\033');
        out.push_back(static_cast<char>(byte));
    } else {
        text_byte(byte, out);  // the ESC alone means nothing: dropped
    }
}

void TerminalAdapter::control_byte(unsigned char byte, std::string& out) {
    if (byte >= 0x20 && byte <= 0x3F) {
        parameters_.push_back(static_cast<char>(byte));
        if (parameters_.size() > PARAMETERS_MAX) state_ = State::CONTROL_SKIP;
    } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::TEXT;
        control_sequence(byte, out);
    } else {
        state_ = State::TEXT;
        text_byte(byte, out);
    }
}

void TerminalAdapter::control_sequence(unsigned char final, std::string& out) {
    if (plain_) return;
    std::string_view const p = parameters_;
    if (!p.empty() && p.front() == '>') {
        if (p == ">5" && final == 'h') {
            out += "\033[?25l";
            cursor_hidden_ = true;
        } else if (p == ">5" && final == 'l') {
            out += "\033[?25h";
            cursor_hidden_ = false;
        } else if (p == ">3" && (final == 'h' || final == 'l')) {
            twenty_lines_ = final == 'h';
            if (started_) set_scroll_region(out);
            clear_screen(out);
        } else if (p == ">1" && (final == 'h' || final == 'l') && key_line_shown_ != (final == 'l')) {
            if (started_ && key_line_active()) erase_key_line(out);
            key_line_shown_ = final == 'l';
            if (started_) {
                set_scroll_region(out);
                draw_key_line(out);
            }
        }
        return;
    }
    if ((final == 'H' || final == 'f') && started_ && p.find_first_not_of("0123456789;") == std::string_view::npos) {
        // The function-key line and the rows below the 20 lines are not the
        // program's: the cursor stays above them.
        std::size_t const semicolon = p.find(';');
        int const row = leading_number(p);
        int const column = semicolon == std::string_view::npos ? 1 : leading_number(p.substr(semicolon + 1));
        move_cursor(row < 1 ? 1 : row, column < 1 ? 1 : column, out);
        return;
    }
    if (final == 'J' && (p.empty() || p == "0") && started_ && key_line_active()) {
        out += "\033[J";
        draw_key_line(out);
        return;
    }
    if (final == 'm' && p.find_first_not_of("0123456789;") == std::string_view::npos) {
        select_graphic_rendition(p, out);
        return;
    }
    if (final == 'J' && p == "2") {
        clear_screen(out);
        return;
    }
    if (final == 's' && p.empty()) {
        out += "\0337";
        saved_attribute_ = attribute_;
        return;
    }
    if (final == 'u' && p.empty()) {
        out += "\0338";
        attribute_ = saved_attribute_;
        return;
    }
    out += "\033[";
    out += p;
    out.push_back(static_cast<char>(final));
}

void TerminalAdapter::select_graphic_rendition(std::string_view parameters, std::string& out) {
    std::uint8_t a = DEFAULT_ATTRIBUTE;
    for (;;) {
        std::size_t const semicolon = parameters.find(';');
        std::string_view const digits = parameters.substr(0, semicolon);
        int code = 0;
        for (char const d : digits) code = code > 999 ? code : code * 10 + (d - '0');
        auto const with_colour = [&](std::uint8_t colour) {
            return static_cast<std::uint8_t>((a & ~COLOUR_BITS) | colour);
        };
        if (code == 0) {
            a = DEFAULT_ATTRIBUTE;
        } else if (code == 2) {
            a |= VERTICAL_LINE;
        } else if (code == 4) {
            a |= UNDERLINE;
        } else if (code == 5) {
            a |= BLINK;
        } else if (code == 7) {
            a |= REVERSE;
        } else if (code == 8 || code == 16) {
            a &= static_cast<std::uint8_t>(~DISPLAYED);
        } else if (code >= 17 && code <= 23) {
            a = with_colour(colour_of_ansi(ANSI_OF_CODE_17[code - 17]));
        } else if (code >= 30 && code <= 37) {
            a = with_colour(colour_of_ansi(code - 30));
        } else if (code >= 40 && code <= 47) {
            a = static_cast<std::uint8_t>(with_colour(colour_of_ansi(code - 40)) | REVERSE);
        }  // 1 (highlight) shows nothing in colour; the rest are undefined
        if (semicolon == std::string_view::npos) break;
        parameters.remove_prefix(semicolon + 1);
    }
    attribute_ = a;
    render_attribute(out);
}

void TerminalAdapter::clear_screen(std::string& out) {
    if (plain_) return;
    if ((attribute_ & REVERSE) == 0) {
        out += "\033[2J\033[H";
    } else {
        out += "\033[0m\033[2J\033[H";
        render_attribute(out);
    }
    // The PC-9801 clear draws the function-key line again.
    if (started_) draw_key_line(out);
}

// The function-key line. The terminal's scroll region (rows 1 to the one
// above the line) keeps the program's output off it; it is drawn with the
// cursor saved and restored (ESC 7, ESC 8), which also keeps the colours.
//
//   at the first output       LF ESC[A (off the last row) ESC7 ESC[1;24r ESC8, the line
//   ESC[2J  0x1A  ESC*        the clear, then the line again
//   ESC[>1h                   the line erased, the region to row 25
//   ESC[>1l                   the region to row 24, the line drawn
//   ESC[>3h                   20 lines: region 1-19, the line in row 20, cleared
//   ESC[J                     as it is, then the line again
//   ESC[30;1H  ESC= ...       the cursor kept above the line: ESC[24;1H
//   at the end                the line erased, ESC7 ESC[r ESC8
//
// (Rows for a terminal of 25; the line goes to the terminal's last row.)

namespace {

// F1 to F10: six cells each in reverse video, from column 5 and column 43.
constexpr std::string_view KEY_LABELS[] = {"  C1  ", "  CU  ", "  CA  ", "  S1  ", "  SU  ",
                                           " VOID ", " NWL  ", " INS  ", " REP  ", "  ^Z  "};

}  // namespace

void TerminalAdapter::start(std::string& out) {
    started_ = true;
    if (!key_line_active()) {
        set_scroll_region(out);
        return;
    }
    // A cursor in the last row (a shell prompt at the bottom) moves up,
    // the screen scrolling, so that the line takes no text of its own.
    out += "\n\033[A";
    set_scroll_region(out);
    draw_key_line(out);
}

void TerminalAdapter::resize(int rows, int columns, std::string& out) {
    if (!started_) {
        rows_ = rows;
        columns_ = columns;
        return;
    }
    if (key_line_active()) erase_key_line(out);
    rows_ = rows;
    columns_ = columns;
    set_scroll_region(out);
    draw_key_line(out);
}

bool TerminalAdapter::key_line_active() const { return function_key_line_ && key_line_shown_ && rows_ >= 3; }

// The last row of the PC-9801 screen on the terminal.
int TerminalAdapter::screen_bottom() const { return twenty_lines_ && rows_ > 20 ? 20 : rows_; }

void TerminalAdapter::set_scroll_region(std::string& out) const {
    if (rows_ < 1) return;
    int const last = key_line_active() ? screen_bottom() - 1 : screen_bottom();
    out += "\0337";
    if (last == rows_) {
        out += "\033[r";
    } else {
        out += "\033[1;" + std::to_string(last) + 'r';
    }
    out += "\0338";
}

void TerminalAdapter::draw_key_line(std::string& out) const {
    if (!key_line_active()) return;
    std::string const row = "\033[" + std::to_string(screen_bottom()) + ';';
    out += "\0337" + row + "1H\033[0m\033[2K";
    for (std::size_t i = 0; i < std::size(KEY_LABELS); ++i) {
        int const column = i < 5 ? 5 + static_cast<int>(i) * 7 : 43 + static_cast<int>(i - 5) * 7;
        if (column + 5 > columns_) break;
        out += row + std::to_string(column) + "H\033[0;30;47m";
        out += KEY_LABELS[i];
    }
    out += "\0338";
}

void TerminalAdapter::erase_key_line(std::string& out) const {
    out += "\0337\033[" + std::to_string(screen_bottom()) + ";1H\033[0m\033[2K\0338";
}

// Rows and columns from 1.
void TerminalAdapter::move_cursor(int row, int column, std::string& out) const {
    if (started_ && rows_ >= 1) {
        int const last = key_line_active() ? screen_bottom() - 1 : screen_bottom();
        if (row > last) row = last;
    }
    out += "\033[";
    put_number(row, out);
    out.push_back(';');
    put_number(column, out);
    out.push_back('H');
}

void TerminalAdapter::render_attribute(std::string& out) const {
    out += "\033[0";
    int const colour = ansi_of_colour(attribute_);
    if ((attribute_ & REVERSE) != 0) {
        out += ";30;4";
        out.push_back(static_cast<char>('0' + colour));
    } else if (colour != 7) {
        out += ";3";
        out.push_back(static_cast<char>('0' + colour));
    }
    if ((attribute_ & UNDERLINE) != 0) out += ";4";
    if ((attribute_ & BLINK) != 0) out += ";5";
    if ((attribute_ & DISPLAYED) == 0) out += ";8";
    out.push_back('m');
}

}  // namespace run::platform
