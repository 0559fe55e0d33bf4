// Images back to BASIC: the structures recovered from their layouts, what
// stays a GOTO or an ASM line, the names and the text, and that the source
// always compiles back to the image's bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decomp/decompiler.h"
#include "tas/tas.h"
#include "tncc/tncc.h"

namespace {

// A failed compile is reported through EXPECT and doesn't stop the test: the image is returned as
// it is, so later checks can fail as a consequence of the first message. The errors list is tested
// for emptiness before its first entry is quoted.
std::vector<std::uint8_t> compiled(std::string const& basic) {
    tncc::Compilation const c = tncc::compile(basic);
    EXPECT_TRUE(c.ok()) << basic << "\n" << (c.errors.empty() ? "" : c.errors[0].message);
    return c.image;
}

// The counterpart of compiled() for images that BASIC source can't produce, such as unknown
// opcodes or jumps into a statement. It reports errors in the same non-stopping way.
std::vector<std::uint8_t> assembled(std::string const& tas) {
    tas::Assembly const a = tas::assemble(tas);
    EXPECT_TRUE(a.ok()) << tas << "\n" << (a.errors.empty() ? "" : a.errors[0].message);
    return a.image;
}

// Decompiles and checks the source gives the same bytes again.
decomp::Result round_trip(std::vector<std::uint8_t> const& image, decomp::Options const& options = {}) {
    decomp::Result const r = decomp::decompile(image, options);
    EXPECT_TRUE(r.ok()) << r.refusal;
    tncc::Compilation const again =
        tncc::compile(r.source, options.utf8 ? tncc::Encoding::UTF8 : tncc::Encoding::SHIFT_JIS);
    EXPECT_TRUE(again.ok()) << r.source << "\n" << (again.errors.empty() ? "" : again.errors[0].message);
    EXPECT_EQ(again.image, image) << r.source;
    EXPECT_TRUE(r.stats.identical) << r.source;
    return r;
}

// One case of the table below. The name becomes the last part of the test's name, so it has to be
// unique and made of letters and digits. The lines are a selection in order, not the whole
// listing.
struct Recovery {
    char const* name;
    char const* basic;
    std::vector<char const*> lines;  // each a line of the result (indentation left out)
    int raw;                         // ASM lines
};

// Splits at newlines and strips each line's leading digits and blanks, so that "30  WEND" compares
// as "WEND". A final newline adds no empty entry, because the loop ends once begin reaches the
// size.
std::vector<std::string> trimmed_lines(std::string const& source) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (begin < source.size()) {
        std::size_t end = source.find('\n', begin);
        // A last line without a newline runs to the end of the text; begin then becomes size + 1,
        // which also ends the loop.
        if (end == std::string::npos) end = source.size();
        std::string line = source.substr(begin, end - begin);
        begin = end + 1;
        // The line number and the indentation go.
        std::size_t k = 0;
        while (k < line.size() && (std::isdigit(static_cast<unsigned char>(line[k])) || line[k] == ' ')) ++k;
        out.push_back(line.substr(k));
    }
    return out;
}

class Recovered : public ::testing::TestWithParam<Recovery> {};

TEST_P(Recovered, AsTheStructureAndBackToTheSameBytes) {
    Recovery const& c = GetParam();
    decomp::Result const r = round_trip(compiled(c.basic));
    std::vector<std::string> const got = trimmed_lines(r.source);
    std::size_t at = 0;
    // The position is kept from one wanted line to the next. In ElseIfChain the second "IF V14 = 1
    // THEN" is therefore found only after the first END IF, not at the first block again.
    for (char const* wanted : c.lines) {
        // In this order, other lines between them.
        while (at < got.size() && got[at] != wanted) ++at;
        ASSERT_LT(at, got.size()) << "no line '" << wanted << "' (in order) in\n" << r.source;
        // Steps past the match, so that two equal entries in a row, such as the two END lines of
        // OnGosubTable, need two lines in the source.
        ++at;
    }
    // The lines are only a selection, so this count is what catches a statement that fell back to
    // ASM somewhere between them. Every case in the table expects 0.
    EXPECT_EQ(r.stats.raw, c.raw) << r.source;
}

// Variable names don't survive compilation. The expected lines number them from V14 in the order
// they were met, with the type's suffix, and an array gets an A: in StatementsOfTheirOwn A$
// becomes V14$ and T% becomes A15%. Line numbers that are jump targets do come back, as in GOTO
// 30. Constants may change their spelling: &HA000 returns as 40960!.
INSTANTIATE_TEST_SUITE_P(
    Cases, Recovered,
    ::testing::Values(
        Recovery{"NestedForWithExitFor",
                 "FOR I = 1 TO 3\n FOR J = 1 TO 3 STEP 2\n  IF J = 3 THEN EXIT FOR\n  PRINT I; J\n NEXT J\n"
                 "NEXT I\n",
                 {"FOR V14 = 1 TO 3", "FOR V15 = 1 TO 3 STEP 2", "IF V15 = 3 THEN EXIT FOR", "PRINT V14; V15",
                  "NEXT V15", "NEXT V14"},
                 0},
        Recovery{"ElseIfChain",
                 "A = 2\nIF A = 1 THEN\n PRINT 1\nELSEIF A = 2 THEN\n PRINT 2\nELSEIF A = 3 THEN\n PRINT 3\nELSE\n"
                 " PRINT 4\nEND IF\nIF A = 1 THEN\n PRINT 1\nELSEIF A = 2 THEN\n PRINT 2\nEND IF\n",
                 {"IF V14 = 1 THEN", "PRINT 1", "ELSEIF V14 = 2 THEN", "PRINT 2", "ELSEIF V14 = 3 THEN", "PRINT 3",
                  "ELSE", "PRINT 4", "END IF", "IF V14 = 1 THEN", "ELSEIF V14 = 2 THEN", "PRINT 2", "END IF"},
                 0},
        Recovery{"WhileInsideSelect",
                 "DEFINT K, N\nK = 1\nSELECT CASE K\nCASE 1\n WHILE N < 3\n  N = N + 1\n WEND\nCASE 2, 3\n"
                 " PRINT \"two or three\"\nEND SELECT\nSELECT CASE \"x\"\nCASE \"a\"\n PRINT 1\nCASE ELSE\n"
                 " PRINT 2\nEND SELECT\n",
                 {"SELECT CASE V14%", "CASE 1", "WHILE V15% < 3", "V15% = V15% + 1", "WEND", "CASE 2, 3",
                  "PRINT \"two or three\"", "END SELECT", "SELECT CASE \"x\"", "CASE \"a\"", "CASE ELSE", "PRINT 2",
                  "END SELECT"},
                 0},
        Recovery{"DoLoopsAndExits",
                 "DO\n N = N + 1\n IF N > 5 THEN EXIT DO\nLOOP\nDO\n N = N - 1\nLOOP UNTIL N = 0\nDO\n N = N + 1\n"
                 "LOOP WHILE N < 3\nWHILE 1\n EXIT WHILE\nWEND\n",
                 {"DO", "IF V14 > 5 THEN EXIT DO", "LOOP", "DO", "LOOP UNTIL V14 = 0", "DO", "LOOP WHILE V14 < 3",
                  "WHILE 1", "EXIT WHILE", "WEND"},
                 0},
        Recovery{"OnGosubTable",
                 "10 K = 2\n20 ON K GOSUB 100, 200\n30 ON K GOTO 40, 50\n40 END\n50 END\n100 PRINT 1: RETURN\n"
                 "200 PRINT 2: RETURN\n",
                 {"V14 = 2", "ON V14 GOSUB 100, 200", "ON V14 GOTO 40, 50", "END", "END", "PRINT 1: RETURN",
                  "PRINT 2: RETURN"},
                 0},
        // A jump into the middle of a loop stays a GOTO to its line.
        Recovery{"JumpIntoALoop",
                 "10 GOTO 30\n20 WHILE N < 3\n30 N = N + 1\n40 WEND\n50 FOR I = 1 TO 2\n60 IF I = 9 THEN 80\n"
                 "70 NEXT I\n80 PRINT N\n",
                 {"GOTO 30", "WHILE V14 < 3", "V14 = V14 + 1", "WEND", "FOR V15 = 1 TO 2", "IF V15 = 9 THEN GOTO 80",
                  "NEXT V15", "PRINT V14"},
                 0},
        Recovery{"StatementsOfTheirOwn",
                 "DIM A$*20, T%(3, 4)\nCOMMON A$\nOPEN \"F.TXT\" FOR OUTPUT AS #1\nPRINT #1, A$; 5\nCLOSE #1\n"
                 "INPUT \"Name\"; A$\nINPUT \"X: \", T%(1, 2)\nLINE INPUT A$\nLOCATE 1, 2, 0\nDEF SEG = &HA000\n"
                 "NAME \"A\" AS \"B\"\nDATA 1, \"two\", 3.5\nRESTORE\nON ERROR GOTO 0\nRESUME NEXT\n",
                 {"DIM V14$*20, A15%(3,4)", "COMMON V14$", "OPEN \"F.TXT\" FOR OUTPUT AS #1", "PRINT #1, V14$; 5",
                  "CLOSE #1", "INPUT \"Name\"; V14$", "INPUT \"X: \", A15%(1, 2)", "LINE INPUT V14$",
                  "LOCATE 1, 2: CURSOR OFF", "DEF SEG = 40960!", "NAME \"A\" AS \"B\"", "DATA 1, \"two\", 3.5",
                  "RESTORE", "ON ERROR GOTO 0", "RESUME NEXT"},
                 0}),
    [](auto const& param_info) { return std::string(param_info.param.name); });

// What BASIC has no form for is an ASM line, with a comment on why, and
// keeps its bytes: an unknown opcode with its operand bytes, a jump into
// the middle of a statement, a statement only the text form has.
TEST(Decompiler, WritesWhatBasicCannotAsAsmWithTheReason) {
    // The program is written in assembler text because the compiler has no source for these
    // statements. round_trip() still demands that the ASM lines compile back to the same bytes.
    decomp::Result const r =
        round_trip(assembled(".var I integer\n"
                             "10 LET I = 1\n"
                             "20 OP 5\n.byte 1, 2, 3\n"
                             "30 JZ26 I, back\n"
                             "40 GOTO @12\n"
                             "back:\n50 PRINT \"a\\x01b\", nl\n"));
    std::string const& s = r.source;
    EXPECT_NE(s.find("' the statement does not decode"), std::string::npos) << s;
    EXPECT_NE(s.find("ASM OP 5"), std::string::npos) << s;
    EXPECT_NE(s.find("ASM .byte 1, 2, 3"), std::string::npos) << s;
    EXPECT_NE(s.find("' JZ26 has no BASIC statement"), std::string::npos) << s;
    // The assembler's label "back" is gone from the image. The target is named after the number of
    // the line it stands on, here 50, which gives *L50.
    EXPECT_NE(s.find("ASM JZ26 V14, *L50"), std::string::npos) << s;
    EXPECT_NE(s.find("no statement's start"), std::string::npos) << s;
    // The target is kept as a plain offset, since no line begins there that a label could name.
    EXPECT_NE(s.find("ASM GOTO @12"), std::string::npos) << s;
    EXPECT_NE(s.find("ASM PRINT \"a\\x01b\", nl"), std::string::npos) << s;
    // Five ASM texts are looked for above but the count is 4, so it isn't simply the number of
    // those texts.
    EXPECT_EQ(r.stats.raw, 4);
}

// Japanese text: UTF-8 or the Shift_JIS bytes, and back to the same bytes either way.
TEST(Decompiler, ShiftJisTextAsUtf8OrAsItStands) {
    // The source here is UTF-8, yet the image holds the text as Shift_JIS, which is why both forms
    // can be asked of the same image.
    std::vector<std::uint8_t> const image = compiled("PRINT \"こんにちは、ｶﾅ\"\nDATA \"メモ\"\n");
    decomp::Options utf8;
    // The options are left at their defaults, which give UTF-8; only the second half of the test
    // has to set the flag.
    EXPECT_NE(round_trip(image, utf8).source.find("PRINT \"こんにちは、ｶﾅ\""), std::string::npos);
    decomp::Options sjis;
    sjis.utf8 = false;
    std::string const s = round_trip(image, sjis).source;
    // These four bytes are the two characters of the DATA text in Shift_JIS, two bytes each. The
    // check after it makes sure the UTF-8 form isn't there too.
    EXPECT_NE(s.find("DATA \"\x83\x81\x83\x82\""), std::string::npos) << s;
    EXPECT_EQ(s.find("メモ"), std::string::npos);
}

TEST(Decompiler, NamesFromATable) {
    std::map<std::string, std::string> names;
    // read_names gives back an error or nothing, so false means success. The table shows the forms
    // it takes: a comment line after an apostrophe, OLD = NEW, OLD NEW with a blank, and labels
    // with a star.
    ASSERT_FALSE(decomp::read_names("' the counter\nV14% = COUNT%\nV15$ NAME$\n*L20 *SHOW\n", names));
    decomp::Options options;
    options.names = names;
    // DEFINT C makes C an integer, so the old name in the table has to be V14% with its suffix; N$
    // is the second variable and becomes V15$.
    decomp::Result const r = round_trip(
        compiled("DEFINT C\n10 C = 1\n20 N$ = \"x\": PRINT N$\n30 IF C < 3 THEN C = C + 1: GOTO 20\n"), options);
    EXPECT_NE(r.source.find("COUNT% = 1"), std::string::npos) << r.source;
    EXPECT_NE(r.source.find("NAME$ = \"x\""), std::string::npos) << r.source;
    // Although the table names *L20, the jump keeps the line number.
    EXPECT_NE(r.source.find("GOTO 20"), std::string::npos) << r.source;

    struct Bad {
        char const* table;
        char const* message;
    };
    for (Bad const& bad : {Bad{"V14% COUNT$\n", "line 1: COUNT$ is not of the type of V14%"},
                           Bad{"V14 A\nV15 A\n", "line 2: A is given twice"}, Bad{"V14 1X\n", "line 1: a variable is"},
                           Bad{"V14\n", "line 1: expected OLD NEW"}}) {
        std::map<std::string, std::string> table;
        auto error = decomp::read_names(bad.table, table);
        ASSERT_TRUE(error) << bad.table;
        EXPECT_NE(error->find(bad.message), std::string::npos) << *error;
    }
    // A name the compiler refuses is a refusal, not a wrong program.
    decomp::Options reserved;
    reserved.names["V14"] = "PRINT";
    EXPECT_FALSE(decomp::decompile(compiled("A = 1\n"), reserved).ok());
}

// Whatever the bytes, a source that compiles to them or a refusal.
TEST(Decompiler, DamagedImagesComeBackByteForByte) {
    std::vector<std::uint8_t> image = compiled("FOR I = 1 TO 2\nPRINT I\nNEXT I\n");
    // The first three bytes are left as they are; from there on each round damages exactly one
    // byte of a fresh copy.
    for (std::size_t at = 3; at < image.size(); ++at) {
        std::vector<std::uint8_t> damaged = image;
        // The mask isn't zero, so the byte is certain to change and no round tests the intact
        // image.
        damaged[at] ^= 0x5A;
        decomp::Result const r = decomp::decompile(damaged, {});
        // A refusal is a valid answer to a damaged image and ends the round.
        if (!r.ok()) continue;
        tncc::Compilation const again = tncc::compile(r.source);
        ASSERT_TRUE(again.ok()) << at << "\n" << r.source;
        // A source that is given has to compile in either case. The bytes are compared where the
        // result claims they are identical, which holds the flag to its word.
        if (r.stats.identical) {
            EXPECT_EQ(again.image, damaged) << at << "\n" << r.source;
        }
    }
}

}  // namespace

namespace {

// The escape itself, in tncc: its labels, its line numbers, what it refuses.
TEST(AsmEscape, LabelsLineNumbersAndRefusals) {
    tncc::Compilation const ok =
        tncc::compile("10 ASM JZ26 1, *DONE\n20 ASM 15 PRINT \"a*b\", nl\n*DONE\n30 PRINT 2 * 3\n");
    ASSERT_TRUE(ok.ok()) << ok.errors[0].message;
    // A BASIC label gets the prefix U_ in the assembly, both where it stands and where it is used.
    EXPECT_NE(ok.assembly.find("10 JZ26 1, U_DONE\n"), std::string::npos) << ok.assembly;
    // The statement's own number replaces the 20 of the BASIC line, and the star inside the quotes
    // isn't taken for a label.
    EXPECT_NE(ok.assembly.find("15 PRINT \"a*b\", nl\n"), std::string::npos) << ok.assembly;

    struct Bad {
        char const* source;
        char const* message;
    };
    for (Bad const& bad :
         {Bad{"ASM .var #14 X single\n", "ASM declares only the low variables"},
          Bad{"ASM\n", "ASM needs a statement or a directive"}, Bad{"ASM GOTO *NOWHERE\n", "undefined label *NOWHERE"},
          Bad{"ASM PRINT nosuch, nl\n", "this statement cannot be compiled"}}) {
        tncc::Compilation const c = tncc::compile(bad.source);
        // ASSERT rather than EXPECT, because the next lines read the first error and there is none
        // when the compile succeeds.
        ASSERT_FALSE(c.ok()) << bad.source;
        EXPECT_NE(c.errors[0].message.find(bad.message), std::string::npos) << c.errors[0].message;
        EXPECT_EQ(c.errors[0].line, 1);
    }
}

}  // namespace
