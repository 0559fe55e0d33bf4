// The BASIC compiler: its source errors (message, line, column, hint), the
// layouts it writes, and the text of the source.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tncc/tncc.h"

namespace {

struct ErrorCase {
    char const* source;
    int line;
    int column;
    char const* message;  // a part of the message
    char const* hint;     // a part of the hint, or "" for any
};

class CompileErrors : public ::testing::TestWithParam<ErrorCase> {};

// Compiles the source of one row and looks for the expected error among all that are reported.
// Columns count characters, not bytes: in the row with 日本 and the emoji, six characters of PRINT
// and its space, the first literal in columns 7 to 10, then space, plus, space and quote put the
// emoji at column 15.
TEST_P(CompileErrors, AtTheirColumnWithTheirMessage) {
    ErrorCase const& c = GetParam();
    tncc::Compilation const result = tncc::compile(c.source);
    // An ASSERT, because everything below looks into the error list; a source that compiles ends
    // the case here.
    ASSERT_FALSE(result.ok()) << c.source;
    // A compilation with errors must not hand out a partly built image.
    EXPECT_TRUE(result.image.empty());
    // The error of the case, among the ones that follow from it.
    auto found = std::find_if(result.errors.begin(), result.errors.end(), [&](tncc::Diagnostic const& d) {
        // The first error containing the text wins, so a row doesn't depend on how many other
        // errors the same mistake causes or on their order.
        return d.message.find(c.message) != std::string::npos;
    });
    // Must stop the case when nothing matched, since the next line dereferences the iterator.
    ASSERT_NE(found, result.errors.end()) << c.source << "\n" << result.errors.front().message;
    tncc::Diagnostic const& e = *found;
    EXPECT_EQ(e.line, c.line) << c.source << "\n" << e.message;
    EXPECT_EQ(e.column, c.column) << c.source << "\n" << e.message;
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    EXPECT_NE(e.hint.find(c.hint), std::string::npos) << e.hint;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompileErrors,
    ::testing::Values(
        // jumps
        ErrorCase{"10 GOTO 25\n20 END\n30 END\n", 1, 9, "undefined line number 25", "nearest lines are 20 and 30"},
        ErrorCase{"10 GOSUB 99\n20 END\n", 1, 10, "undefined line number 99", "nearest line is 20"},
        ErrorCase{"GOTO *NOWHERE\n", 1, 6, "undefined label *NOWHERE", ""},
        ErrorCase{"*A\n*A\n", 2, 1, "label *A is defined twice", "line 1"},
        ErrorCase{"20 END\n10 END\n", 2, 1, "line 10 comes after line 20", "increase"},
        ErrorCase{"10 END\n10 END\n", 2, 1, "numbered twice", ""},
        // blocks
        ErrorCase{"PRINT 1\nNEXT\n", 2, 1, "NEXT without FOR", "no FOR is open"},
        ErrorCase{"FOR I = 1 TO 2\nWHILE 1\nNEXT\nWEND\n", 3, 1, "NEXT without FOR", "WHILE of line 2"},
        ErrorCase{"FOR I = 1 TO 2\nFOR J = 1 TO 2\nNEXT I\n", 3, 6, "NEXT I does not close FOR J", "line 2"},
        ErrorCase{"X = 1\nIF X THEN\nPRINT X\n", 2, 1, "IF without END IF", "missing END IF"},
        ErrorCase{"  FOR I = 1 TO 3\n", 1, 3, "FOR without NEXT", "missing NEXT"},
        ErrorCase{"WEND\n", 1, 1, "WEND without WHILE", ""}, ErrorCase{"LOOP\n", 1, 1, "LOOP without DO", ""},
        ErrorCase{"ELSE\n", 1, 1, "ELSE without a block IF", ""},
        ErrorCase{"END IF\n", 1, 1, "END IF without a block IF", ""},
        ErrorCase{"EXIT FOR\n", 1, 1, "EXIT FOR without FOR", ""},
        ErrorCase{"CASE 1\n", 1, 1, "CASE without SELECT CASE", ""},
        ErrorCase{"IF 1 THEN FOR I = 1 TO 2\nNEXT\n", 1, 11, "must close on the same line", "block IF"},
        ErrorCase{"SELECT CASE 1\nCASE ELSE\nCASE 2\nEND SELECT\n", 3, 1, "CASE after CASE ELSE", ""},
        ErrorCase{"SELECT CASE A$\nCASE \"a\" TO \"c\"\nEND SELECT\n", 2, 10, "a range of strings", "list the strings"},
        ErrorCase{"SELECT CASE A$\nCASE IS < \"b\"\nEND SELECT\n", 2, 9, "'<' between strings has no code", "IS ="},
        ErrorCase{"SELECT CASE X\nCASE IS 5\nEND SELECT\n", 2, 9, "expected a comparison after IS", ""},
        // kinds
        ErrorCase{"A = \"text\"\n", 1, 5, "type mismatch: a string assigned to a numeric variable", "VAL"},
        ErrorCase{"A$ = 5\n", 1, 6, "type mismatch: a number assigned to a string", "STR$"},
        ErrorCase{"PRINT 1 + \"x\"\n", 1, 11, "type mismatch", ""},
        ErrorCase{"A$ = \"x\" + 1\n", 1, 12, "'+' between a string and a number", "STR$(N)"},
        ErrorCase{"PRINT LEFT$(1, 2)\n", 1, 13, "argument 1 of LEFT$ must be a string", ""},
        ErrorCase{"PRINT LEFT$(\"a\")\n", 1, 7, "LEFT$ takes 2 arguments, not 1", ""},
        ErrorCase{"IF A$ THEN PRINT\n", 1, 4, "the condition must be a number", ""},
        ErrorCase{"FOR A$ = 1 TO 2\n", 1, 5, "loop variable must be numeric", ""},
        // operators the image lacks
        ErrorCase{"PRINT A \\ 2\n", 1, 9, "'\\' needs integer operands", "FIX(A / B)"},
        ErrorCase{"IF A$ < B$ THEN PRINT\n", 1, 7, "'<' between strings has no code", ""},
        // declarations
        ErrorCase{"A(1) = 2\nDIM A(5)\n", 2, 5, "before this DIM", ""},
        ErrorCase{"DIM A(N)\n", 1, 7, "array bound", ""},
        ErrorCase{"DIM A(2)\nA(1, 1) = 0\n", 2, 1, "has 1 subscript, not 2", ""},
        ErrorCase{"DIM S$*300\n", 1, 8, "capacity", ""},
        ErrorCase{"DIM N*3\n", 1, 7, "only a string variable has a capacity", ""},
        // text
        ErrorCase{"PRINT \"ok €\"\n", 1, 11, "'€' has no Shift_JIS form", ""},
        ErrorCase{"PRINT \"日本\" + \"😀\"\n", 1, 15, "has no Shift_JIS form", ""},
        ErrorCase{"PRINT 1 @ 2\n", 1, 9, "unexpected character '@'", ""},
        ErrorCase{"A# = 1\n", 1, 2, "double precision ('A#') is not supported", "A or A!"},
        ErrorCase{"PRINT X#\n", 1, 8, "double precision", ""},
        // statements
        ErrorCase{"CLOSE\n", 1, 6, "CLOSE needs the channels", ""}, ErrorCase{"ERROR 5\n", 1, 7, "only ERROR 23", ""},
        ErrorCase{"DEF FNA(X) = X * 2\n", 1, 5, "no DEF FN", "GOSUB"},
        ErrorCase{"PRINT USING \"#\"; 1\n", 1, 7, "PRINT USING is not supported", ""},
        ErrorCase{"OPEN \"F\" FOR RANDOM AS #1\n", 1, 14, "expected INPUT, OUTPUT or APPEND", ""},
        ErrorCase{"X = 1 2\n", 1, 7, "expected ':' or the end of the line", ""},
        ErrorCase{"CLS: WIDTH 80, 25\n", 1, 6, "unknown statement 'WIDTH'", "NAME = value"},
        ErrorCase{"LINE (0, 0)-(9, 9)\n", 1, 6, "expected INPUT after LINE", "no graphics"},
        ErrorCase{"RANDOMIZE: PRINT RND\n", 1, 10, "RANDOMIZE needs its seed", "TIME$"},
        ErrorCase{"PRINT MID$(INKEY$, 2)\n", 1, 7,
                  "MID$ with two arguments reads its string and position more than once",
                  "put the value in a variable first"},
        ErrorCase{"PRINT MID$(\"abc\", RND(3))\n", 1, 7, "more than once", ""},
        ErrorCase{"PRINT INSTR(2, INPUT$(3), \"a\")\n", 1, 7,
                  "INSTR with a start position reads its arguments more than once", ""},
        ErrorCase{"X = 2 * CINT(Y)\n", 1, 9, "'CINT' is a function of other BASICs", "INT(X + 0.5)"},
        ErrorCase{"T = TIMER\n", 1, 5, "'TIMER' is a function of other BASICs", "TIME$"},
        ErrorCase{"X = LEN\n", 1, 5, "needs its arguments in parentheses", ""}));

TEST(Compile, ReportsAnErrorOnEveryBadLine) {
    tncc::Compilation const result = tncc::compile("A = \"x\"\nPRINT 1\nGOTO 5\nNEXT\n");
    // Guards the three indexed reads below.
    ASSERT_EQ(result.errors.size(), 3u);
    EXPECT_EQ(result.errors[0].line, 1);
    EXPECT_EQ(result.errors[1].line, 3);
    EXPECT_EQ(result.errors[2].line, 4);
}

// The layouts the image needs, as the text form shows them.
TEST(Compile, LaysOutLoopsAndSelections) {
    // In the expected text the first variable a source uses is #14 and the next one, or a copy the
    // compiler makes, is #15. JZ jumps when its value is zero: LOOP UNTIL X becomes a JZ back to
    // the head, which repeats while X is 0, and IF X becomes a JZ to the ELSE part. The number
    // before each statement is its source line.
    struct {
        char const* source;
        char const* assembly;  // the code after the declarations
    } const cases[] = {
        {"FOR I% = 1 TO 3: PRINT I%: NEXT\n", "1 FOR #14, 1, 3, 1\nQ1:\n1 NEXT Q2\n1 PRINT #14, nl\n1 GOTO Q1\nQ2:\n"},
        {"DO: LOOP UNTIL X\n", "Q1:\n1 JZ #14, Q1\nQ2:\n"},
        {"SELECT CASE X\nCASE 1, 2: PRINT\nEND SELECT\n",
         "1 SELECT #14\n2 CASE 1, Q4\n2 GOTO Q3\nQ4:\n2 CASE 2, Q2\nQ3:\n2 PRINT nl\n3 GOTO Q1\nQ2:\n3 "
         "CASEELSE\nQ1:\n"},
        // CASE IS and ranges test a copy of the selector, then close the selection.
        {"SELECT CASE X\nCASE IS < 0, 2 TO 3: PRINT\nEND SELECT\n",
         "1 LET #15 = #14\n1 SELECT #15\n2 JZ (#15 < 0), Q4\n2 CASEELSE\n2 GOTO Q3\nQ4:\n"
         "2 JZ ((#15 >= 2) AND (#15 <= 3)), Q2\n2 CASEELSE\nQ3:\n2 PRINT nl\n3 GOTO Q1\nQ2:\n3 CASEELSE\nQ1:\n"},
        // KEY OFF hides the function-key line and leaves the lines; KEY stays a name.
        {"KEY OFF: KEY = 1: KEY ON\n", "1 SCREEN 0, 0\n1 LET #14 = 1\n1 SCREEN 0, 1\n"},
        {"10 IF X THEN 10 ELSE PRINT\n", "L10:\n10 JZ #14, Q1\n10 GOTO L10\n10 GOTO Q2\nQ1:\n10 PRINT nl\nQ2:\n"},
        {"PRINT -2 ^ 2; NOT 1; 7 \\ 2; \"a\";\n", "1 PRINT (-((2 ^ 2))), (1 XOR -1), FIX(7 / 2), \"a\"\n"},
        // NOT of a truth value (1 or 0) is its opposite; of any other number its complement.
        {"PRINT NOT EOF(1); NOT (A > 1 AND ISDIGIT(\"1\")); NOT (1 + 1)\n",
         "1 PRINT (EOF(1) = 0), (((#14 > 1) AND ISDIGIT(\"1\")) = 0), ((1 + 1) XOR -1), nl\n"},
    };
    for (auto const& c : cases) {
        tncc::Compilation const result = tncc::compile(c.source);
        ASSERT_TRUE(result.ok()) << c.source << result.errors.front().message;
        // The label Q0 ends the declarations. Adding 4 skips its own text, the three characters of
        // Q0: and the line end, so the comparison begins with the first statement.
        std::string const code = result.assembly.substr(result.assembly.find("Q0:\n") + 4);
        EXPECT_EQ(code, c.assembly) << c.source;
    }
}

TEST(Compile, StoresTextAsShiftJisFromEitherEncoding) {
    // "メモ" in UTF-8 and in Shift_JIS give the same image.
    tncc::Compilation const utf8 = tncc::compile("PRINT \"\xE3\x83\xA1\xE3\x83\xA2\"\n");
    // No encoding is named here or for the UTF-8 source, so the compiler has to tell the two apart
    // from the bytes alone.
    tncc::Compilation const sjis = tncc::compile("PRINT \"\x83\x81\x83\x82\"\n");
    ASSERT_TRUE(utf8.ok());
    ASSERT_TRUE(sjis.ok());
    EXPECT_EQ(utf8.image, sjis.image);
    // The text form writes these bytes as hexadecimal escapes, which shows that the Shift_JIS
    // bytes are what was stored, not the UTF-8 ones.
    EXPECT_NE(utf8.assembly.find("\\x83\\x81\\x83\\x82"), std::string::npos);
    // A Shift_JIS second byte 0x5C is no backslash of the source.
    tncc::Compilation const so = tncc::compile("PRINT \"\x83\x5C\"\n", tncc::Encoding::SHIFT_JIS);
    ASSERT_TRUE(so.ok()) << so.errors.front().message;
    // The expected text is \x83 followed by two backslashes: the second byte 0x5C is kept and
    // shown as an escaped backslash. Had the compiler taken it for an escape or dropped it, the
    // pair would not appear.
    EXPECT_NE(so.assembly.find("\\x83\\\\"), std::string::npos) << so.assembly;
    // A forced encoding that the bytes do not follow is reported at the byte.
    tncc::Compilation const bad = tncc::compile("PRINT \"\x83\x81\"\n", tncc::Encoding::UTF8);
    ASSERT_FALSE(bad.ok());
    // PRINT and the space fill columns 1 to 6 and the quote column 7, so the first byte of the
    // text, which cannot begin a UTF-8 character, is at column 8.
    EXPECT_EQ(bad.errors[0].column, 8);
}

TEST(Compile, CaretWidthCountsWideCharacters) {
    // Ten characters stand before column 11: seven narrow ones up to the first quote, two wide
    // ones and the closing quote. The width is 7 + 2 * 2 + 1 = 12, which is how far a caret must
    // be moved to stand under the column.
    EXPECT_EQ(tncc::display_width("PRINT \"\xE6\x97\xA5\xE6\x9C\xAC\" + 1", 11), 12);
    // Column 3 is one past the end of a text of two characters, and its width is that of the whole
    // text.
    EXPECT_EQ(tncc::display_width("AB", 3), 2);
}

}  // namespace
