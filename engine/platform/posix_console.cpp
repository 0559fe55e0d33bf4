// Standard output, standard error and the printer stream of the host.
//
// Both standard streams are text streams: each LF goes out as CR LF. Standard
// output collects bytes in a buffer that is written out when it fills, before
// every keyboard read that blocks, before a program is started, before
// standard error is written (the two stay in order), and at exit; standard
// error writes through. When either stream is a terminal, the screen also
// shows at once what the program wrote: the buffer is written out before
// every look at the keyboard and every wait, and at the poll points once
// its bytes have waited SHOW_AFTER_NS (a look at the clock there, nothing
// per PRINT).
//
// A stream that reaches a terminal on a UTF-8 locale goes through the
// console adapter after the CR LF step; when both reach the same terminal
// they share one adapter, as the program shared one console. Any other
// stream gets its bytes unchanged.
//
// A write that fails is reported once on standard error with the host's
// text, and the exit status is 1 where it would have been 0:
//
//   Error:Can't write to standard output.          (a full disk, EIO...)
//       - No space left on device
//   Error:Can't write to printer [|lpr].           (cannot open, EPIPE,
//       - Broken pipe                               the command failed)
//
// The program runs on; a stream that failed takes no more bytes.
//
// The function-key line (RUN_FKEYS=show, the default; =hide leaves it out)
// is drawn by the adapter of standard output in the terminal's last row.
//
// RUN_CONSOLE=text puts both streams, whatever they reach, through the
// adapter's plain text form: text of the locale with LF line ends, without
// sequences or bell. The cursor position request then goes nowhere, and
// its answer fails at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/platform/faults.h"
#include "engine/platform/host.h"
#include "engine/platform/platform.h"
#include "engine/platform/terminal_adapter.h"

namespace run::platform {

namespace {

// What the signal handlers need to know about the streams, set once when
// the console is first used: the descriptors whose terminal the adapter
// drives (-1 for none), and the buffer of standard output with a flag that
// is set while the buffer changes.
volatile sig_atomic_t adapted_out_fd = -1;
volatile sig_atomic_t adapted_err_fd = -1;
volatile sig_atomic_t out_buffer_busy = 0;
char const* volatile pending_out = nullptr;
volatile sig_atomic_t pending_out_used = 0;
volatile sig_atomic_t out_is_plain = 0;      // standard output passes bytes unchanged
volatile sig_atomic_t out_adapter_idle = 1;  // its adapter waits for nothing
volatile sig_atomic_t out_is_text = 0;       // standard output is plain text

// The bytes that the console adapter passes unchanged: ASCII apart from
// ESC and the PC-9801 cursor and screen controls.
bool passes_adapter_unchanged(char const* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char const c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80 || c == 0x1B || c == 0x0B || c == 0x0C || c == 0x1A || c == 0x1E) return false;
    }
    return true;
}

bool any_output_failed = false;

// Text that passes the adapter unchanged, as its plain text form writes it:
// no CR before a LF, no bell. Async-signal-safe.
void write_plain_text_raw(char const* data, std::size_t size) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < size; ++i) {
        bool const dropped = data[i] == '\a' || (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n');
        if (!dropped) continue;
        write_raw(STDOUT_FILENO, data + from, i - from);
        from = i + 1;
    }
    write_raw(STDOUT_FILENO, data + from, size - from);
}

// A failure of a standard stream is reported once, straight to standard
// error (no adapter, no buffer: the report may come from inside a write).
void report_stream_failure(char const* what, int error_number) {
    any_output_failed = true;
    char const* const line_end = console_mode() == ConsoleMode::TEXT ? "\n" : "\r\n";
    std::string text = std::string("Error:Can't write to ") + what + "." + line_end + "    - " +
                       std::strerror(error_number) + line_end;
    write_raw(STDERR_FILENO, text.data(), text.size());
}

// One standard stream's descriptor; after its first failure it takes no
// more bytes, so that what reaches it has no gaps.
struct Stream {
    int fd;
    char const* name;
    bool failed = false;
};
Stream standard_out{STDOUT_FILENO, "standard output"};
Stream standard_err{STDERR_FILENO, "standard error"};

// Writes every byte. A stream that takes no more bytes for now (a
// non-blocking pipe whose reader is slow) is waited for; an interrupted
// write is repeated; any other failure is reported once.
void write_all(Stream& stream, char const* data, std::size_t size) {
    while (size > 0 && !stream.failed) {
        ssize_t const n = inject_fault(HostCall::WRITE) ? -1 : ::write(stream.fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd p {
                    stream.fd, POLLOUT, 0
                };
                if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
            }
            int const error_number = errno;
            stream.failed = true;
            report_stream_failure(stream.name, error_number);
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The printer command reads what LPRINT writes; a command that ends early
// must not end the engine with SIGPIPE: the write fails with EPIPE instead.
class IgnoringBrokenPipe {
public:
    IgnoringBrokenPipe() {
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        (void)sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~IgnoringBrokenPipe() { (void)sigaction(SIGPIPE, &previous_, nullptr); }
    IgnoringBrokenPipe(IgnoringBrokenPipe const&) = delete;
    IgnoringBrokenPipe& operator=(IgnoringBrokenPipe const&) = delete;

private:
    struct sigaction previous_;
};

bool wants_adapter(int fd) {
    switch (console_mode()) {
    case ConsoleMode::RAW: return false;
    case ConsoleMode::UTF8: return true;
    case ConsoleMode::TEXT: return true;
    case ConsoleMode::AUTOMATIC: return isatty(fd) == 1 && utf8_locale();
    }
    return false;
}

// Set from a signal handler: the terminal changed its size.
volatile sig_atomic_t window_resized = 0;
// Read by a signal handler: the terminal has the function-key line's
// scroll region (and the line in key_line_row, when not 0).
volatile sig_atomic_t scroll_region_set = 0;
volatile sig_atomic_t key_line_row = 0;
// Standard output goes through the console adapter.
volatile sig_atomic_t adapter_active = 0;

void on_window_change(int) { window_resized = 1; }

bool function_key_line_wanted() {
    char const* const setting = std::getenv("RUN_FKEYS");
    return setting == nullptr || std::strcmp(setting, "hide") != 0;
}

// Rows and columns of the terminal on fd; 0 and 0 when it has no size.
void window_size(int fd, int& rows, int& columns) {
    struct winsize size;
    std::memset(&size, 0, sizeof size);
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) size.ws_row = size.ws_col = 0;
    rows = size.ws_row;
    columns = size.ws_col;
}

bool same_destination(int fd1, int fd2) {
    struct stat a;
    struct stat b;
    if (fstat(fd1, &a) != 0 || fstat(fd2, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

class HostConsole final : public Console {
public:
    HostConsole() {
        bool const out = wants_adapter(STDOUT_FILENO);
        bool const err = wants_adapter(STDERR_FILENO);
        if (console_mode() == ConsoleMode::TEXT) {
            start_plain_text();
            return;
        }
        if (out) {
            int rows = 0;
            int columns = 0;
            bool const key_line = function_key_line_wanted();
            if (key_line) window_size(STDOUT_FILENO, rows, columns);
            out_adapter_ = std::make_unique<TerminalAdapter>(key_line && rows >= 3, rows, columns);
            adapter_active = 1;
            if (key_line && rows >= 3) {
                struct sigaction action;
                std::memset(&action, 0, sizeof action);
                action.sa_handler = on_window_change;
                sigemptyset(&action.sa_mask);
                action.sa_flags = SA_RESTART;
                (void)sigaction(SIGWINCH, &action, nullptr);
            }
        }
        if (err) {
            if (out && same_destination(STDOUT_FILENO, STDERR_FILENO)) {
                err_adapter_ = out_adapter_.get();
            } else {
                own_err_adapter_ = std::make_unique<TerminalAdapter>();
                err_adapter_ = own_err_adapter_.get();
            }
        }
        interactive_ = isatty(STDOUT_FILENO) == 1 || isatty(STDERR_FILENO) == 1;
        pending_out = out_buffer_;
        out_is_plain = out ? 0 : 1;
        if (out) adapted_out_fd = STDOUT_FILENO;
        if (own_err_adapter_ != nullptr) adapted_err_fd = STDERR_FILENO;
    }

    void write_out(std::string_view bytes) override {
        out_buffer_busy = 1;
        if (bytes.size() <= (sizeof out_buffer_ - out_used_) / 2) {
            // Room for every byte even if each were a line feed: no test
            // of the buffer's end per byte.
            char* p = out_buffer_ + out_used_;
            for (char const c : bytes) {
                if (c == '\n') *p++ = '\r';
                *p++ = c;
            }
            out_used_ = static_cast<std::size_t>(p - out_buffer_);
        } else {
            for (char const c : bytes) {
                if (c == '\n') put_out('\r');
                put_out(c);
            }
        }
        pending_out_used = static_cast<sig_atomic_t>(out_used_);
        out_buffer_busy = 0;
    }
    void write_out_binary(std::string_view bytes) override {
        out_buffer_busy = 1;
        for (char const c : bytes) put_out(c);
        pending_out_used = static_cast<sig_atomic_t>(out_used_);
        out_buffer_busy = 0;
    }
    void flush_out() override {
        out_buffer_busy = 1;
        if (out_adapter_ != nullptr) {
            write_adapted(standard_out, *out_adapter_, out_buffer_, out_used_);
        } else {
            write_all(standard_out, out_buffer_, out_used_);
        }
        out_used_ = 0;
        waiting_since_ = -1;
        pending_out_used = 0;
        out_buffer_busy = 0;
    }
    void show_output() override {
        if (interactive_ && out_used_ > 0) flush_out();
    }
    void show_output_when_due() override {
        if (!interactive_ || out_used_ == 0) return;
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        std::int64_t const now = std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
        if (waiting_since_ < 0) {
            waiting_since_ = now;
        } else if (now - waiting_since_ >= SHOW_AFTER_NS) {
            flush_out();
        }
    }
    void write_err(std::string_view bytes) override {
        // Both streams usually reach one screen: what standard output still
        // holds goes first, so that the two stay in order.
        flush_out();
        // Translate in pieces so that one write goes out per call.
        char piece[512];
        std::size_t used = 0;
        for (char const c : bytes) {
            if (used + 2 > sizeof piece) {
                write_err_piece(piece, used);
                used = 0;
            }
            if (c == '\n') piece[used++] = '\r';
            piece[used++] = c;
        }
        write_err_piece(piece, used);
    }
    void write_printer(std::string_view bytes) override {
        if (printer_failed_) return;
        if (printer_ == nullptr) open_printer();
        if (printer_ == nullptr) return;
        IgnoringBrokenPipe const ignoring;
        // Written through at once: a signal that ends the engine finds every
        // byte of LPRINT written out (a handler cannot write out a stdio
        // buffer).
        if (std::fwrite(bytes.data(), 1, bytes.size(), printer_) != bytes.size() || std::fflush(printer_) != 0)
            printer_failure(errno);
    }

    // The request goes where its answer comes back as keys. Standard output
    // gets it when it is a file or a pipe (which keeps the program's bytes)
    // or the keyboard's own terminal; another terminal never does, since
    // its answer would land, echoed, in input the engine does not read.
    // When standard output is not the keyboard's terminal, the request goes
    // to that terminal too: through standard error when that reaches it,
    // else through the terminal device itself.
    void request_cursor_report() override {
        static constexpr char REQUEST[] = "\033[6n";
        constexpr std::size_t LENGTH = sizeof REQUEST - 1;
        if (out_is_text) {
            flush_out();
            return;
        }
        bool const keyboard_terminal = isatty(STDIN_FILENO) == 1;
        bool const out_terminal = isatty(STDOUT_FILENO) == 1;
        bool const out_is_keyboard = keyboard_terminal && out_terminal && same_destination(STDOUT_FILENO, STDIN_FILENO);
        if (!out_terminal || out_is_keyboard) write_out(std::string_view(REQUEST, LENGTH));
        flush_out();
        if (!keyboard_terminal || out_is_keyboard) return;
        if (isatty(STDERR_FILENO) == 1 && same_destination(STDERR_FILENO, STDIN_FILENO)) {
            write_raw(STDERR_FILENO, REQUEST, LENGTH);
            return;
        }
        // A terminal that cannot be opened by name may still take bytes on
        // the descriptor it was handed as (shells open terminals for reading
        // and writing).
        char const* const name = ttyname(STDIN_FILENO);
        int const fd = name != nullptr ? ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
        if (fd < 0) {
            write_raw(STDIN_FILENO, REQUEST, LENGTH);
            return;
        }
        write_raw(fd, REQUEST, LENGTH);
        ::close(fd);
    }

    // The printer written out and closed (its command waited for), the
    // terminal as the engine found it: default colours, cursor shown.
    void finish() {
        flush_out();
        close_printer();
        if (out_adapter_ != nullptr) finish_adapter(standard_out, *out_adapter_);
        if (own_err_adapter_ != nullptr) finish_adapter(standard_err, *own_err_adapter_);
    }

    // Another program has the terminal meanwhile.
    void hand_over() {
        flush_out();
        if (out_adapter_ != nullptr) {
            adapted_.clear();
            out_adapter_->suspend(adapted_);
            scroll_region_set = 0;
            key_line_row = 0;
            write_all(standard_out, adapted_.data(), adapted_.size());
        }
        if (own_err_adapter_ != nullptr) {
            adapted_.clear();
            own_err_adapter_->suspend(adapted_);
            write_all(standard_err, adapted_.data(), adapted_.size());
        }
    }
    void take_back() {
        if (own_err_adapter_ != nullptr) {
            adapted_.clear();
            own_err_adapter_->resume(adapted_);
            write_all(standard_err, adapted_.data(), adapted_.size());
        }
        if (out_adapter_ != nullptr) {
            adapted_.clear();
            out_adapter_->resume(adapted_);
            key_line_row = out_adapter_->key_line_row();
            scroll_region_set = out_adapter_->owns_scroll_region() ? 1 : 0;
            write_all(standard_out, adapted_.data(), adapted_.size());
        }
    }

private:
    // Plain text on both streams, one adapter for one destination.
    void start_plain_text() {
        TerminalAdapter::PlainText const text{utf8_locale()};
        out_adapter_ = std::make_unique<TerminalAdapter>(text);
        if (same_destination(STDOUT_FILENO, STDERR_FILENO)) {
            err_adapter_ = out_adapter_.get();
        } else {
            own_err_adapter_ = std::make_unique<TerminalAdapter>(text);
            err_adapter_ = own_err_adapter_.get();
        }
        pending_out = out_buffer_;
        out_is_text = 1;
    }
    void write_err_piece(char const* data, std::size_t size) {
        if (err_adapter_ != nullptr) {
            write_adapted(standard_err, *err_adapter_, data, size);
        } else {
            write_all(standard_err, data, size);
        }
    }
    void write_adapted(Stream& stream, TerminalAdapter& adapter, char const* data, std::size_t size) {
        adapted_.clear();
        if (window_resized && &adapter == out_adapter_.get()) {
            window_resized = 0;
            int rows = 0;
            int columns = 0;
            window_size(STDOUT_FILENO, rows, columns);
            adapter.resize(rows, columns, adapted_);
        }
        adapter.translate(std::string_view(data, size), adapted_);
        if (&adapter == out_adapter_.get()) {
            key_line_row = adapter.key_line_row();
            scroll_region_set = adapter.owns_scroll_region() ? 1 : 0;
            out_adapter_idle = adapter.idle() ? 1 : 0;
        }
        write_all(stream, adapted_.data(), adapted_.size());
    }
    void finish_adapter(Stream& stream, TerminalAdapter& adapter) {
        adapted_.clear();
        adapter.finish(adapted_);
        write_all(stream, adapted_.data(), adapted_.size());
        if (&adapter == out_adapter_.get()) {
            scroll_region_set = 0;
            key_line_row = 0;
            adapter_active = 0;
        }
    }
    void put_out(char c) {
        if (out_used_ == sizeof out_buffer_) flush_out_keeping_busy();
        out_buffer_[out_used_++] = c;
    }
    void flush_out_keeping_busy() {
        flush_out();
        out_buffer_busy = 1;
    }

    // RUN_PRINTER names a file (appended to) or "|command"; the default is
    // PRN.TXT in the host working directory.
    void open_printer() {
        char const* setting = std::getenv("RUN_PRINTER");
        printer_name_ = setting != nullptr && setting[0] != '\0' ? setting : "PRN.TXT";
        if (printer_name_[0] == '|') {
            flush_out();  // the command may write to the same screen
            // (Its pipe, like the file, is closed in programs the engine starts.)
            printer_ = ::popen(printer_name_.c_str() + 1, "we");
            printer_is_command_ = printer_ != nullptr;
        } else {
            printer_ = inject_fault(HostCall::OPEN) ? nullptr : faulty_stream(std::fopen(printer_name_.c_str(), "abe"));
        }
        if (printer_ == nullptr) printer_failure(errno);
    }
    // The first failure is reported; the program runs on, and later
    // printer output is dropped.
    void printer_failure(int error_number) { printer_failure(std::strerror(error_number)); }
    void printer_failure(std::string const& reason) {
        if (printer_failed_) return;
        printer_failed_ = true;
        any_output_failed = true;
        write_err("Error:Can't write to printer [" + printer_name_ + "].\n    - " + reason + "\n");
    }
    void close_printer() {
        if (printer_ == nullptr) return;
        std::FILE* const printer = printer_;
        printer_ = nullptr;
        IgnoringBrokenPipe const ignoring;
        if (std::fflush(printer) != 0) printer_failure(errno);
        if (!printer_is_command_) {
            if (std::fclose(printer) != 0) printer_failure(errno);
            return;
        }
        int const status = ::pclose(printer);
        if (status == -1) {
            printer_failure(errno);
        } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            printer_failure("The printer command ended with status " + std::to_string(WEXITSTATUS(status)));
        } else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGPIPE) {
            printer_failure("The printer command ended by signal " + std::to_string(WTERMSIG(status)));
        }
    }

    // The first poll point that finds bytes waiting starts the clock; one
    // after this much time writes them out. Poll points come every few
    // microseconds, so bytes reach the screen within about 30 ms.
    static constexpr std::int64_t SHOW_AFTER_NS = 25000000;

    char out_buffer_[8192];
    std::size_t out_used_ = 0;
    bool interactive_ = false;         // standard output or standard error is a terminal
    std::int64_t waiting_since_ = -1;  // when a poll point first found bytes waiting
    std::FILE* printer_ = nullptr;
    std::string printer_name_;
    bool printer_is_command_ = false;
    bool printer_failed_ = false;
    // Both null when neither stream reaches a terminal; err_adapter_ may be
    // the adapter of standard output.
    std::unique_ptr<TerminalAdapter> out_adapter_;
    std::unique_ptr<TerminalAdapter> own_err_adapter_;
    TerminalAdapter* err_adapter_ = nullptr;
    std::string adapted_;
};

HostConsole& the_host_console() {
    static HostConsole console;
    return console;
}

}  // namespace

Console& host_console() { return the_host_console(); }

void console_shutdown() { the_host_console().finish(); }
void console_hand_over() { the_host_console().hand_over(); }
void console_take_back() { the_host_console().take_back(); }

bool output_failed() { return any_output_failed; }

void console_on_ending_signal(bool safe_to_write) {
    // What standard output still holds goes out, unless the signal came in
    // while the buffer was changing. Through the console adapter only when
    // the adapter would pass the bytes unchanged: it cannot run inside a
    // signal handler.
    if (safe_to_write && !out_buffer_busy && pending_out != nullptr) {
        std::size_t const size = static_cast<std::size_t>(pending_out_used);
        if (out_is_plain || (out_adapter_idle && passes_adapter_unchanged(pending_out, size))) {
            if (out_is_text) {
                write_plain_text_raw(pending_out, size);
            } else {
                write_raw(STDOUT_FILENO, pending_out, size);
            }
        }
        pending_out_used = 0;
    }
    // On the terminal of standard output: the function-key line's row
    // erased and the whole screen scrolling again (between ESC 7 and ESC 8);
    // on each adapted terminal the default colours and a visible cursor.
    char reset[48];
    std::size_t n = 0;
    auto const put = [&](std::string_view text) {
        for (char const c : text) reset[n++] = c;
    };
    if (adapted_out_fd >= 0 && scroll_region_set != 0) {
        put("\0337");
        int const row = key_line_row;
        if (row > 0 && row < 1000) {
            put("\033[");
            if (row >= 100) reset[n++] = static_cast<char>('0' + row / 100);
            if (row >= 10) reset[n++] = static_cast<char>('0' + row / 10 % 10);
            reset[n++] = static_cast<char>('0' + row % 10);
            put(";1H\033[0m\033[2K");
        }
        put("\033[r\0338");
    }
    put("\033[0m\033[?25h");
    if (adapted_out_fd >= 0) write_raw(adapted_out_fd, reset, n);
    static char const colours[] = "\033[0m\033[?25h";
    if (adapted_err_fd >= 0) write_raw(adapted_err_fd, colours, sizeof colours - 1);
}

ConsoleMode console_mode() {
    char const* const mode = std::getenv("RUN_CONSOLE");
    if (mode != nullptr && std::strcmp(mode, "raw") == 0) return ConsoleMode::RAW;
    if (mode != nullptr && std::strcmp(mode, "utf8") == 0) return ConsoleMode::UTF8;
    if (mode != nullptr && std::strcmp(mode, "text") == 0) return ConsoleMode::TEXT;
    return ConsoleMode::AUTOMATIC;
}

}  // namespace run::platform
