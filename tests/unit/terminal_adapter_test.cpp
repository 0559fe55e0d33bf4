#include "engine/platform/terminal_adapter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace run::platform {
namespace {

// Control bytes and escapes shown, so that a failing case reads.
std::string visible(std::string_view bytes) {
    std::string shown;
    for (char const c : bytes) {
        auto const b = static_cast<unsigned char>(c);
        if (b == 0x1B) {
            shown += "ESC";
        } else if (b < 0x20 || b >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            shown += hex;
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

struct Case {
    std::string_view engine_writes;
    std::string_view terminal_gets;
};

// Whatever the engine writes may arrive in pieces of any size (the output
// buffer fills, COLOR goes through its own stream): each case is also fed
// one byte per call, and the terminal must get the same bytes.
void expect_translations(Case const* begin, Case const* end) {
    for (Case const* c = begin; c != end; ++c) {
        SCOPED_TRACE(visible(c->engine_writes));
        TerminalAdapter whole;
        std::string out;
        whole.translate(c->engine_writes, out);
        EXPECT_EQ(visible(out), visible(c->terminal_gets));
        TerminalAdapter bytewise;
        std::string pieces;
        for (char const b : c->engine_writes) bytewise.translate(std::string_view(&b, 1), pieces);
        EXPECT_EQ(visible(pieces), visible(c->terminal_gets)) << "one byte per write";
    }
}

TEST(TerminalAdapter, ShiftJisBecomesUtf8InTheSameColumns) {
    static constexpr Case cases[] = {
        {"A\\~\r\n", "A\\~\r\n"},
        {"\x82\xa0\x88\x9f", "\u3042\u4e9c"},                              // あ亜
        {"\x81\x60", "\uff5e"},                                            // CP932's wave dash
        {"\xb1\xdf\xa1", "\uff71\uff9f\uff61"},                            // half-width kana stay one column
        {"\x86\x44\x86\x46\x86\x52\x86\x56", "\u2500\u2502\u250c\u2510"},  // NEC row 11, one column each
        {"\x85\x40\x86\x9e", "\ufffd\ufffd"},                              // rows 9-11 without a glyph: one column
        {"\x84\x9f", "\u2500"},                                            // JIS row 8 box drawing, as CP932 has it
        {"\xeb\x40", "\u3013"},                                            // a code CP932 lacks: two columns
        {"\x80\xa0\xfd\xff", "\ufffd\ufffd\ufffd\ufffd"},                  // no character starts here
        {"\x81\r\n", "\ufffd\r\n"},                                        // a lead byte without its trail
        {"\x82\x1b[2J", "\ufffd\x1b[2J\x1b[H"},
        {"\x82\x7f", "\ufffd\x7f"},
    };
    expect_translations(std::begin(cases), std::end(cases));
}

// A character met again comes from what the first one left; text runs
// between sequences, kana and codes without a glyph keep their places.
TEST(TerminalAdapter, RepeatedCharactersAndMixedRunsKeepTheirForm) {
    static constexpr Case cases[] = {
        {"\x82\xa0\x82\xa0\xeb\x40\xeb\x40\x86\x44\x86\x44\x85\x41\x85\x41",
         "\u3042\u3042\u3013\u3013\u2500\u2500\ufffd\ufffd"},
        {"AB\x82\xa0"
         "C\x1b[31mD\x88\x9f\xb1"
         "E\x82\xa0\x1b[5;3H\x82\xa0",
         "AB\u3042"
         "C\x1b[0;31mD\u4e9c\uff71"
         "E\u3042\x1b[5;3H\u3042"},
        {"\x1b)3\x82\xa0\x1b)0\x82\xa0\x82\xa0", "\ufffd\ufffd\u3042\u3042"},
        {"\x82\xa0\x82\x7f\x82\xa0", "\u3042\ufffd\x7f\u3042"},
    };
    expect_translations(std::begin(cases), std::end(cases));
}

// Text far longer than any piece the adapter gathers at once, also when a
// write ends between the two bytes of a character.
TEST(TerminalAdapter, LongTextArrivesWhole) {
    std::string engine_writes;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        engine_writes += i % 3 == 0 ? "A" : "\x82\xa0";
        expected += i % 3 == 0 ? "A" : "\u3042";
    }
    for (std::size_t const split :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{301}, std::size_t{302}}) {
        SCOPED_TRACE(split);
        TerminalAdapter adapter;
        std::string out;
        adapter.translate(std::string_view(engine_writes).substr(0, split), out);
        adapter.translate(std::string_view(engine_writes).substr(split), out);
        EXPECT_EQ(out, expected);
    }
}

TEST(TerminalAdapter, ScreenControlsBecomeXtermOnes) {
    static constexpr Case cases[] = {
        {"\x1b[2J", "\x1b[2J\x1b[H"},  // the PC-9801 clear homes the cursor
        {"\x1a", "\x1b[2J\x1b[H"},
        {"\x1b*", "\x1b[2J\x1b[H"},
        {"\x1b[>3h\x1b[>3l", "\x1b[2J\x1b[H\x1b[2J\x1b[H"},
        {"\x1e", "\x1b[H"},
        {"\x0b\x0c\x08\x07\t", "\x1b[A\x1b[C\x08\x07\t"},
        {"\x1b[>5h\x1b[>5l", "\x1b[?25l\x1b[?25h"},
        {"\x1b[>1h\x1b[>1lA", "A"},  // no function-key line on the terminal
        {"\x1b[>cA", "A"},           // xterm would answer this one
        {"\x1b=\x25\x2a", "\x1b[6;11H"},
        {"\x1b=\x20\x20", "\x1b[1;1H"},
        {"\x1b[s\x1b[u",
         "\x1b"
         "7\x1b"
         "8"},
        {"\x1b[5;3H\x1b[6n\x1b[K\x1b[0J\x1b[2K\x1b[3L\x1b[?25l",
         "\x1b[5;3H\x1b[6n\x1b[K\x1b[0J\x1b[2K\x1b[3L\x1b[?25l"},
        {"\x1b"
         "D\x1b"
         "E\x1bM",
         "\x1b"
         "D\x1b"
         "E\x1bM"},
        {"\x1b[2\r\n", "\r\n"},  // cut short by a control byte: dropped
        // A blank among the parameters is part of the sequence, never text
        // that ends it: the sequence goes on whole, or is dropped whole.
        {"\x1b[2 qA", "\x1b[2 qA"},
        {"\x1b[> 5hA", "A"},
        {"\x1b\x1b[H", "\x1b[H"},
        {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29mA", "A"},
        // Graph mode: no Shift_JIS decoding until kanji mode; kana stay kana.
        {"\x1b)3\x82\xa0\xb1\x1b)0\x82\xa0", "\ufffd\ufffd\uff71\u3042"},
    };
    expect_translations(std::begin(cases), std::end(cases));
}

TEST(TerminalAdapter, EveryColourSequenceStartsFromTheDefaultAttribute) {
    static constexpr Case cases[] = {
        {"\x1b[0m", "\x1b[0m"},
        {"\x1b[m", "\x1b[0m"},
        {"\x1b[37m", "\x1b[0m"},  // white is the terminal's default foreground
        {"\x1b[31m", "\x1b[0;31m"},
        {"\x1b[17m\x1b[18m\x1b[19m\x1b[20m\x1b[21m\x1b[22m\x1b[23m",  // their own colour order
         "\x1b[0;31m\x1b[0;34m\x1b[0;35m\x1b[0;32m\x1b[0;33m\x1b[0;36m\x1b[0m"},
        {"\x1b[31m\x1b[4m", "\x1b[0;31m\x1b[0;4m"},  // white underline, not red underline
        {"\x1b[31;4m", "\x1b[0;31;4m"},
        {"\x1b[44m", "\x1b[0;30;44m"},  // reverse in blue: black on blue
        {"\x1b[44;37m", "\x1b[0;30;47m"},
        {"\x1b[7;5m", "\x1b[0;30;47;5m"},
        {"\x1b[4;0;5m", "\x1b[0;5m"},
        {"\x1b[8m\x1b[16m", "\x1b[0;8m\x1b[0;8m"},
        {"\x1b[30m", "\x1b[0;30m"},
        {"\x1b[1m\x1b[2m\x1b[3m\x1b[39m\x1b[99999m", "\x1b[0m\x1b[0m\x1b[0m\x1b[0m\x1b[0m"},
        {"\x1b[?1m\x1b[>4;1m", "\x1b[?1m"},  // not the console's colour codes
        // A clear on the terminal paints the current background; the
        // PC-9801 clears to blank cells and keeps the attribute.
        {"\x1b[44m\x1b[2J", "\x1b[0;30;44m\x1b[0m\x1b[2J\x1b[H\x1b[0;30;44m"},
        {"\x1b[41m\x1a", "\x1b[0;30;41m\x1b[0m\x1b[2J\x1b[H\x1b[0;30;41m"},
        {"\x1b[4m\x1b[2J", "\x1b[0;4m\x1b[2J\x1b[H"},
        // Save and restore take the attribute along, as the terminal does.
        {"\x1b[44m\x1b[s\x1b[0m\x1b[u\x1b[2J",
         "\x1b[0;30;44m\x1b"
         "7\x1b[0m\x1b"
         "8\x1b[0m\x1b[2J\x1b[H\x1b[0;30;44m"},
    };
    expect_translations(std::begin(cases), std::end(cases));
}

TEST(TerminalAdapter, FinishGivesTheTerminalBack) {
    struct FinishCase {
        std::string_view engine_writes;
        std::string_view finish_gets;
    };
    static constexpr FinishCase cases[] = {
        {"plain", ""},      {"\x1b[0m\x1b[>5l", ""}, {"\x1b[17m", "\x1b[0m"}, {"\x1b[>5h", "\x1b[?25h"},
        {"\x82", "\ufffd"}, {"\x1b[3", ""},
    };
    for (FinishCase const& c : cases) {
        SCOPED_TRACE(visible(c.engine_writes));
        TerminalAdapter adapter;
        std::string out;
        adapter.translate(c.engine_writes, out);
        std::string finished;
        adapter.finish(finished);
        EXPECT_EQ(visible(finished), visible(c.finish_gets));
        std::string again;
        adapter.finish(again);
        EXPECT_EQ(again, "") << "a second finish";
    }
}

TEST(TerminalAdapter, PlainTextKeepsTheTextAlone) {
    // Each case whole and one byte per write (a CR at the end of one write
    // waits for the next), then finished: nothing more may follow, not even
    // a colour reset after a colour.
    struct PlainCase {
        bool utf8;
        std::string_view engine_writes;
        std::string_view text_gets;
    };
    static constexpr PlainCase cases[] = {
        {true, "A\r\nB\r\n", "A\nB\n"},
        {true, "\x1b[31mred\x1b[0m \x1b[44;37mrev\x1b[17m", "red rev"},
        {true,
         "\x1b[2J\x1a\x1b*\x1e\x1b[5;3H\x1b=\x25\x2a\x1b[6n\x1b[K\x1b[s\x1b[u\x1b"
         "D",
         ""},
        {true, "\x1b[>1h\x1b[>1l\x1b[>3h\x1b[>5h\x1b[>5lA", "A"},
        {true, "\x07\x0b\x0c\x07", ""},
        {true,
         "a\rb\x08"
         "c\td\r",
         "a\rb\x08"
         "c\td\r"},  // a CR alone, BS and TAB stay
        {true, "\r\r\n", "\r\n"},
        {true, "\x82\xa0\xb1\x86\x44", "\u3042\uff71\u2500"},
        {true, "\x82\r\n", "\ufffd\n"},
        {true, "\x1b)3\x82\xa0\x1b)0\x82\xa0", "\ufffd\ufffd\u3042"},
        {true, "\x82", "\ufffd"},
        {false, "\x82\xa0\xb1\x80\x82\x5c\r\n", "\x82\xa0\xb1\x80\x82\x5c\n"},
        {false, "\x1b[33m\x93\xfa\x1b[0m\x07", "\x93\xfa"},
    };
    for (PlainCase const& c : cases) {
        SCOPED_TRACE(visible(c.engine_writes));
        TerminalAdapter whole(TerminalAdapter::PlainText{c.utf8});
        std::string out;
        whole.translate(c.engine_writes, out);
        whole.finish(out);
        EXPECT_EQ(visible(out), visible(c.text_gets));
        TerminalAdapter bytewise(TerminalAdapter::PlainText{c.utf8});
        std::string pieces;
        for (char const b : c.engine_writes) bytewise.translate(std::string_view(&b, 1), pieces);
        bytewise.finish(pieces);
        EXPECT_EQ(visible(pieces), visible(c.text_gets)) << "one byte per write";
    }
    SCOPED_TRACE("another program has the terminal meanwhile");
    TerminalAdapter adapter(TerminalAdapter::PlainText{true});
    std::string out;
    adapter.translate("\x1b[31m\x1b[>5h", out);
    adapter.suspend(out);
    adapter.resume(out);
    EXPECT_EQ(visible(out), "");
}

// The function-key line of a 25-row terminal of 80 columns, drawn in `row`
// between ESC 7 and ESC 8.
std::string key_line(int row, int columns = 80) {
    static constexpr std::string_view labels[] = {"  C1  ", "  CU  ", "  CA  ", "  S1  ", "  SU  ",
                                                  " VOID ", " NWL  ", " INS  ", " REP  ", "  ^Z  "};
    std::string const at = "\x1b[" + std::to_string(row) + ';';
    std::string line =
        "\x1b"
        "7" +
        at + "1H\x1b[0m\x1b[2K";
    int const starts[] = {5, 12, 19, 26, 33, 43, 50, 57, 64, 71};
    for (int i = 0; i < 10 && starts[i] + 5 <= columns; ++i) {
        line += at + std::to_string(starts[i]) + "H\x1b[0;30;47m" + std::string(labels[i]);
    }
    return line +
           "\x1b"
           "8";
}

std::string region(std::string_view set) {
    return "\x1b"
           "7\x1b[" +
           std::string(set) +
           "\x1b"
           "8";
}
std::string erase_line(int row) {
    return "\x1b"
           "7\x1b[" +
           std::to_string(row) +
           ";1H\x1b[0m\x1b[2K\x1b"
           "8";
}

TEST(TerminalAdapter, FunctionKeyLineInTheLastRow) {
    // The first output moves off the last row, reserves it and draws the
    // line; the program's sequences then move, hide and redraw it.
    std::string const start = "\n\x1b[A" + region("1;24r") + key_line(25);
    struct LineCase {
        std::string_view engine_writes;
        std::string terminal_gets;
    };
    LineCase const cases[] = {
        {"A", start + "A"},
        {"\x1b[2J", start + "\x1b[2J\x1b[H" + key_line(25)},
        {"\x1a", start + "\x1b[2J\x1b[H" + key_line(25)},
        {"\x1b[>1h", start + erase_line(25) + region("r")},
        {"\x1b[>1hB\x1b[>1l", start + erase_line(25) + region("r") + "B" + region("1;24r") + key_line(25)},
        {"\x1b[>1l", start},  // shown already
        {"\x1b[>3h", start + region("1;19r") + "\x1b[2J\x1b[H" + key_line(20)},
        {"\x1b[>3h\x1b[>3l",
         start + region("1;19r") + "\x1b[2J\x1b[H" + key_line(20) + region("1;24r") + "\x1b[2J\x1b[H" + key_line(25)},
        {"\x1b[>1h\x1b[>3h", start + erase_line(25) + region("r") + region("1;20r") + "\x1b[2J\x1b[H"},
        {"\x1b[J", start + "\x1b[J" + key_line(25)},
        // The cursor stays above the line (and above row 20 in 20-line mode).
        {"\x1b[30;5H\x1b[24;80H\x1b[H", start + "\x1b[24;5H\x1b[24;80H\x1b[1;1H"},
        {"\x1b=\x40\x20", start + "\x1b[24;1H"},
        {"\x1b[>3h\x1b[25;1H", start + region("1;19r") + "\x1b[2J\x1b[H" + key_line(20) + "\x1b[19;1H"},
        {"\x1b[>1h\x1b[25;1H\x1b[26;1H", start + erase_line(25) + region("r") + "\x1b[25;1H\x1b[25;1H"},
    };
    for (LineCase const& c : cases) {
        SCOPED_TRACE(visible(c.engine_writes));
        TerminalAdapter adapter(true, 25, 80);
        std::string out;
        adapter.translate(c.engine_writes, out);
        EXPECT_EQ(visible(out), visible(c.terminal_gets));
    }
}

TEST(TerminalAdapter, FunctionKeyLineFitsTheTerminal) {
    {
        SCOPED_TRACE("40 columns: the labels that fit");
        TerminalAdapter adapter(true, 30, 40);
        std::string out;
        adapter.translate("A", out);
        EXPECT_EQ(visible(out), visible("\n\x1b[A" + region("1;29r") + key_line(30, 40) + "A"));
        SCOPED_TRACE("a new size: the line moves to the new last row");
        out.clear();
        adapter.resize(24, 80, out);
        EXPECT_EQ(visible(out), visible(erase_line(30) + region("1;23r") + key_line(24)));
    }
    for (int rows : {0, 2}) {
        SCOPED_TRACE("a terminal without room for the line");
        TerminalAdapter adapter(true, rows, 80);
        std::string out;
        adapter.translate("A\x1b[>1l", out);
        adapter.finish(out);
        EXPECT_EQ(visible(out), visible(rows == 0 ? "A" : region("r") + "A" + region("r")));
    }
}

TEST(TerminalAdapter, FinishGivesTheWholeScreenBack) {
    struct FinishCase {
        std::string_view engine_writes;
        std::string finish_gets;
    };
    FinishCase const cases[] = {
        {"", ""},  // nothing written: nothing drawn, nothing to give back
        {"A", erase_line(25) + region("r")},
        {"\x1b[>1h", region("r")},
        {"\x1b[>3h\x1b[>5h\x1b[31m", erase_line(20) + region("r") + "\x1b[0m\x1b[?25h"},
    };
    for (FinishCase const& c : cases) {
        SCOPED_TRACE(visible(c.engine_writes));
        TerminalAdapter adapter(true, 25, 80);
        std::string out;
        adapter.translate(c.engine_writes, out);
        EXPECT_EQ(adapter.key_line_row(), c.engine_writes.empty() || c.engine_writes == "\x1b[>1h" ? 0
                                          : c.engine_writes == "A"                                 ? 25
                                                                                                   : 20);
        std::string finished;
        adapter.finish(finished);
        EXPECT_EQ(visible(finished), visible(c.finish_gets));
        EXPECT_FALSE(adapter.owns_scroll_region());
    }
}

TEST(TerminalAdapter, AnotherProgramHasTheTerminalMeanwhile) {
    // Suspended, the terminal is as the engine found it; resumed, the
    // program's colour, hidden cursor and function-key line are back, and
    // its output goes on in that colour.
    struct SuspendCase {
        std::string_view engine_writes;
        std::string suspend_gets;
        std::string resume_gets;
    };
    std::string const start = "\n\x1b[A" + region("1;24r") + key_line(25);
    SuspendCase const cases[] = {
        {"", "", ""},
        {"A", erase_line(25) + region("r"), start},
        {"\x1b[>5h\x1b[31m", erase_line(25) + region("r") + "\x1b[0m\x1b[?25h", "\x1b[0;31m\x1b[?25l" + start},
        {"\x1b[>1h", region("r"), region("r")},
    };
    for (SuspendCase const& c : cases) {
        SCOPED_TRACE(visible(c.engine_writes));
        TerminalAdapter adapter(true, 25, 80);
        std::string out;
        adapter.translate(c.engine_writes, out);
        std::string suspended;
        adapter.suspend(suspended);
        EXPECT_EQ(visible(suspended), visible(c.suspend_gets));
        EXPECT_FALSE(adapter.owns_scroll_region());
        std::string resumed;
        adapter.resume(resumed);
        EXPECT_EQ(visible(resumed), visible(c.resume_gets));
        std::string more;
        adapter.translate("B", more);
        EXPECT_EQ(visible(more), visible(c.engine_writes.empty() ? start + "B" : "B"));
    }
}

}  // namespace
}  // namespace run::platform
