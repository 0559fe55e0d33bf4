// The pure rules of DOS names: the path walk, 8.3 names, their aliases and
// their patterns. Shift_JIS bytes are written out: 0x93 0xFA is one
// double-byte character, 0x95 0x5C one whose second byte is a '\'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/dos_path.h"
#include "engine/base/short_names.h"

namespace run {
namespace {

TEST(DosPath, WalksCharacterByCharacter) {
    struct Case {
        char const* path;
        char drive;
        char const* last;
        std::vector<std::string> components;
    };
    Case const cases[] = {
        {"C:\\DIR\\NAME.EXT", 'C', "NAME.EXT", {"C:", "DIR", "NAME.EXT"}},
        {"a:x", 'A', "x", {"a:x"}},
        {"sub/deep\\x", 0, "x", {"sub", "deep", "x"}},
        {"\x95\x5c\\X", 0, "X", {"\x95\x5c", "X"}},  // the '\' inside a character is none
        {"\x95\x5c", 0, "\x95\x5c", {"\x95\x5c"}},
        {"\x95:\\X", 0, "X", {"\x95:", "X"}},  // no drive: ':' is a second byte
        {"..\\SUB\\", 0, "", {"..", "SUB"}},
        {"\\\\A\\\\", 0, "", {"A"}},
        {"X\x95", 0, "X\x95", {"X\x95"}},  // a lead byte at the end stands alone
        {"", 0, "", {}},
    };
    for (Case const& c : cases) {
        std::string const path = c.path;
        EXPECT_EQ(drive_letter(path), c.drive) << path;
        EXPECT_EQ(path.substr(last_component(path)), c.last) << path;
        EXPECT_EQ(dos_components(path), c.components) << path;
    }
    EXPECT_EQ(dos_upper("ab\x83\x61z.t\x95\x5c"), "AB\x83\x61Z.T\x95\x5c");  // 0x61 inside a character stays
    EXPECT_TRUE(ends_in_separator("A\\"));
    EXPECT_FALSE(ends_in_separator("\x95\x5c"));
}

TEST(ShortNames, WhichNamesAreValid) {
    struct Case {
        char const* name;
        bool valid;
    };
    static constexpr Case cases[] = {
        {"README.TXT", true},
        {"readme.txt", true},
        {"A", true},
        {"ABCDEFGH.ABC", true},
        {"ABCDEFGHI", false},
        {"A.ABCD", false},
        {".A", false},
        {"A.", false},
        {"A.B.C", false},
        {"A B", false},
        {"A+B", false},
        {"~1", true},
        {"$%&'()-@.^_`", true},
        {"{}!#.~", true},
        {"\xb1\xb2", true},                              // half-width kana
        {"\x93\xfa\x93\xfa\x93\xfa\x93\xfa.TXT", true},  // four double-byte characters fill the base
        {"\x93\xfa\x93\xfa\x93\xfa\x93\xfa\x93\xfa", false},
        {"A.\x93\xfa", true},
        {"A.\x93\xfa\x93\xfa", false},
        {"\x93", false},
        {"\x93\x7f", false},
        {"\x93\x3f", false},  // no second byte, or a bad one
        {"", false},
    };
    for (Case const& c : cases) EXPECT_EQ(valid_short_name(c.name), c.valid) << c.name;
}

std::vector<std::string> numbered(char const* base, int last) {
    std::vector<std::string> names;
    for (int n = 1; n <= last; ++n) names.push_back(std::string(base) + "~" + std::to_string(n) + ".TXT");
    return names;
}

TEST(ShortNames, Aliases) {
    struct Case {
        char const* name;
        std::vector<std::string> taken;
        char const* alias;
    };
    std::vector<std::string> const nine = numbered("LONGFI", 9);
    std::vector<std::string> ninety_nine = numbered("LONGFI", 9);
    for (std::string const& name : numbered("LONGF", 99)) ninety_nine.push_back(name);
    Case const cases[] = {
        {"LongFileName.txt", {}, "LONGFI~1.TXT"},
        {"LongFileName.txt", {"LONGFI~1.TXT", "LONGFI~3.TXT"}, "LONGFI~2.TXT"},
        {"LongFileName.txt", nine, "LONGF~10.TXT"},  // the base gives way to the number
        {"LongFileName.txt", ninety_nine, "LONG~100.TXT"},
        {"two.dots.txt", {}, "TWODOT~1.TXT"},
        {"a b.txt", {}, "AB~1.TXT"},
        {".profile", {}, "PROFIL~1"},
        {"a+b.c.d", {}, "A_BC~1.D"},
        {"archive.tar.gzip", {}, "ARCHIV~1.GZI"},  // the last extension, three characters of it
        {"...", {}, "_~1"},
        {"\x93\xfa\x93\xfa\x93\xfa\x93\xfa.txt", {}, "\x93\xfa\x93\xfa\x93\xfa~1.TXT"},
        {"\x93\xfa\x93\xfa\x93\xfa\x93\xfa.txt", numbered("\x93\xfa\x93\xfa\x93\xfa", 9),
         "\x93\xfa\x93\xfa~10.TXT"},  // a double-byte character is never split
        {"file.\x93\xfa\x93\xfa", {}, "FILE~1.\x93\xfa"},
        {"A.TXT", {}, "A~1.TXT"},  // the second of two names that differ in case
    };
    for (Case const& c : cases) EXPECT_EQ(short_alias(c.name, c.taken), c.alias) << c.name;
}

TEST(ShortNames, Patterns) {
    struct Case {
        char const* pattern;
        char const* name;
        bool matches;
    };
    static constexpr Case cases[] = {
        {"*.*", "A.BAS", true},
        {"*.*", "NOEXT", true},
        {"*.BAS", "A.BAS", true},
        {"*.BAS", "AB.TXT", false},
        {"?.*", "A.BAS", true},
        {"?.*", "AB.TXT", false},
        {"*", "NOEXT", true},
        {"*", "A.BAS", false},
        {"A*.D?T", "ABC.DAT", true},
        {"A*.D?T", "ABC.DOC", false},
        {"AB*CD.*", "ABXY.TXT", true},  // '*' fills the rest of its part
        {"*.", "NOEXT", true},
        {"*.", "A.B", false},
        {"LONGFI~1.TXT", "LONGFI~1.TXT", true},
        {"LONGFI~1.TXT", "LONGFI~2.TXT", false},
        {"????????.???", "ABCDEFGH.ABC", true},
    };
    for (Case const& c : cases)
        EXPECT_EQ(pattern_match(pattern_form(c.pattern), pattern_form(c.name)), c.matches)
            << c.pattern << " " << c.name;
    EXPECT_EQ(pattern_form("AB*.T"), "AB??????T  ");
    EXPECT_TRUE(has_wildcard("A?"));
    EXPECT_FALSE(has_wildcard("A.B"));
}

}  // namespace
}  // namespace run
