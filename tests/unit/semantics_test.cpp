// The operations' rules that the handlers and the threaded code share, at
// the edges where a one-line slip would go unseen by the programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "engine/eval/semantics.h"
#include "engine/base/shift_jis.h"

namespace run {
namespace {

// INSTR's search by its definition: step through the characters from the
// start and compare at each.
int stepped_find(std::string const& s, std::string const& t) {
    if (s.empty() || t.empty() || t.size() > s.size()) return -1;
    for (std::size_t p = 0; p + t.size() <= s.size();) {
        if (s.compare(p, t.size(), t) == 0) return static_cast<int>(p);
        p += is_lead_byte(static_cast<unsigned char>(s[p])) ? 2 : 1;
    }
    return -1;
}

TEST(Rules, TextSearchFindsOnlyMatchesAtCharacterStarts) {
    // Lead bytes (0x83, 0x82) among plain ones: a match on a second byte
    // ('A' after 0x83) does not count.
    char const alphabet[] = {'A', 'B', '\x83', '\x82', 'a'};
    std::uint32_t seed = 7;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string s, t;
        for (unsigned i = next(12); i > 0; --i) s += alphabet[next(5)];
        for (unsigned i = 1 + next(3); i > 0; --i) t += alphabet[next(5)];
        int const at = rule::find_text(s.data(), static_cast<std::uint32_t>(s.size()), t.data(),
                                       static_cast<std::uint32_t>(t.size()));
        ASSERT_EQ(at, stepped_find(s, t)) << "[" << s << "] [" << t << "]";
    }
    EXPECT_EQ(rule::find_text("\x83" "AA", 3, "A", 1), 2);
    EXPECT_EQ(rule::character_position("\x83" "AA", 2), 2);
    EXPECT_EQ(rule::character_position("ABC", -1), 0);
}

TEST(Rules, TargetSubscriptsAreWholeValuesOfSixteenBits) {
    struct Case {
        float value;
        bool taken;
        std::int16_t subscript;
    };
    Case const cases[] = {
        {0.0f, true, 0},           {-0.0f, true, 0},       {0.999f, true, 0},
        {2.9f, true, 2},           {32767.0f, true, 32767}, {32767.5f, false, 0},
        {32768.0f, false, 0},      {-1e-30f, false, 0},     {-0.5f, false, 0},
        {std::numeric_limits<float>::quiet_NaN(), false, 0},
    };
    for (Case const& c : cases) {
        std::int16_t s = -7;
        EXPECT_EQ(rule::target_subscript(c.value, s), c.taken) << c.value;
        if (c.taken) {
            EXPECT_EQ(s, c.subscript) << c.value;
        }
    }
    // Reads truncate: (-1, bound + 1) is what truncates into 0..bound.
    float const limit = rule::read_limit(32767);
    EXPECT_TRUE(rule::plain_read_subscript(-0.5f, limit));
    EXPECT_TRUE(rule::plain_read_subscript(32767.5f, limit));
    EXPECT_FALSE(rule::plain_read_subscript(32768.0f, limit));
    EXPECT_FALSE(rule::plain_read_subscript(-1.0f, limit));
}

TEST(Rules, LoopStepsTestTheUnroundedSumInTheStepsDirection) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::int16_t value;
        double step, limit;
        Fault fault;
        bool running;
        std::int16_t after;
    };
    Case const cases[] = {
        {9, 1, 10, Fault::NONE, true, 10},
        {10, 1, 10, Fault::NONE, false, 11},
        {32766, 1, 32767, Fault::NONE, true, 32767},
        {32767, 1, 32767, Fault::NOT_AN_INTEGER, false, 32767},   // never wraps to -32768
        {-32768, -1, -32768, Fault::NOT_AN_INTEGER, false, -32768},
        {3, 0.5, 10, Fault::NOT_AN_INTEGER, false, 3},            // a damaged entry's step
        {3, 1e10, 10, Fault::NOT_AN_INTEGER, false, 3},           // beyond 16 bits
        {3, 1e300, 10, Fault::OVERFLOW, false, 3},                // beyond 64 bits
        {3, nan, 10, Fault::OVERFLOW, false, 3},
        {5, -1, 5, Fault::NONE, false, 4},                        // downward: passed
        {5, -0.0, 5, Fault::NONE, true, 5},                       // -0 counts upward
    };
    for (Case const& c : cases) {
        std::int16_t value = c.value;
        rule::LoopStep const step = rule::integer_step(value, c.step, c.limit);
        EXPECT_EQ(step.fault, c.fault) << c.value << " + " << c.step;
        if (c.fault == Fault::NONE) {
            EXPECT_EQ(step.running, c.running) << c.value << " + " << c.step;
        }
        EXPECT_EQ(value, c.after) << c.value << " + " << c.step;
    }
    // A single variable: the sum is tested before it is rounded, and a sum
    // beyond the single range is the fault.
    float x = 16777216.0f;
    rule::LoopStep step = rule::single_step(x, 1.0, 16777216.0);
    EXPECT_EQ(step.fault, Fault::NONE);
    EXPECT_FALSE(step.running);  // 16777217 > the limit, though it rounds to it
    EXPECT_EQ(x, 16777216.0f);
    x = 3e38f;
    EXPECT_EQ(rule::single_step(x, 1e38, 0.0).fault, Fault::OVERFLOW);
    EXPECT_EQ(x, 3e38f);
}

}  // namespace
}  // namespace run
