// The console of the web host: the page's terminal (xterm.js, 80 columns by
// 25 rows) in place of the host's terminal.
//
// Both standard streams are text streams (each LF goes out as CR LF) and
// pass through one console adapter, with the function-key line in the last
// row, as the program shared one console; the adapter's UTF-8 and xterm
// sequences go to the page's terminal. Standard output collects bytes and is
// written out when its buffer fills, before every keyboard read and wait, at
// exit, and at least every 40 ms while the program computes; standard error
// writes through. (While standard output holds bytes, quit_requested
// stands set: the statement loop then gives the console its turn.) The page also receives each stream as the program
// wrote it (for the tests and for a log), and the printer stream, which it shows in its printer pane and offers as a
// download.
//
// RUN_FKEYS=hide leaves the function-key line out, as on the host.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/platform/host.h"
#include "engine/platform/platform.h"
#include "engine/platform/terminal_adapter.h"
#include "engine/platform/web/web_bridge.h"

namespace run::platform {

namespace {

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLUMNS = 80;
constexpr double SHOW_AT_LEAST_EVERY_MS = 40.0;

bool function_key_line_wanted() {
    char const* const setting = std::getenv("RUN_FKEYS");
    return setting == nullptr || std::strcmp(setting, "hide") != 0;
}

class WebConsole final : public Console {
public:
    void write_out(std::string_view bytes) override {
        for (char const c : bytes) {
            if (c == '\n') put_out('\r');
            put_out(c);
        }
        quit_requested = 1;
    }
    void write_out_binary(std::string_view bytes) override {
        for (char const c : bytes) put_out(c);
        quit_requested = 1;
    }
    void flush_out() override {
        quit_requested = 0;
        if (used_ == 0) return;
        web::post(web::Stream::OUT, buffer_, used_);
        to_screen(buffer_, used_);
        used_ = 0;
        last_shown_ = emscripten_get_now();
    }
    // What standard output holds is shown when the last showing is 40 ms
    // ago; until then the loop keeps asking.
    void take_turn() {
        if (emscripten_get_now() - last_shown_ >= SHOW_AT_LEAST_EVERY_MS) flush_out();
    }
    void write_err(std::string_view bytes) override {
        // What standard output still holds goes first: one screen.
        flush_out();
        std::string text;
        text.reserve(bytes.size() + 8);
        for (char const c : bytes) {
            if (c == '\n') text += '\r';
            text += c;
        }
        web::post(web::Stream::ERR, text.data(), text.size());
        to_screen(text.data(), text.size());
    }
    void write_printer(std::string_view bytes) override { web::post(web::Stream::PRINTER, bytes.data(), bytes.size()); }

    void finish() {
        flush_out();
        std::string screen;
        adapter().finish(screen);
        web::post(web::Stream::SCREEN, screen.data(), screen.size());
    }

private:
    TerminalAdapter& adapter() {
        if (adapter_ == nullptr)
            adapter_ = std::make_unique<TerminalAdapter>(function_key_line_wanted(), SCREEN_ROWS, SCREEN_COLUMNS);
        return *adapter_;
    }
    void to_screen(char const* data, std::size_t size) {
        screen_.clear();
        adapter().translate(std::string_view(data, size), screen_);
        web::post(web::Stream::SCREEN, screen_.data(), screen_.size());
    }
    void put_out(char c) {
        if (used_ == sizeof buffer_) flush_out();
        buffer_[used_++] = c;
    }

    char buffer_[8192];
    std::size_t used_ = 0;
    double last_shown_ = 0;
    std::unique_ptr<TerminalAdapter> adapter_;
    std::string screen_;
};

WebConsole& the_web_console() {
    static WebConsole console;
    return console;
}

}  // namespace

Console& host_console() { return the_web_console(); }

// A program that computes without reading the keyboard still shows what it
// wrote: the page's thread draws it while this one runs on.
void host_turn() { the_web_console().take_turn(); }

// The last way out: the console's colours and cursor given back, and the
// drives' files in the browser's storage before the worker ends.
void console_shutdown() {
    the_web_console().finish();
    web::save_drives(web::Wait::YES);
}

// Every write reaches the page or nothing does: no stream can fail here.
bool output_failed() { return false; }

// The page has no signals; a worker that is stopped ends at once.
void console_on_ending_signal(bool) {}
void install_ending_signal_handlers() {}
void occupy_standard_descriptors() {}
void console_hand_over() { the_web_console().flush_out(); }
void console_take_back() {}

// The page's terminal always wants the adapter.
ConsoleMode console_mode() { return ConsoleMode::UTF8; }

}  // namespace run::platform
