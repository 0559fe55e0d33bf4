// The console adapter: what a PC-9801 program writes to its console, made
// into what a UTF-8 terminal of the xterm family shows the same way.
//
// The adapter is a pure transformation with state: bytes in, bytes out. It
// stands for the one console of the PC-9801, so both standard streams pass
// through the same adapter when they reach the same terminal; the display
// attribute that COLOR sets on standard error then holds for the text that
// follows on standard output, as on the original console. The worked
// examples are at the top of terminal_adapter.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace run::platform {

class TerminalAdapter {
public:
    // Without a function-key line: the terminal's rows are all the
    // program's.
    TerminalAdapter();
    // With the function-key line of the PC-9801 in the last row of a
    // terminal of `rows` by `columns` (the 20-line mode: in row 20), kept
    // off the program's output by the terminal's scroll region. A terminal
    // of fewer than 3 rows (or of unknown size, 0) gets no line.
    TerminalAdapter(bool function_key_line, int rows, int columns);
    // Plain text for scripts and logs: every escape sequence, screen
    // control and BEL left out, CR LF made LF; Shift_JIS becomes UTF-8
    // when `utf8`, else its bytes pass unchanged.
    struct PlainText {
        bool utf8;
    };
    explicit TerminalAdapter(PlainText text);
    ~TerminalAdapter();
    TerminalAdapter(TerminalAdapter const&) = delete;
    TerminalAdapter& operator=(TerminalAdapter const&) = delete;

    // Appends the terminal's form of `bytes` to `out`. The bytes of a
    // character or sequence that is not complete yet wait for the next call.
    void translate(std::string_view bytes, std::string& out);

    // Appends what leaves the terminal as the engine found it: default
    // colours, a visible cursor. A character left unfinished becomes U+FFFD;
    // an unfinished sequence is dropped.
    void finish(std::string& out);

    // Another program takes the terminal for a while: suspend appends what
    // leaves it as the engine found it (the function-key line erased, the
    // whole screen scrolling, default colours, a visible cursor) and keeps
    // the console's state; resume appends what brings the program's screen
    // back (its colours, its cursor, the function-key line).
    void suspend(std::string& out);
    void resume(std::string& out);

    // The terminal has a new size: the function-key line moves to its new
    // last row.
    void resize(int rows, int columns, std::string& out);

    // Nothing waits for the next call: the bytes that pass unchanged can
    // go out without the adapter.
    bool idle() const { return state_ == State::TEXT && !cr_held_; }

    // The PC-9801 display attribute in force (0xE1: white, displayed).
    std::uint8_t attribute() const { return attribute_; }

    // Whether the adapter has set a scroll region on the terminal, which a
    // process ending by a signal must reset.
    bool owns_scroll_region() const { return function_key_line_ && started_ && rows_ >= 1; }
    // The terminal row (from 1) of the function-key line on the screen, or 0.
    int key_line_row() const { return owns_scroll_region() && key_line_active() ? screen_bottom() : 0; }

private:
    enum class State : std::uint8_t {
        TEXT,            // plain bytes
        LEAD,            // a Shift_JIS lead byte waits for its trail byte
        ESCAPE,          // after ESC
        CONTROL,         // after ESC [, collecting the parameters
        CONTROL_SKIP,    // a control sequence too long to be one the console knows
        LOCATE_ROW,      // after ESC =
        LOCATE_COLUMN,   // after ESC = and the row byte
        CHARACTER_MODE,  // after ESC )
    };

    void text_byte(unsigned char byte, std::string& out);
    void plain_byte(unsigned char byte, std::string& out);
    void high_byte(unsigned char byte, std::string& out);
    char const* copy_text(char const* from, char const* end, std::string& out);
    std::uint32_t utf8_of(unsigned char lead, unsigned char trail);
    void double_byte(unsigned char lead, unsigned char trail, std::string& out);
    void convert_double_byte(unsigned char lead, unsigned char trail, std::string& out);
    void escape_byte(unsigned char byte, std::string& out);
    void control_byte(unsigned char byte, std::string& out);
    void control_sequence(unsigned char final, std::string& out);
    void select_graphic_rendition(std::string_view parameters, std::string& out);
    void clear_screen(std::string& out);
    void render_attribute(std::string& out) const;
    void start(std::string& out);
    bool key_line_active() const;
    int screen_bottom() const;
    void set_scroll_region(std::string& out) const;
    void draw_key_line(std::string& out) const;
    void erase_key_line(std::string& out) const;
    void move_cursor(int row, int column, std::string& out) const;

    State state_ = State::TEXT;
    unsigned char lead_ = 0;
    unsigned char locate_row_ = 0;
    std::string parameters_;  // of the control sequence being collected

    // The console's state.
    std::uint8_t attribute_ = 0xE1;
    std::uint8_t saved_attribute_ = 0xE1;
    bool graph_mode_ = false;  // no Shift_JIS decoding
    bool cursor_hidden_ = false;
    bool key_line_shown_ = true;  // until the program hides it
    bool twenty_lines_ = false;

    // The terminal's side of the function-key line.
    bool function_key_line_ = false;
    bool started_ = false;  // the scroll region and the line are drawn
    bool restart_ = false;  // suspended while started
    int rows_ = 0;
    int columns_ = 80;

    // Plain text: no sequences at all; a CR waits to see whether a LF
    // follows; the bytes of the text as they are unless utf8_.
    bool plain_ = false;
    bool utf8_ = true;
    bool cr_held_ = false;

    void* decoder_;  // the host's Shift_JIS -> UTF-8 converter, or none
    // The UTF-8 form of each double-byte code met so far (0: not yet), by
    // lead byte from 0x80 and trail byte; made at the first one.
    static constexpr std::size_t CODES_CACHED = 0x80 << 8;
    std::unique_ptr<std::uint32_t[]> utf8_of_code_;
};

}  // namespace run::platform
