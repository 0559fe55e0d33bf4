// The host keyboard: standard input.
//
// On a terminal, standard input is in raw mode for the life of the process
// (no echo, no line buffering, Ctrl-C arrives as byte 3, Enter as 13, and
// the CR LF of the text streams reaches the terminal unchanged), and
// the terminal's own settings come back on every way out: exit_process,
// std::exit, and the signals that end or stop the process. The terminal's
// key sequences become the bytes of the PC-9801 keyboard:
//
//   terminal sends                          engine reads
//   ESC[A  ESC[B  ESC[C  ESC[D  (ESC O x)   0x0B  0x0A  0x0C  0x08
//   0x7F (Backspace)                        0x08
//   ESC[2~ (Insert)  ESC[3~ (Delete)        ESC P  ESC D
//   ESC[H ESC O H ESC[1~ ESC[7~ (Home)      0x1A       ESC[1;2H (Shift) 0x1E
//   ESC O P..S, ESC[11~..14~, ESC[[A..D     ESC S  ESC T  ESC U  ESC V  (F1-F4)
//   ESC[15~  ESC[[E                         ESC W  (F5)
//   ESC[17~ 18~ 19~ 20~ 21~                 ESC E  ESC J  ESC P  ESC Q  ESC Z
//   Shift+F1-F10: ESC[1;2P..S ESC[15;2~..   "dir a:" CR, "dir b:" CR, "copy ", "del ",
//     ESC O 2 P, ESC[25~..34~ (F13-F20)     "ren ", "chkdsk a:" CR, "chkdsk b:" CR,
//                                           "type ", "date" CR, "time" CR
//   arrows with Shift or Ctrl (ESC[1;5A)    as without
//   Insert, Delete with any modifier        ESC P  ESC D
//   ESC[1;2~  ESC[7$ (Shift+Home)           0x1E
//   ESC[Z (Shift+Tab)                       0x09
//   keypad: ESC O M (Enter), ESC O j..y     0x0D, * + , - . / 0-9
//   F-keys with Ctrl or Alt                 nothing (the console's own functions)
//   ESC[r;cR (cursor position report)       ESC[rr;ccR, two digits each, at most 99
//   End, Page Up/Down, F11, F12, others     nothing
//   a lone ESC (nothing follows in 30 ms)   ESC
//   UTF-8 text (on a UTF-8 locale)          Shift_JIS; half-width kana one byte;
//                                           a character Shift_JIS lacks: the bell
//
// Piped or redirected input passes byte for byte, except that a LF (alone
// or right after a CR) is the Enter key, 13; RUN_CONSOLE=raw keeps the LF
// too. The terminal's quit key (Ctrl-\\) stays a signal and ends the engine
// from any state. The end of piped input is the end of the
// keys: the waiting test then reports no key, and a read that would wait
// ends the process with "Error:End of input." and status 1 (the line editor
// first takes a last line without its line feed as a line).
//
// Input is read one byte at a time, so that a program started from this one
// finds the keys that this one has not taken yet. With -CTRLCHK one byte
// more is read after every key taken, so that a Ctrl-C right behind it is
// known (break_waiting) before the next statement runs.
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "engine/platform/host.h"
#include "engine/platform/platform.h"

namespace run::platform {

namespace {

// ---------------------------------------------------------------- terminal

// Written before raw mode is entered and only read after, so the handlers
// see a complete value.
struct termios saved_settings;
volatile sig_atomic_t raw_mode_active = 0;
// Plain text (RUN_CONSOLE=text) writes LF alone: the terminal's own output
// setting then returns the carriage.
volatile sig_atomic_t plain_text_output = 0;

struct termios raw_settings() {
    struct termios raw = saved_settings;
    raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    // Signals stay on for the quit key alone: Ctrl-C and the suspend key
    // arrive as bytes.
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
    raw.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
    // The text streams already send CR LF; the terminal passes it as it is.
    if (!plain_text_output) raw.c_oflag &= ~tcflag_t(ONLCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

void restore_terminal() {
    if (raw_mode_active) {
        (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
        raw_mode_active = 0;
    }
}

void enter_raw_mode() {
    struct termios const raw = raw_settings();
    // TCSANOW keeps keys typed ahead before the program started.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) raw_mode_active = 1;
}

void install_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    (void)sigaction(signal_number, &action, nullptr);
}

// Stopped from outside (the terminal's own suspend key is a plain byte in
// raw mode): the shell gets its settings back, and raw mode returns when the
// process is continued.
void on_continue(int);
void on_stop(int signal_number) {
    bool const was_raw = raw_mode_active != 0;
    restore_terminal();
    if (was_raw) install_handler(SIGCONT, on_continue);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}
void on_continue(int) {
    install_handler(SIGTSTP, on_stop);
    int const saved_errno = errno;
    struct termios const raw = raw_settings();
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) raw_mode_active = 1;
    errno = saved_errno;
}

// ---------------------------------------------------------------- keyboard

constexpr int KEY_ESCAPE = 27;
constexpr int ESCAPE_TIMEOUT_MS = 30;

enum class Wait { NO, YES };

class PosixKeyboard final : public Keyboard {
public:
    void start() {
        is_terminal_ = isatty(STDIN_FILENO) == 1;
        // Piped keys speak Unix: LF (alone or after CR) is the Enter key.
        lf_is_enter_ = !is_terminal_ && console_mode() != ConsoleMode::RAW;
        // Plain text sends no cursor position request: no answer comes.
        plain_text_ = console_mode() == ConsoleMode::TEXT;
        plain_text_output = plain_text_ ? 1 : 0;
        if (!is_terminal_) return;
        if (typed_text_is_utf8()) to_shift_jis_ = iconv_open("CP932", "UTF-8");
        if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;
        enter_raw_mode();
        std::atexit(restore_terminal);
        install_handler(SIGTSTP, on_stop);
    }

    bool key_waiting() override {
        check_quit();
        console().show_output();
        if (put_back_ >= 0) return true;
        if (keys_.empty()) {
            fill(Wait::NO);
            note_front();
        }
        if (keys_.empty()) return false;
        if (keys_.front() == KEY_CTRL_C) keyboard_break();  // the platform's break
        return true;
    }

    int read_key() override {
        int const key = next_key();
        if (key < 0) end_of_input();
        return key;
    }

    // For the line editor, and for the answer to the cursor query, where
    // the end of the input is a failed answer; the program runs on, and
    // its next key read ends it.
    int read_key_or_end() override { return next_key(); }
    int read_answer_byte() override { return plain_text_ ? -1 : next_key(); }

    void put_back(int key) override {
        put_back_ = key & 0xFF;
        note_front();
    }

    void watch_for_break() override { watch_for_break_ = true; }

    // The keys already read, then as many input bytes as were waiting at the
    // start (the count the input reports, or one block where it reports
    // none, as a device of endless bytes does), in blocks. A Ctrl-C among
    // them is the break, as key_waiting would have found it.
    void discard_waiting() override {
        bool break_key = put_back_ == KEY_CTRL_C;
        put_back_ = -1;
        for (int key : keys_) break_key = break_key || key == KEY_CTRL_C;
        keys_.clear();
        note_front();
        if (!break_key && !ended_) {
            int waiting = 0;
            if (ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0 || waiting <= 0) waiting = DISCARD_BLOCK;
            std::size_t left = static_cast<std::size_t>(waiting);
            unsigned char block[DISCARD_BLOCK];
            while (left > 0 && !break_key) {
                struct pollfd p {
                    STDIN_FILENO, POLLIN, 0
                };
                int const ready = poll(&p, 1, 0);
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) break;
                ssize_t const n = read(STDIN_FILENO, block, left < sizeof block ? left : sizeof block);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // End of input, or a terminal that has gone away; a
                    // non-blocking input that has nothing more now.
                    if (n == 0 || errno != EAGAIN) ended_ = true;
                    break;
                }
                break_key = std::memchr(block, KEY_CTRL_C, static_cast<std::size_t>(n)) != nullptr;
                left -= static_cast<std::size_t>(n);
            }
        }
        if (break_key) keyboard_break();
    }

private:
    static constexpr int DISCARD_BLOCK = 4096;

    // The next key, waiting for it (standard output flushed first); -1 at
    // the end of the input.
    int next_key() {
        console().flush_out();
        int key = put_back_;
        if (key >= 0) {
            put_back_ = -1;
        } else {
            while (keys_.empty()) {
                if (!fill(Wait::YES)) return -1;
            }
            key = keys_.front();
            keys_.pop_front();
        }
        if (watch_for_break_ && keys_.empty()) fill(Wait::NO);
        note_front();
        return key;
    }

    // break_waiting follows the key that waits first.
    void note_front() { break_waiting = put_back_ < 0 && !keys_.empty() && keys_.front() == KEY_CTRL_C ? 1 : 0; }

    // Reads one byte: the byte, or -1 when none is there in time (timeout
    // in milliseconds, -1 waits) or the input has ended.
    int read_byte(int timeout_ms) {
        if (ended_) return -1;
        for (;;) {
            struct pollfd p {
                STDIN_FILENO, POLLIN, 0
            };
            int const ready = poll(&p, 1, timeout_ms);
            if (ready < 0 && errno == EINTR) {
                check_quit();
                continue;
            }
            if (ready == 0) return -1;
            unsigned char byte = 0;
            ssize_t const n = read(STDIN_FILENO, &byte, 1);
            if (n == 1) return byte;
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                check_quit();
                if (timeout_ms == 0) return -1;
                continue;
            }
            // End of input, or a terminal that has gone away.
            ended_ = true;
            return -1;
        }
    }

    // Adds the keys of one more input byte (or sequence); false when the
    // input has ended. Without waiting, it returns true with no keys when
    // nothing is there yet.
    bool fill(Wait wait) {
        int const byte = read_byte(wait == Wait::YES ? -1 : 0);
        if (byte < 0) return !ended_;
        if (!is_terminal_) {
            bool const after_cr = last_was_cr_;
            last_was_cr_ = byte == '\r';
            if (lf_is_enter_ && byte == '\n') {
                if (!after_cr) keys_.push_back('\r');  // CR LF is one Enter
                return true;
            }
            keys_.push_back(byte);
            return true;
        }
        if (byte >= 0xC2 && byte <= 0xF4 && to_shift_jis_ != reinterpret_cast<iconv_t>(-1)) {
            translate_utf8(byte);
        } else if (byte == 0x7F) {
            keys_.push_back(0x08);
        } else if (byte == KEY_ESCAPE) {
            translate_escape();
        } else {
            keys_.push_back(byte);
        }
        return true;
    }

    void push(char const* bytes) {
        for (; *bytes != '\0'; ++bytes) keys_.push_back(static_cast<unsigned char>(*bytes));
    }

    // After an ESC from the terminal: a lone Escape, or a key sequence.
    void translate_escape() {
        int const next = read_byte(ESCAPE_TIMEOUT_MS);
        if (next < 0) {
            keys_.push_back(KEY_ESCAPE);
            return;
        }
        if (next == 'O') {
            // SS3 keys; some terminals put the modifier in between (ESC O 2 P).
            std::string modifier;
            int final = read_byte(ESCAPE_TIMEOUT_MS);
            while (final >= '0' && final <= '9' && modifier.size() < 4) {
                modifier.push_back(static_cast<char>(final));
                final = read_byte(ESCAPE_TIMEOUT_MS);
            }
            if (modifier.empty() && keypad_key(final)) return;
            translate_final(final, modifier.empty() ? "" : "1;" + modifier);
            return;
        }
        if (next != '[') {
            // Alt with a key, or a second Escape: pass both on.
            keys_.push_back(KEY_ESCAPE);
            if (next == KEY_ESCAPE) {
                translate_escape();
            } else {
                keys_.push_back(next == 0x7F ? 0x08 : next);
            }
            return;
        }
        // Control sequence: parameters and intermediates, then a final byte
        // from 0x40 to 0x7E. The Linux console's F1-F5 are ESC [ [ A..E.
        std::string parameters;
        for (;;) {
            int const c = read_byte(ESCAPE_TIMEOUT_MS);
            if (c < 0) return;  // cut short: dropped
            if (c == '[' && parameters.empty()) {
                int const f = read_byte(ESCAPE_TIMEOUT_MS);
                static char const* const linux_function_keys[] = {"\033S", "\033T", "\033U", "\033V", "\033W"};
                if (f >= 'A' && f <= 'E') push(linux_function_keys[f - 'A']);
                return;
            }
            if (c >= 0x40 && c <= 0x7E) {
                translate_final(c, parameters);
                return;
            }
            if (parameters.size() < 16) parameters.push_back(static_cast<char>(c));
        }
    }

    // The keypad in application mode: its Enter and its characters.
    bool keypad_key(int final) {
        if (final == 'M') {
            keys_.push_back(0x0D);
        } else if (final >= 'j' && final <= 'y') {
            keys_.push_back("*+,-./0123456789"[final - 'j']);
        } else if (final == 'X') {
            keys_.push_back('=');
        } else {
            return false;
        }
        return true;
    }

    // Shift+F1 to F10: the strings of the PC-9801 keyboard.
    void shift_function_key(int n) {
        static char const* const strings[] = {"dir a:\r",    "dir b:\r",    "copy ", "del ",   "ren ",
                                              "chkdsk a:\r", "chkdsk b:\r", "type ", "date\r", "time\r"};
        push(strings[n - 1]);
    }

    // A key sequence's modifier: 1 none, 2 Shift, 3 Alt, 5 Ctrl... (from
    // "1;2" and the like); 1 when there is none.
    static int modifier_of(std::string const& parameters) {
        std::size_t const semicolon = parameters.find(';');
        if (semicolon == std::string::npos) return 1;
        return std::atoi(parameters.c_str() + semicolon + 1);
    }

    void translate_final(int final, std::string const& parameters) {
        int const modifier = modifier_of(parameters);
        bool const plain = parameters.empty() || parameters == "1";
        switch (final) {
        // The arrows give the same bytes with Shift and Ctrl.
        case 'A': push("\x0B"); return;
        case 'B': push("\x0A"); return;
        case 'C': push("\x0C"); return;
        case 'D': push("\x08"); return;
        case 'H':
            if (plain) push("\x1A");
            if (modifier == 2) push("\x1E");
            return;
        case 'Z': push("\t"); return;  // Shift+Tab
        case 'P':
        case 'Q':
        case 'S': {
            int const n = final == 'P' ? 1 : final == 'Q' ? 2 : 4;
            if (parameters.empty()) push(n == 1 ? "\033S" : n == 2 ? "\033T" : "\033V");
            if (modifier == 2) shift_function_key(n);
            return;  // with Ctrl or Alt: the console's own functions, no key
        }
        case 'R':
            // ESC[1;2R would be Shift+F3, but it is also the report of the
            // cursor in row 1, column 2: a report it is.
            if (parameters.empty()) {
                push("\033U");
            } else {
                cursor_report(parameters);
            }
            return;
        case '~': tilde_key(parameters, modifier); return;
        case '$': shifted_tilde_key(std::atoi(parameters.c_str())); return;
        default: return;  // End (F) and everything else: no PC-9801 key
        }
    }

    void tilde_key(std::string const& parameters, int modifier) {
        int const n = std::atoi(parameters.c_str());
        // Insert and Delete give the same bytes with any modifier.
        if (n == 2) return push("\033P");
        if (n == 3) return push("\033D");
        if (modifier == 2) return shifted_tilde_key(n);
        if (modifier != 1) return;  // with Ctrl, Alt...: no key
        switch (n) {
        case 1:
        case 7: push("\x1A"); return;
        case 11: push("\033S"); return;
        case 12: push("\033T"); return;
        case 13: push("\033U"); return;
        case 14: push("\033V"); return;
        case 15: push("\033W"); return;
        case 17: push("\033E"); return;
        case 18: push("\033J"); return;
        case 19: push("\033P"); return;
        case 20: push("\033Q"); return;
        case 21: push("\033Z"); return;
        // F13-F20, which rxvt and the Linux console send for Shift+F3 to
        // F10 (their Shift+F1 and F2 are F11 and F12: no key).
        case 25: shift_function_key(3); return;
        case 26: shift_function_key(4); return;
        case 28: shift_function_key(5); return;
        case 29: shift_function_key(6); return;
        case 31: shift_function_key(7); return;
        case 32: shift_function_key(8); return;
        case 33: shift_function_key(9); return;
        case 34: shift_function_key(10); return;
        default: return;
        }
    }

    // ESC[n;2~ (xterm) and ESC[n$ (rxvt): the key n with Shift.
    void shifted_tilde_key(int n) {
        switch (n) {
        case 1:
        case 7: push("\x1E"); return;
        case 2: push("\033P"); return;
        case 3: push("\033D"); return;
        case 15: shift_function_key(5); return;
        case 17: shift_function_key(6); return;
        case 18: shift_function_key(7); return;
        case 19: shift_function_key(8); return;
        case 20: shift_function_key(9); return;
        case 21: shift_function_key(10); return;
        default: return;
        }
    }

    // The engine reads the report in the console's fixed form: two digits
    // for the row and two for the column.
    void cursor_report(std::string const& parameters) {
        std::size_t const semicolon = parameters.find(';');
        if (semicolon == std::string::npos) return;
        auto capped = [](std::string const& digits) {
            long const v = std::strtol(digits.c_str(), nullptr, 10);
            return v < 0 ? 0L : v > 99 ? 99L : v;
        };
        long const row = capped(parameters.substr(0, semicolon));
        long const column = capped(parameters.substr(semicolon + 1));
        char report[16];
        report[0] = '\033';
        report[1] = '[';
        report[2] = static_cast<char>('0' + row / 10);
        report[3] = static_cast<char>('0' + row % 10);
        report[4] = ';';
        report[5] = static_cast<char>('0' + column / 10);
        report[6] = static_cast<char>('0' + column % 10);
        report[7] = 'R';
        report[8] = '\0';
        push(report);
    }

    // The console adapter's rule: RUN_CONSOLE=raw passes bytes, =utf8 forces
    // the conversion, otherwise the locale's character set decides.
    static bool typed_text_is_utf8() {
        ConsoleMode const mode = console_mode();
        return mode == ConsoleMode::UTF8 ||
               ((mode == ConsoleMode::AUTOMATIC || mode == ConsoleMode::TEXT) && utf8_locale());
    }

    // One UTF-8 character typed at the terminal becomes its Shift_JIS bytes.
    // A character Shift_JIS lacks, or a broken sequence, gives no key: the
    // terminal rings its bell, so that the typist knows.
    void translate_utf8(int lead) {
        char utf8[4];
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        utf8[0] = static_cast<char>(lead);
        for (std::size_t i = 1; i < length; ++i) {
            int const c = read_byte(ESCAPE_TIMEOUT_MS);
            if (c < 0x80 || c > 0xBF) return ring_bell();
            utf8[i] = static_cast<char>(c);
        }
        char sjis[8];
        char* in = utf8;
        char* out = sjis;
        std::size_t in_left = length;
        std::size_t out_left = sizeof sjis;
        (void)iconv(to_shift_jis_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(to_shift_jis_, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) return ring_bell();
        for (char* p = sjis; p < out; ++p) keys_.push_back(static_cast<unsigned char>(*p));
    }

    // Straight to the terminal, never into a redirected output stream; plain
    // text has no bell.
    void ring_bell() const {
        if (plain_text_) return;
        for (int fd : {STDERR_FILENO, STDOUT_FILENO, STDIN_FILENO}) {
            if (isatty(fd) == 1 && ::write(fd, "\a", 1) == 1) return;
        }
    }

    iconv_t to_shift_jis_ = reinterpret_cast<iconv_t>(-1);
    bool is_terminal_ = false;
    bool lf_is_enter_ = false;
    bool plain_text_ = false;
    bool last_was_cr_ = false;
    bool ended_ = false;
    bool watch_for_break_ = false;
    int put_back_ = -1;
    std::deque<int> keys_;
};

PosixKeyboard host;

}  // namespace

Keyboard& host_keyboard() { return host; }
void keyboard_startup() { host.start(); }
void keyboard_shutdown() { restore_terminal(); }
void keyboard_on_ending_signal() { restore_terminal(); }
bool keyboard_hand_over() {
    bool const was_raw = raw_mode_active != 0;
    restore_terminal();
    return was_raw;
}
void keyboard_take_back(bool was_raw) {
    if (was_raw) enter_raw_mode();
}

}  // namespace run::platform
