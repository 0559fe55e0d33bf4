// The strict number check of keyboard and file input.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "engine/eval/evaluator.h"

namespace {

TEST(ParseNumber, AcceptsUnsignedDecimals) {
    struct Case {
        char const* text;
        float value;
    };
    static constexpr Case cases[] = {
        {"12", 12.0f},
        {"0012", 12.0f},
        {"1.5", 1.5f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"1E5", 1e5f},
        {"1e-3", 1e-3f},
        {"2.5E+10", 2.5e10f},
        {"0", 0.0f},
        {"1E+0", 1.0f},
        {"3.4028235E38", FLT_MAX},
        // rounded to the nearest single, not truncated
        {"16777217", 16777216.0f},
        {"0.1", 0.1f},
        // too small for a single: the nearest single
        {"1E-50", 0.0f},
        {"1E-400", 0.0f},
        {"1E-40", 1e-40f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        float value = -1.0f;
        EXPECT_EQ(run::parse_number(c.text, value), 0);
        EXPECT_EQ(value, c.value);
    }
}

TEST(ParseNumber, RefusesEverythingElse) {
    static char const* const cases[] = {
        "",
        ".",
        "E5",
        "e5",
        ".E5",
        "1E",
        "1E+",
        "1E-",
        "1.2.3",
        "1.2E3.4",
        "1E5E5",
        "-5",
        "+5",
        " 5",
        "5 ",
        "1,000",
        "12A",
        "0x10",
        "INF",
        "NAN",
        "1E5 ",
        "\x82\x4F",
        // beyond the range of a single: refused rather than made infinite
        "1E50",
        "3.5E38",
        "1E400",
        "99999999999999999999999999999999999999999",
    };
    for (char const* text : cases) {
        SCOPED_TRACE(text);
        float value = 7.0f;
        EXPECT_EQ(run::parse_number(text, value), -1);
        EXPECT_EQ(value, 7.0f) << "the place is left unchanged";
    }
}

TEST(ParseNumber, LongTexts) {
    // 255 digits is the longest text; one more byte is refused, not overrun.
    float value = 0.0f;
    EXPECT_EQ(run::parse_number(("0" + std::string(253, '0') + "7").c_str(), value), 0);
    EXPECT_EQ(value, 7.0f);
    EXPECT_EQ(run::parse_number(std::string(256, '1').c_str(), value), -1);
}

}  // namespace
