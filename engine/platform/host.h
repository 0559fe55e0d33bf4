// Internal to the host platform: the pieces that exit_process and the
// start-up of the host services need from each other.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace run::platform {

// Ctrl-C typed is the platform's break: "^C" on standard error, and the
// process ends with status 0.
constexpr int KEY_CTRL_C = 3;
[[noreturn]] void keyboard_break();

// The date and time of day in the host's time zone.
std::tm local_time_now();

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
// on, RUN_CONSOLE=text makes both standard streams plain text of the locale
// (no sequences, no bell, LF line ends, no cursor report); otherwise a
// terminal on a UTF-8 locale gets the adapter.
enum class ConsoleMode { AUTOMATIC, RAW, UTF8, TEXT };
ConsoleMode console_mode();
// Writes what it can to a descriptor, async-signal-safe; a failure ends it
// quietly.
void write_raw(int fd, char const* data, std::size_t size);

// The locale's character set (LC_CTYPE) is UTF-8.
bool utf8_locale();

// Host names of DOS names and host paths of DOS paths, through the host
// file system's resolver: on a UTF-8 locale Shift_JIS becomes UTF-8; a path
// resolves component by component, case-insensitively. host_path is empty
// when the drive has no mapping.
std::string host_name(std::string const& dos_name);
// File channels on the host (posix_channels.cpp): a device's stream, or a
// file's on its resolved host path.
struct ChannelStream;
enum class ChannelAccess : std::uint8_t;
enum class Device : std::uint8_t;
ChannelStream* open_host_channel(Device device, std::string const& host, char const* dos_path, ChannelAccess access);
// At exit: writes out what every channel still holds. False when that failed
// for one (each failure was reported on standard error).
bool channels_shutdown();
// For a signal that ends the process, async-signal-safe: writes out what
// every file channel holds (nothing when safe_to_write is false).
void channels_on_ending_signal(bool safe_to_write);
std::string host_path(std::string const& dos_path);

// The address space handed to a program started by run program:
// "RUN_ADDRESS_SPACE=<fd>:<first free address>" and its descriptor, or ""
// when the space is not shared.
std::string address_space_setting(int& fd);

// While a started program runs, the terminal is the user's: hand_over gives
// back its settings (and tells whether raw mode was on), take_back takes
// raw mode again.
bool keyboard_hand_over();
void keyboard_take_back(bool was_raw);
// The console adapter's share: the function-key line erased, the scroll
// region released, default colours and a visible cursor; then all of it
// back as the program left it.
void console_hand_over();
void console_take_back();

// Renames a host file unless an entry of the new name exists (EEXIST), in
// one step: renameat2 with RENAME_NOREPLACE, or where the host lacks it a
// link to the new name and the old one's removal. 0, or -1 with errno set.
int rename_without_replacing(char const* from, char const* to);
// The fall-back on its own: the link and the removal (a folder, or a file
// system without hard links, is checked for the new name first, then
// renamed).
int rename_by_link(char const* from, char const* to);

// The entry of host directory `dir` that a DOS name component names
// (case-insensitively, as every name the engine opens).
std::string host_entry(std::string const& dir, std::string const& component);

}  // namespace run::platform
