// The channel primitives over streams that fail on purpose: the error mark
// and its silent failures, a close that fails and the close after it, the
// put-back and the end-of-file indicator.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/errors.h"
#include "engine/io/channels.h"
#include "support/fakes.h"

namespace run {
namespace {

using testing::FakeHost;
using testing::ProcessExit;

// An in-memory stream whose flags a test can flip between calls, so a failure strikes at a chosen
// moment. The tests own it as a local: close() frees nothing and only sets closed, which lets a
// later read, write or second close of a released stream fail the test.
struct FakeStream final : platform::ChannelStream {
    std::string data;
    std::size_t at = 0;
    int put_back = -1;
    bool end = false;
    bool fail_reads = false, fail_writes = false, fail_close = false, refuse_put_back = false;
    bool closed = false;
    std::string written;

    int read_byte() override {
        EXPECT_FALSE(closed) << "a released stream was read";
        // The put-back byte is served before fail_reads is looked at, and -1 empties the slot
        // again.
        if (put_back >= 0) return std::exchange(put_back, -1);
        if (fail_reads) {
            errno = EIO;
            return FAILED;
        }
        // The end is set by the read that finds nothing, not by the one that takes the last byte:
        // with data "z" the first read gives 'z' and leaves end false, the second sets it.
        if (at == data.size()) {
            end = true;
            return END_OF_FILE;
        }
        // Without the cast, byte 0xFF would come back as -1 where char is signed.
        return static_cast<unsigned char>(data[at++]);
    }
    bool unread_byte(std::uint8_t byte) override {
        // There is one slot, so a second put-back is refused until a read has emptied it.
        if (refuse_put_back || put_back >= 0) return false;
        put_back = byte;
        end = false;
        return true;
    }
    bool at_end() override { return end; }
    bool write(std::string_view bytes) override {
        EXPECT_FALSE(closed) << "a released stream was written";
        if (fail_writes) {
            // errno has to be set before returning, since the error text the tests look for is the
            // one for this code.
            errno = ENOSPC;
            return false;
        }
        written += bytes;
        return true;
    }
    bool close() override {
        EXPECT_FALSE(closed) << "a stream was closed twice";
        // Set before the failure test: a close that fails has still released the stream, as with
        // fclose.
        closed = true;
        if (fail_close) {
            errno = EIO;
            return false;
        }
        return true;
    }
};

// Hands out the streams prepared by the test, in order.
struct FakeFiles final : platform::FileSystem {
    // Not owned. An open takes the front one whatever its name or access, and with none left it
    // fails with ENOENT.
    std::vector<FakeStream*> next;
    int current_drive() override { return 3; }
    std::string current_directory(int) override { return "C:\\"; }
    std::string engine_path(char const*) override { return "C:\\RUN"; }
    std::string dos_form(std::string const& word) override { return word; }
    std::FILE* open(char const*, char const*) override { return nullptr; }
    platform::ChannelStream* open_channel(char const*, platform::ChannelAccess) override {
        if (next.empty()) {
            errno = ENOENT;
            return nullptr;
        }
        FakeStream* const stream = next.front();
        next.erase(next.begin());
        return stream;
    }
};

struct Channels : ::testing::Test {
    FakeHost host;
    FakeFiles files;
    Channels() {
        platform::install(&files);
        reset_channels();
        // In this mode an error ends in the exit hook, which FakeHost has set to throw
        // ProcessExit; raises() depends on that.
        error_mode = ErrorMode::FATAL;
    }
    ~Channels() override {
        // The cast picks the install overload, as a bare nullptr would fit several.
        platform::install(static_cast<platform::FileSystem*>(nullptr));
        reset_channels();
    }
    // True when the call raised an error (fatal mode: the process ended).
    template <typename F>
    bool raises(F call) {
        try {
            call();
        } catch (ProcessExit const&) {
            return true;
        }
        return false;
    }
};

TEST_F(Channels, AFailedWriteRaisesOnceThenWritesFailSilentlyUntilAClose) {
    FakeStream stream;
    stream.fail_writes = true;
    files.next = {&stream};
    ASSERT_EQ(chan_open(3, OPEN_OUTPUT, "X"), 0);
    EXPECT_TRUE(raises([] { (void)chan_write_string(3, "a"); }));
    EXPECT_NE(host.console.err.find("No space left on device"), std::string::npos);
    // Kept outside the lambda because raises() reports only whether the call threw; the zeros
    // differ from the -1 expected of the writes.
    int results[3] = {};
    // fail_writes is still true, so the silence comes from the channel's mark and not from a
    // stream that has recovered.
    EXPECT_FALSE(raises([&] {
        results[0] = chan_write_string(3, "b");
        results[1] = chan_write_byte('c', 3);
        results[2] = chan_read_byte(3);  // the mark comes before the mode test
    }));
    EXPECT_EQ(results[0], -1);
    EXPECT_EQ(results[1], -1);
    EXPECT_EQ(results[2], CHAN_FAILED);
    EXPECT_EQ(chan_close(3), 0);
    // Channel numbers start at 1 and the array at 0, so channel 3 is channels[2].
    EXPECT_EQ(channels[2].open, 0);
    EXPECT_EQ(channels[2].error, 0);
}

TEST_F(Channels, AFailedReadMarksTheChannel) {
    FakeStream stream;
    stream.data = "ab";
    files.next = {&stream};
    ASSERT_EQ(chan_open(1, OPEN_INPUT, "X"), 0);
    EXPECT_EQ(chan_read_byte(1), 'a');
    // Turned on after one good read, so the mark can only come from the next one.
    stream.fail_reads = true;
    EXPECT_TRUE(raises([] { (void)chan_read_byte(1); }));
    int result = 0;
    EXPECT_FALSE(raises([&] {
        result = chan_read_byte(1);
        chan_unread_byte('a', 1);
    }));
    EXPECT_EQ(result, CHAN_FAILED);
    EXPECT_EQ(stream.put_back, -1) << "a marked channel takes no byte back";
}

TEST_F(Channels, ACloseThatFailsLeavesTheChannelOpenAndTheNextCloseTouchesNoOtherStream) {
    FakeStream first, second;
    first.fail_close = true;
    files.next = {&first, &second};
    ASSERT_EQ(chan_open(1, OPEN_OUTPUT, "A"), 0);
    EXPECT_TRUE(raises([] { (void)chan_close(1); }));
    EXPECT_EQ(channels[0].open, 1);
    EXPECT_EQ(channels[0].error, 1);
    // Another channel gets a stream in the meantime.
    ASSERT_EQ(chan_open(2, OPEN_OUTPUT, "B"), 0);
    EXPECT_TRUE(raises([] { (void)chan_open(1, OPEN_OUTPUT, "A"); })) << "still open: error 8";
    // This close must only clear the channel's record; passing it on to the first stream would
    // trip the closed-twice check in FakeStream.
    EXPECT_EQ(chan_close(1), 0);
    EXPECT_EQ(channels[0].open, 0);
    EXPECT_FALSE(second.closed);
    EXPECT_EQ(chan_write_string(2, "ok"), 0);
    EXPECT_EQ(second.written, "ok");
    EXPECT_TRUE(raises([] { (void)chan_close(1); })) << "now closed: error 9";
}

TEST_F(Channels, PutBackClearsTheEndAndOnlyBytesArePutBack) {
    FakeStream stream;
    stream.data = "z";
    files.next = {&stream};
    ASSERT_EQ(chan_open(4, OPEN_INPUT, "X"), 0);
    EXPECT_EQ(chan_eof(4), 0);
    EXPECT_EQ(chan_read_byte(4), 'z');
    EXPECT_EQ(chan_read_byte(4), CHAN_END_OF_FILE);
    EXPECT_EQ(chan_eof(4), 1);
    // Ignored without an error, so the end indicator stays set; only the real byte below clears
    // it.
    chan_unread_byte(CHAN_END_OF_FILE, 4);
    EXPECT_EQ(chan_eof(4), 1) << "the end of the file is not a byte";
    chan_unread_byte('z', 4);
    EXPECT_EQ(chan_eof(4), 0);
    EXPECT_EQ(chan_read_byte(4), 'z');
}

TEST_F(Channels, AStreamThatRefusesAPutBackIsAnInternalError) {
    FakeStream stream;
    stream.data = "q";
    stream.refuse_put_back = true;
    files.next = {&stream};
    ASSERT_EQ(chan_open(1, OPEN_INPUT, "X"), 0);
    int const byte = chan_read_byte(1);
    EXPECT_TRUE(raises([&] { chan_unread_byte(byte, 1); }));
    // The CR comes from CapturingConsole, which turns each LF into CR LF.
    EXPECT_NE(host.console.err.find("R_FILE\r\n             Source Line:298"), std::string::npos) << host.console.err;
}

TEST_F(Channels, TheEndOfAChannelThatIsNotOpenIsZero) {
    // Called outside raises(), so an error here would escape as ProcessExit and fail the test.
    EXPECT_EQ(chan_eof(1), 0);
    EXPECT_EQ(chan_eof(20), 0);
    FakeStream stream;
    stream.fail_close = true;
    files.next = {&stream};
    ASSERT_EQ(chan_open(5, OPEN_INPUT, "X"), 0);
    EXPECT_TRUE(raises([] { (void)chan_close(5); }));
    EXPECT_EQ(chan_eof(5), 0) << "open, but its stream released";
}

TEST_F(Channels, AFailedOpenLeavesTheChannelClosedAndReopenable) {
    EXPECT_TRUE(raises([] { (void)chan_open(7, OPEN_INPUT, "MISSING"); }));
    EXPECT_NE(host.console.err.find("No such file or directory"), std::string::npos);
    EXPECT_EQ(channels[6].open, 0);
    FakeStream stream;
    files.next = {&stream};
    // Opened again with no close in between, which would raise if the failed open had left the
    // channel open.
    EXPECT_EQ(chan_open(7, OPEN_APPEND, "THERE"), 0);
    EXPECT_EQ(chan_write_string(7, "x"), 0);
    EXPECT_EQ(channels[6].error, 0);
}

}  // namespace
}  // namespace run
