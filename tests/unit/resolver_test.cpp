// The host resolver over a temporary folder mapped as drive D:, the current
// drive, with that folder as the working directory and UTF-8 host names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/host.h"
#include "engine/platform/platform.h"

namespace run {
namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path root;
    Folder() {
        char pattern[] = "/tmp/resolver-XXXXXX";
        root = fs::canonical(::mkdtemp(pattern));
    }
    ~Folder() {
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }
    // Each file holds its own relative host name.
    void add(std::string const& name) const {
        fs::path const path = root / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << name;
    }
    std::unique_ptr<platform::FileSystem> files(std::string const& cwd_below = "") const {
        platform::HostSettings settings;
        settings.drives = "D=" + root.string();
        settings.drive = "D";
        settings.cwd = (root / cwd_below).lexically_normal().string();
        if (settings.cwd.back() == '/') settings.cwd.pop_back();
        settings.utf8 = true;
        return platform::make_host_file_system(settings);
    }
};

// What the file opened for reading holds, or "" when it does not open.
std::string read_through(platform::FileSystem& files, char const* dos_name) {
    std::FILE* f = files.open(dos_name, "rb");
    if (f == nullptr) return "";
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

TEST(Resolver, OpensTheHostFileThatADosNameMeans) {
    struct Case {
        char const* dos;
        std::initializer_list<char const*> holds;
        char const* opens;
    };
    static Case const cases[] = {
        {"PROG.TNC", {"prog.tnc"}, "prog.tnc"},
        {"PROG.TNC", {"PROG.TNC", "prog.tnc"}, "PROG.TNC"},  // an exact match wins
        {"prog.tnc", {"PROG.TNC", "prog.tnc"}, "prog.tnc"},
        {"Prog.Tnc", {"prog.tnc", "PROG.TNC"}, "PROG.TNC"},  // else the first in byte order
        {"LONGFI~1.TXT", {"LongFileName.txt"}, "LongFileName.txt"},
        {"longfi~2.txt", {"LongFileName1.txt", "LongFileName2.txt"}, "LongFileName2.txt"},
        {"LongFileName.TXT", {"LongFileName.txt"}, "LongFileName.txt"},
        {"A~1.TXT", {"A.TXT", "a.txt"}, "a.txt"},  // the later of two that differ in case
        {"\x93\xfa\x96\x7b.TXT", {"日本.txt"}, "日本.txt"},
        {"\x95\x5c\\\x95\x5c.TXT", {"表/表.txt"}, "表/表.txt"},  // 0x5C inside a character
        {"SUB\\DEEP\\X.TXT", {"Sub/deep/x.txt"}, "Sub/deep/x.txt"},
        {"sub/deep/x.txt", {"Sub/deep/x.txt"}, "Sub/deep/x.txt"},
        {"D:\\SUB\\..\\X.TXT", {"x.txt", "Sub/y.txt"}, "x.txt"},
        {"D:X.TXT", {"x.txt"}, "x.txt"},
        {".\\X.TXT", {"x.txt"}, "x.txt"},
        {"__~1.TXT", {"\xff\xfe.txt"}, "\xff\xfe.txt"},  // not UTF-8: an alias still reaches it
        {"MISSING.TXT", {"other.txt"}, nullptr},
        {"Q:\\X.TXT", {"x.txt"}, nullptr},  // a drive with no mapping
    };
    for (Case const& c : cases) {
        Folder folder;
        for (char const* name : c.holds) folder.add(name);
        auto files = folder.files();
        EXPECT_EQ(read_through(*files, c.dos), c.opens ? c.opens : "") << c.dos;
    }
}

TEST(Resolver, NewNamesAreCreatedAsWritten) {
    Folder folder;
    folder.add("Sub/old.txt");
    auto files = folder.files();
    for (char const* name : {"New.Dat", "sub\\Inner.DAT", "\x90\x56.txt"}) {
        std::FILE* f = files->open(name, "wb");
        ASSERT_NE(f, nullptr) << name;
        std::fclose(f);
    }
    EXPECT_TRUE(fs::exists(folder.root / "New.Dat"));
    EXPECT_TRUE(fs::exists(folder.root / "Sub/Inner.DAT"));
    EXPECT_TRUE(fs::exists(folder.root / "新.txt"));
}

TEST(Resolver, DeviceNames) {
    using platform::Device;
    struct Case {
        char const* name;
        Device device;
    };
    static constexpr Case cases[] = {
        {"CON", Device::CONSOLE}, {"con.txt", Device::CONSOLE}, {"A:\\DIR\\NUL", Device::NUL},
        {"nul:", Device::NUL},    {"PRN", Device::PRINTER},     {"lpt1.out", Device::PRINTER},
        {"LPT2", Device::ABSENT}, {"COM4.DAT", Device::ABSENT}, {"aux", Device::ABSENT},
        {"CONX", Device::NONE},   {"CON\\X", Device::NONE},     {"COM5", Device::NONE},
        {"D:", Device::NONE},
    };
    Folder folder;
    auto files = folder.files();
    for (Case const& c : cases) EXPECT_EQ(files->device(c.name), c.device) << c.name;
    std::FILE* nul = files->open("sub\\nul.txt", "wb");
    ASSERT_NE(nul, nullptr);
    std::fclose(nul);
    EXPECT_FALSE(fs::exists(folder.root / "nul.txt"));
    errno = 0;
    EXPECT_EQ(files->open("COM1", "wb"), nullptr);
    EXPECT_EQ(errno, ENXIO);
}

// DOS kept its read-only files whatever the user's rights; so does the
// engine, also when it runs as root.
TEST(Resolver, ReadOnlyIsEnforcedByTheEngine) {
    Folder folder;
    folder.add("data.dat");
    auto files = folder.files();
    int const attributes = files->attributes("DATA.DAT");
    ASSERT_EQ(attributes, platform::ATTR_ARCHIVE);
    ASSERT_EQ(files->set_attributes("DATA.DAT", attributes | platform::ATTR_READ_ONLY), 0);
    EXPECT_EQ(files->attributes("data.dat"), platform::ATTR_ARCHIVE | platform::ATTR_READ_ONLY);
    for (char const* mode : {"wb", "ab", "wt"}) {
        errno = 0;
        EXPECT_EQ(files->open("DATA.DAT", mode), nullptr) << mode;
        EXPECT_EQ(errno, EACCES) << mode;
    }
    EXPECT_EQ(read_through(*files, "DATA.DAT"), "data.dat");
    errno = 0;
    EXPECT_EQ(files->remove("data.dat"), -1);
    EXPECT_EQ(errno, EACCES);
    // Renaming a read-only file is allowed, as it was.
    EXPECT_EQ(files->rename("DATA.DAT", "KEPT.DAT"), 0);
    ASSERT_EQ(files->set_attributes("kept.dat", platform::ATTR_ARCHIVE), 0);
    EXPECT_EQ(fs::status(folder.root / "KEPT.DAT").permissions() & fs::perms::owner_write, fs::perms::owner_write);
    EXPECT_EQ(files->remove("KEPT.DAT"), 0);
}

TEST(Resolver, RenameNeverReplacesAnotherFile) {
    Folder folder;
    folder.add("a.txt");
    folder.add("B.txt");
    auto files = folder.files();
    errno = 0;
    EXPECT_EQ(files->rename("A.TXT", "b.TXT"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_through(*files, "B.TXT"), "B.txt");
    // The same file in another case takes the new spelling.
    EXPECT_EQ(files->rename("A.TXT", "A.Txt"), 0);
    EXPECT_TRUE(fs::exists(folder.root / "A.Txt"));
    EXPECT_FALSE(fs::exists(folder.root / "a.txt"));
}

// Both ways to rename without replacing: the one-step rename and the link
// and removal used where the host lacks it.
TEST(Resolver, HostRenameRefusesAnExistingName) {
    using Rename = int (*)(char const*, char const*);
    for (Rename const rename : {Rename(platform::rename_without_replacing), Rename(platform::rename_by_link)}) {
        Folder folder;
        folder.add("a");
        folder.add("b");
        folder.add("dir/x");
        folder.add("taken/y");
        auto at = [&](char const* name) { return (folder.root / name).string(); };
        errno = 0;
        EXPECT_EQ(rename(at("a").c_str(), at("b").c_str()), -1);
        EXPECT_EQ(errno, EEXIST);
        errno = 0;
        EXPECT_EQ(rename(at("dir").c_str(), at("taken").c_str()), -1);
        EXPECT_EQ(errno, EEXIST);
        errno = 0;
        EXPECT_EQ(rename(at("missing").c_str(), at("c").c_str()), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(rename(at("a").c_str(), at("c").c_str()), 0);
        EXPECT_EQ(rename(at("dir").c_str(), at("moved").c_str()), 0);
        auto files = folder.files();
        EXPECT_EQ(read_through(*files, "B"), "b");
        EXPECT_EQ(read_through(*files, "C"), "a");
        EXPECT_EQ(read_through(*files, "MOVED\\X"), "dir/x");
        EXPECT_EQ(read_through(*files, "TAKEN\\Y"), "taken/y");
        EXPECT_FALSE(fs::exists(folder.root / "a"));
        EXPECT_FALSE(fs::exists(folder.root / "dir"));
    }
}

// Another process creates the new name while NAME runs: whichever comes
// first keeps the name, and the creator's file is never replaced.
TEST(Resolver, RenameNeverReplacesAFileCreatedMeanwhile) {
    Folder folder;
    int const rounds = 2000;
    auto name = [](char const* which, int i) { return "R" + std::to_string(i) + "/" + which; };
    for (int i = 0; i < rounds; ++i) folder.add(name("S", i));
    auto files = folder.files();
    std::atomic<int> round{-1};
    std::vector<char> created(rounds, 0);
    std::thread creator([&] {
        for (int i = 0; i < rounds; ++i) {
            while (round.load() < i) {
            }
            std::string const path = (folder.root / name("D", i)).string();
            int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) continue;
            created[i] = ::write(fd, "creator", 7) == 7;
            ::close(fd);
        }
    });
    std::vector<int> renamed(rounds, 0);
    for (int i = 0; i < rounds; ++i) {
        round.store(i);
        errno = 0;
        int const result = files->rename(name("S", i).c_str(), name("D", i).c_str());
        renamed[i] = result == 0 ? 1 : (errno == EEXIST ? 0 : -1);
    }
    creator.join();
    int replaced = 0;
    for (int i = 0; i < rounds; ++i) {
        std::string const holds = read_through(*files, name("D", i).c_str());
        replaced += created[i] && holds != "creator";
        EXPECT_NE(renamed[i], -1) << i;
        EXPECT_EQ(holds, created[i] ? "creator" : name("S", i)) << i;
        EXPECT_EQ(fs::exists(folder.root / name("S", i)), renamed[i] != 1) << i;
    }
    EXPECT_EQ(replaced, 0);
}

TEST(Resolver, FoldersDoNotOpenAsFiles) {
    Folder folder;
    folder.add("Sub/x.txt");
    auto files = folder.files();
    for (char const* mode : {"rb", "wb"}) {
        errno = 0;
        EXPECT_EQ(files->open("SUB", mode), nullptr);
        EXPECT_EQ(errno, EISDIR);
    }
}

// A file channel reads through a buffer of 4096 bytes; one byte may be put
// back at a time, the byte just read or any other, also across a refill of
// the buffer and after the end of the file.
TEST(Resolver, AFileChannelReadsEveryByteAndTakesOneBack) {
    Folder folder;
    std::string content;
    for (int i = 0; i < 5000; ++i) content += static_cast<char>('a' + i % 26);
    std::ofstream(folder.root / "data.txt", std::ios::binary) << content;
    auto files = folder.files();
    platform::ChannelStream* const stream = files->open_channel("DATA.TXT", platform::ChannelAccess::READ);
    ASSERT_NE(stream, nullptr);
    auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(content[i]); };
    std::size_t at = 0;
    auto read_on = [&](std::size_t count) {
        for (std::size_t k = 0; k < count; ++k, ++at) ASSERT_EQ(stream->next_byte(), byte_at(at)) << at;
    };

    read_on(1);
    EXPECT_TRUE(stream->unread_byte(byte_at(0)));
    EXPECT_FALSE(stream->unread_byte(byte_at(0))) << "a second byte before the first is read again";
    EXPECT_EQ(stream->read_byte(), byte_at(0));
    read_on(2);
    EXPECT_TRUE(stream->unread_byte('Z')) << "a byte that was not read";
    EXPECT_FALSE(stream->unread_byte('Y'));
    EXPECT_EQ(stream->next_byte(), 'Z');
    read_on(4096 - at);  // the last byte of the first buffer
    EXPECT_TRUE(stream->unread_byte(byte_at(4095)));
    read_on(0);
    EXPECT_EQ(stream->next_byte(), byte_at(4095));
    read_on(1);  // the first byte of the second buffer
    EXPECT_TRUE(stream->unread_byte(byte_at(4096)));
    EXPECT_EQ(stream->next_byte(), byte_at(4096));
    EXPECT_TRUE(stream->unread_byte('Q'));
    EXPECT_EQ(stream->next_byte(), 'Q');
    read_on(content.size() - at);
    EXPECT_FALSE(stream->at_end());
    EXPECT_EQ(stream->next_byte(), platform::ChannelStream::END_OF_FILE);
    EXPECT_TRUE(stream->at_end());
    EXPECT_TRUE(stream->unread_byte(byte_at(4999)));
    EXPECT_FALSE(stream->at_end()) << "a byte put back clears the end";
    EXPECT_EQ(stream->next_byte(), byte_at(4999));
    EXPECT_EQ(stream->next_byte(), platform::ChannelStream::END_OF_FILE);
    EXPECT_TRUE(stream->at_end());
    EXPECT_TRUE(stream->close());
}

std::vector<std::string> search(platform::FileSystem& files, char const* pattern, int mask) {
    std::vector<std::string> names;
    std::string name;
    for (bool found = files.find_first(pattern, mask, name); found; found = files.find_next(name))
        names.push_back(name);
    return names;
}

TEST(Resolver, AliasesAreStableAndUnique) {
    Folder folder;
    for (char const* name : {"LongFileName1.txt", "LongFileName2.txt", "LONGFI~1.TXT", "a+b.c.d", ".profile"})
        folder.add(name);
    auto files = folder.files();
    std::vector<std::string> const first = search(*files, "*.*", platform::ATTR_HIDDEN);
    std::vector<std::string> const want = {"PROFIL~1", "LONGFI~1.TXT", "LONGFI~2.TXT", "LONGFI~3.TXT", "A_BC~1.D"};
    EXPECT_EQ(first, want);
    EXPECT_EQ(search(*files, "*.*", platform::ATTR_HIDDEN), first);
    EXPECT_EQ(read_through(*files, "LONGFI~2.TXT"), "LongFileName1.txt");
    EXPECT_EQ(read_through(*files, "longfi~1.txt"), "LONGFI~1.TXT");  // a real name is never an alias
}

// An alias, once shown, names the same host file for the life of the
// process: a new long name that sorts before it (made by the program or by
// another process) takes a fresh alias, and an alias whose file is gone
// names nothing, so that KILL never deletes another file.
TEST(Resolver, AnAliasKeepsNamingItsFile) {
    Folder folder;
    folder.add("LongFileB.txt");
    folder.add("LongFileC.txt");
    auto files = folder.files();
    ASSERT_EQ(search(*files, "*.TXT", 0), (std::vector<std::string>{"LONGFI~1.TXT", "LONGFI~2.TXT"}));
    std::FILE* created = files->open("LongFileA.txt", "wb");
    ASSERT_NE(created, nullptr);
    std::fputs("A", created);
    std::fclose(created);
    EXPECT_EQ(search(*files, "*.TXT", 0), (std::vector<std::string>{"LONGFI~3.TXT", "LONGFI~1.TXT", "LONGFI~2.TXT"}));
    EXPECT_EQ(files->remove("LONGFI~2.TXT"), 0);
    EXPECT_TRUE(fs::exists(folder.root / "LongFileB.txt"));
    EXPECT_FALSE(fs::exists(folder.root / "LongFileC.txt"));

    // Another process adds one that sorts first; no listing in between.
    folder.add("LongFile0.txt");
    EXPECT_EQ(read_through(*files, "LONGFI~1.TXT"), "LongFileB.txt");
    EXPECT_EQ(files->rename("LONGFI~3.TXT", "KEPT.TXT"), 0);
    EXPECT_EQ(read_through(*files, "KEPT.TXT"), "A");

    // The aliases of files that are gone name nothing, for every use.
    for (char const* gone : {"LONGFI~2.TXT", "longfi~3.txt"}) {
        auto missing = [](bool failed) { return failed && errno == ENOENT; };
        errno = 0;
        EXPECT_TRUE(missing(files->open(gone, "rb") == nullptr)) << gone;
        EXPECT_TRUE(missing(files->open(gone, "wb") == nullptr)) << gone;
        EXPECT_TRUE(missing(files->open(gone, "ab") == nullptr)) << gone;
        EXPECT_TRUE(missing(files->remove(gone) == -1)) << gone;
        EXPECT_TRUE(missing(files->rename(gone, "NEW.TXT") == -1)) << gone;
        EXPECT_TRUE(missing(files->rename("KEPT.TXT", gone) == -1)) << gone;
    }
    EXPECT_EQ(read_through(*files, "KEPT.TXT"), "A");
    EXPECT_FALSE(fs::exists(folder.root / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(folder.root / "LONGFI~2.TXT"));

    // An alias once handed out is never handed out again, also when a real
    // file takes its spelling.
    folder.add("LongFileD.txt");
    folder.add("LONGFI~2.TXT");
    std::vector<std::string> const shown = {"KEPT.TXT", "LONGFI~5.TXT", "LONGFI~4.TXT", "LONGFI~1.TXT", "LONGFI~6.TXT"};
    EXPECT_EQ(search(*files, "*.TXT", 0), shown);
    EXPECT_EQ(search(*files, "*.TXT", 0), shown);
    EXPECT_EQ(read_through(*files, "LONGFI~5.TXT"), "LONGFI~2.TXT");
    EXPECT_EQ(read_through(*files, "LONGFI~4.TXT"), "LongFile0.txt");
}

TEST(Resolver, AliasesFitEightThree) {
    // From the tenth alias of a base on, the number takes a character more
    // of the eight; the extension is the host name's last part, cut to
    // three characters, without blanks.
    Folder folder;
    for (int n = 1; n <= 11; ++n)
        folder.add("LongFileName" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".text");
    for (char const* name : {"archive.tar.gz", "page.html", "x.y z"}) folder.add(name);
    auto files = folder.files();
    std::vector<std::string> const want = {
        "LONGFI~1.TEX", "LONGFI~2.TEX", "LONGFI~3.TEX", "LONGFI~4.TEX", "LONGFI~5.TEX", "LONGFI~6.TEX", "LONGFI~7.TEX",
        "LONGFI~8.TEX", "LONGFI~9.TEX", "LONGF~10.TEX", "LONGF~11.TEX", "ARCHIV~1.GZ",  "PAGE~1.HTM",   "X~1.YZ"};
    EXPECT_EQ(search(*files, "*.*", 0), want);
    EXPECT_EQ(read_through(*files, "longf~11.tex"), "LongFileName11.text");
    EXPECT_EQ(read_through(*files, "ARCHIV~1.GZ"), "archive.tar.gz");
}

TEST(Resolver, SearchPatternsAndMasks) {
    Folder folder;
    for (char const* name : {"a.bas", "b.bas", "ab.txt", "noext", "Sub/in.bas", ".hide"}) folder.add(name);
    struct Case {
        char const* pattern;
        int mask;
        std::vector<std::string> names;
    };
    Case const cases[] = {
        {"*.*", 0, {"A.BAS", "AB.TXT", "B.BAS", "NOEXT"}},
        {"*.BAS", 0, {"A.BAS", "B.BAS"}},
        {"?.*", 0, {"A.BAS", "B.BAS"}},
        {"*", 0, {"NOEXT"}},
        {"*", platform::ATTR_DIRECTORY, {"SUB", "NOEXT"}},  // in byte order of the host names
        {"*.*", platform::ATTR_HIDDEN, {"HIDE~1", "A.BAS", "AB.TXT", "B.BAS", "NOEXT"}},
        {"sub\\*.*", platform::ATTR_DIRECTORY, {".", "..", "IN.BAS"}},
        {"D:\\SUB\\IN.BAS", 0, {"IN.BAS"}},
        {"NOSUCH\\*.*", 0, {}},
        {"S*\\*.*", 0, {}},
        {"SUB\\", 0, {}},
        {"", 0, {}},
    };
    auto files = folder.files();
    for (Case const& c : cases) EXPECT_EQ(search(*files, c.pattern, c.mask), c.names) << c.pattern;
}

TEST(Resolver, CurrentDirectoryInShiftJis) {
    Folder folder;
    folder.add("日本/Sub/x.txt");
    auto files = folder.files("日本/Sub");
    EXPECT_EQ(files->current_directory(4), "D:\\\x93\xfa\x96\x7b\\SUB");
    EXPECT_EQ(files->current_directory(3), "C:\\");
    EXPECT_EQ(read_through(*files, "X.TXT"), "日本/Sub/x.txt");
    EXPECT_EQ(read_through(*files, "\\\x93\xfa\x96\x7b\\SUB\\X.TXT"), "日本/Sub/x.txt");
}

// Normalisation upper-cases the program's path; the working directory's
// own folder still wins over a sibling that differs only in case.
TEST(Resolver, TheWorkingDirectoryWinsForItsUpperCasedName) {
    Folder folder;
    folder.add("Work/prog.tnc");
    folder.add("WORK/prog.tnc");
    auto files = folder.files("Work");
    EXPECT_EQ(read_through(*files, "D:\\WORK\\PROG.TNC"), "Work/prog.tnc");
}

TEST(Resolver, FileStatus) {
    Folder folder;
    folder.add("plain.txt");
    folder.add(".dot");
    folder.add("Sub/x");
    auto files = folder.files();
    struct Case {
        char const* name;
        bool found, device, directory, readable, writable;
    };
    static constexpr Case cases[] = {
        {"PLAIN.TXT", true, false, false, true, true}, {".DOT", true, false, false, false, true},
        {"sub", true, false, true, true, true},        {"\\", true, false, true, true, true},
        {"CON", true, true, false, true, true},        {"none", false, false, false, false, false},
    };
    for (Case const& c : cases) {
        platform::FileStatus s;
        EXPECT_EQ(files->status(c.name, s), c.found) << c.name;
        EXPECT_EQ(s.device, c.device) << c.name;
        EXPECT_EQ(s.directory, c.directory) << c.name;
        EXPECT_EQ(s.readable, c.readable) << c.name;
        EXPECT_EQ(s.writable, c.writable) << c.name;
    }
}

}  // namespace
}  // namespace run
