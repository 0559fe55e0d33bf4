// Standard output, standard error and the printer stream of the host.
//
// Both standard streams are text streams: each LF goes out as CR LF. Standard
// output collects bytes in a buffer that is written out when it fills, before
// every keyboard read and wait, and at exit; standard error writes through.
//
// A stream that reaches a terminal on a UTF-8 locale goes through the
// console adapter after the CR LF step; when both reach the same terminal
// they share one adapter, as the program shared one console. Any other
// stream gets its bytes unchanged.
//
// The function-key line (RUN_FKEYS=show, the default; =hide leaves it out)
// is drawn by the adapter of standard output in the terminal's last row.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/platform/host.h"
#include "engine/platform/platform.h"
#include "engine/platform/terminal_adapter.h"

namespace run::platform {

namespace {

void write_all(int fd, char const* data, std::size_t size) {
    while (size > 0) {
        ssize_t const n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed pipe or a full disk: the bytes are lost as on the original console
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool wants_adapter(int fd) {
    switch (console_mode()) {
    case ConsoleMode::RAW: return false;
    case ConsoleMode::UTF8: return true;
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
    }

    void write_out(std::string_view bytes) override {
        for (char const c : bytes) {
            if (c == '\n') put_out('\r');
            put_out(c);
        }
    }
    void flush_out() override {
        if (out_adapter_ != nullptr) {
            write_adapted(STDOUT_FILENO, *out_adapter_, out_buffer_, out_used_);
        } else {
            write_all(STDOUT_FILENO, out_buffer_, out_used_);
        }
        out_used_ = 0;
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
        if (printer_ == nullptr) open_printer();
        if (printer_ == nullptr) return;
        std::fwrite(bytes.data(), 1, bytes.size(), printer_);
    }

    // The terminal as the engine found it: default colours, cursor shown.
    void finish() {
        flush_out();
        if (out_adapter_ != nullptr) finish_adapter(STDOUT_FILENO, *out_adapter_);
        if (own_err_adapter_ != nullptr) finish_adapter(STDERR_FILENO, *own_err_adapter_);
    }

private:
    void write_err_piece(char const* data, std::size_t size) {
        if (err_adapter_ != nullptr) {
            write_adapted(STDERR_FILENO, *err_adapter_, data, size);
        } else {
            write_all(STDERR_FILENO, data, size);
        }
    }
    void write_adapted(int fd, TerminalAdapter& adapter, char const* data, std::size_t size) {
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
        }
        write_all(fd, adapted_.data(), adapted_.size());
    }
    void finish_adapter(int fd, TerminalAdapter& adapter) {
        adapted_.clear();
        adapter.finish(adapted_);
        write_all(fd, adapted_.data(), adapted_.size());
        if (&adapter == out_adapter_.get()) {
            scroll_region_set = 0;
            key_line_row = 0;
            adapter_active = 0;
        }
    }
    void put_out(char c) {
        if (out_used_ == sizeof out_buffer_) flush_out();
        out_buffer_[out_used_++] = c;
    }
    // RUN_PRINTER names a file (appended to) or "|command"; the default is
    // PRN.TXT in the host working directory.
    void open_printer() {
        char const* setting = std::getenv("RUN_PRINTER");
        if (setting != nullptr && setting[0] == '|') {
            printer_ = ::popen(setting + 1, "w");
            return;
        }
        printer_ = std::fopen(setting != nullptr && setting[0] != '\0' ? setting : "PRN.TXT", "ab");
    }

    char out_buffer_[8192];
    std::size_t out_used_ = 0;
    std::FILE* printer_ = nullptr;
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

void console_signal_reset() {
    if (adapter_active == 0) return;
    // The line's row erased and the whole screen scrolling again (between
    // ESC 7 and ESC 8), then the default colours and a visible cursor.
    char reset[48];
    std::size_t n = 0;
    auto const put = [&](std::string_view text) {
        for (char const c : text) reset[n++] = c;
    };
    if (scroll_region_set != 0) {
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
    ssize_t const written = ::write(STDOUT_FILENO, reset, n);
    (void)written;
}

ConsoleMode console_mode() {
    char const* const mode = std::getenv("RUN_CONSOLE");
    if (mode != nullptr && std::strcmp(mode, "raw") == 0) return ConsoleMode::RAW;
    if (mode != nullptr && std::strcmp(mode, "utf8") == 0) return ConsoleMode::UTF8;
    return ConsoleMode::AUTOMATIC;
}

}  // namespace run::platform
