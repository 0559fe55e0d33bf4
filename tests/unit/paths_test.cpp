/*
 * Checks how a typed file name becomes a full upper-case DOS path, and how a path is cut into
 * drive, directory, base and extension and put together again. The path tests install a small file
 * system with a fixed current drive and directory, so the expected results do not depend on the
 * machine. The double-byte refusal runs under the fake host instead, where the end of the process
 * arrives as an exception. Splitting and joining need no file system.
 */
#include <gtest/gtest.h>

#include "engine/text/paths.h"
#include "support/fakes.h"

namespace run {
namespace {

// C: is current with C:\WORK\SUB; D: is at its root.
struct WorkSubFileSystem final : platform::FileSystem {
    int current_drive() override { return 3; }
    std::string current_directory(int drive) override {
        if (drive == 3) return "C:\\WORK\\SUB";
        // Drives count from 1 for A, so drive 4 gives 'A' + 4 - 1 = 'D' and the root "D:\".
        return std::string(1, static_cast<char>('A' + drive - 1)) + ":\\";
    }
    std::string engine_path(char const*) override { return "C:\\BIN\\RUN"; }
    // The word comes back unchanged, so the upper case in the expected paths is not this fake's
    // work.
    std::string dos_form(std::string const& word) override { return word; }
    std::FILE* open(char const*, char const*) override { return nullptr; }
};

// At the root the current directory already ends in a backslash, unlike C:\WORK\SUB, so adding
// another would double it.
struct RootFileSystem final : platform::FileSystem {
    int current_drive() override { return 3; }
    std::string current_directory(int drive) override {
        return std::string(1, static_cast<char>('A' + drive - 1)) + ":\\";
    }
    std::string engine_path(char const*) override { return "C:\\RUN"; }
    std::string dos_form(std::string const& word) override { return word; }
    std::FILE* open(char const*, char const*) override { return nullptr; }
};

TEST(NormalisePath, CompletesDriveAndDirectoryAndCollapsesSteps) {
    WorkSubFileSystem fs;
    platform::install(&fs);
    struct Case {
        char const* typed;
        char const* normal;
    };
    // Each ".." removes one directory: a\..\..\b.tnc starts as C:\WORK\SUB\A, drops A, then SUB,
    // and ends as C:\WORK\B.TNC. A drive without a leading backslash continues from that drive's
    // own current directory.
    static constexpr Case cases[] = {
        {"prog.tnc", "C:\\WORK\\SUB\\PROG.TNC"},
        {"..\\PROG.TNC", "C:\\WORK\\PROG.TNC"},
        {"..\\..\\PROG.TNC", "C:\\PROG.TNC"},
        {"\\BIN\\PROG.TNC", "C:\\BIN\\PROG.TNC"},
        {"LIB\\PROG.TNC", "C:\\WORK\\SUB\\LIB\\PROG.TNC"},
        {"D:PROG.TNC", "D:\\PROG.TNC"},
        {"d:lib\\x.tnc", "D:\\LIB\\X.TNC"},
        {"C:..\\A.TNC", "C:\\WORK\\A.TNC"},
        {"C:\\..\\X.TNC", "X.TNC"},
        {"a\\..\\..\\b.tnc", "C:\\WORK\\B.TNC"},
        {".\\P.TNC", "C:\\WORK\\SUB\\.\\P.TNC"},  // a .\ step is not special
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(normalise_path(std::string(c.typed)), c.normal);
    }
    // The installed pointer refers to a local object, so it must be withdrawn before the test
    // returns.
    platform::install(static_cast<platform::FileSystem*>(nullptr));
}

TEST(NormalisePath, OneSeparatorAfterTheRoot) {
    RootFileSystem fs;
    platform::install(&fs);
    EXPECT_EQ(normalise_path(std::string("LIB\\PROG.TNC")), "C:\\LIB\\PROG.TNC");
    EXPECT_EQ(normalise_path(std::string("PROG.TNC")), "C:\\PROG.TNC");
    platform::install(static_cast<platform::FileSystem*>(nullptr));
}

// A current directory whose last character is a double-byte one with the
// second byte 0x5C still gets its separator.
TEST(NormalisePath, CurrentDirectoryEndingInADoubleByteCharacter) {
    struct KanjiFileSystem final : platform::FileSystem {
        int current_drive() override { return 3; }
        // 0x5C is also the backslash, so a test of the last byte alone would take this name as
        // already ended by a separator.
        std::string current_directory(int) override { return "C:\\\x83\x5C"; }
        std::string engine_path(char const*) override { return "C:\\RUN"; }
        std::string dos_form(std::string const& word) override { return word; }
        std::FILE* open(char const*, char const*) override { return nullptr; }
    } fs;
    platform::install(&fs);
    EXPECT_EQ(normalise_path(std::string("PROG.TNC")), "C:\\\x83\x5C\\PROG.TNC");
    EXPECT_EQ(normalise_path(std::string("LIB\\X.TNC")), "C:\\\x83\x5C\\LIB\\X.TNC");
    platform::install(static_cast<platform::FileSystem*>(nullptr));
    EXPECT_EQ(join_path({"C:", "\\\x83\x5C", "A", ".B"}), "C:\\\x83\x5C\\A.B");
}

TEST(NormalisePath, DoubleByteCharacterEndsTheProcess) {
    testing::FakeHost host;
    try {
        (void)normalise_path(std::string("\x83\x5C.TNC"));
        // Reached only if the call returns instead of ending the process.
        FAIL() << "no exit";
    } catch (testing::ProcessExit const& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(host.console.out, "\a");
    EXPECT_EQ(host.console.err, "Error:Can't use Kanji in filename [\x83\x5C.TNC].\r\n");
}

TEST(SplitPath, PiecesAndJoin) {
    struct Case {
        char const* path;
        char const* drive;
        char const* dir;
        char const* base;
        char const* ext;
    };
    // Only a dot after the last backslash starts an extension, and the last such dot counts: X.Y.Z
    // gives X.Y and .Z, while DIR.D\FILE has none.
    static constexpr Case cases[] = {
        {"C:\\A\\B.TNC", "C:", "\\A\\", "B", ".TNC"},
        {"PROG", "", "", "PROG", ""},
        {"X.Y.Z", "", "", "X.Y", ".Z"},
        {"DIR.D\\FILE", "", "DIR.D\\", "FILE", ""},
        {"D:NAME.", "D:", "", "NAME", "."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        PathParts const p = split_path(c.path);
        EXPECT_EQ(p.drive, c.drive);
        EXPECT_EQ(p.directory, c.dir);
        EXPECT_EQ(p.base, c.base);
        EXPECT_EQ(p.extension, c.ext);
        EXPECT_EQ(join_path(p), c.path);
    }
    // Joining supplies the colon and the backslash when the pieces lack them.
    EXPECT_EQ(join_path({"C", "\\DIR", "RUN_ERRE", ".TXT"}), "C:\\DIR\\RUN_ERRE.TXT");
}

}  // namespace
}  // namespace run
