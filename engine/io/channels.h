// The file channel table: channels 1 to 20, and the primitives on a channel.
//
// Every primitive but reset_channels and chan_eof checks, in this order:
//   1. the number is 1..20                                 else error 7
//   2. chan_open: the channel is closed                    else error 8
//      the others: the channel is open                     else error 9
//   3. reads, put-backs and writes: the channel carries no error mark,
//      else -1 at once and nothing raised
//   4. reads and put-backs: opened for input               else error 10
//      writes: not opened for input                        else error 11
// A failed open, close, read or write sets the error mark and raises the
// system error (errno and its text); the mark stays until a successful open
// or close, so one failure raises one error.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/codes.h"
#include "engine/platform/platform.h"

namespace run {

struct FileSlot {
    platform::ChannelStream* stream = nullptr;  // none after a close that failed
    std::uint8_t mode = 0;                      // OPEN_INPUT, OPEN_OUTPUT or OPEN_APPEND
    std::uint8_t open = 0;
    std::uint8_t error = 0;  // the error mark
};

inline constexpr int CHANNEL_COUNT = 20;
extern FileSlot channels[CHANNEL_COUNT];

// The byte reader's results besides a byte 0..255.
inline constexpr int CHAN_END_OF_FILE = -2;
inline constexpr int CHAN_FAILED = -1;

// Marks every channel closed and clears the error marks; once, at start-up.
void reset_channels();

// Opens the named file on the channel: OPEN_INPUT (it must exist),
// OPEN_OUTPUT (deleted first, then created empty), OPEN_APPEND (created if
// missing). 0, or -1.
[[nodiscard]] int chan_open(std::int16_t channel, std::uint8_t mode, char const* name);
// Writes out and closes. A failure leaves the channel open with its error
// mark; closing it again then just closes it. 0, or -1.
[[nodiscard]] int chan_close(std::int16_t channel);
// 0..255, CHAN_END_OF_FILE, or CHAN_FAILED.
[[nodiscard]] int chan_read_byte_checked(std::int16_t channel);
// The same; a byte the stream has read ahead comes without a call.
[[nodiscard]] inline int chan_read_byte(std::int16_t channel) {
    if (channel >= 1 && channel <= CHANNEL_COUNT) {
        FileSlot const& slot = channels[channel - 1];
        if (slot.open != 0 && slot.error == 0 && slot.mode == OPEN_INPUT &&
            slot.stream->ahead != slot.stream->ahead_end)
            return *slot.stream->ahead++;
    }
    return chan_read_byte_checked(channel);
}
// Puts the byte just read back; a value that is not a byte does nothing.
void chan_unread_byte(int byte, std::int16_t channel);
// 0, or -1.
[[nodiscard]] int chan_write_byte(std::uint8_t byte, std::int16_t channel);
[[nodiscard]] int chan_write_string(std::int16_t channel, char const* text);
[[nodiscard]] int chan_write(std::int16_t channel, std::string_view bytes);
// 1 after a read on the channel met the end of its file (and nothing was put
// back since), else 0; 0 for a channel that is not open. The caller has
// checked the number.
int chan_eof(std::int16_t channel);

}  // namespace run
