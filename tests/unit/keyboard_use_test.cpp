// Which statements the loop treats as readers of the keyboard, so that with
// -CTRLCHK it looks for the break before they run: the statement's opcode or
// one of the functions in its expressions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/codes.h"
#include "engine/core/image.h"
#include "engine/core/restart.h"
#include "engine/engine.h"
#include "tas/tas.h"

namespace run {
namespace {

// Loads the code block of `source` (one statement at offset 3) and asks the
// loop about its first statement; `opcode`, when given, replaces the
// statement's opcode while its operand bytes stay, and `next` its offset of
// the next statement.
bool reads_keyboard(std::string const& source, int opcode = -1, int next = -1) {
    tas::Assembly const assembly = tas::assemble(".noend\n" + source + "\n");
    EXPECT_TRUE(assembly.ok()) << source << ": " << (assembly.ok() ? "" : assembly.errors[0].message);
    if (!assembly.ok()) return false;
    auto const& image = assembly.image;
    std::uint32_t const strings = image[1] | (image[2] << 8);
    restart_engine_state();
    std::memset(code_image, 0, sizeof code_image);
    std::memcpy(code_image, image.data(), strings);
    code_size = strings;
    if (opcode >= 0) code_image[3 + 4] = static_cast<std::uint8_t>(opcode);
    if (next >= 0) {
        code_image[3 + 2] = static_cast<std::uint8_t>(next & 0xFF);
        code_image[3 + 3] = static_cast<std::uint8_t>(next >> 8);
    }
    return statement_may_read_keyboard(3);
}

TEST(KeyboardUse, StatementsThatReadKeysOrWaitAreReaders) {
    // Each reads the keyboard by its opcode alone: the same operands under
    // an assignment's opcode are no reader.
    char const* const readers[] = {
        ".var S$ string*8\n10 INPUT prompt \"Q\", S$",
        ".var N single\n10 INPUT# 1, N",
        ".var S$ string*8\n10 LINEINPUT# 1, S$",
        "10 EXEC \"prog\", \"\"",
        "10 WAIT 96, 32, 0",
    };
    for (char const* source : readers) {
        EXPECT_TRUE(reads_keyboard(source)) << source;
        EXPECT_FALSE(reads_keyboard(source, OP_LET)) << source << " under LET";
    }
}

TEST(KeyboardUse, FunctionsThatReadKeysOrTheCursorMakeAReader) {
    struct Case {
        char const* reader;
        char const* twin;  // the same shape with a function that reads no keys
    };
    Case const cases[] = {
        {".var S$ string*8\n10 LET S$ = INKEY$", ".var S$ string*8\n10 LET S$ = TIME$"},
        {".var S$ string*8\n10 LET S$ = INPUT$(1)", ".var S$ string*8\n10 LET S$ = SPACE$(1)"},
        {".var S$ string*8\n10 LET S$ = INPUT$(1, 2)", ".var S$ string*8\n10 LET S$ = LEFT$(\"a\", 2)"},
        {".var N single\n10 LET N = POS", ".var N single\n10 LET N = COMSEG"},
        {".var N single\n10 LET N = CSRLIN", ".var N single\n10 LET N = COMOFS"},
        {"10 PRINT TAB(3), nl", "10 PRINT SPC(3), nl"},
        {".var N single\n10 LET N = EOF(1)", ".var N single\n10 LET N = ISDIGIT(\"1\")"},
    };
    for (auto const& c : cases) {
        EXPECT_TRUE(reads_keyboard(c.reader)) << c.reader;
        EXPECT_FALSE(reads_keyboard(c.twin)) << c.twin;
    }
}

TEST(KeyboardUse, OtherStatementsAreNoReaders) {
    char const* const others[] = {
        ".var N single\n10 LET N = N + 1",
        "10 PRINT \"x\", nl",
        "10 OUT 96, 1",
        ".var N single\n10 LET N = INP(96)",
    };
    for (char const* source : others) EXPECT_FALSE(reads_keyboard(source)) << source;
}

TEST(KeyboardUse, AHeaderThatDoesNotReadCleanlyCountsAsAReader) {
    // The next statement's offset inside the header, or past the code.
    EXPECT_FALSE(reads_keyboard("10 PRINT \"x\", nl"));
    EXPECT_TRUE(reads_keyboard("10 PRINT \"x\", nl", -1, 4));
    EXPECT_TRUE(reads_keyboard("10 PRINT \"x\", nl", -1, 0x7000));
}

}  // namespace
}  // namespace run
