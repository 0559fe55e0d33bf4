// The host keyboard: standard input, one byte per key.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "RUN/platform/host.h"
#include "RUN/platform/platform.h"

namespace run::platform {

namespace {

// Serves standard input as keys through a one-byte slot, pending_, which is -1 when empty.
// key_waiting fills it without blocking, read_key waits for a byte and empties it, and put_back
// fills it again. The process ends with status 0 when key_waiting finds byte 3 or read_key meets
// the end of input.
[[noreturn]] void end_as_ctrl_c() {
    err("\n^C\n");
    exit_process(0);
}

class HostKeyboard final : public Keyboard {
public:
    bool key_waiting() override {
        if (pending_ < 0 && !at_end_) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) fill();
        }
        if (pending_ == 3) end_as_ctrl_c();
        return pending_ >= 0;
    }
    int read_key() override {
        console().flush_out();
        if (pending_ < 0) fill();
        if (pending_ < 0) end_as_ctrl_c();
        int const key = pending_;
        pending_ = -1;
        return key;
    }
    // Replaces whatever the slot holds; the mask keeps the value from looking like an empty slot.
    void put_back(int key) override { pending_ = key & 0xFF; }

private:
    // A read error other than an interruption counts as the end of input, and that state is
    // permanent.
    void fill() {
        if (at_end_) return;
        unsigned char byte = 0;
        for (;;) {
            ssize_t const n = ::read(STDIN_FILENO, &byte, 1);
            if (n == 1) {
                pending_ = byte;
                return;
            }
            if (n < 0 && errno == EINTR) continue;
            at_end_ = true;
            return;
        }
    }
    int pending_ = -1;
    bool at_end_ = false;
};

}  // namespace

Keyboard& host_keyboard() {
    static HostKeyboard keyboard;
    return keyboard;
}

void keyboard_startup() {}
void keyboard_shutdown() {}

}  // namespace run::platform
