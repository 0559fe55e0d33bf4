// The image toolchain: exact bytes of the text form, source errors, and
// disassembly round trips.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tas/tas.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns the hex digits of a table string into bytes. A character that is not a hex digit is
// skipped, so the blanks and bars in the tables are there for the reader alone. Digits pair up
// across such characters, and a single digit left at the end gives no byte.
Bytes hex(char const* text) {
    Bytes bytes;
    unsigned value = 0;
    int digits = 0;
    for (char const* p = text; *p; ++p) {
        char const c = *p;
        int const nibble = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                  : -1;
        if (nibble < 0) continue;
        // The first digit becomes the high half: "2A" gives 2, then 2 * 16 + 10 = 42. Starting
        // again from 0 after two digits keeps the value within a byte.
        value = value * 16 + static_cast<unsigned>(nibble);
        if (++digits == 2) {
            bytes.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return bytes;
}

// Both sides of a byte comparison go through this, the expected one by way of hex(), so the
// grouping in a table does not matter and a failure prints readable hex.
std::string show(Bytes const& bytes) {
    std::string out;
    for (auto b : bytes) {
        // Two digits, the blank and the terminating NUL fill the four characters exactly; a byte
        // cannot need more.
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%02X ", b);
        out += buffer;
    }
    return out;
}

// Assembles a source that is expected to be correct. An error is reported as a non-fatal failure
// together with the source, so the caller carries on with whatever result came back, and that may
// be an empty image.
tas::Assembly assemble_ok(std::string const& source) {
    tas::Assembly result = tas::assemble(source);
    for (auto const& e : result.errors)
        ADD_FAILURE() << source << "\n" << e.line << ":" << e.column << ": " << e.message;
    return result;
}

// The bytes of one expression: the item of `10 PRINT expr`, between the
// item code and the list's closing code.
Bytes expression_bytes(std::string const& declarations, std::string const& expression) {
    // The two directives keep the automatic variables and the final END out of the image. The
    // PRINT is then the sole statement, and variables from the declarations are numbered from 0,
    // as the tables expect.
    tas::Assembly const result = assemble_ok(".noauto\n.noend\n" + declarations + "\n10 PRINT " + expression + "\n");
    // An assembly that failed leaves no statement to cut from; the empty result then shows up as a
    // mismatch in the caller instead of a read past the end.
    if (result.image.size() < 10) return {};
    // The little-endian word at offset 1 is the offset just behind the code.
    std::size_t const s = result.image[1] | (result.image[2] << 8);
    // The expression starts at 9: three bytes of head, five of statement head (line number, link,
    // opcode) and one item code. For `5` the word is 17, so bytes 9 to 15 are taken and the
    // closing code at 16 is left out.
    return Bytes(result.image.begin() + 9, result.image.begin() + static_cast<std::ptrdiff_t>(s) - 1);
}

// The declarations are placed on lines before the PRINT and may be empty. The bytes run from the
// kind byte through the last item of the expression, without the PRINT codes around it.
struct ExpressionCase {
    char const* declarations;
    char const* expression;
    char const* bytes;
};

// Header: kind (0 number, 1 string), the skipped word 0; elements; 0D end.
constexpr ExpressionCase EXPRESSIONS[] = {
    {"", "5", "00 0000 | 13 0500 | 0D"},
    {"", "-3", "00 0000 | 13 FDFF | 0D"},
    {"", "1.5", "00 0000 | 00 0000C03F | 0D"},
    {"", "40000", "00 0000 | 00 00401C47 | 0D"},
    {"", "1!", "00 0000 | 00 0000803F | 0D"},
    {"", "1 + 2 * 3", "00 0000 | 13 0100 | 13 0200 | 13 0300 | 07 2A | 07 2B | 0D"},
    {"", "(1 + 2) * 3", "00 0000 | 13 0100 | 13 0200 | 07 2B | 13 0300 | 07 2A | 0D"},
    {"", "8 - 2 - 1", "00 0000 | 13 0800 | 13 0200 | 07 2D | 13 0100 | 07 2D | 0D"},
    // Unary minus binds looser than ^: -2^2 is -(2^2).
    {"", "-2 ^ 2", "00 0000 | 13 0200 | 13 0200 | 07 5E | 06 0D | 0D"},
    {"", "2 ^ -1", "00 0000 | 13 0200 | 13 FFFF | 07 5E | 0D"},
    {"", "7 MOD 2 * 3", "00 0000 | 13 0700 | 13 0200 | 13 0300 | 07 2A | 07 22 | 0D"},
    {"", "1 = 1 AND 2 < 3 OR 0",
     "00 0000 | 13 0100 | 13 0100 | 07 12 | 13 0200 | 13 0300 | 07 16 | 07 0F | 13 0000 | 07 10 | 0D"},
    // String operators by operand kind; literals share a constant.
    {"", "\"AB\" + \"C\"", "01 0000 | 05 0000 | 05 0100 | 07 0E | 0D"},
    {"", "\"A\" = \"A\"", "00 0000 | 05 0000 | 05 0000 | 07 1F | 0D"},
    {".var B$ string*5", "\"A\" <> B$", "00 0000 | 05 0000 | 04 00 0000 | 07 25 | 0D"},
    // Arrays: subscripts first, then count and variable number.
    {".var A single(3,4)", "A(1, 2)", "00 0000 | 13 0100 | 13 0200 | 02 02 0000 | 0D"},
    {".var I integer\n.var N integer(5)", "I + N(I)", "00 0000 | 0F 0000 | 0F 0000 | 10 01 0100 | 07 2B | 0D"},
    {".var S$ string*9(2)", "S$(1)", "01 0000 | 13 0100 | 04 01 0000 | 0D"},
    {".var #0 Z single\n.var X single", "#1", "00 0000 | 02 00 0100 | 0D"},
    // Functions take their arguments in source order.
    {"", "LEFT$(\"AB\", 1)", "01 0000 | 05 0000 | 13 0100 | 09 0A | 0D"},
    {"", "INSTR(\"AB\", \"B\")", "00 0000 | 05 0000 | 05 0100 | 08 2D | 0D"},
    {"", "INPUT$(1)", "01 0000 | 13 0100 | 09 24 | 0D"},
    {"", "INPUT$(1, 2)", "01 0000 | 13 0100 | 13 0200 | 09 2E | 0D"},
    {"", "SIN(1) + LEN(\"X\")", "00 0000 | 13 0100 | 06 01 | 05 0000 | 06 20 | 07 2B | 0D"},
    // System values.
    {"", "POS", "00 0000 | 01 0700 | 0D"},
    {"", "DATE$", "01 0000 | 03 0500 | 0D"},
    {"", "SYSN(99)", "00 0000 | 01 6300 | 0D"},
    {".str HELLO \"HI\"", "HELLO", "01 0000 | 05 0000 | 0D"},
    // The exact form writes what it is given, without an end here.
    {"", "rpn(7, 258: int 1, bin s+, un SIN, byte 99)", "07 0201 | 13 0100 | 07 0E | 06 01 | 63"},
    {".var Q single", "rpn(0, 0: svar 0 Q, sysn POS, num bits(0x7FC00001), end)",
     "00 0000 | 02 00 0000 | 01 0700 | 00 0100C07F | 0D"},
};

TEST(TasExpressions, EncodeToExactBytes) {
    for (auto const& c : EXPRESSIONS) {
        SCOPED_TRACE(c.expression);
        // The comparison does not stop the loop, so one run shows the failures of the whole table;
        // the trace names the expression at fault.
        EXPECT_EQ(show(expression_bytes(c.declarations, c.expression)), show(hex(c.bytes)));
    }
}

// The bytes cover the image from its first to its last byte, so the offsets stored in it must
// agree with the lengths. In the first case the code ends at 3 + 5 + 5 = 13 (0D00), the word there
// points to 15 (0F00), and the word at 15 gives the end of the image, 17 (1100).
struct ImageCase {
    char const* name;
    char const* source;
    char const* bytes;
};

// Whole images: head, code, E1, strings, E2, variables.
constexpr ImageCase IMAGES[] = {
    {"final end appended", ".noauto\n10 END\n", "0C 0D00 | 0A00 0800 07 | 0000 0D00 43 | 0F00 | 1100"},
    {"labels forward, .noend", ".noauto\n.noend\n10 GOTO done\ndone:\n20 END\n",
     "0C 0F00 | 0A00 0A00 17 0A00 | 1400 0F00 07 | 1100 | 1300"},
    {"declarations and constants",
     ".noauto\n.noend\n.var A integer(10,5)\n.var C$ string*20 common\n.str K \"AB\"\n.str E \"\"\n",
     "0C 0300 | 0B00 | 02 414200 | 0000 | 1700 | 00 10 02 0A00 0500 | 01 03 14"},
    {"print items", ".noauto\n.noend\n10 PRINT \"A\", tab, nl\n",
     "0C 1300 | 0A00 1300 03 | 01 01 0000 05 0000 0D | 00 | 02 | 03 | 1800 | 01 4100 | 1A00"},
    {"input, read, data, swap",
     ".noauto\n.noend\n.var N single\n.var S$ string*3\n"
     "10 INPUT prompt \"?\", N, S$\n20 READ S$\n30 DATA 1\n40 DATA \"?\"\n50 SWAP S$, S$\n",
     "0C 3C00 | 0A00 1400 04 | 00 0000 | 01 01 0000 | 03 03 0100 | 04"
     " | 1400 1E00 45 | 03 03 0100 | 04"
     " | 1E00 2800 46 | 01 0000803F"
     " | 2800 3000 46 | 03 0000"
     " | 3200 3C00 25 | 03 | 03 0100 | 03 0100"
     " | 4100 | 01 3F00 | 4800 | 00 01 | 00 03 03"},
    {"on goto, open, raw",
     ".noauto\n.noend\nstart:\n10 ONGOTO 1, start, @9\n20 OPEN \"F\", append, 2\n.byte 0xAA\n.next 3\n",
     "0C 2A00 | 0A00 1500 2C | 00 0000 13 0100 0D | 0300 0900 FFFF"
     " | 1400 0300 1D | 01 0000 05 0000 0D | 1F | 00 0000 13 0200 0D | AA"
     " | 2F00 | 01 4600 | 3100"},
    {"damage directives", ".noauto\n.noend\n.signature 13\n.S 1000\n.section tail\n.byte 1, 2\n.truncate 6\n",
     "0D E803 | 0500 | 07"},
};

TEST(TasImages, AssembleToExactBytes) {
    for (auto const& c : IMAGES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(assemble_ok(c.source).image), show(hex(c.bytes)));
    }
}

TEST(TasImages, LowVariablesAreDeclaredUnlessNoauto) {
    // Neither .noauto nor .noend is given, so the image carries the appended END (8 + 5 = 13 bytes
    // of head and code) and the automatic variables.
    Bytes const image = assemble_ok("10 END\n").image;
    // E1 at 13, E2 at 15; the 14 records follow at 17.
    Bytes const records(image.begin() + 17, image.end());
    EXPECT_EQ(show(records), show(hex("00 0F | 00 01 | 00 03 00 | 00 03 00 | 00 03 00 | 00 03 00 | 00 03 00"
                                      " | 00 01 | 00 01 | 00 0F | 00 04 01 1400 FF | 00 03 00 | 00 01 | 00 01")));
    // A program's own variables start at 14; the low ones have names.
    tas::Assembly const own = assemble_ok(".var X integer\n10 PRINT X + ERR, ARGV$(1)\n");
    // Cuts out the head of the PRINT and its first item: 5 bytes of statement head, 1 item code, 3
    // of expression header, 6 for two integer operands, 3 for the operator and the end code.
    Bytes const code(own.image.begin() + 3, own.image.begin() + 3 + 5 + 1 + 3 + 6 + 3);
    // X is variable 14 (0E00) and ERR is variable 0. The link 2200 is 34: the 18 bytes compared
    // here start at 3, and the ARGV$ item takes 12 more and the closing code 1.
    EXPECT_EQ(show(code), show(hex("0A00 2200 03 | 01 00 0000 | 0F 0E00 | 0F 0000 | 07 2B 0D")));
}

// Line and column count from 1. The column is that of the offending token, or one past the text
// where something is missing: `10 LOCATE 1` has 11 characters and reports column 12.
struct ErrorCase {
    char const* source;
    int line;
    int column;
    char const* message;
};

constexpr ErrorCase ERRORS[] = {
    {"10 PRINT LEFT$(1, 2)", 1, 16, "argument 1 of LEFT$ must be a string"},
    {"10 PRINT LEFT$(\"A\")", 1, 10, "LEFT$ takes 2 arguments, not 1"},
    {"10 PRINT SIN", 1, 10, "'SIN' needs its arguments in parentheses"},
    {".var A single(3)\n10 PRINT A", 2, 10, "'A' needs 1 subscripts, not 0"},
    {".var A single\n10 LET A(1) = 2", 2, 9, "'A' is not an array"},
    {"10 PRINT \"A\" < \"B\"", 1, 14, "'<' does not take strings"},
    {"10 PRINT 1 + \"A\"", 1, 12, "'+' between a number and a string"},
    {".var S$ string*4\n10 LET S$ = 1", 2, 13, "expected a string expression, found a number"},
    {"10 SELECT \"A\"", 1, 11, "expected a number expression, found a string"},
    {"10 GOTO nowhere", 1, 9, "undefined label 'NOWHERE'"},
    {"10 GOTO 4", 1, 9, "4 is not the offset of a statement (jump to a label); a raw offset is written @4"},
    {"10 PRINT 1\n20 GOTO 20", 2, 9,
     "20 is not the offset of a statement (line 20 is at offset 17: jump to a label there); a raw offset is "
     "written @20"},
    {"10 ONGOTO 1, 3, 0", 1, 17, "0 is not the offset of a statement (jump to a label); a raw offset is written @0"},
    {"10 FROB 1", 1, 4, "unknown statement 'FROB' (the statements are listed in docs/statements.md)"},
    {"10 PRINT Y", 1, 10, "unknown name 'Y' (declare a variable with .var, a constant with .str)"},
    {"10 PRINT \"abc", 1, 10, "unterminated string literal"},
    {"10 KILL \"C:\\DATA.DAT\"", 1, 12, "unknown escape \\D (a backslash is written \\\\)"},
    {"10 LOCATE 1", 1, 12, "expected ','"},
    {"10 END 5", 1, 8, "unexpected '5'"},
    {"10 LET Z = 1", 1, 8, "unknown variable 'Z' (declare it first: .var Z TYPE)"},
    {"10 PRINT \"hi\" nl", 1, 15, "expected ',' before 'NL'"},
    {".var S$ string", 1, 15, "a string needs its capacity: string*CAPACITY (0..255)"},
    {".var X single\n.noauto", 2, 1, ".noauto must come before the first declaration and statement"},
    {".noauto\n.var #2 X single", 2, 1, "variable numbers jump from -1 to 2 (declare #0)"},
    {".var X integer\n.var x single", 2, 6, "name 'X' declared twice"},
    {".var LEN single", 1, 6, "'LEN' is a reserved word"},
    {"a:\na:\n10 END", 2, 1, "label 'A' defined twice"},
    {".byte 256", 1, 7, "a byte out of range -128..255"},
    {".truncate 100\n.noauto", 1, 1, ".truncate 100 is longer than the image (12 bytes)"},
    {"70000 END", 1, 1, "a line number out of range 0..65535"},
};

TEST(TasErrors, ReportLineColumnAndMessage) {
    for (auto const& c : ERRORS) {
        SCOPED_TRACE(c.source);
        tas::Assembly const result = tas::assemble(c.source);
        // Has to be fatal, since errors[0] is read below. It also ends the test, so the cases
        // after a source that assembles without an error are not run.
        ASSERT_FALSE(result.errors.empty());
        // A source with errors yields no image at all, not a partial one.
        EXPECT_TRUE(result.image.empty());
        // The first reported error is the one compared; a case may produce more after it.
        EXPECT_EQ(result.errors[0].line, c.line);
        EXPECT_EQ(result.errors[0].column, c.column);
        EXPECT_EQ(result.errors[0].message, c.message);
    }
}

TEST(TasErrors, ImageAtTheSixteenBitLimit) {
    // 65534 bytes up to E2 fit; one more does not.
    auto source = [](std::size_t raw) {
        std::string text = ".noauto\n.noend\n";
        // One .byte line adds one byte to the code, so the line count sets the image size
        // directly.
        for (std::size_t i = 0; i < raw; ++i) text += ".byte 0\n";
        return text;
    };
    // The fixed parts are taken off the limit: 3 bytes of head and the two words E1 and E2. That
    // leaves 65527 raw bytes, and one more makes the 65535 named in the message.
    std::size_t const fits = 65534 - 3 - 2 - 2;
    EXPECT_TRUE(tas::assemble(source(fits)).ok());
    tas::Assembly const over = tas::assemble(source(fits + 1));
    ASSERT_EQ(over.errors.size(), 1u);
    EXPECT_EQ(over.errors[0].message,
              "image too large: 65535 bytes up to the end of the variable declarations (at most 65534)");
}

TEST(TasTargets, BareNumbersNameStatementsAtSignNamesAnyOffset) {
    // Offset 3 is the first statement; @N is taken as it is; ON ERROR GOTO 0
    // switches the handler off.
    tas::Assembly const ok = assemble_ok(".noauto\n.noend\n10 GOTO 3\n20 RESTORE @60000\n30 ONERROR 0\n");
    EXPECT_EQ(show(ok.image),
              show(hex("0C 1800 | 0A00 0A00 17 0300 | 1400 1100 44 60EA | 1E00 1800 4C 0000 | 1A00 | 1C00")));
    EXPECT_TRUE(ok.warnings.empty());
    // A bare number that is a statement's offset while another line has that
    // number is warned about: it was most likely meant as the line.
    tas::Assembly const meant = assemble_ok(".noauto\n10 END\n3 END\n30 GOTO 3\n");
    ASSERT_EQ(meant.warnings.size(), 1u);
    EXPECT_EQ(meant.warnings[0].line, 4);
    EXPECT_EQ(meant.warnings[0].column, 9);
    EXPECT_EQ(meant.warnings[0].message,
              "3 is the offset of a statement of line 10, not line 3 (line 3 is at offset 8: jump to a label there)");
}

TEST(TasErrors, ExpressionsFitTheEnginesValueStack) {
    // 1+(1+(...)) holds one value per level: 80 fit, 81 are an error, and an
    // array element's subscripts count while they wait.
    auto nested = [](int values) {
        std::string text = "10 PRINT ";
        // Runs one time fewer than the number of values, because the innermost 1 is a value too:
        // nested(3) is 1+(1+(1)), which has three values waiting before the first addition.
        for (int i = 1; i < values; ++i) text += "1+(";
        return text + "1" + std::string(static_cast<std::size_t>(values - 1), ')') + "\n";
    };
    EXPECT_TRUE(tas::assemble(nested(80)).ok());
    tas::Assembly const over = tas::assemble(nested(81));
    ASSERT_EQ(over.errors.size(), 1u);
    // The error is placed at the start of the expression, not at the level where the limit is
    // passed.
    EXPECT_EQ(over.errors[0].column, 10);
    EXPECT_EQ(over.errors[0].message,
              "this expression holds 81 values at once; the engine holds 80 (compute a part of it first)");
    std::string element = ".var A single(1,1)\n10 PRINT ";
    // 78 waiting values and the two subscripts of A make exactly 80.
    for (int i = 1; i < 79; ++i) element += "1+(";
    element += "A(1, 1)" + std::string(78, ')') + "\n";
    EXPECT_TRUE(tas::assemble(element).ok());
    // Adds one more level around the same element, 79 + 2 = 81 values. The 9 is the length of "10
    // PRINT ", so the text goes in where the expression begins.
    element.insert(element.find("10 PRINT ") + 9, "1+(");
    // The last character is the line end; the closing parenthesis has to go in front of it.
    element.insert(element.size() - 1, ")");
    EXPECT_FALSE(tas::assemble(element).ok());
    // The exact form writes any expression.
    EXPECT_TRUE(tas::assemble("10 PRINT rpn(0, 0: " +
                              [] {
                                  std::string items;
                                  // 81 values are pushed and no operator takes one off, which is
                                  // one more than the infix form allows.
                                  for (int i = 0; i < 81; ++i) items += "int 1, ";
                                  return items;
                              }() +
                              "end)\n")
                    .ok());
}

// ---------------------------------------------------------------- disassembly

void expect_round_trip(Bytes const& image, bool damaged) {
    // Disassembles the image and assembles the text again; the bytes must come back exactly, for
    // damaged images too. The text is added to each failure message, since it is what has to be
    // read to find the cause.
    tas::Disassembly const text = tas::disassemble(image);
    tas::Assembly const again = tas::assemble(text.text);
    for (auto const& e : again.errors) ADD_FAILURE() << text.text << e.line << ":" << e.column << ": " << e.message;
    EXPECT_EQ(show(again.image), show(image)) << text.text;
    // The flag says whether the disassembler should warn, and it is checked in both directions: a
    // missing warning fails as much as an unexpected one.
    EXPECT_EQ(!text.warnings.empty(), damaged) << text.text;
}

// Mixes many statement forms, arrays, a string constant and forward and backward labels. The
// damage test patches fixed offsets in its first statement, so a change to the INPUT line or to
// what comes before it in the image can make those offsets hit other bytes. The doubled
// backslashes leave escapes for the assembler to decode.
constexpr char const* PROGRAM =
    ".var A$ string*10(3)\n.var N integer(2,2)\n.var X single common\n.str P \"Name? \\e\\x82\\xA0\"\n"
    "10 INPUT prompt P, A$(1), X\n"
    "20 LET N(1, 2) = LEN(A$(1)) MOD 3 + -2 ^ 2\n"
    "30 ONGOTO N(1,2), a, b\n"
    "a:\n40 DATA -1.5e-7\n"
    "b:\n50 READ A$(0), X\n"
    "60 OPEN \"X.DAT\", output, 1\n"
    "70 PRINT# 1, LEFT$(A$(1), 2) + \"!\", tab, nl\n"
    "80 SWAP A$(0), A$(1)\n"
    "90 FOR X, 1, SQR(2), 0.1\n"
    "100 NEXT b\n"
    "110 CASE$ DATE$ + INKEY$, a\n"
    "120 LET X = -SYSN(300) / 3\n";

TEST(TasDisassembly, WellFormedImagesRoundTripWithoutWarnings) {
    // Besides the full program this takes the smallest images: a lone END, no statement at all,
    // and PRINT and INPUT with empty lists.
    for (char const* source : {PROGRAM, "10 END\n", ".noauto\n.noend\n", ".noauto\n10 PRINT\n20 INPUT\n"}) {
        SCOPED_TRACE(source);
        expect_round_trip(assemble_ok(source).image, false);
    }
}

TEST(TasDisassembly, PrintsLabelsAndInfix) {
    std::string const text =
        tas::disassemble(assemble_ok(".noauto\n.var I integer\nloop:\n10 LET I = I + 1\n20 GOTO loop\n").image).text;
    EXPECT_NE(text.find(".noauto\n"), std::string::npos) << text;
    EXPECT_NE(text.find("L3:\n10 LET V0 = V0 + 1\n20 GOTO L3\n"), std::string::npos) << text;
    // A target that is no statement's offset keeps its raw form.
    std::string const raw = tas::disassemble(assemble_ok(".noauto\n10 GOTO @4\n20 ONERROR 0\n").image).text;
    EXPECT_NE(raw.find("10 GOTO @4\n20 ONERROR 0\n"), std::string::npos) << raw;
}

// The PRINT line tncdis prints for `10 PRINT expr`.
std::string disassembled_print(std::string const& declarations, std::string const& expression) {
    // With .noauto the variables are numbered from 0, and with .noend the PRINT is the only
    // statement in the text.
    std::string const text =
        tas::disassemble(assemble_ok(".noauto\n.noend\n" + declarations + "\n10 PRINT " + expression + "\n").image)
            .text;
    std::size_t const at = text.find("10 PRINT ");
    // Without the PRINT line the whole text is returned, so that a comparison with an expected
    // expression fails and shows what was printed instead.
    if (at == std::string::npos) return text;
    // Leaves out the 9 characters of "10 PRINT " and stops before the line end.
    return text.substr(at + 9, text.find('\n', at) - at - 9);
}

TEST(TasDisassembly, EveryWellFormedExpressionComesBackInInfix) {
    for (auto const& c : EXPRESSIONS) {
        // The cases written in the exact form are left out, because infix is not expected for
        // them.
        if (std::string_view(c.expression).starts_with("rpn")) continue;
        SCOPED_TRACE(c.expression);
        // Checks the form alone; what the infix text looks like is the subject of the next test.
        EXPECT_EQ(disassembled_print(c.declarations, c.expression).find("rpn("), std::string::npos);
    }
}

TEST(TasDisassembly, InfixParenthesesFollowTheParser) {
    // The printed text may differ from the source where the bytes stay the same: literals get
    // their type mark (1.5!) and string constants appear as K0.
    struct Case {
        char const* source;
        char const* printed;
    };
    // Parentheses are kept where dropping them would change the bytes. `-(5)` is the literal 5 and
    // a minus operator, while `-5` would be one negative literal. `8 - 2 - 1` groups from the left
    // and needs none, unlike `8 - (2 - 1)`.
    constexpr Case CASES[] = {
        {"(1 + 2) * 3", "(1 + 2) * 3"},
        {"8 - (2 - 1)", "8 - (2 - 1)"},
        {"8 - 2 - 1", "8 - 2 - 1"},
        {"2 ^ 3 ^ 2", "2 ^ 3 ^ 2"},
        {"2 ^ (3 ^ 2)", "2 ^ (3 ^ 2)"},
        {"-2 ^ 2", "-2 ^ 2"},
        {"(-2) ^ 2", "(-2) ^ 2"},
        {"-(5)", "-(5)"},
        {"-(-5)", "--5"},
        {"-(1 + 2) * 3", "-(1 + 2) * 3"},
        {"1.5 + 1!", "1.5! + 1!"},
        {"1 = 1 AND (2 < 3 OR 0)", "1 = 1 AND (2 < 3 OR 0)"},
        {"LEFT$(\"AB\", 1 + 1)", "LEFT$(K0, 1 + 1)"},
        {"INPUT$(1, 2)", "INPUT$(1, 2)"},
        {"SYSN(99) + POS", "SYSN(99) + POS"},
    };
    for (auto const& c : CASES) EXPECT_EQ(disassembled_print("", c.source), c.printed) << c.source;
}

TEST(TasDisassembly, ExactFormStaysWhereInfixWouldChangeTheBytes) {
    // A non-zero skipped word, a kind byte that disagrees with the
    // expression, a NaN literal: infix would assemble differently.
    for (char const* source :
         {"rpn(0, 5: int 1, end)", "rpn(1, 0: int 1, end)", "rpn(0, 0: num bits(0x7FC00001), end)"}) {
        // The source serves as the expected text as well, so these strings must follow the
        // disassembler's own spacing and number format.
        EXPECT_EQ(disassembled_print("", source), source);
    }
}

TEST(TasDisassembly, AutomaticNamesWhenTheLowDeclarationsAreTheAutomaticOnes) {
    std::string const text =
        tas::disassemble(assemble_ok(".var N integer\n10 LET N = ERR + ARGC\n20 PRINT ARGV$(1), ERL\n").image).text;
    // The automatic declarations are implied by leaving out .noauto; they must not be written out
    // as well, or they would be declared twice.
    EXPECT_EQ(text.find(".noauto"), std::string::npos) << text;
    EXPECT_EQ(text.find(".var #0 "), std::string::npos) << text;
    // N was the first variable after the 14 automatic ones, hence V14, while the low ones keep
    // their fixed names.
    EXPECT_NE(text.find("10 LET V14 = ERR + ARGC\n20 PRINT ARGV$(1), ERL\n"), std::string::npos) << text;
    // A low declaration of another shape keeps every declaration and number.
    std::string const other = tas::disassemble(assemble_ok(".noauto\n.var A integer\n10 LET A = 1\n").image).text;
    EXPECT_NE(other.find(".noauto\n.noend\n.var #0 V0 integer\n"), std::string::npos) << other;
}

TEST(TasDisassembly, DamagedImagesRoundTripWithWarnings) {
    Bytes const good = assemble_ok(PROGRAM).image;
    // Offsets count from the start of the image: 0 is the signature, 5 the low byte of the first
    // statement's link, 7 its opcode, and 8 the first byte of its operands. With 9 written at
    // offset 5, the link points into the INPUT statement itself.
    struct Damage {
        char const* name;
        std::size_t offset;
        // Replaces the byte at the offset and has to differ from the one there: a sound image
        // starts with 0C, so 13 (0D) damages the signature.
        std::uint8_t byte;
    };
    // Offsets inside the first statements of PROGRAM (code starts at 3).
    constexpr Damage DAMAGES[] = {
        {"unknown opcode", 7, 5}, {"invalid element code", 19, 11}, {"link into the operands", 5, 9},
        {"bad signature", 0, 13}, {"print item code", 3 + 5, 9},
    };
    for (auto const& d : DAMAGES) {
        SCOPED_TRACE(d.name);
        // A fresh copy for each case, so that the damages do not add up.
        Bytes image = good;
        image[d.offset] = d.byte;
        expect_round_trip(image, true);
    }
    // The cuts leave nothing, part of the three-byte head, part of the code, and an image without
    // its last byte. The explicit std::size_t gives the list one element type, which the loop
    // needs to deduce it.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{20}, good.size() - 1}) {
        SCOPED_TRACE("truncated to " + std::to_string(cut));
        expect_round_trip(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)), true);
    }
    Bytes tail = good;
    // A byte behind the end of a sound image is not damage: it brings no warning, but the text
    // must still carry it so that it comes back.
    tail.push_back(0x55);
    expect_round_trip(tail, false);
}

}  // namespace
