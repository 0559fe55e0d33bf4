// The line editor against a scripted keyboard and a console that records
// what goes to standard error.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "engine/io/line_editor.h"
#include "engine/platform/platform.h"
#include "support/fakes.h"

namespace {

using run::platform::Console;
using run::platform::Keyboard;

// Keys in `ahead` are typed ahead: the waiting test sees them. Keys in
// `later` are typed one at a time as the editor waits for them.
struct TypingKeyboard : Keyboard {
    std::deque<int> ahead, later;
    bool key_waiting() override { return !ahead.empty(); }
    int read_key() override {
        std::deque<int>& from = ahead.empty() ? later : ahead;
        if (from.empty()) throw std::string("read past the script");
        int const k = from.front();
        from.pop_front();
        return k;
    }
    void put_back(int key) override { ahead.push_front(key); }
    void type(std::string const& keys, std::deque<int>& into) {
        for (unsigned char c : keys) into.push_back(c);
    }
};

class LineEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        run::platform::install(&keyboard);
        run::platform::install(&console);
        run::platform::set_exit_hook(run::testing::throw_exit);
    }
    void TearDown() override {
        run::platform::install(static_cast<Keyboard*>(nullptr));
        run::platform::install(static_cast<Console*>(nullptr));
        run::platform::set_exit_hook(nullptr);
    }
    // Types the keys and edits one line with the limit.
    int edit(int limit, std::string const& keys) {
        keyboard.type(keys, keyboard.later);
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        return run::line_edit(limit, "", buffer);
    }
    TypingKeyboard keyboard;
    run::testing::CapturingConsole console;
    char buffer[1001];
};

TEST_F(LineEditTest, EditsAndEchoes) {
    struct Case {
        char const* name;
        int limit;
        std::string keys;
        int result;
        std::string text;
        std::string echo;
    };
    Case const cases[] = {
        {"plain line", 10, "AB1\r", 0, "AB1", "AB1"},
        {"empty line", 10, "\r", 0, "", ""},
        {"backspace", 10, "AB\bC\r", 0, "AC", "AB\b \bC"},
        {"backspace on empty is refused", 10, "\bA\r", 0, "A", "\aA"},
        {"backspace over a double-byte character", 10, "A\x82\xA0\b\r", 0, "A", "A\x82\xA0\b \b\b \b"},
        {"escape on a line erases it", 10,
         "AB\x1B"
         "C\r",
         0, "C", "AB\b \b\b \bC"},
        {"escape counts both bytes of a pair", 10, "\x88\x9F\x1B\r", 0, "", "\x88\x9F\b \b\b \b"},
        {"escape on empty line", 10, "\x1B", -1, "", ""},
        {"127 and single-byte kana are characters", 10, "\x7F\xB1\r", 0, "\x7F\xB1", "\x7F\xB1"},
        {"control code is refused", 10,
         "\x01"
         "A\r",
         0, "A", "\aA"},
        {"full buffer refuses", 2, "ABC\r", 0, "AB", "AB\a"},
        {"limit 0", 0, "A\r", 0, "", "\a"},
        // With three of four bytes used, a pair does not fit, a byte does.
        {"pair needs two free bytes", 4,
         "ABC\x82\xA0"
         "D\r",
         0, "ABCD", "ABC\aD"},
        {"pair fits exactly", 4, "AB\x82\xA0\r", 0, "AB\x82\xA0", "AB\x82\xA0"},
        // The key after a lead byte is its second byte, even Enter.
        {"lead byte takes the next key", 10, "\x81\r\r", 0, "\x81\r", "\x81\r"},
        {"E0..FC are lead bytes", 10, "\xE0\x40\xFC\x40\r", 0, "\xE0\x40\xFC\x40", "\xE0\x40\xFC\x40"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        console.err.clear();
        keyboard.later.clear();
        int const result = edit(c.limit, c.keys);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(std::string(buffer), c.text);
        EXPECT_EQ(console.err, c.echo);
    }
}

TEST_F(LineEditTest, RefusedKeyFlushesTypeAhead) {
    // Everything typed ahead after the refused key is lost; the line goes
    // on with the keys typed after the bell.
    keyboard.type(
        "A\x01"
        "BC",
        keyboard.ahead);
    keyboard.type("D\r", keyboard.later);
    EXPECT_EQ(run::line_edit(10, "", buffer), 0);
    EXPECT_STREQ(buffer, "AD");
    EXPECT_EQ(console.err, "A\aD");
}

TEST_F(LineEditTest, PromptIsWrittenFirst) {
    keyboard.later = {'1', '\r'};
    EXPECT_EQ(run::line_edit(5, "Name: ", buffer), 0);
    EXPECT_EQ(console.err, "Name: 1");
}

TEST_F(LineEditTest, CtrlCEndsTheProcessWithStatusZero) {
    try {
        edit(10, "AB\x03");
        FAIL() << "the editor returned";
    } catch (run::testing::ProcessExit const& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(console.err, "AB\r\n^C\r\n");
}

TEST_F(LineEditTest, LimitAbove1000IsAnInternalError) {
    try {
        (void)run::line_edit(1001, "", buffer);
        FAIL() << "the editor returned";
    } catch (run::testing::ProcessExit const& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_NE(console.err.find("Source Line:37"), std::string::npos) << console.err;
    // 1000 itself is the largest line.
    console.err.clear();
    EXPECT_EQ(edit(1000, std::string(1000, 'A') + "\r"), 0);
    EXPECT_EQ(std::string(buffer).size(), 1000u);
}

}  // namespace
