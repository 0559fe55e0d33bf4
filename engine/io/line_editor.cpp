// The keyboard line editor and the type-ahead flush.
//
// The editor reads key codes one at a time and echoes on standard error. It
// knows Shift_JIS: a lead byte and the key after it are one character, two
// bytes in the buffer and two columns on the screen, and Backspace removes
// both. Keys it cannot take are answered with BEL, and the rest of the
// type-ahead is thrown away with them.
//
//   key                 stored       echo
//   Ctrl-C (3)          -            "\n^C\n", then the process ends, status 0
//   end of piped keys   NUL          -         (returns 0; with nothing typed
//                                              the process ends, status 1)
//   Escape, empty line  -            -         (returns -1, empty text)
//   Escape              count = 0    "\b \b" for every stored byte
//   lead + second       2 bytes      both bytes, if two bytes are free
//   Enter (13)          NUL          -         (returns 0)
//   Backspace (8)       count - 1/2  "\b \b" or "\b \b\b \b"
//   32..255             1 byte       the byte, if a byte is free
//   anything else       -            BEL, type-ahead flushed
// Internal errors raised here carry the module label INPUT.
#include <cstdint>
#include <cstring>

#include "engine/io/line_editor.h"
#include "engine/core/errors.h"
#include "engine/core/restart.h"
#include "engine/platform/platform.h"
#include "engine/base/shift_jis.h"

namespace run {

namespace {

// The editor holds at most 1000 bytes: one double-byte mark per position.
constexpr int EDIT_LIMIT = 1000;

constexpr int KEY_CTRL_C = 3;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_ENTER = 13;
constexpr int KEY_ESCAPE = 27;

// Editor state lives in module storage, as the editor is not re-entrant.
int edit_count;
int key_first;
int key_second;
std::uint8_t double_byte_mark[EDIT_LIMIT];

RestartHook const restart_editor{[] {
    edit_count = 0;
    key_first = 0;
    key_second = 0;
    std::memset(double_byte_mark, 0, sizeof double_byte_mark);
}};

void echo(char const* text) { platform::err(text); }

void echo_byte(int byte) {
    char const c = static_cast<char>(byte);
    platform::err(std::string_view(&c, 1));
}

void refuse_key() {
    echo("\a");
    flush_keyboard();
}

}  // namespace

void flush_keyboard() { platform::keyboard().discard_waiting(); }

int line_edit(int limit, char const* prompt, char* output) {
    if (limit > EDIT_LIMIT) internal_error(site::EDIT_LIMIT_TOO_LARGE);
    platform::console().flush_out();  // the screen shows what came before first
    echo(prompt);
    edit_count = 0;
    platform::Keyboard& keyboard = platform::keyboard();
    for (;;) {
        // The end of piped keys: a line that holds a character is taken as
        // if Enter followed; with nothing typed, the read ends the process.
        key_first = keyboard.read_key_or_end();
        if (key_first < 0) {
            if (edit_count == 0) platform::end_of_input();
            output[edit_count] = '\0';
            return 0;
        }
        key_first &= 0xFF;
        if (key_first == KEY_CTRL_C) {
            echo("\n^C\n");
            platform::exit_process(0);
        }
        // The key after a lead byte is its second byte whatever it is, even
        // Enter or Ctrl-C: the console delivers the pair as one character.
        key_second = is_lead_byte(static_cast<unsigned char>(key_first)) ? keyboard.read_key() & 0xFF : 0;
        if (key_first == KEY_ESCAPE) {
            if (edit_count == 0) {
                output[0] = '\0';
                return -1;
            }
            for (int i = 0; i < edit_count; ++i) echo("\b \b");
            edit_count = 0;
            continue;
        }
        if (key_second != 0) {
            if (edit_count < limit - 1) {
                echo_byte(key_first);
                echo_byte(key_second);
                output[edit_count] = static_cast<char>(key_first);
                output[edit_count + 1] = static_cast<char>(key_second);
                double_byte_mark[edit_count] = 1;
                double_byte_mark[edit_count + 1] = 1;
                edit_count += 2;
            } else {
                refuse_key();
            }
            continue;
        }
        if (key_first == KEY_ENTER) {
            output[edit_count] = '\0';
            return 0;
        }
        if (key_first == KEY_BACKSPACE) {
            if (edit_count == 0) {
                refuse_key();
            } else if (double_byte_mark[edit_count - 1] == 1) {
                echo("\b \b\b \b");
                edit_count -= 2;
            } else {
                echo("\b \b");
                edit_count -= 1;
            }
            continue;
        }
        if (key_first >= 32 && edit_count < limit) {
            output[edit_count] = static_cast<char>(key_first);
            double_byte_mark[edit_count] = 0;
            edit_count += 1;
            echo_byte(key_first);
            continue;
        }
        refuse_key();
    }
}

}  // namespace run
