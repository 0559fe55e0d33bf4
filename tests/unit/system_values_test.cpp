// The system values that come from the host: the waiting key, the current
// drive and directory, the date, the time and the version text.
#include <gtest/gtest.h>

#include <string>

#include "support/expression.h"
#include "support/fakes.h"

namespace run {
namespace {

using testing::Expression;
using testing::FakeHost;

std::string system_string(unsigned word) { return Expression(1).byte(E_SYSTEM_STRING).word(word).end().string(); }

// A file system that reports a given drive and directory.
struct DriveFileSystem final : platform::FileSystem {
    int drive = 3;
    std::string directory;
    int current_drive() override { return drive; }
    std::string current_directory(int asked) override { return asked == drive ? directory : ""; }
    std::string engine_path(char const*) override { return "C:\\RUN"; }
    std::string dos_form(std::string const& word) override { return word; }
    std::FILE* open(char const*, char const*) override { return nullptr; }
};

struct InstalledFileSystem {
    DriveFileSystem files;
    InstalledFileSystem() { platform::install(&files); }
    ~InstalledFileSystem() { platform::install(static_cast<platform::FileSystem*>(nullptr)); }
};

TEST(SystemValues, DriveAndDirectory) {
    FakeHost host;
    InstalledFileSystem installed;
    struct Case {
        int drive;
        std::string directory;
        char const* drive_value;
        char const* directory_value;
    };
    Case const cases[] = {
        {3, "C:\\", "C:", "\\"},
        {4, "D:\\WORK\\SUB", "D:", "\\WORK\\SUB"},
        {1, "A:\\\x83\x5C", "A:", "\\\x83\x5C"},
        {26, "", "Z:", ""},  // a directory the host cannot report
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.drive_value);
        installed.files.drive = c.drive;
        installed.files.directory = c.directory;
        EXPECT_EQ(system_string(SS_DRIVE), c.drive_value);
        EXPECT_EQ(system_string(SS_DIRECTORY), c.directory_value);
    }
    // A directory longer than a text holds is cut to 252 bytes after the drive.
    installed.files.directory = "C:\\" + std::string(300, 'X');
    EXPECT_EQ(system_string(SS_DIRECTORY), "\\" + std::string(251, 'X'));
}

TEST(SystemValues, DateAndTimeFromTheClock) {
    FakeHost host;
    struct Case {
        int year, month, day, hour, minute, second;
        char const* date;
        char const* time;
    };
    Case const cases[] = {
        {2026, 12, 19, 5, 7, 9, "26/12/19", "05:07:09"},
        {2000, 1, 1, 0, 0, 0, "00/01/01", "00:00:00"},
        {1999, 10, 31, 23, 59, 59, "99/10/31", "23:59:59"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.date);
        host.clock.set(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(system_string(SS_DATE), c.date);
        EXPECT_EQ(system_string(SS_TIME), c.time);
    }
}

TEST(SystemValues, WaitingKeyIsTakenOnce) {
    {
        FakeHost host("A");
        EXPECT_EQ(system_string(SS_INKEY), "A");
        EXPECT_EQ(system_string(SS_INKEY), "");
    }
    {
        // A key whose byte is 0 gives the empty text, and is taken.
        FakeHost host(std::string("\0B", 2));
        EXPECT_EQ(system_string(SS_INKEY), "");
        EXPECT_EQ(system_string(SS_INKEY), "B");
    }
    FakeHost host;
    EXPECT_EQ(system_string(SS_VERSION), "ver.1.32T");
}

}  // namespace
}  // namespace run
