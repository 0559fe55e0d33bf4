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
    EXPECT_EQ(rule::find_text("\x83"
                              "AA",
                              3, "A", 1),
              2);
    EXPECT_EQ(rule::character_position("\x83"
                                       "AA",
                                       2),
              2);
    EXPECT_EQ(rule::character_position("ABC", -1), 0);
}

TEST(Rules, TargetSubscriptsAreWholeValuesOfSixteenBits) {
    struct Case {
        float value;
        bool taken;
        std::int16_t subscript;
    };
    Case const cases[] = {
        {0.0f, true, 0},         {-0.0f, true, 0},
        {0.999f, true, 0},       {2.9f, true, 2},
        {32767.0f, true, 32767}, {32767.5f, false, 0},
        {32768.0f, false, 0},    {-1e-30f, false, 0},
        {-0.5f, false, 0},       {std::numeric_limits<float>::quiet_NaN(), false, 0},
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

TEST(Rules, TextValueReadsOnlyTheTextsOwnBytes) {
    // A part cut from a longer text: the bytes behind `length` belong to the
    // rest of that text and must not be read.
    struct Case {
        char const* bytes;
        std::uint32_t length;
        float value;
        Fault fault;
    };
    Case const cases[] = {
        {"125", 2, 12.0f, Fault::NONE},       {"1E5", 2, 1.0f, Fault::NONE},      {"1.5", 2, 1.0f, Fault::NONE},
        {" -2.5E1X", 8, -25.0f, Fault::NONE}, {"&H1F", 3, 1.0f, Fault::NONE},     {"&hffff", 6, 65535.0f, Fault::NONE},
        {"&H10000", 7, 0.0f, Fault::NONE},    {"&B1011", 4, 2.0f, Fault::NONE},   {"&O17", 4, 15.0f, Fault::NONE},
        {"&o17", 4, 0.0f, Fault::NONE},       {"&17", 3, 15.0f, Fault::NONE},     {"&H0x1A", 6, 26.0f, Fault::NONE},
        {"&H0x1A", 4, 0.0f, Fault::NONE},     {"&-7", 3, 0.0f, Fault::NONE},      {"", 0, 0.0f, Fault::NONE},
        {"&", 1, 0.0f, Fault::NONE},          {"1E39", 4, 0.0f, Fault::OVERFLOW}, {"1E39", 3, 1e3f, Fault::NONE},
    };
    for (Case const& c : cases) {
        float out = -1.0f;
        Fault const fault = rule::text_value(c.bytes, c.length, out);
        EXPECT_EQ(fault, c.fault) << c.bytes << " of " << c.length;
        if (fault == Fault::NONE) {
            EXPECT_EQ(out, c.value) << c.bytes << " of " << c.length;
        }
    }
}

TEST(Rules, PowerRefusesAZeroBaseAndReportsTheLibrarysFaults) {
    struct Case {
        float base, exponent;
        Fault fault;
        float value;
    };
    Case const cases[] = {
        {2.0f, 10.0f, Fault::NONE, 1024.0f},      {-2.0f, 3.0f, Fault::NONE, -8.0f},
        {0.0f, 2.0f, Fault::DIVISION_BY_ZERO, 0}, {-0.0f, -1.0f, Fault::DIVISION_BY_ZERO, 0},
        {-8.0f, 0.5f, Fault::MATH_ERROR, 0},      {1e-30f, 30.0f, Fault::MATH_ERROR, 0},
        {10.0f, 39.0f, Fault::OVERFLOW, 0},       {1e30f, 40.0f, Fault::OVERFLOW, 0},
        {4.0f, -0.5f, Fault::NONE, 0.5f},
    };
    for (Case const& c : cases) {
        float out = 0.0f;
        EXPECT_EQ(rule::power(c.base, c.exponent, out), c.fault) << c.base << " ^ " << c.exponent;
        if (c.fault == Fault::NONE) {
            EXPECT_EQ(out, c.value) << c.base << " ^ " << c.exponent;
        }
    }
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
        {32767, 1, 32767, Fault::NOT_AN_INTEGER, false, 32767},  // never wraps to -32768
        {-32768, -1, -32768, Fault::NOT_AN_INTEGER, false, -32768},
        {3, 0.5, 10, Fault::NOT_AN_INTEGER, false, 3},   // a damaged entry's step
        {3, 1e10, 10, Fault::NOT_AN_INTEGER, false, 3},  // beyond 16 bits
        {3, 1e300, 10, Fault::OVERFLOW, false, 3},       // beyond 64 bits
        {3, nan, 10, Fault::OVERFLOW, false, 3},
        {5, -1, 5, Fault::NONE, false, 4},   // downward: passed
        {5, -0.0, 5, Fault::NONE, true, 5},  // -0 counts upward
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
