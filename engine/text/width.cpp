// The width tables. Half to full is one table of the 158 half-width
// characters; full to half is built from it, turned round, with the rules
// that only that direction has.

#include "engine/text/width.h"

#include <array>

#include "engine/base/shift_jis.h"

namespace run {

namespace {

// Full-width forms of 0x20..0x7E. The backslash is the yen sign, the tilde
// the overline; the quotation marks are the typographic closing ones (the
// back quote the opening single one), the hyphen the minus sign and the
// vertical bar the full-width vertical line.
constexpr std::uint16_t ASCII_FULL[0x7F - 0x20] = {
    //  sp      !       "       #       $       %       &       '
    0x8140,
    0x8149,
    0x8168,
    0x8194,
    0x8190,
    0x8193,
    0x8195,
    0x8166,
    //  (       )       *       +       ,       -       .       /
    0x8169,
    0x816A,
    0x8196,
    0x817B,
    0x8143,
    0x817C,
    0x8144,
    0x815E,
    //  0-9
    0x824F,
    0x8250,
    0x8251,
    0x8252,
    0x8253,
    0x8254,
    0x8255,
    0x8256,
    0x8257,
    0x8258,
    //  :       ;       <       =       >       ?       @
    0x8146,
    0x8147,
    0x8183,
    0x8181,
    0x8184,
    0x8148,
    0x8197,
    //  A-Z
    0x8260,
    0x8261,
    0x8262,
    0x8263,
    0x8264,
    0x8265,
    0x8266,
    0x8267,
    0x8268,
    0x8269,
    0x826A,
    0x826B,
    0x826C,
    0x826D,
    0x826E,
    0x826F,
    0x8270,
    0x8271,
    0x8272,
    0x8273,
    0x8274,
    0x8275,
    0x8276,
    0x8277,
    0x8278,
    0x8279,
    //  [       yen     ]       ^       _       `
    0x816D,
    0x818F,
    0x816E,
    0x814F,
    0x8151,
    0x8165,
    //  a-z
    0x8281,
    0x8282,
    0x8283,
    0x8284,
    0x8285,
    0x8286,
    0x8287,
    0x8288,
    0x8289,
    0x828A,
    0x828B,
    0x828C,
    0x828D,
    0x828E,
    0x828F,
    0x8290,
    0x8291,
    0x8292,
    0x8293,
    0x8294,
    0x8295,
    0x8296,
    0x8297,
    0x8298,
    0x8299,
    0x829A,
    //  {       |       }       overline
    0x816F,
    0x8162,
    0x8170,
    0x8150,
};

// Full-width forms of 0xA1..0xDF: the punctuation, the plain katakana, the
// small ones, the long-vowel mark and the two sound marks.
constexpr std::uint16_t KANA_FULL[0xE0 - 0xA1] = {
    //  A1 .    A2 [    A3 ]    A4 ,    A5 dot  A6 wo   A7 a    A8 i
    0x8142,
    0x8175,
    0x8176,
    0x8141,
    0x8145,
    0x8392,
    0x8340,
    0x8342,
    //  A9 u    AA e    AB o    AC ya   AD yu   AE yo   AF tsu  B0 -
    0x8344,
    0x8346,
    0x8348,
    0x8383,
    0x8385,
    0x8387,
    0x8362,
    0x815B,
    //  B1 A    B2 I    B3 U    B4 E    B5 O    B6 KA   B7 KI   B8 KU
    0x8341,
    0x8343,
    0x8345,
    0x8347,
    0x8349,
    0x834A,
    0x834C,
    0x834E,
    //  B9 KE   BA KO   BB SA   BC SHI  BD SU   BE SE   BF SO   C0 TA
    0x8350,
    0x8352,
    0x8354,
    0x8356,
    0x8358,
    0x835A,
    0x835C,
    0x835E,
    //  C1 CHI  C2 TSU  C3 TE   C4 TO   C5 NA   C6 NI   C7 NU   C8 NE
    0x8360,
    0x8363,
    0x8365,
    0x8367,
    0x8369,
    0x836A,
    0x836B,
    0x836C,
    //  C9 NO   CA HA   CB HI   CC FU   CD HE   CE HO   CF MA   D0 MI
    0x836D,
    0x836E,
    0x8371,
    0x8374,
    0x8377,
    0x837A,
    0x837D,
    0x837E,
    //  D1 MU   D2 ME   D3 MO   D4 YA   D5 YU   D6 YO   D7 RA   D8 RI
    0x8380,
    0x8381,
    0x8382,
    0x8384,
    0x8386,
    0x8388,
    0x8389,
    0x838A,
    //  D9 RU   DA RE   DB RO   DC WA   DD N    DE voiced  DF semi-voiced
    0x838B,
    0x838C,
    0x838D,
    0x838F,
    0x8393,
    0x814A,
    0x814B,
};

struct HalfForm {
    std::uint16_t code;
    std::uint8_t half;
};

// Full-width katakana that only the full-to-half direction knows: the
// voiced and semi-voiced letters lose their sound mark; small wa, wi, we,
// vu, small ka and small ke become the nearest plain letter.
constexpr HalfForm KATAKANA_EXTRA[] = {
    {0x834B, 0xB6}, {0x834D, 0xB7}, {0x834F, 0xB8}, {0x8351, 0xB9}, {0x8353, 0xBA},  // GA GI GU GE GO
    {0x8355, 0xBB}, {0x8357, 0xBC}, {0x8359, 0xBD}, {0x835B, 0xBE}, {0x835D, 0xBF},  // ZA JI ZU ZE ZO
    {0x835F, 0xC0}, {0x8361, 0xC1}, {0x8364, 0xC2}, {0x8366, 0xC3}, {0x8368, 0xC4},  // DA DI DU DE DO
    {0x836F, 0xCA}, {0x8372, 0xCB}, {0x8375, 0xCC}, {0x8378, 0xCD}, {0x837B, 0xCE},  // BA BI BU BE BO
    {0x8370, 0xCA}, {0x8373, 0xCB}, {0x8376, 0xCC}, {0x8379, 0xCD}, {0x837C, 0xCE},  // PA PI PU PE PO
    {0x838E, 0xDC}, {0x8390, 0xB2}, {0x8391, 0xB4},                                  // small WA, WI, WE
    {0x8394, 0xB3}, {0x8395, 0xB6}, {0x8396, 0xB9},                                  // VU, small KA, small KE
};

// Hiragana 0x829F..0x82F1 follow the katakana 0x8340..0x8393 letter for
// letter (the katakana skip 0x837F, which is no trail byte).
constexpr std::uint16_t HIRAGANA_FIRST = 0x829F;
constexpr std::uint16_t HIRAGANA_LAST = 0x82F1;
constexpr std::uint16_t katakana_of_hiragana(std::uint16_t code) {
    auto const katakana = static_cast<std::uint16_t>(0x8340 + (code - HIRAGANA_FIRST));
    return katakana >= 0x837F ? static_cast<std::uint16_t>(katakana + 1) : katakana;
}

constexpr std::uint16_t FULL_FIRST = 0x8140;
constexpr std::uint16_t FULL_LAST = 0x8396;

using HalfTable = std::array<std::uint8_t, FULL_LAST - FULL_FIRST + 1>;

constexpr HalfTable build_half_table() {
    HalfTable table{};
    for (int b = 0x20; b < 0x7F; ++b) table[ASCII_FULL[b - 0x20] - FULL_FIRST] = static_cast<std::uint8_t>(b);
    for (int b = 0xA1; b < 0xE0; ++b) table[KANA_FULL[b - 0xA1] - FULL_FIRST] = static_cast<std::uint8_t>(b);
    for (HalfForm const& extra : KATAKANA_EXTRA) table[extra.code - FULL_FIRST] = extra.half;
    for (std::uint16_t h = HIRAGANA_FIRST; h <= HIRAGANA_LAST; ++h)
        table[h - FULL_FIRST] = table[katakana_of_hiragana(h) - FULL_FIRST];
    return table;
}

constexpr HalfTable HALF_OF = build_half_table();

static_assert(HALF_OF[0x82A0 - FULL_FIRST] == 0xB1, "hiragana a is half-width A");
static_assert(HALF_OF[0x82F1 - FULL_FIRST] == 0xDD, "hiragana n is half-width N");
static_assert(HALF_OF[0x834B - FULL_FIRST] == 0xB6, "GA is half-width KA");

}  // namespace

std::uint16_t full_width_of(std::uint8_t byte) {
    if (byte >= 0x20 && byte < 0x7F) return ASCII_FULL[byte - 0x20];
    if (byte >= 0xA1 && byte < 0xE0) return KANA_FULL[byte - 0xA1];
    return 0;
}

std::uint8_t half_width_of(std::uint16_t code) {
    if (code < FULL_FIRST || code > FULL_LAST) return 0;
    return HALF_OF[code - FULL_FIRST];
}

std::size_t to_full_width(char const* text, char (&out)[FULL_WIDTH_BUFFER]) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < 255 && text[i] != '\0'; ++i) {
        auto const byte = static_cast<std::uint8_t>(text[i]);
        if (is_lead_byte(byte)) {
            out[used++] = text[i];
            if (i + 1 >= 255 || text[i + 1] == '\0') break;
            out[used++] = text[++i];
            continue;
        }
        std::uint16_t const full = full_width_of(byte);
        if (full == 0) {
            out[used++] = text[i];
        } else {
            out[used++] = static_cast<char>(full >> 8);
            out[used++] = static_cast<char>(full & 0xFF);
        }
    }
    out[used] = '\0';
    return used;
}

std::size_t to_half_width(char const* text, char* out) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < 255 && text[i] != '\0'; ++i) {
        auto const byte = static_cast<std::uint8_t>(text[i]);
        if (!is_lead_byte(byte) || i + 1 >= 255 || text[i + 1] == '\0') {
            out[used++] = text[i];
            if (is_lead_byte(byte)) break;
            continue;
        }
        auto const code = static_cast<std::uint16_t>(byte << 8 | static_cast<std::uint8_t>(text[i + 1]));
        std::uint8_t const half = half_width_of(code);
        if (half != 0) {
            out[used++] = static_cast<char>(half);
        } else {
            out[used++] = text[i];
            out[used++] = text[i + 1];
        }
        ++i;
    }
    out[used] = '\0';
    return used;
}

}  // namespace run
