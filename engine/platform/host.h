// Internal to the host platform: the pieces that exit_process and the
// start-up of the host services need from each other.
#pragma once

#include <string>

namespace run::platform {

// Restores the terminal settings of standard input (no-op when untouched).
void keyboard_shutdown();
// Puts standard input into raw mode when it is a terminal.
void keyboard_startup();

// Gives the terminal back its default colours and a visible cursor when the
// console adapter changed them (no-op otherwise).
void console_shutdown();
// For a process ending by a signal (async-signal-safe): gives the terminal
// back the whole screen when the function-key line took its last row.
void console_signal_reset();

// RUN_CONSOLE=raw turns the console adapter off, RUN_CONSOLE=utf8 forces it
// on; otherwise a terminal on a UTF-8 locale gets it.
enum class ConsoleMode { AUTOMATIC, RAW, UTF8 };
ConsoleMode console_mode();
// The locale's character set (LC_CTYPE) is UTF-8.
bool utf8_locale();

}  // namespace run::platform
