// Standard output, standard error and the printer stream of the host.
//
// Both standard streams are text streams: each LF goes out as CR LF. Standard
// output collects bytes in a buffer that is written out when it fills, before
// every keyboard read and wait, and at exit; standard error writes through.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RUN/platform/platform.h"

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

class HostConsole final : public Console {
public:
    void write_out(std::string_view bytes) override {
        for (char const c : bytes) {
            if (c == '\n') put_out('\r');
            put_out(c);
        }
    }
    void flush_out() override {
        write_all(STDOUT_FILENO, out_buffer_, out_used_);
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
                write_all(STDERR_FILENO, piece, used);
                used = 0;
            }
            if (c == '\n') piece[used++] = '\r';
            piece[used++] = c;
        }
        write_all(STDERR_FILENO, piece, used);
    }
    void write_printer(std::string_view bytes) override {
        if (printer_ == nullptr) open_printer();
        if (printer_ == nullptr) return;
        std::fwrite(bytes.data(), 1, bytes.size(), printer_);
    }

private:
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
};

}  // namespace

Console& host_console() {
    static HostConsole console;
    return console;
}

}  // namespace run::platform
