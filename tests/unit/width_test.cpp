// The width tables: every half-width character goes to its full-width form
// and back, and the rules that only the full-to-half direction has.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "engine/text/width.h"

namespace run {
namespace {

// Goes through all 256 byte values, so bytes without a full-width form are checked as well as the
// 95 printable ASCII characters and the 63 codes from 0xA1 to 0xDF.
TEST(WidthTables, EveryHalfWidthCharacterRoundTrips) {
    std::set<std::uint16_t> seen;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        auto const byte = static_cast<std::uint8_t>(b);
        std::uint16_t const full = full_width_of(byte);
        bool const has_form = (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF);
        // Zero is the answer for a byte that has no full-width form, so it can never be a valid
        // code in the table.
        ASSERT_EQ(full != 0, has_form);
        if (!has_form) continue;
        EXPECT_TRUE(seen.insert(full).second) << "two bytes share a full-width form";
        EXPECT_TRUE((full >> 8) == 0x81 || (full >> 8) == 0x82 || (full >> 8) == 0x83);
        EXPECT_EQ(half_width_of(full), byte);
    }
}

// Fixed pairs that a table wrong in both directions would still fail. Several are the two ends of
// a run: digits go from 0x824F to 0x8258, nine apart like 0x30 and 0x39. The pair 0xD0 and 0xD1
// goes to 0x837E and 0x8380, across the unused code 0x837F.
TEST(WidthTables, TheNamedCorrespondences) {
    struct Case {
        std::uint8_t half;
        std::uint16_t full;
    };
    Case const cases[] = {
        {0x20, 0x8140}, {0x30, 0x824F}, {0x39, 0x8258}, {0x41, 0x8260}, {0x5A, 0x8279}, {0x61, 0x8281},
        {0x7A, 0x829A}, {0x5C, 0x818F}, {0x7E, 0x8150}, {0x22, 0x8168}, {0x27, 0x8166}, {0x60, 0x8165},
        {0x2D, 0x817C}, {0x7C, 0x8162}, {0x21, 0x8149}, {0x40, 0x8197}, {0x5B, 0x816D}, {0x7B, 0x816F},
        {0xB1, 0x8341}, {0xB6, 0x834A}, {0xDC, 0x838F}, {0xA6, 0x8392}, {0xDD, 0x8393}, {0xA7, 0x8340},
        {0xAC, 0x8383}, {0xAF, 0x8362}, {0xD0, 0x837E}, {0xD1, 0x8380}, {0xA1, 0x8142}, {0xA2, 0x8175},
        {0xA3, 0x8176}, {0xA4, 0x8141}, {0xA5, 0x8145}, {0xB0, 0x815B}, {0xDE, 0x814A}, {0xDF, 0x814B},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.half);
        EXPECT_EQ(full_width_of(c.half), c.full);
    }
}

// Many full-width codes share one half-width byte here, so these rows don't round trip: GA at
// 0x834B gives 0xB6, the byte whose own full-width form is 0x834A. The voicing mark is dropped,
// not returned as a second byte.
TEST(WidthTables, FullToHalfOnlyRules) {
    struct Case {
        char const* what;
        std::uint16_t full;
        std::uint8_t half;
    };
    Case const cases[] = {
        {"GA", 0x834B, 0xB6},
        {"ZO", 0x835D, 0xBF},
        {"DI", 0x8361, 0xC1},
        {"DU", 0x8364, 0xC2},
        {"DO", 0x8368, 0xC4},
        {"BA", 0x836F, 0xCA},
        {"PA", 0x8370, 0xCA},
        {"PO", 0x837C, 0xCE},
        {"small WA", 0x838E, 0xDC},
        {"WI", 0x8390, 0xB2},
        {"WE", 0x8391, 0xB4},
        {"VU", 0x8394, 0xB3},
        {"small KA", 0x8395, 0xB6},
        {"small KE", 0x8396, 0xB9},
        {"hiragana small a", 0x829F, 0xA7},
        {"hiragana a", 0x82A0, 0xB1},
        {"hiragana ga", 0x82AA, 0xB6},
        {"hiragana small tsu", 0x82C1, 0xAF},
        {"hiragana mi", 0x82DD, 0xD0},
        {"hiragana mu", 0x82DE, 0xD1},
        {"hiragana pa", 0x82CF, 0xCA},
        {"hiragana small wa", 0x82EC, 0xDC},
        {"hiragana wa", 0x82ED, 0xDC},
        {"hiragana wi", 0x82EE, 0xB2},
        {"hiragana we", 0x82EF, 0xB4},
        {"hiragana wo", 0x82F0, 0xA6},
        {"hiragana n", 0x82F1, 0xDD},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(half_width_of(c.full), c.half);
    }
    // Codes without a half-width form: the full-width backslash and double
    // quotes, kanji, and everything above 0x8396 (Greek, box drawing).
    for (int code : {0x815F, 0x8167, 0x8160, 0x829B, 0x82F2, 0x837F, 0x8397, 0x839F, 0x849F, 0x889F, 0x0041})
        EXPECT_EQ(half_width_of(static_cast<std::uint16_t>(code)), 0) << std::hex << code;
}

TEST(WidthTables, EveryHiraganaIsItsKatakana) {
    // The hiragana and the katakana run in the same order; the katakana skip
    // 0x837F.
    for (std::uint16_t h = 0x829F; h <= 0x82F1; ++h) {
        SCOPED_TRACE(h);
        // For 0x82DD the offset is 0x3E and the katakana is 0x837E. For the next one, 0x82DE, the
        // sum is 0x837F, so this code and all later ones move up by one, to 0x8380 here.
        auto k = static_cast<std::uint16_t>(0x8340 + (h - 0x829F));
        if (k >= 0x837F) ++k;
        // Without this check two codes that both lack a half-width form would pass as equal, since
        // both give 0.
        EXPECT_NE(half_width_of(h), 0);
        EXPECT_EQ(half_width_of(h), half_width_of(k));
    }
}

}  // namespace
}  // namespace run
