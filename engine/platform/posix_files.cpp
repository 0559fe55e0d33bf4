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
#include <fcntl.h>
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/dos_path.h"
#include "engine/base/short_names.h"
#include "engine/platform/faults.h"
#include "engine/platform/host.h"
#include "engine/platform/platform.h"

namespace run::platform {

namespace {

bool all_ascii(std::string const& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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

// The device a DOS path names: the base name of its last component.
Device device_named(std::string const& dos_path) {
    std::string rest = dos_path;
    if (drive_letter(rest) != 0) rest = rest.substr(2);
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

// The aliases handed out in one host directory and the host names they
// stand for.
struct AliasBook {
    std::vector<std::string> alias, host;
    std::string const* alias_of(std::string const& name) const {
        auto const at = std::find(host.begin(), host.end(), name);
        return at == host.end() ? nullptr : &alias[at - host.begin()];
    }
    std::string const* host_of(std::string const& name) const {
        auto const at = std::find(alias.begin(), alias.end(), name);
        return at == alias.end() ? nullptr : &host[at - alias.begin()];
    }
};

struct DriveMap {
    std::array<std::string, 26> root;  // host directory without a trailing '/', "" for "/"
    std::array<bool, 26> mapped{};
    int current = 3;       // 1 = A
    int holding_cwd = 0;   // the drive whose directory holds the cwd
    std::string cwd_rest;  // the cwd below that drive's root, "/a/b" or ""
};

// One entry of a host directory as programs see it.
struct Shown {
    std::string host;        // the host name
    std::string dos;         // its DOS form (Shift_JIS when it converts)
    std::string short_name;  // the 8.3 name or the alias, upper case
    bool directory = false;
};

class HostFileSystem final : public FileSystem {
public:
    explicit HostFileSystem(HostSettings const& settings) : utf8_(settings.utf8) { build_drive_map(settings); }

    int current_drive() override { return map_.current; }

    std::string current_directory(int drive) override {
        if (drive < 1 || drive > 26) return "";
        std::string result(1, static_cast<char>('A' + drive - 1));
        result += ":\\";
        if (drive == map_.holding_cwd && !map_.cwd_rest.empty())
            result += dos_upper(dos_of_host_rest(map_.cwd_rest).substr(1));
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
        std::string matched;
        (void)match_component(engine_directory_, name, matched);
        std::string const host = dir + "/" + matched;
        struct stat status {};
        if (::stat(host.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return fail<std::FILE*>(EISDIR, nullptr);
        std::string host_mode;
        for (char const* m = mode; *m != '\0'; ++m)
            if (*m != 't') host_mode += *m;
        host_mode += 'e';  // closed on exec: no program the engine starts inherits it
        if (inject_fault(HostCall::OPEN)) return nullptr;
        return faulty_stream(std::fopen(host.c_str(), host_mode.c_str()));
    }

    // The host file that a host-form word names, walked as the host walks
    // it: from the working directory unless it begins with '/', each ".."
    // the parent of the real folder (a link's target's parent), each other
    // component matched as every DOS component is. After a component that
    // does not exist the rest names nothing either, and ".." is dropped.
    // Then its DOS form on the drive map, or "" when no drive holds it. A
    // word with a drive ("D:/GAMES/PROG") is a DOS name with '\' for '/'.
    std::string dos_form(std::string const& word) override {
        if (word.find('/') == std::string::npos) return word;
        if (drive_letter(word) != 0) {
            std::string dos;
            for (std::string const& part : dos_components(word)) {
                if (part == ".") continue;
                if (!dos.empty()) dos += '\\';
                dos += part;
            }
            if (word.back() == '/') dos += '\\';
            return dos;
        }
        std::string dir = word[0] == '/' ? "" : cwd_;
        bool missing = false;
        std::size_t start = 0;
        while (start <= word.size()) {
            std::size_t end = word.find('/', start);
            if (end == std::string::npos) end = word.size();
            std::string const part = word.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (missing) continue;
                char real[PATH_MAX];
                if (::realpath(dir.empty() ? "/" : dir.c_str(), real) != nullptr) dir = strip_trailing_slash(real);
                if (!dir.empty()) dir.erase(dir.rfind('/'));
                continue;
            }
            std::string name = host_name(part);
            struct stat status {};
            if (!missing && (!match_component(dir, part, name) || ::lstat((dir + "/" + name).c_str(), &status) != 0))
                missing = true;
            dir += '/';
            dir += name;
        }
        std::string const host = dir.empty() ? "/" : dir;
        std::string dos = dos_path_of(host);
        if (dos.empty()) return "";
        // The upper-cased form that normalisation makes of it still opens
        // this file, not another spelled in upper case beside it.
        if (!missing) remember_path(host);
        if (word.back() == '/' && dos.back() != '\\') dos += '\\';
        return dos;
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
        struct stat old_status {
        }, new_status{};
        if (::lstat(old_host.c_str(), &old_status) != 0) return -1;
        bool case_change = false;
        if (::lstat(new_host.c_str(), &new_status) == 0) {
            // The same entry under another spelling is a change of case:
            // it takes the new name as written.
            bool const same = old_status.st_dev == new_status.st_dev && old_status.st_ino == new_status.st_ino;
            if (!same) return fail(EEXIST, -1);
            new_host = new_host.substr(0, new_host.rfind('/') + 1) + as_written_last(new_path);
            if (new_host == old_host) return 0;
            case_change = true;
        }
        if (inject_fault(HostCall::RENAME)) return -1;
        // The check above is for the message; the rename itself refuses to
        // replace a file that another process created meanwhile.
        if (rename_without_replacing(old_host.c_str(), new_host.c_str()) == 0) return 0;
        // A host that folds case itself sees the new spelling as the file
        // being renamed.
        if (errno != EEXIST || !case_change || ::lstat(new_host.c_str(), &new_status) != 0 ||
            old_status.st_dev != new_status.st_dev || old_status.st_ino != new_status.st_ino)
            return -1;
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
        std::size_t const split = last_component(text);
        std::string const last = dos_upper(text.substr(split));
        std::string const folder = text.substr(0, split);
        if (last.empty() || has_wildcard(folder) || device_named(text) != Device::NONE) return false;
        std::string host;
        if (!resolve(folder.empty() ? "." : (folder.back() == ':' ? folder + "." : folder), host)) return false;
        struct stat status {};
        if (::stat(host.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;

        std::string const wanted = pattern_form(last);
        bool const dot_entries = (mask & ATTR_DIRECTORY) != 0 && !is_drive_root(host);
        if (dot_entries && wanted.compare(0, 8, "????????") == 0) {
            search_.push_back(".");
            search_.push_back("..");
        }
        for (Shown const& entry : listing(host)) {
            if (entry.directory && (mask & ATTR_DIRECTORY) == 0) continue;
            if (entry.host[0] == '.' && (mask & ATTR_HIDDEN) == 0) continue;
            if (pattern_match(wanted, pattern_form(entry.short_name))) search_.push_back(entry.short_name);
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
            bool const holds =
                root.empty() || host == root || (host.compare(0, root.size(), root) == 0 && host[root.size()] == '/');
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

    static bool read_only(struct stat const& status) { return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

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
    // alias that no other entry shows. An alias, once handed out, stays with
    // its host name for the life of the process, also when new names that
    // sort before it appear, and is never handed out again, not even after
    // its file is gone; so a program that listed a folder deletes or renames
    // the file it saw.
    std::vector<Shown> listing(std::string const& dir) {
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
        AliasBook& book = aliases_[dir];
        std::vector<std::string> taken = book.alias;
        for (Shown& entry : entries)
            if (std::string const* alias = book.alias_of(entry.host)) entry.short_name = *alias;
        std::vector<std::size_t> need_alias;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            bool exact = true;
            entries[i].dos = dos_name(entries[i].host, &exact);
            if (!entries[i].short_name.empty()) continue;
            std::string const upper = dos_upper(entries[i].dos);
            if (exact && valid_short_name(entries[i].dos) &&
                std::find(taken.begin(), taken.end(), upper) == taken.end()) {
                entries[i].short_name = upper;
                taken.push_back(upper);
            } else {
                need_alias.push_back(i);
            }
        }
        for (std::size_t const i : need_alias) {
            entries[i].short_name = short_alias(entries[i].dos, taken);
            taken.push_back(entries[i].short_name);
            book.alias.push_back(entries[i].short_name);
            book.host.push_back(entries[i].host);
        }
        return entries;
    }

public:
    // The host entry in dir that a DOS component names, or the component
    // as written (in host form) when nothing matches. False (errno ENOENT)
    // for an alias handed out earlier whose file is gone; `name` is then
    // that file's host name.
    bool match_component(std::string const& dir, std::string const& component, std::string& name) {
        std::string const written = host_name(component);
        std::string const upper = dos_upper(component);
        // A folder on the way to the working directory or the engine wins
        // for its own name and for the upper-cased name that normalisation
        // makes of it; otherwise an exact match wins, and needs no listing.
        for (KnownEntry const& known : known_)
            if (known.parent == dir && known.upper == upper && (known.name == written || upper == component)) {
                name = known.name;
                return true;
            }
        bool const tilde = component.find('~') != std::string::npos;
        struct stat status {};
        if (tilde) {
            auto const book = aliases_.find(dir);
            if (book != aliases_.end())
                if (std::string const* host = book->second.host_of(upper)) {
                    name = *host;
                    return ::lstat((dir + "/" + name).c_str(), &status) == 0 || fail(ENOENT, false);
                }
        }
        name = written;
        if (::lstat((dir + "/" + written).c_str(), &status) == 0) return true;
        std::vector<Shown> const entries = listing(dir);
        for (Shown const& entry : entries)
            if (dos_upper(entry.dos) == upper) {
                name = entry.host;
                return true;
            }
        if (tilde)
            for (Shown const& entry : entries)
                if (entry.short_name == upper) {
                    name = entry.host;
                    return true;
                }
        return true;
    }

private:
    std::string as_written_last(std::string const& dos_path) const {
        std::string rest = dos_path;
        if (drive_letter(rest) != 0) rest = rest.substr(2);
        std::vector<std::string> const parts = dos_components(rest);
        return parts.empty() ? "" : host_name(parts.back());
    }

public:
    // The host path of a DOS path. False (errno ENOENT) when its drive has
    // no mapping or an alias on the way names a file that is gone.
    bool resolve(std::string const& dos_path, std::string& host) {
        int drive = map_.current;
        std::string rest = dos_path;
        if (char const letter = drive_letter(rest); letter != 0) {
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
            std::string matched;
            if (!match_component(dir, component, matched)) return false;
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
                char const letter = dos_upper(entry.substr(0, 1))[0];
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
            char const letter = dos_upper(settings.drive.substr(0, 1))[0];
            if (letter >= 'A' && letter <= 'Z') map_.current = letter - 'A' + 1;
        }
        // The drive that holds the working directory: the longest mapped prefix.
        std::string const cwd = settings.cwd.empty() ? host_cwd() : settings.cwd;
        cwd_ = strip_trailing_slash(cwd);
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
    std::string cwd_;               // the host working directory, "" for "/"
    std::vector<KnownEntry> known_;
    std::map<std::string, AliasBook> aliases_;  // by host directory
    std::vector<std::string> search_;
    std::size_t search_next_ = 0;
};

}  // namespace

int rename_without_replacing(char const* from, char const* to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    return rename_by_link(from, to);
}

int rename_by_link(char const* from, char const* to) {
    if (::link(from, to) == 0) {
        if (::unlink(from) == 0) return 0;
        int const error = errno;
        (void)::unlink(to);
        errno = error;
        return -1;
    }
    // A folder, or a file system without hard links: only a check before
    // the rename is left.
    if (errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
    struct stat status {};
    if (::lstat(to, &status) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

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
    std::string name;
    (void)the_host_file_system().match_component(strip_trailing_slash(dir), component, name);
    return name;
}

}  // namespace run::platform
