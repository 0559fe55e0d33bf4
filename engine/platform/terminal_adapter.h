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

#include <cstdint>
#include <string>
#include <string_view>

namespace run::platform {

class TerminalAdapter {
public:
    TerminalAdapter();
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

    // The PC-9801 display attribute in force (0xE1: white, displayed).
    std::uint8_t attribute() const { return attribute_; }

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
    void double_byte(unsigned char lead, unsigned char trail, std::string& out);
    void escape_byte(unsigned char byte, std::string& out);
    void control_byte(unsigned char byte, std::string& out);
    void control_sequence(unsigned char final, std::string& out);
    void select_graphic_rendition(std::string_view parameters, std::string& out);
    void clear_screen(std::string& out);
    void render_attribute(std::string& out) const;

    State state_ = State::TEXT;
    unsigned char lead_ = 0;
    unsigned char locate_row_ = 0;
    std::string parameters_;  // of the control sequence being collected

    // The console's state.
    std::uint8_t attribute_ = 0xE1;
    std::uint8_t saved_attribute_ = 0xE1;
    bool graph_mode_ = false;  // no Shift_JIS decoding
    bool cursor_hidden_ = false;

    void* decoder_;  // the host's Shift_JIS -> UTF-8 converter, or none
};

}  // namespace run::platform
