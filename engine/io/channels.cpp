// The file channel table and its primitives.
// Internal errors raised here carry the module label R_FILE.
#include "engine/io/channels.h"

#include <cerrno>
#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/restart.h"

namespace run {

// Guards a table of slots and turns stream failures into run-time errors. An operation first
// passes through checked, which yields the slot or nullptr, and only then calls the stream. When
// that call fails, failed marks the slot and raises errno. The mark makes later reads and writes
// return quietly, while a close is still let through. chan_eof stands apart: it looks at the slot
// directly and raises nothing.
FileSlot channels[CHANNEL_COUNT];

namespace {

enum class Use : std::uint8_t { OPEN, OTHER, READ, WRITE };

// The common checks; the slot, or nullptr after the error (or, for a
// channel with its error mark, without one).
FileSlot* checked(std::int16_t channel, Use use) {
    // The range test must come before the table is indexed: channel 1 is slot 0, channel 20 is
    // slot 19, and 0 or 21 would fall outside it.
    if (channel < 1 || channel > CHANNEL_COUNT) {
        (void)run_error(RunError::BAD_CHANNEL);
        return nullptr;
    }
    FileSlot& slot = channels[channel - 1];
    if (use == Use::OPEN) {
        if (slot.open != 0) {
            (void)run_error(RunError::CHANNEL_OPEN);
            return nullptr;
        }
        return &slot;
    }
    if (slot.open == 0) {
        (void)run_error(RunError::CHANNEL_NOT_OPEN);
        return nullptr;
    }
    // A close leaves here, before the mark is looked at; otherwise a channel whose close failed
    // could not be closed again.
    if (use == Use::OTHER) return &slot;
    // The mark is tested before the mode, so a marked channel used in the wrong direction raises
    // no second error.
    if (slot.error != 0) return nullptr;
    if (use == Use::READ && slot.mode != OPEN_INPUT) {
        (void)run_error(RunError::CHANNEL_NOT_INPUT);
        return nullptr;
    }
    if (use == Use::WRITE && slot.mode == OPEN_INPUT) {
        (void)run_error(RunError::CHANNEL_IS_INPUT);
        return nullptr;
    }
    return &slot;
}

int failed(FileSlot& slot, int error_number) {
    slot.error = 1;
    return run_error_errno(error_number);
}

}  // namespace

void reset_channels() {
    for (FileSlot& slot : channels) slot = FileSlot{};
}

namespace {
// The streams must be closed before the reset, which overwrites the only pointers the table has to
// them.
RestartHook const restart_channels{[] {
    for (FileSlot const& slot : channels)
        if (slot.stream != nullptr) (void)slot.stream->close();
    reset_channels();
}};
}  // namespace

int chan_open(std::int16_t channel, std::uint8_t mode, char const* name) {
    FileSlot* const slot = checked(channel, Use::OPEN);
    if (slot == nullptr) return -1;
    platform::ChannelAccess access;
    switch (mode) {
    case OPEN_INPUT: access = platform::ChannelAccess::READ; break;
    case OPEN_OUTPUT: access = platform::ChannelAccess::REPLACE; break;
    case OPEN_APPEND: access = platform::ChannelAccess::APPEND; break;
    default: internal_error(site::BAD_OPEN_MODE);
    }
    platform::ChannelStream* const stream = platform::file_system().open_channel(name, access);
    // A failed open sets only the mark and leaves open at 0, so the channel number can be opened
    // again at once.
    if (stream == nullptr) return failed(*slot, errno);
    slot->stream = stream;
    slot->mode = mode;
    slot->open = 1;
    slot->error = 0;
    return 0;
}

int chan_close(std::int16_t channel) {
    FileSlot* const slot = checked(channel, Use::OTHER);
    if (slot == nullptr) return -1;
    // The stream is released by its close even when that fails; a channel
    // closed again after such a failure has none left to touch.
    platform::ChannelStream* const stream = slot->stream;
    slot->stream = nullptr;
    // After a failed close the slot has open 1, error 1 and no stream. The next chan_close
    // therefore skips the stream, clears both fields and returns 0.
    if (stream != nullptr && !stream->close()) return failed(*slot, errno);
    slot->open = 0;
    slot->error = 0;
    return 0;
}

int chan_read_byte_checked(std::int16_t channel) {
    FileSlot* const slot = checked(channel, Use::READ);
    if (slot == nullptr) return CHAN_FAILED;
    // The stream cannot be null here: an open slot loses its stream only in a failed close, which
    // also sets the mark that checked refuses.
    int const byte = slot->stream->next_byte();
    if (byte == platform::ChannelStream::FAILED) return failed(*slot, errno);
    return byte;
}

void chan_unread_byte(int byte, std::int16_t channel) {
    // Callers may hand back whatever the reader returned: CHAN_END_OF_FILE (-2) and CHAN_FAILED
    // (-1) stop here, before any channel check.
    if (byte < 0 || byte > 255) return;
    FileSlot* const slot = checked(channel, Use::READ);
    if (slot == nullptr) return;
    if (!slot->stream->unread_byte(static_cast<std::uint8_t>(byte))) internal_error(site::PUT_BACK_REFUSED);
}

int chan_write(std::int16_t channel, std::string_view bytes) {
    FileSlot* const slot = checked(channel, Use::WRITE);
    if (slot == nullptr) return -1;
    if (!slot->stream->write(bytes)) return failed(*slot, errno);
    return 0;
}

int chan_write_byte(std::uint8_t byte, std::int16_t channel) {
    char const c = static_cast<char>(byte);
    return chan_write(channel, std::string_view(&c, 1));
}

int chan_write_string(std::int16_t channel, char const* text) {
    return chan_write(channel, std::string_view(text, std::strlen(text)));
}

int chan_eof(std::int16_t channel) {
    if (channel < 1 || channel > CHANNEL_COUNT) return 0;
    FileSlot const& slot = channels[channel - 1];
    // The null test matters after a failed close, which leaves open at 1 with no stream to ask.
    if (slot.open == 0 || slot.stream == nullptr) return 0;
    return slot.stream->at_end() ? 1 : 0;
}

}  // namespace run
