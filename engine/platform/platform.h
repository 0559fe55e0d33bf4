// The seam between the engine and its host. Only engine/platform/ includes
// POSIX or terminal headers; everything above is written against these
// interfaces, so that a test can stand in for the keyboard, the clock or the
// file system.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace run::platform {

// ---------------------------------------------------------------- process

// Flushes standard output, restores the terminal and ends the process.
// Every way out of the engine goes through here.
[[noreturn]] void exit_process(int status);

// Set by the terminal's quit key (SIGQUIT). The statement loop and every
// wait for a key or for time end the engine through end_by_quit when it is
// set: output and files written out, the terminal given back, then the
// process ends as the quit signal ends it (status 131), without a core dump.
extern volatile std::sig_atomic_t quit_requested;
[[noreturn]] void end_by_quit();
#ifdef __EMSCRIPTEN__
// In the browser no signal interrupts the engine and there is no quit key:
// the page's console sets quit_requested while it holds output, so that the
// statement loop and every wait give it its turn to show that output while
// the program computes.
void host_turn();
inline void check_quit() {
    if (quit_requested) [[unlikely]]
        host_turn();
}
#else
inline void check_quit() {
    if (quit_requested) [[unlikely]]
        end_by_quit();
}
#endif

// RUN_MESSAGES=english or japanese picks the message catalogue; without it
// (or with another value) the engine's own order holds.
enum class MessageLanguage { AUTOMATIC, ENGLISH, JAPANESE };
MessageLanguage message_language();

// Tests replace the real exit (which would end the test binary) with a hook
// that throws; the hook must not return.
using ExitHook = void (*)(int status);
void set_exit_hook(ExitHook hook);

// ---------------------------------------------------------------- streams

// Standard output and standard error are text streams: every LF goes out as
// CR LF. Standard output is buffered, standard error writes through.
struct Console {
    virtual ~Console() = default;
    virtual void write_out(std::string_view bytes) = 0;
    virtual void flush_out() = 0;
    virtual void write_err(std::string_view bytes) = 0;
    // The printer stream is binary: bytes pass unchanged.
    virtual void write_printer(std::string_view bytes) = 0;
    // The cursor position query's request "\033[6n" on standard output,
    // flushed; the answer arrives as keys. The host also sends it to the
    // keyboard's terminal when standard output does not reach that
    // terminal (redirected to a file or a pipe), so that an answer comes.
    virtual void request_cursor_report() {
        write_out("\033[6n");
        flush_out();
    }

    // Bytes for standard output as they stand (no CR before a LF), in order
    // with write_out: what a file channel on the console device writes.
    virtual void write_out_binary(std::string_view bytes) { write_out(bytes); }

    // Before the engine looks at the keyboard or waits: when standard
    // output or standard error is a terminal, what standard output holds
    // is written out now, so that the screen shows it. Into a pipe or a
    // file it stays buffered.
    virtual void show_output() {}
    // At the poll points while the program computes: the same, once what
    // standard output holds has waited there for a few tens of
    // milliseconds (a look at the clock, no system call otherwise).
    virtual void show_output_when_due() {}
};

// ---------------------------------------------------------------- keyboard

// Set while the key that waits first is a Ctrl-C the keyboard has already
// read: with -CTRLCHK the statement loop tests it before every statement
// (a test of memory), and the keyboard's waiting test then ends the process.
extern volatile std::sig_atomic_t break_waiting;

// The end of piped keys where a read would wait for one: standard output
// and the channels written out, "\nError:End of input.\n" on standard
// error, exit status 1.
[[noreturn]] void end_of_input();

struct Keyboard {
    virtual ~Keyboard() = default;
    // Looks at the put-back byte, then at the input without blocking. A
    // waiting Ctrl-C is the break: it ends the process ("\n^C\n", status 0).
    // The screen shows what standard output holds first.
    virtual bool key_waiting() = 0;
    // Waits for a key (standard output is flushed first). At the end of
    // piped input the process ends through end_of_input.
    virtual int read_key() = 0;
    virtual void put_back(int key) = 0;
    // read_key, except that the end of piped input gives -1 instead of
    // ending the process (the line editor takes a last line without its
    // line feed as a line).
    virtual int read_key_or_end() { return read_key(); }
    // One byte of the answer to the cursor position query: the end of
    // piped input is a failed answer (-1).
    virtual int read_answer_byte() { return read_key_or_end(); }
    // With -CTRLCHK: after every key taken, the keyboard reads ahead what
    // is waiting, so that a Ctrl-C right behind it sets break_waiting
    // before the next statement.
    virtual void watch_for_break() {}
    // Throws away the keys waiting when it is called, and only those: keys
    // that arrive meanwhile stay, so an endless input does not hold it. A
    // Ctrl-C among them is the break, as in key_waiting. A keyboard that
    // knows no better takes them one at a time.
    virtual void discard_waiting() {
        while (key_waiting()) (void)read_key();
    }
};

// ---------------------------------------------------------------- clock

struct Clock {
    virtual ~Clock() = default;
    virtual std::tm local_time() = 0;
    virtual double monotonic_seconds() = 0;
    virtual void sleep_seconds(double seconds) = 0;
};

// ---------------------------------------------------------------- channels

// The stream of a file channel. Binary: bytes pass unchanged both ways, and
// no byte ends a file early.
struct ChannelStream {
    static constexpr int END_OF_FILE = -2;
    static constexpr int FAILED = -1;
    virtual ~ChannelStream() = default;
    // 0..255, END_OF_FILE (the end-of-file indicator is then set), or
    // FAILED with errno set.
    virtual int read_byte() = 0;
    // One byte of put-back: the next read returns it, and the end-of-file
    // indicator is cleared. False when the stream refuses it.
    virtual bool unread_byte(std::uint8_t byte) = 0;
    // A read met the end of the file (and no byte has been put back since).
    virtual bool at_end() = 0;
    // False with errno set when the bytes could not be written.
    virtual bool write(std::string_view bytes) = 0;
    // Writes out what the stream holds and releases it, also when that
    // fails (false with errno set). The stream is not used again.
    virtual bool close() = 0;

    // The bytes that a stream with a buffer has read ahead, which the next
    // reads take (both null for a stream without one). next_byte() is
    // read_byte() for a reader that goes byte by byte: inline while there
    // are bytes ahead.
    unsigned char const* ahead = nullptr;
    unsigned char const* ahead_end = nullptr;
    int next_byte() { return ahead != ahead_end ? *ahead++ : read_byte(); }
};

enum class ChannelAccess : std::uint8_t {
    READ,     // the file must exist
    REPLACE,  // the file is deleted first (a failure ignored), then created empty
    APPEND,   // created if missing; every write goes to the end
};

// ---------------------------------------------------------------- files

// The attribute byte of a file.
inline constexpr int ATTR_READ_ONLY = 0x01;
inline constexpr int ATTR_HIDDEN = 0x02;  // the host name begins with a dot
inline constexpr int ATTR_SYSTEM = 0x04;
inline constexpr int ATTR_VOLUME = 0x08;
inline constexpr int ATTR_DIRECTORY = 0x10;
inline constexpr int ATTR_ARCHIVE = 0x20;  // reported set for files

// The devices that DOS names stand for.
enum class Device : std::uint8_t {
    NONE,     // not a device: a file or directory
    CONSOLE,  // CON: writing goes to standard output, reading comes from the keyboard
    NUL,      // NUL: writing discards, reading finds the end at once
    PRINTER,  // PRN, LPT1: the printer stream
    ABSENT,   // AUX, COM1-COM4, LPT2, LPT3: nothing attached; opening fails with ENXIO
};

struct FileStatus {
    bool device = false;
    bool directory = false;
    bool readable = false;  // false for a hidden entry or one the host will not let us read
    bool writable = false;  // false for a read-only entry
};

// DOS-level services. Paths are DOS paths (drive letter, '\' separators,
// Shift_JIS bytes); the host maps them through the drive map and matches
// each component case-insensitively.
struct FileSystem {
    virtual ~FileSystem() = default;
    // 1 = A, 2 = B, ...
    virtual int current_drive() = 0;
    // "C:\DIR\SUB", or "C:\" at the root. Empty when the drive has no mapping
    // and no directory can be reported.
    virtual std::string current_directory(int drive) = 0;
    // Word 0 of the command line: the engine's own location in DOS form.
    virtual std::string engine_path(char const* argv0) = 0;
    // A program name given in host form (it contains '/') in its DOS form on
    // the drive map, for the host file that the host path names: in
    // /home/ann/work, "../games/prog.tnc" -> "C:\home\ann\games\prog.tnc",
    // "/home/ann/prog.tnc" -> "C:\home\ann\prog.tnc"; "" when no drive
    // holds that file. Other words unchanged.
    virtual std::string dos_form(std::string const& word) = 0;
    // A command-line word as the program sees it: on a UTF-8 locale, UTF-8
    // becomes Shift_JIS (a word that is not valid UTF-8 passes unchanged).
    virtual std::string program_word(std::string const& word) { return word; }
    // Opens a file that lies beside the engine's executable (the message
    // catalogue) in the executable's real folder, whatever that folder is
    // called and whether a drive maps it or not; name is matched
    // case-insensitively. dos_path is the same file's DOS form, which
    // stands for it in messages and which a stand-in may open instead.
    virtual std::FILE* open_beside_engine(char const* name, char const* dos_path, char const* mode) {
        (void)name;
        return open(dos_path, mode);
    }
    // Opens a DOS path with a C mode string ("rb", "rt", "wb", "ab", "wt";
    // text and binary are the same on the host). A device of kind NUL is the
    // null device; CONSOLE and PRINTER have no stream here (the caller goes
    // through console() and keyboard()), and they and ABSENT fail. A
    // directory fails with EISDIR; writing or appending to a read-only file
    // fails with EACCES whatever the user's rights. On failure: nullptr with
    // errno set.
    virtual std::FILE* open(char const* dos_path, char const* mode) = 0;

    // The device a DOS path names: its last component's base name, in any
    // case, with or without a directory or an extension ("con", "A:\NUL",
    // "PRN.TXT"). NONE for everything else.
    virtual Device device(char const* /*dos_path*/) { return Device::NONE; }

    // Deletes one file (no wildcards). A read-only file or a device fails
    // with EACCES. 0, or -1 with errno set.
    virtual int remove(char const* /*dos_path*/) { return unsupported(); }
    // Renames, also into another directory of the same drive. The new name
    // is created as written; an existing entry of that name (in any case)
    // fails with EEXIST rather than being replaced. 0, or -1 with errno set.
    virtual int rename(char const* /*old_path*/, char const* /*new_path*/) { return unsupported(); }
    // The attribute byte (ATTR_ bits), or -1 with errno set.
    virtual int attributes(char const* /*dos_path*/) { return unsupported(); }
    // Sets the read-only bit from `attributes`; the others cannot change on
    // the host and are left as they are. 0, or -1 with errno set.
    virtual int set_attributes(char const* /*dos_path*/, int /*attributes*/) { return unsupported(); }

    // The one directory search. A pattern has an optional drive and
    // directory and the wildcards * and ? in its last component; the mask
    // adds hidden, system, volume-label and directory entries to the
    // ordinary files. Each call gives one entry's name in 8.3 form (upper
    // case, or its NAME~1.EXT alias), or false when no further entry exists
    // or the search failed. A new find_first replaces the search.
    virtual bool find_first(char const* /*pattern*/, int /*mask*/, std::string& /*name*/) { return false; }
    virtual bool find_next(std::string& /*name*/) { return false; }

    // The status of a file, directory or device; false when there is no
    // such entry.
    virtual bool status(char const* /*dos_path*/, FileStatus& /*status*/) { return false; }


    // The stream of a file channel on a DOS path: a file, or a device (CON
    // is standard output and the keyboard, PRN and LPT1 the printer stream,
    // NUL discards). On failure: nullptr with errno set (a directory or a
    // missing file for reading, no permission, too many open files).
    // A stand-in file system without files has none to open.
    virtual ChannelStream* open_channel(char const* dos_path, ChannelAccess access) {
        (void)dos_path;
        (void)access;
        errno = ENOENT;
        return nullptr;
    }

protected:
    static int unsupported();
};

// The host's file system over a given drive map: RUN_DRIVES and RUN_DRIVE
// as the environment spells them, the host working directory (empty: the
// real one) and whether names are UTF-8 on the host. The engine's own is
// built from the environment; tests build others over a temporary folder.
struct HostSettings {
    std::string drives;
    std::string drive;
    std::string cwd;
    bool utf8 = false;
};
std::unique_ptr<FileSystem> make_host_file_system(HostSettings const& settings);

// ---------------------------------------------------------------- machine

// The emulated real-mode address space: 1 MB + 64 KB, linear addresses 0 to
// 0x10FFEF; the byte at segment:offset lies at segment * 16 + offset.
inline constexpr std::uint32_t ADDRESS_SPACE_SIZE = 0x10FFF0;
// Behind the last address lies a guard zone of zero bytes, so that a read or
// write of at most this many bytes that starts inside the space never leaves
// the engine's allocation.
inline constexpr std::uint32_t ADDRESS_SPACE_GUARD = 512;
// Variable storage comes from segment 0x1000 up to below 0xA000.
inline constexpr std::uint32_t STORAGE_FIRST = 0x10000;
inline constexpr std::uint32_t STORAGE_LIMIT = 0xA0000;

struct Machine {
    virtual ~Machine() = default;
    // ADDRESS_SPACE_SIZE + ADDRESS_SPACE_GUARD bytes.
    virtual std::uint8_t* memory() = 0;
    // Paragraph-aligned, zero-filled block of the variable storage area, or
    // 0 when it does not fit (size 0 fails too).
    virtual std::uint32_t alloc_storage(std::uint32_t size) = 0;
    virtual std::uint8_t port_in(std::uint16_t port) = 0;
    virtual void port_out(std::uint16_t port, std::uint8_t value) = 0;
    // A fresh start in the same process: the blocks given so far free and
    // zero again, every port 0.
    virtual void reset() {}
};

// Zero-filled memory of the host for the engine's own tables; a page costs
// nothing until it is used. nullptr when the host refuses it.
void* zeroed_pages(std::size_t bytes);
void release_pages(void* pages, std::size_t bytes);

// ---------------------------------------------------------------- programs

struct Programs {
    virtual ~Programs() = default;
    // Starts the program `name` (a DOS name) with the argument vector
    // `words` (the name first, Shift_JIS bytes) and waits for it to end.
    // Returns its 16-bit status (the exit code in the low byte; 1 in the
    // high byte for a program ended by a signal, whose number is the low
    // byte), or -1 with errno set when it cannot be started. Standard output
    // is flushed first, and the terminal is the user's while it runs.
    virtual int run_program(std::string const& name, std::vector<std::string> const& words) = 0;
};

// ---------------------------------------------------------------- access

// The services in force: the host's unless a test installed others.
Console& console();
Keyboard& keyboard();
Clock& clock();
FileSystem& file_system();
Machine& machine();
Programs& programs();

void install(Console* c);
void install(Keyboard* k);
void install(Clock* c);
void install(FileSystem* f);
void install(Machine* m);
void install(Programs* p);

// Prepares the host services (terminal modes, signal handlers); called once
// by the process entry before anything else.
void start_host();

// Convenience wrappers.
inline void out(std::string_view bytes) { console().write_out(bytes); }
inline void err(std::string_view bytes) { console().write_err(bytes); }

}  // namespace run::platform
