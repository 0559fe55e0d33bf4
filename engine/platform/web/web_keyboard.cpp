// The keyboard of the web host: the page's key events.
//
// The page turns each key event into the bytes of the PC-9801 keyboard
// before it reaches the engine (the table is in web/keys.js): arrows 0x0B
// 0x0A 0x0C 0x08, F1-F10 ESC S..ESC Z, Shift+F1-F10 the keyboard's strings,
// Home 0x1A, Insert ESC P, Delete ESC D, Enter 13, Esc 27, Ctrl-C 3, and the
// terminal's cursor position report in the two-digit form ESC[rr;ccR.
// Typed text comes as UTF-8 and becomes Shift_JIS here:
//
//   typed        engine reads
//   A            41
//   日本         93 FA 96 7B
//   ｱ (U+FF71)   B1          (half-width kana: one byte)
//   €            nothing; the console's bell rings (Shift_JIS lacks it)
//
// A wait for a key gives the page's event loop its turn until a key comes,
// so the page stays responsive; the waiting test lets the events in every
// 10 ms, so that an INKEY$ loop sees the keys typed meanwhile. Before a
// wait, the drives' files go to the browser's storage, so that what the
// program wrote survives a reload even when it is stopped while it waits.
#include <emscripten.h>
#include <iconv.h>

#include <cstdint>
#include <deque>

#include "engine/platform/host.h"
#include "engine/platform/platform.h"
#include "engine/platform/web/web_bridge.h"

namespace run::platform {

namespace {

constexpr double LET_EVENTS_IN_EVERY_MS = 10.0;
constexpr int LONGEST_WAIT_MS = 1000;

class WebKeyboard final : public Keyboard {
public:
    bool key_waiting() override {
        check_quit();
        if (put_back_ >= 0) return true;
        if (keys_.empty()) {
            double const now = emscripten_get_now();
            if (now - last_turn_ >= LET_EVENTS_IN_EVERY_MS) {
                console().flush_out();
                web::wait_for_keys(0);
                last_turn_ = emscripten_get_now();
            }
            fill();
        }
        if (keys_.empty()) return false;
        if (keys_.front() == KEY_CTRL_C) keyboard_break();  // the platform's break
        return true;
    }

    int read_key() override {
        console().flush_out();
        if (put_back_ >= 0) {
            int const key = put_back_;
            put_back_ = -1;
            return key;
        }
        fill();
        if (keys_.empty()) web::save_drives(web::Wait::NO);
        while (keys_.empty()) {
            web::wait_for_keys(LONGEST_WAIT_MS);
            check_quit();
            fill();
        }
        last_turn_ = emscripten_get_now();
        int const key = keys_.front();
        keys_.pop_front();
        return key;
    }

    void put_back(int key) override { put_back_ = key & 0xFF; }

    void discard_waiting() override {
        fill();
        bool break_key = put_back_ == KEY_CTRL_C;
        for (int const key : keys_) break_key = break_key || key == KEY_CTRL_C;
        put_back_ = -1;
        keys_.clear();
        if (break_key) keyboard_break();
    }

private:
    // The page's waiting bytes into keys_, typed UTF-8 as Shift_JIS.
    void fill() {
        std::uint8_t bytes[256];
        std::size_t n = 0;
        while ((n = web::take_keys(bytes, sizeof bytes)) > 0) {
            for (std::size_t i = 0; i < n; ++i) take(bytes[i]);
        }
    }

    void take(std::uint8_t byte) {
        if (pending_size_ == 0) {
            if (byte < 0x80) {
                keys_.push_back(byte);
                return;
            }
            pending_needed_ = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
            if (pending_needed_ == 0) return;  // a stray continuation byte
        } else if ((byte & 0xC0) != 0x80) {
            // A character cut short: dropped, and this byte starts afresh.
            pending_size_ = 0;
            take(byte);
            return;
        }
        pending_[pending_size_++] = static_cast<char>(byte);
        if (pending_size_ < pending_needed_) return;
        to_shift_jis(pending_, pending_size_);
        pending_size_ = 0;
    }

    void to_shift_jis(char* utf8, std::size_t size) {
        if (converter_ == reinterpret_cast<iconv_t>(-1)) converter_ = iconv_open("CP932", "UTF-8");
        if (converter_ == reinterpret_cast<iconv_t>(-1)) converter_ = iconv_open("SHIFT_JIS", "UTF-8");
        char sjis[4];
        char* in = utf8;
        std::size_t in_left = size;
        char* out = sjis;
        std::size_t out_left = sizeof sjis;
        bool const converted = converter_ != reinterpret_cast<iconv_t>(-1) &&
                               iconv(converter_, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1) &&
                               in_left == 0;
        if (converter_ != reinterpret_cast<iconv_t>(-1)) (void)iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        if (!converted) {
            // Shift_JIS lacks it: the console's bell.
            web::post(web::Stream::SCREEN, "\a", 1);
            return;
        }
        for (char const* p = sjis; p < out; ++p) keys_.push_back(static_cast<unsigned char>(*p));
    }

    std::deque<int> keys_;
    int put_back_ = -1;
    double last_turn_ = 0;
    char pending_[4] = {};
    std::size_t pending_size_ = 0;
    std::size_t pending_needed_ = 0;
    iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
};

WebKeyboard host{};

}  // namespace

Keyboard& host_keyboard() { return host; }
void keyboard_startup() {}
void keyboard_shutdown() {}
void keyboard_on_ending_signal() {}
bool keyboard_hand_over() { return false; }
void keyboard_take_back(bool) {}

}  // namespace run::platform
