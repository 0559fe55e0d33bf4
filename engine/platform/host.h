// Internal to the host platform: the pieces that exit_process and the
// start-up of the host services need from each other.
#pragma once

#include <cstdint>
#include <string>

namespace run::platform {

// Restores the terminal settings of standard input (no-op when untouched).
void keyboard_shutdown();
// Puts standard input into raw mode when it is a terminal.
void keyboard_startup();

// Gives the terminal back its default colours and a visible cursor when the
// console adapter changed them (no-op otherwise).
void console_shutdown();

// A standard stream or the printer failed (each failure was reported on
// standard error): the exit status must not say success.
bool output_failed();

// For a signal that ends the process, async-signal-safe: writes out what
// standard output still holds when that is safe (safe_to_write false for a
// fault inside the engine), and gives a terminal that the console adapter
// drives its default colours and a visible cursor, and the whole screen
// when the function-key line took its last row.
void console_on_ending_signal(bool safe_to_write);

// Handlers for every signal whose default action ends the process: the
// terminal comes back as the engine found it, then the signal ends the
// process as it would have.
void install_ending_signal_handlers();
// Terminal settings back, async-signal-safe.
void keyboard_on_ending_signal();

// Descriptors 0 to 2 that are closed get /dev/null, so that no file the
// engine opens lands on one of them and receives program output.
void occupy_standard_descriptors();

// RUN_CONSOLE=raw turns the console adapter off, RUN_CONSOLE=utf8 forces it
// on; otherwise a terminal on a UTF-8 locale gets it.
enum class ConsoleMode { AUTOMATIC, RAW, UTF8 };
ConsoleMode console_mode();
// The locale's character set (LC_CTYPE) is UTF-8.
bool utf8_locale();

// Host names and DOS names. On a UTF-8 locale the host's names are UTF-8
// and the program's are Shift_JIS: host_name turns Shift_JIS bytes into
// UTF-8, dos_name UTF-8 into Shift_JIS (half-width kana one byte). A name
// that does not convert (not valid in its encoding, or with a character the
// other lacks) passes as its bytes; on any other locale both pass bytes.
std::string host_name(std::string const& dos_name);
std::string dos_name(std::string const& host_name);

// The device a DOS path names, upper case ("CON", "NUL", "PRN", "AUX",
// "LPT1".."LPT3", "COM1".."COM4", with or without a directory or an
// extension), or "" for a file.
std::string device_name(std::string const& dos_path);

// File channels on the host (posix_channels.cpp).
struct ChannelStream;
enum class ChannelAccess : std::uint8_t;
ChannelStream* open_host_channel(char const* dos_path, ChannelAccess access);
// At exit: writes out what every channel still holds. False when that failed
// for one (each failure was reported on standard error).
bool channels_shutdown();
// For a signal that ends the process, async-signal-safe: writes out what
// every file channel holds (nothing when safe_to_write is false).
void channels_on_ending_signal(bool safe_to_write);

// Maps between DOS paths and host paths through the drive map.
struct DriveMap;
DriveMap const& drive_map();
// "C:\WORK\X.TNC" -> "/work/x.tnc" (components matched case-insensitively
// against what exists). Empty when the drive has no mapping.
std::string host_path(std::string const& dos_path);
// "/work/x" -> "C:\WORK\X"; empty when no drive maps it.
std::string dos_path_of(std::string const& host_path);

}  // namespace run::platform
