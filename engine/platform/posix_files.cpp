// Drives, directories and file names on the host.
//
// Drive letters map to host directories: C: is "/" unless RUN_DRIVES says
// otherwise ("A=/media/floppy;D=/srv/data"); RUN_DRIVE names the current
// drive (C: by default). The drive whose directory holds the host working
// directory has that directory as its current one; every other drive is at
// its root.
//
// DOS names are case-insensitive, host names are not. Every name a program
// gives goes through one resolver, which splits it at '\' and '/' character
// by character (the second byte of a double-byte character is never a
// separator), maps the drive and matches each component against the host
// directory:
//
//   DOS name       host directory holds        resolves to
//   PROG.TNC       prog.tnc                    prog.tnc         (case-insensitive)
//   PROG.TNC       PROG.TNC, prog.tnc          PROG.TNC         (an exact match wins)
//   Prog.tnc       PROG.TNC, prog.tnc          PROG.TNC         (else the first in byte order)
//   NEW.DAT        (nothing)                   NEW.DAT          (created as written)
//   LONGNA~1.TXT   LongName.txt                LongName.txt     (the listing's alias)
//   日本.TXT        日本.txt                      日本.txt          (Shift_JIS <-> UTF-8)
//
// On a UTF-8 locale, Shift_JIS bytes of DOS names are UTF-8 in host names
// and back; a name that does not convert passes as bytes. Host names that
// are not valid 8.3 names are shown by the directory search under a
// NAME~1.EXT alias; valid ones are shown upper case. Names beginning with a
// dot are hidden. The read-only attribute is the absence of every write bit,
// and the engine enforces it itself, also for root.
#include <dirent.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/faults.h"
#include "engine/platform/host.h"
#include "engine/platform/platform.h"

namespace run::platform {

namespace {

bool lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_ascii(std::string const& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Upper-cases ASCII letters, never a byte of a double-byte character.
std::string dos_upper(std::string const& s) {
    std::string out = s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (lead_byte(static_cast<unsigned char>(out[i])) && i + 1 < out.size()) {
            ++i;
            continue;
        }
        out[i] = upper_ascii(out[i]);
    }
    return out;
}

std::string strip_trailing_slash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == "/") return "";
    return dir;
}

std::string host_cwd() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return "/";
    return buffer;
}

// Splits a DOS path (after its drive) into components, character by
// character, so that a double-byte character's second byte is never a
// separator.
std::vector<std::string> dos_components(std::string const& path) {
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < path.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(path[i]);
        if (lead_byte(c) && i + 1 < path.size()) {
            current += path[i];
            current += path[++i];
            continue;
        }
        if (c == '\\' || c == '/') {
            if (!current.empty()) parts.push_back(current);
            current.clear();
            continue;
        }
        current += path[i];
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

// The drive letter of a DOS path ("C:..."), or 0 when it names none.
char drive_letter_of(std::string const& path) {
    if (path.size() >= 2 && path[1] == ':' && !lead_byte(static_cast<unsigned char>(path[0]))) return upper_ascii(path[0]);
    return 0;
}

// The device a DOS path names: the base name of its last component.
Device device_named(std::string const& dos_path) {
    std::string rest = dos_path;
    if (drive_letter_of(rest) != 0) rest = rest.substr(2);
    std::vector<std::string> const parts = dos_components(rest);
    if (parts.empty()) return Device::NONE;
    std::string name = dos_upper(parts.back());
    if (std::size_t const dot = name.find('.'); dot != std::string::npos) name = name.substr(0, dot);
    if (!name.empty() && name.back() == ':') name.pop_back();
    if (name == "CON") return Device::CONSOLE;
    if (name == "NUL") return Device::NUL;
    if (name == "PRN" || name == "LPT1") return Device::PRINTER;
    if (name == "AUX" || name == "LPT2" || name == "LPT3" || name == "COM1" || name == "COM2" || name == "COM3" ||
        name == "COM4")
        return Device::ABSENT;
    return Device::NONE;
}

bool has_wildcard(std::string const& s) { return s.find_first_of("*?") != std::string::npos; }

// A DOS name character that an 8.3 name may hold (a double-byte character
// is checked as a pair by the caller).
bool short_name_byte(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    if (c >= 0xA1 && c <= 0xDF) return true;  // half-width katakana
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

bool trail_byte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// base.ext with 1-8 and 0-3 characters of the allowed ones, at most one dot.
bool valid_short_name(std::string const& name) {
    std::size_t base = 0, extension = 0;
    bool dot = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(name[i]);
        std::size_t width = 1;
        if (lead_byte(c)) {
            if (i + 1 >= name.size() || !trail_byte(static_cast<unsigned char>(name[i + 1]))) return false;
            width = 2;
            ++i;
        } else if (c == '.') {
            if (dot || base == 0) return false;
            dot = true;
            continue;
        } else if (!short_name_byte(c)) {
            return false;
        }
        (dot ? extension : base) += width;
    }
    return base >= 1 && base <= 8 && extension <= 3 && !(dot && extension == 0);
}

// The first `limit` bytes of the characters of s that a short name can
// hold, never splitting a double-byte character; others become '_' and
// blanks and dots are dropped.
std::string short_part(std::string const& s, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(s[i]);
        if (lead_byte(c) && i + 1 < s.size() && trail_byte(static_cast<unsigned char>(s[i + 1]))) {
            if (out.size() + 2 > limit) break;
            out += s[i];
            out += s[++i];
            continue;
        }
        if (c == ' ' || c == '.') continue;
        if (out.size() + 1 > limit) break;
        out += short_name_byte(c) ? upper_ascii(static_cast<char>(c)) : '_';
    }
    return out;
}

// FCB form of an 8.3 name or pattern: 8 + 3 bytes, blank-padded; a '*'
// fills the rest of its part with '?'.
std::string fcb_form(std::string const& name) {
    std::string out(11, ' ');
    std::size_t const dot = name.rfind('.');
    std::string const base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string const extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto fill = [&](std::string const& part, std::size_t start, std::size_t width) {
        std::size_t j = 0;
        for (std::size_t i = 0; i < part.size() && j < width; ++i) {
            if (part[i] == '*') {
                while (j < width) out[start + j++] = '?';
                break;
            }
            out[start + j++] = part[i];
        }
    };
    fill(base, 0, 8);
    fill(extension, 8, 3);
    return out;
}

bool fcb_match(std::string const& pattern, std::string const& name) {
    for (std::size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

// Converts with a converter opened once; false when the bytes do not
// convert.
bool convert_with(iconv_t cd, std::string const& in, std::string& out) {
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    (void)::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string input = in;
    out.assign(in.size() * 3 + 4, '\0');
    char* in_p = input.data();
    std::size_t in_left = input.size();
    char* out_p = out.data();
    std::size_t out_left = out.size();
    if (::iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<std::size_t>(-1)) return false;
    if (::iconv(cd, nullptr, nullptr, &out_p, &out_left) == static_cast<std::size_t>(-1)) return false;
    out.resize(out.size() - out_left);
    return true;
}

// Shift_JIS (as CP932, which holds the NEC characters too) and UTF-8, in
// either direction, whatever the locale.
bool shift_jis_to_utf8(std::string const& in, std::string& out) {
    static iconv_t const cd = ::iconv_open("UTF-8", "CP932");
    return convert_with(cd, in, out);
}
bool utf8_to_shift_jis(std::string const& in, std::string& out) {
    static iconv_t const cd = ::iconv_open("CP932", "UTF-8");
    return convert_with(cd, in, out);
}

struct DriveMap {
    std::array<std::string, 26> root;  // host directory without a trailing '/', "" for "/"
    std::array<bool, 26> mapped{};
    int current = 3;                   // 1 = A
    int holding_cwd = 0;               // the drive whose directory holds the cwd
    std::string cwd_rest;              // the cwd below that drive's root, "/a/b" or ""
};

// One entry of a host directory as programs see it.
struct Shown {
    std::string host;   // the host name
    std::string dos;    // its DOS form (Shift_JIS when it converts)
    std::string short_name;  // the 8.3 name or the alias, upper case
    bool directory = false;
};

class HostFileSystem final : public FileSystem {
public:
    explicit HostFileSystem(HostSettings const& settings) : utf8_(settings.utf8) {
        build_drive_map(settings);
    }

    int current_drive() override { return map_.current; }

    std::string current_directory(int drive) override {
        if (drive < 1 || drive > 26) return "";
        std::string result(1, static_cast<char>('A' + drive - 1));
        result += ":\\";
        if (drive == map_.holding_cwd && !map_.cwd_rest.empty()) result += dos_upper(dos_of_host_rest(map_.cwd_rest).substr(1));
        return result;
    }

    std::string engine_path(char const* argv0) override {
        char resolved[PATH_MAX];
        ssize_t const n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
        std::string host;
        if (n > 0) {
            resolved[n] = '\0';
            host = resolved;
        } else if (argv0 != nullptr && ::realpath(argv0, resolved) != nullptr) {
            host = resolved;
        } else {
            host = argv0 != nullptr ? argv0 : "RUN";
        }
        engine_directory_ = host.substr(0, host.rfind('/'));
        remember_path(engine_directory_);
        std::string const dos = dos_path_of(host);
        if (dos.empty()) {
            // No drive maps it: the host form, its names in DOS form.
            std::string shown;
            for (std::string const& part : dos_components(host)) shown += "/" + dos_name(part);
            return shown;
        }
        return dos_upper(dos);
    }

    std::FILE* open_beside_engine(char const* name, char const*, char const* mode) override {
        std::string const dir = engine_directory_.empty() ? std::string(".") : engine_directory_;
        std::string const host = dir + "/" + match_component(engine_directory_, name);
        struct stat status {};
        if (::stat(host.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return fail<std::FILE*>(EISDIR, nullptr);
        std::string host_mode;
        for (char const* m = mode; *m != '\0'; ++m)
            if (*m != 't') host_mode += *m;
        host_mode += 'e';  // closed on exec: no program the engine starts inherits it
        if (inject_fault(HostCall::OPEN)) return nullptr;
        return faulty_stream(std::fopen(host.c_str(), host_mode.c_str()));
    }

    std::string dos_form(std::string const& word) override {
        if (word.find('/') == std::string::npos) return word;
        if (word[0] == '/') {
            std::string absolute;
            for (std::string const& part : dos_components(word)) {
                if (part == ".") continue;
                absolute += '/';
                absolute += part;
            }
            std::string const dos = dos_path_of(absolute.empty() ? "/" : absolute);
            if (!dos.empty()) return dos;
        }
        std::string relative;
        for (std::string const& part : dos_components(word)) {
            if (part == ".") continue;
            if (!relative.empty()) relative += '\\';
            relative += part;
        }
        if (word.back() == '/') relative += '\\';
        return relative;
    }

    std::string program_word(std::string const& word) override {
        std::string out;
        if (all_ascii(word) || !utf8_ || !utf8_to_shift_jis(word, out)) return word;
        return out;
    }

    Device device(char const* dos_path) override { return device_named(dos_path); }

    std::FILE* open(char const* dos_path, char const* mode) override {
        switch (device_named(dos_path)) {
        case Device::NONE: break;
        case Device::NUL:
            if (inject_fault(HostCall::OPEN)) return nullptr;
            return faulty_stream(std::fopen("/dev/null", mode[0] == 'r' ? "rbe" : "wbe"));
        case Device::ABSENT: return fail<std::FILE*>(ENXIO, nullptr);
        case Device::CONSOLE:
        case Device::PRINTER: return fail<std::FILE*>(ENODEV, nullptr);
        }
        std::string host;
        if (!resolve(dos_path, host)) return nullptr;
        struct stat status {};
        if (::stat(host.c_str(), &status) == 0) {
            if (S_ISDIR(status.st_mode)) return fail<std::FILE*>(EISDIR, nullptr);
            if (mode[0] != 'r' && read_only(status)) return fail<std::FILE*>(EACCES, nullptr);
        }
        // Text and binary modes are the same on the host.
        std::string host_mode;
        for (char const* m = mode; *m != '\0'; ++m)
            if (*m != 't') host_mode += *m;
        host_mode += 'e';  // closed on exec: no program the engine starts inherits it
        if (inject_fault(HostCall::OPEN)) return nullptr;
        return faulty_stream(std::fopen(host.c_str(), host_mode.c_str()));
    }
    ChannelStream* open_channel(char const* dos_path, ChannelAccess access) override {
        Device const device = device_named(dos_path);
        std::string host;
        if (device == Device::NONE && !resolve(dos_path, host)) return nullptr;
        return open_host_channel(device, host, dos_path, access);
    }

    int remove(char const* dos_path) override {
        if (device_named(dos_path) != Device::NONE) return fail(EACCES, -1);
        std::string host;
        if (!resolve(dos_path, host)) return -1;
        struct stat status {};
        if (::lstat(host.c_str(), &status) == 0 && !S_ISLNK(status.st_mode) && !S_ISDIR(status.st_mode) &&
            read_only(status))
            return fail(EACCES, -1);
        if (inject_fault(HostCall::REMOVE)) return -1;
        return ::unlink(host.c_str());
    }

    int rename(char const* old_path, char const* new_path) override {
        if (device_named(old_path) != Device::NONE || device_named(new_path) != Device::NONE) return fail(EACCES, -1);
        std::string old_host, new_host;
        if (!resolve(old_path, old_host) || !resolve(new_path, new_host)) return -1;
        struct stat old_status {}, new_status {};
        if (::lstat(old_host.c_str(), &old_status) != 0) return -1;
        if (::lstat(new_host.c_str(), &new_status) == 0) {
            // The same entry under another spelling is a change of case:
            // it takes the new name as written.
            bool const same = old_status.st_dev == new_status.st_dev && old_status.st_ino == new_status.st_ino;
            if (!same) return fail(EEXIST, -1);
            new_host = new_host.substr(0, new_host.rfind('/') + 1) + as_written_last(new_path);
            if (new_host == old_host) return 0;
        }
        if (inject_fault(HostCall::RENAME)) return -1;
        return ::rename(old_host.c_str(), new_host.c_str());
    }

    int attributes(char const* dos_path) override {
        if (device_named(dos_path) != Device::NONE) return 0;
        std::string host;
        if (!resolve(dos_path, host)) return -1;
        struct stat status {};
        if (::stat(host.c_str(), &status) != 0) return -1;
        int bits = S_ISDIR(status.st_mode) ? ATTR_DIRECTORY : ATTR_ARCHIVE;
        if (read_only(status)) bits |= ATTR_READ_ONLY;
        if (hidden(host)) bits |= ATTR_HIDDEN;
        return bits;
    }

    int set_attributes(char const* dos_path, int bits) override {
        if (device_named(dos_path) != Device::NONE) return fail(EACCES, -1);
        std::string host;
        if (!resolve(dos_path, host)) return -1;
        struct stat status {};
        if (::stat(host.c_str(), &status) != 0) return -1;
        mode_t mode = status.st_mode & 07777;
        if ((bits & ATTR_READ_ONLY) != 0)
            mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
        else if (read_only(status))
            mode |= S_IWUSR;
        if (mode == (status.st_mode & 07777)) return 0;
        return ::chmod(host.c_str(), mode);
    }

    bool find_first(char const* pattern, int mask, std::string& name) override {
        search_.clear();
        search_next_ = 0;
        if (inject_fault(HostCall::SEARCH)) return false;
        std::string const text = pattern;
        std::size_t split = 0;  // the start of the last component
        for (std::size_t i = 0; i < text.size(); ++i) {
            unsigned char const c = static_cast<unsigned char>(text[i]);
            if (lead_byte(c) && i + 1 < text.size()) {
                ++i;
                continue;
            }
            if (c == '\\' || c == '/' || (i == 1 && c == ':')) split = i + 1;
        }
        std::string const last = dos_upper(text.substr(split));
        std::string const folder = text.substr(0, split);
        if (last.empty() || has_wildcard(folder) || device_named(text) != Device::NONE) return false;
        std::string host;
        if (!resolve(folder.empty() ? "." : (folder.back() == ':' ? folder + "." : folder), host)) return false;
        struct stat status {};
        if (::stat(host.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;

        std::string const wanted = fcb_form(last);
        bool const dot_entries = (mask & ATTR_DIRECTORY) != 0 && !is_drive_root(host);
        if (dot_entries && wanted.compare(0, 8, "????????") == 0) {
            search_.push_back(".");
            search_.push_back("..");
        }
        for (Shown const& entry : listing(host)) {
            if (entry.directory && (mask & ATTR_DIRECTORY) == 0) continue;
            if (entry.host[0] == '.' && (mask & ATTR_HIDDEN) == 0) continue;
            if (fcb_match(wanted, fcb_form(entry.short_name))) search_.push_back(entry.short_name);
        }
        return find_next(name);
    }

    bool find_next(std::string& name) override {
        if (search_next_ >= search_.size() || inject_fault(HostCall::SEARCH)) return false;
        name = search_[search_next_++];
        return true;
    }

    bool status(char const* dos_path, FileStatus& result) override {
        result = FileStatus{};
        if (device_named(dos_path) != Device::NONE) {
            result.device = result.readable = result.writable = true;
            return true;
        }
        std::string host;
        if (!resolve(dos_path, host)) return false;
        struct stat status {};
        if (::stat(host.c_str(), &status) != 0) return false;
        result.directory = S_ISDIR(status.st_mode);
        result.readable = !hidden(host) && ::access(host.c_str(), R_OK) == 0;
        result.writable = !read_only(status);
        return true;
    }

    // "/work/x" -> "C:\WORK\X"-like DOS form (not upper-cased); empty when
    // no drive maps it.
    std::string dos_path_of(std::string const& host) {
        int best = 0;
        std::size_t best_length = 0;
        for (int d = 0; d < 26; ++d) {
            if (!map_.mapped[d]) continue;
            std::string const& root = map_.root[d];
            bool const holds = root.empty() || host == root || (host.compare(0, root.size(), root) == 0 && host[root.size()] == '/');
            if (holds && (best == 0 || root.size() + 1 > best_length)) {
                best = d + 1;
                best_length = root.size() + 1;
            }
        }
        if (best == 0) return "";
        std::string rest = host.substr(best_length - 1);
        std::string out(1, static_cast<char>('A' + best - 1));
        out += ':';
        if (rest.empty() || rest == "/") return out + "\\";
        return out + dos_of_host_rest(rest);
    }

private:
    template <typename T>
    static T fail(int error, T value) {
        errno = error;
        return value;
    }

    static bool read_only(struct stat const& status) {
        return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    }

    static bool hidden(std::string const& host) {
        std::size_t const slash = host.rfind('/');
        std::string const last = slash == std::string::npos ? host : host.substr(slash + 1);
        return !last.empty() && last[0] == '.' && last != "." && last != "..";
    }

    bool is_drive_root(std::string const& host) const {
        for (int d = 0; d < 26; ++d)
            if (map_.mapped[d] && (map_.root[d].empty() ? "/" : map_.root[d]) == host) return true;
        return false;
    }

    // A host name in DOS form: Shift_JIS when it is UTF-8 on a UTF-8 locale
    // and converts; else its bytes. `exact` tells whether it converted.
    std::string dos_name(std::string const& host, bool* exact = nullptr) const {
        if (exact != nullptr) *exact = true;
        if (all_ascii(host) || !utf8_) return host;
        std::string out;
        if (utf8_to_shift_jis(host, out)) return out;
        if (exact != nullptr) *exact = false;
        return host;
    }

public:
    std::string host_name(std::string const& dos) const {
        if (all_ascii(dos) || !utf8_) return dos;
        std::string out;
        if (shift_jis_to_utf8(dos, out)) return out;
        return dos;
    }

private:

    // "/a/b" (host) -> "\A'\B'" with each component in DOS form.
    std::string dos_of_host_rest(std::string const& rest) const {
        std::string out;
        std::size_t start = 1;
        while (start <= rest.size()) {
            std::size_t end = rest.find('/', start);
            if (end == std::string::npos) end = rest.size();
            out += '\\';
            out += dos_name(rest.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

    // The entries of a host directory as programs see them, in byte order
    // of their host names: valid 8.3 names upper case, the others (and a
    // later name that differs from an earlier one only in case) under an
    // alias that no other entry shows.
    std::vector<Shown> listing(std::string const& dir) const {
        std::vector<Shown> entries;
        DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
        if (d == nullptr) return entries;
        while (dirent* entry = ::readdir(d)) {
            std::string const name = entry->d_name;
            if (name == "." || name == "..") continue;
            Shown shown;
            shown.host = name;
            struct stat status {};
            shown.directory = ::stat((dir + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
            entries.push_back(shown);
        }
        ::closedir(d);
        std::sort(entries.begin(), entries.end(), [](Shown const& a, Shown const& b) { return a.host < b.host; });
        std::vector<std::string> taken;
        std::vector<std::size_t> need_alias;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            bool exact = true;
            entries[i].dos = dos_name(entries[i].host, &exact);
            std::string const upper = dos_upper(entries[i].dos);
            if (exact && valid_short_name(entries[i].dos) && std::find(taken.begin(), taken.end(), upper) == taken.end()) {
                entries[i].short_name = upper;
                taken.push_back(upper);
            } else {
                need_alias.push_back(i);
            }
        }
        for (std::size_t const i : need_alias) {
            std::string name = entries[i].dos;
            while (!name.empty() && name[0] == '.') name.erase(0, 1);
            std::size_t const dot = name.rfind('.');
            std::string base = short_part(dot == std::string::npos ? name : name.substr(0, dot), 6);
            std::string const extension = dot == std::string::npos ? "" : short_part(name.substr(dot + 1), 3);
            if (base.empty()) base = "_";
            for (int n = 1;; ++n) {
                std::string const tail = "~" + std::to_string(n);
                std::string alias = short_part(base, 8 - tail.size()) + tail;
                if (!extension.empty()) alias += "." + extension;
                if (std::find(taken.begin(), taken.end(), alias) == taken.end()) {
                    entries[i].short_name = alias;
                    taken.push_back(alias);
                    break;
                }
            }
        }
        return entries;
    }

public:
    // The host entry in dir that a DOS component names, or the component
    // as written (in host form) when nothing matches.
    std::string match_component(std::string const& dir, std::string const& component) const {
        std::string const written = host_name(component);
        std::string const upper = dos_upper(component);
        // A folder on the way to the working directory or the engine wins
        // for its own name and for the upper-cased name that normalisation
        // makes of it; otherwise an exact match wins, and needs no listing.
        for (KnownEntry const& known : known_)
            if (known.parent == dir && known.upper == upper && (known.name == written || upper == component))
                return known.name;
        struct stat status {};
        if (::lstat((dir + "/" + written).c_str(), &status) == 0) return written;
        std::vector<Shown> const entries = listing(dir);
        for (Shown const& entry : entries)
            if (dos_upper(entry.dos) == upper) return entry.host;
        if (component.find('~') != std::string::npos)
            for (Shown const& entry : entries)
                if (entry.short_name == upper) return entry.host;
        return written;
    }

private:

    std::string as_written_last(std::string const& dos_path) const {
        std::string rest = dos_path;
        if (drive_letter_of(rest) != 0) rest = rest.substr(2);
        std::vector<std::string> const parts = dos_components(rest);
        return parts.empty() ? "" : host_name(parts.back());
    }

public:
    // The host path of a DOS path. False (errno ENOENT) when its drive has
    // no mapping.
    bool resolve(std::string const& dos_path, std::string& host) const {
        int drive = map_.current;
        std::string rest = dos_path;
        if (char const letter = drive_letter_of(rest); letter != 0) {
            if (letter < 'A' || letter > 'Z') return fail(ENOENT, false);
            drive = letter - 'A' + 1;
            rest = rest.substr(2);
        }
        if (!map_.mapped[drive - 1]) return fail(ENOENT, false);
        std::string dir = map_.root[drive - 1];
        std::string const root = dir;
        bool const absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
        if (!absolute && drive == map_.holding_cwd) dir += map_.cwd_rest;
        for (std::string const& component : dos_components(rest)) {
            if (component == ".") continue;
            if (component == "..") {
                if (dir.size() > root.size()) dir.erase(dir.rfind('/'));
                continue;
            }
            std::string const matched = match_component(dir, component);
            dir += '/';
            dir += matched;
        }
        host = dir.empty() ? "/" : dir;
        return true;
    }

private:

    // The directories on the way to the working directory and to the
    // engine's own folder are known to exist: their components resolve
    // without a directory listing.
    struct KnownEntry {
        std::string parent, upper, name;
    };
    void remember_path(std::string const& host) {
        std::size_t start = 1;
        while (start < host.size()) {
            std::size_t end = host.find('/', start);
            if (end == std::string::npos) end = host.size();
            std::string const name = host.substr(start, end - start);
            KnownEntry entry{host.substr(0, start - 1), dos_upper(dos_name(name)), name};
            // A process that runs the engine more than once names the
            // engine's folder at every start.
            auto const same = [&](KnownEntry const& k) { return k.parent == entry.parent && k.name == entry.name; };
            if (std::none_of(known_.begin(), known_.end(), same)) known_.push_back(entry);
            start = end + 1;
        }
    }

    void build_drive_map(HostSettings const& settings) {
        map_.mapped[2] = true;
        map_.root[2] = "";
        std::string const& list = settings.drives;
        std::size_t start = 0;
        while (!list.empty() && start <= list.size()) {
            std::size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            std::string const entry = list.substr(start, end - start);
            std::size_t const eq = entry.find('=');
            if (eq != std::string::npos && eq >= 1) {
                char const letter = upper_ascii(entry[0]);
                if (letter >= 'A' && letter <= 'Z' && (eq == 1 || (eq == 2 && entry[1] == ':'))) {
                    std::string dir = entry.substr(eq + 1);
                    char resolved[PATH_MAX];
                    if (::realpath(dir.c_str(), resolved) != nullptr) dir = resolved;
                    map_.root[letter - 'A'] = strip_trailing_slash(dir);
                    map_.mapped[letter - 'A'] = true;
                }
            }
            start = end + 1;
        }
        if (!settings.drive.empty()) {
            char const letter = upper_ascii(settings.drive[0]);
            if (letter >= 'A' && letter <= 'Z') map_.current = letter - 'A' + 1;
        }
        // The drive that holds the working directory: the longest mapped prefix.
        std::string const cwd = settings.cwd.empty() ? host_cwd() : settings.cwd;
        remember_path(cwd);
        std::size_t best = 0;
        for (int d = 0; d < 26; ++d) {
            if (!map_.mapped[d]) continue;
            std::string const& root = map_.root[d];
            bool const holds =
                root.empty() || cwd == root || (cwd.compare(0, root.size(), root) == 0 && cwd[root.size()] == '/');
            if (holds && (map_.holding_cwd == 0 || root.size() + 1 > best)) {
                best = root.size() + 1;
                map_.holding_cwd = d + 1;
                map_.cwd_rest = cwd.substr(root.size());
                if (map_.cwd_rest == "/") map_.cwd_rest.clear();
            }
        }
    }

    bool utf8_;
    DriveMap map_;
    std::string engine_directory_;  // host form, "" for "/"
    std::vector<KnownEntry> known_;
    std::vector<std::string> search_;
    std::size_t search_next_ = 0;
};

}  // namespace

bool utf8_locale() {
    static bool const utf8 = [] {
        if (::setlocale(LC_CTYPE, "") == nullptr) return false;
        std::string const codeset = ::nl_langinfo(CODESET);
        return codeset == "UTF-8" || codeset == "utf8";
    }();
    return utf8;
}

std::unique_ptr<FileSystem> make_host_file_system(HostSettings const& settings) {
    return std::make_unique<HostFileSystem>(settings);
}

namespace {

HostFileSystem& the_host_file_system() {
    static HostFileSystem fs = [] {
        HostSettings settings;
        if (char const* drives = std::getenv("RUN_DRIVES")) settings.drives = drives;
        if (char const* drive = std::getenv("RUN_DRIVE")) settings.drive = drive;
        settings.utf8 = utf8_locale();
        return HostFileSystem(settings);
    }();
    return fs;
}

}  // namespace

FileSystem& host_file_system() { return the_host_file_system(); }

std::string host_name(std::string const& dos_name) { return the_host_file_system().host_name(dos_name); }

std::string host_path(std::string const& dos_path) {
    std::string host;
    return the_host_file_system().resolve(dos_path, host) ? host : std::string();
}

std::string host_entry(std::string const& dir, std::string const& component) {
    return the_host_file_system().match_component(strip_trailing_slash(dir), component);
}

}  // namespace run::platform
