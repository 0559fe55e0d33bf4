// Drives, directories and file names on the host.
//
// Drive letters map to host directories: C: is "/" unless RUN_DRIVES says
// otherwise ("A=/media/floppy;D=/srv/data"); RUN_DRIVE names the current
// drive (C: by default). The drive whose directory holds the host working
// directory has that directory as its current one; every other drive is at
// its root.
//
// DOS names are case-insensitive, host names are not. Every name the engine
// opens goes through one resolver, which matches each component against the
// host directory:
//
//   DOS name    host directory holds    opens
//   PROG.TNC    prog.tnc                prog.tnc   (case-insensitive match)
//   PROG.TNC    PROG.TNC, prog.tnc      PROG.TNC   (an exact match wins)
//   NEW.DAT     (nothing)               NEW.DAT    (created as written)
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
#include <string>
#include <vector>

#include "engine/platform/faults.h"
#include "engine/platform/host.h"
#include "engine/platform/platform.h"

namespace run::platform {

struct DriveMap {
    std::array<std::string, 26> root;  // host directory without a trailing '/', "" for "/"
    std::array<bool, 26> mapped{};
    int current = 3;                   // 1 = A
    int holding_cwd = 0;               // the drive whose directory holds the cwd
    std::string cwd_rest;              // the cwd below that drive's root, "/a/b" or ""
};

namespace {

bool lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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

// Upper-cases a host name for a case-insensitive match: on a UTF-8 locale
// every byte of a multi-byte character is 0x80 or above, so ASCII letters
// alone change; otherwise host names are Shift_JIS as DOS names are.
std::string host_upper(std::string const& s) {
    if (!utf8_locale()) return dos_upper(s);
    std::string out = s;
    for (char& c : out) c = upper_ascii(c);
    return out;
}

bool same_ignoring_case(std::string const& a, std::string const& b) { return host_upper(a) == host_upper(b); }

// Converts each component of a path separated by '/' or '\\' on its own, so
// that one that does not convert keeps its bytes and the rest still do.
std::string convert_components(std::string const& path, std::string (*convert)(std::string const&)) {
    std::string out;
    std::string part;
    auto flush = [&] {
        out += convert(part);
        part.clear();
    };
    for (char const c : path) {
        if (c == '/' || c == '\\') {
            flush();
            out += c;
        } else {
            part += c;
        }
    }
    flush();
    return out;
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

bool all_ascii(std::string const& s) {
    for (char const c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void remember_path(std::string const& host);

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

DriveMap build_drive_map() {
    DriveMap map;
    map.mapped[2] = true;
    map.root[2] = "";
    if (char const* drives = std::getenv("RUN_DRIVES")) {
        std::string list = drives;
        std::size_t start = 0;
        while (start <= list.size()) {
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
                    map.root[letter - 'A'] = strip_trailing_slash(dir);
                    map.mapped[letter - 'A'] = true;
                }
            }
            start = end + 1;
        }
    }
    if (char const* drive = std::getenv("RUN_DRIVE")) {
        char const letter = upper_ascii(drive[0]);
        if (letter >= 'A' && letter <= 'Z') map.current = letter - 'A' + 1;
    }
    // The drive that holds the working directory: the longest mapped prefix.
    std::string const cwd = host_cwd();
    remember_path(cwd);
    std::size_t best = 0;
    for (int d = 0; d < 26; ++d) {
        if (!map.mapped[d]) continue;
        std::string const& root = map.root[d];
        bool const holds = root.empty() || cwd == root || (cwd.compare(0, root.size(), root) == 0 && cwd[root.size()] == '/');
        if (holds && (map.holding_cwd == 0 || root.size() + 1 > best)) {
            best = root.size() + 1;
            map.holding_cwd = d + 1;
            map.cwd_rest = cwd.substr(root.size());
            if (map.cwd_rest == "/") map.cwd_rest.clear();
        }
    }
    return map;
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

// The directories on the way to the working directory and to the engine's
// own folder are known to exist: their components resolve without a
// directory listing. Each entry: parent host directory, upper-cased name,
// host name.
struct KnownEntry {
    std::string parent, upper, name;
};
std::vector<KnownEntry>& known_entries() {
    static std::vector<KnownEntry> entries;
    return entries;
}
void remember_path(std::string const& host) {
    std::size_t start = 1;
    while (start < host.size()) {
        std::size_t end = host.find('/', start);
        if (end == std::string::npos) end = host.size();
        std::string const parent = host.substr(0, start - 1);
        std::string const name = host.substr(start, end - start);
        KnownEntry entry{parent, host_upper(name), name};
        auto const same = [&](KnownEntry const& k) { return k.parent == entry.parent && k.name == entry.name; };
        // The engine's folder is remembered at every start of a process
        // that runs the engine more than once.
        if (std::none_of(known_entries().begin(), known_entries().end(), same)) known_entries().push_back(entry);
        start = end + 1;
    }
}

// The host entry in dir that a DOS component names, or the component as
// written when nothing matches.
std::string match_component(std::string const& dir, std::string const& component) {
    std::string const upper = host_upper(component);
    for (KnownEntry const& known : known_entries())
        if (known.parent == dir && known.upper == upper && (known.name == component || upper == component)) return known.name;
    // An exact match wins, and needs no listing.
    struct stat status {};
    if (::lstat((dir + "/" + component).c_str(), &status) == 0) return component;
    DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
    if (d == nullptr) return component;
    std::vector<std::string> candidates;
    bool exact = false;
    while (dirent* entry = ::readdir(d)) {
        std::string const name = entry->d_name;
        if (name == component) exact = true;
        else if (same_ignoring_case(name, component)) candidates.push_back(name);
    }
    ::closedir(d);
    if (exact || candidates.empty()) return component;
    std::sort(candidates.begin(), candidates.end());
    return candidates.front();
}

// The host entry that a DOS component names: its host form (UTF-8 on a
// UTF-8 locale) when that exists or nothing of its bytes does, else the
// entry its bytes name (a host name that is not UTF-8 came through as
// bytes).
std::string host_component(std::string const& dir, std::string const& component) {
    std::string const converted = host_name(component);
    std::string const match = match_component(dir, converted);
    if (converted == component) return match;
    struct stat status {};
    if (::lstat((dir + "/" + match).c_str(), &status) == 0) return match;
    std::string const raw = match_component(dir, component);
    if (::lstat((dir + "/" + raw).c_str(), &status) == 0) return raw;
    return match;
}

bool is_device_nul(std::string const& dos_path) {
    std::vector<std::string> const parts = dos_components(dos_path);
    if (parts.empty()) return false;
    std::string name = dos_upper(parts.back());
    if (std::size_t const colon = name.find(':'); colon != std::string::npos && parts.size() == 1) name = name.substr(colon + 1);
    if (std::size_t const dot = name.find('.'); dot != std::string::npos) name = name.substr(0, dot);
    return name == "NUL";
}

class HostFileSystem final : public FileSystem {
public:
    int current_drive() override { return drive_map().current; }
    std::string current_directory(int drive) override {
        if (drive < 1 || drive > 26) return "";
        std::string result(1, static_cast<char>('A' + drive - 1));
        result += ":\\";
        DriveMap const& map = drive_map();
        if (drive == map.holding_cwd && !map.cwd_rest.empty()) {
            std::string rest = convert_components(map.cwd_rest.substr(1), dos_name);
            for (char& c : rest)
                if (c == '/') c = '\\';
            result += dos_upper(rest);
        }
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
        if (dos.empty()) return convert_components(host, dos_name);
        return dos_upper(convert_components(dos, dos_name));
    }
    std::FILE* open_beside_engine(char const* name, char const*, char const* mode) override {
        std::string const dir = engine_directory_.empty() ? std::string(".") : engine_directory_;
        std::string host_mode;
        for (char const* m = mode; *m != '\0'; ++m)
            if (*m != 't') host_mode += *m;
        if (inject_fault(HostCall::OPEN)) return nullptr;
        return faulty_stream(std::fopen((dir + "/" + match_component(engine_directory_, name)).c_str(), host_mode.c_str()));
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
    std::string program_word(std::string const& word) override { return dos_name(word); }
    std::FILE* open(char const* dos_path, char const* mode) override {
        if (inject_fault(HostCall::OPEN)) return nullptr;
        if (is_device_nul(dos_path)) return faulty_stream(std::fopen("/dev/null", mode[0] == 'r' ? "rb" : "wb"));
        std::string const host = host_path(dos_path);
        if (host.empty()) {
            errno = ENOENT;
            return nullptr;
        }
        // Text and binary modes are the same on the host.
        std::string host_mode;
        for (char const* m = mode; *m != '\0'; ++m)
            if (*m != 't') host_mode += *m;
        return faulty_stream(std::fopen(host.c_str(), host_mode.c_str()));
    }

private:
    std::string engine_directory_;  // host form, "" for "/"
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

std::string host_name(std::string const& dos) {
    if (all_ascii(dos) || !utf8_locale()) return dos;
    static iconv_t const cd = ::iconv_open("UTF-8", "CP932");
    std::string out;
    return convert_with(cd, dos, out) ? out : dos;
}

std::string dos_name(std::string const& host) {
    if (all_ascii(host) || !utf8_locale()) return host;
    static iconv_t const cd = ::iconv_open("CP932", "UTF-8");
    std::string out;
    return convert_with(cd, host, out) ? out : host;
}

DriveMap const& drive_map() {
    static DriveMap const map = build_drive_map();
    return map;
}

std::string host_path(std::string const& dos_path) {
    DriveMap const& map = drive_map();
    int drive = map.current;
    std::string rest = dos_path;
    if (rest.size() >= 2 && rest[1] == ':' && !lead_byte(static_cast<unsigned char>(rest[0]))) {
        char const letter = upper_ascii(rest[0]);
        if (letter < 'A' || letter > 'Z') return "";
        drive = letter - 'A' + 1;
        rest = rest.substr(2);
    }
    if (!map.mapped[drive - 1]) return "";
    std::string dir = map.root[drive - 1];
    std::string const root = dir;
    bool const absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    if (!absolute && drive == map.holding_cwd) dir += map.cwd_rest;
    for (std::string const& component : dos_components(rest)) {
        if (component == ".") continue;
        if (component == "..") {
            if (dir.size() > root.size()) dir.erase(dir.rfind('/'));
            continue;
        }
        dir += '/';
        dir += host_component(dir.substr(0, dir.size() - 1), component);
    }
    return dir.empty() ? "/" : dir;
}

std::string dos_path_of(std::string const& host) {
    DriveMap const& map = drive_map();
    int best = 0;
    std::size_t best_length = 0;
    for (int d = 0; d < 26; ++d) {
        if (!map.mapped[d]) continue;
        std::string const& root = map.root[d];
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
    if (rest.empty()) rest = "/";
    for (char& c : rest)
        if (c == '/') c = '\\';
    return out + rest;
}

FileSystem& host_file_system() {
    static HostFileSystem fs;
    return fs;
}

}  // namespace run::platform
