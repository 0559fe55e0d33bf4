// Stand-ins for the host services, for unit tests.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>

#include "engine/platform/platform.h"

namespace run::testing {

// Thrown by the exit hook instead of ending the test binary.
struct ProcessExit {
    int status;
};

[[noreturn]] inline void throw_exit(int status) { throw ProcessExit{status}; }

// Collects what the engine writes, with the text streams' LF as CR LF.
struct CapturingConsole final : platform::Console {
    std::string out, err, printer;
    void write_out(std::string_view bytes) override { out += text(bytes); }
    void flush_out() override {}
    void write_err(std::string_view bytes) override { err += text(bytes); }
    void write_printer(std::string_view bytes) override { printer += bytes; }
    static std::string text(std::string_view bytes) {
        std::string s;
        for (char c : bytes) {
            if (c == '\n') s += '\r';
            s += c;
        }
        return s;
    }
};

// Keys from a script; when they run out, a read ends the process as the
// host keyboard does at the end of piped input.
struct ScriptedKeyboard : platform::Keyboard {
    std::deque<int> keys;
    int put_back_key = -1;
    explicit ScriptedKeyboard(std::string const& script = "") {
        for (unsigned char c : script) keys.push_back(c);
    }
    bool key_waiting() override {
        if (put_back_key >= 0) return true;
        if (!keys.empty() && keys.front() == 3) {
            platform::err("\n^C\n");
            platform::exit_process(0);
        }
        return !keys.empty();
    }
    int read_key() override {
        if (put_back_key >= 0) {
            int k = put_back_key;
            put_back_key = -1;
            return k;
        }
        if (keys.empty()) platform::end_of_input();
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    void put_back(int key) override { put_back_key = key & 0xFF; }
    // The end of the script: -1 here (a failed answer to the cursor query,
    // the end of the last line for the line editor), as at the end of piped
    // keys.
    int read_key_or_end() override {
        if (put_back_key < 0 && keys.empty()) return -1;
        return read_key();
    }
    std::string left() const { return std::string(keys.begin(), keys.end()); }
};

// A clock that stands still unless a test moves it; a wait moves it on by
// the time waited.
struct FakeClock final : platform::Clock {
    std::tm now{};
    double seconds = 0.0;
    std::tm local_time() override { return now; }
    double monotonic_seconds() override { return seconds; }
    void sleep_seconds(double wait) override {
        if (wait > 0.0) seconds += wait;
    }
    // Sets the local time (a full year, the month from 1).
    void set(int year, int month, int day, int hour, int minute, int second) {
        now = std::tm{};
        now.tm_year = year - 1900;
        now.tm_mon = month - 1;
        now.tm_mday = day;
        now.tm_hour = hour;
        now.tm_min = minute;
        now.tm_sec = second;
    }
};

// Installs the fakes for one test and removes them afterwards.
struct FakeHost {
    CapturingConsole console;
    ScriptedKeyboard keyboard;
    FakeClock clock;
    explicit FakeHost(std::string const& keys = "") : keyboard(keys) {
        platform::install(&console);
        platform::install(&keyboard);
        platform::install(&clock);
        platform::set_exit_hook(throw_exit);
    }
    ~FakeHost() {
        platform::install(static_cast<platform::Console*>(nullptr));
        platform::install(static_cast<platform::Keyboard*>(nullptr));
        platform::install(static_cast<platform::Clock*>(nullptr));
        platform::set_exit_hook(nullptr);
    }
    FakeHost(FakeHost const&) = delete;
    FakeHost& operator=(FakeHost const&) = delete;
};

}  // namespace run::testing
