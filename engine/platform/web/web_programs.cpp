// Started programs on the web host. The page has no programs of its own:
// what it can start is this engine, on an image found on the drives.
//
//   name               words                       runs
//   RUN, RUN.EXE       RUN -NOCOPYRIGHT CHILD.TNC  the engine: -NOCOPYRIGHT CHILD.TNC
//   GAME.TNC (found)   GAME.TNC 3                  the engine: GAME.TNC 3
//   GAME.TNC (absent)  GAME.TNC                    fails: ENOENT
//   EDIT.EXE           EDIT.EXE A.TXT              fails: ENOENT (not found), or
//                                                  ENOEXEC when a file of that name exists
//
// The second engine writes to the same console and reads the same keys; it
// finds the files this one wrote (they go to the browser's storage first)
// and this one finds what it wrote. It has an address space of its own, so
// COMMON variables do not pass between the two.
#include <cerrno>
#include <string>
#include <vector>

#include "engine/platform/host.h"
#include "engine/platform/platform.h"
#include "engine/platform/web/web_bridge.h"

namespace run::platform {

namespace {

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The last component of a DOS name (after a drive, '\' or '/').
std::string base_name(std::string const& name) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(name[i]);
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
            ++i;  // a double-byte character: its trail byte is no separator
            continue;
        }
        if (c == '\\' || c == '/' || c == ':') start = i + 1;
    }
    return name.substr(start);
}

bool ends_with(std::string const& s, char const* tail) {
    std::string const t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

class WebPrograms final : public Programs {
public:
    int run_program(std::string const& name, std::vector<std::string> const& words) override {
        std::string const base = upper_ascii(base_name(name));
        std::vector<std::string> args{"RUN"};
        if (base == "RUN" || base == "RUN.EXE") {
            args.insert(args.end(), words.begin() + (words.empty() ? 0 : 1), words.end());
        } else {
            FileStatus status;
            bool const found = file_system().status(name.c_str(), status) && !status.directory && !status.device;
            if (!found) {
                errno = ENOENT;
                return -1;
            }
            if (!ends_with(base, ".TNC")) {
                errno = ENOEXEC;
                return -1;
            }
            args.push_back(name);
            if (!words.empty()) args.insert(args.end(), words.begin() + 1, words.end());
        }
        console().flush_out();
        web::save_drives(web::Wait::YES);
        std::vector<char const*> pointers;
        for (std::string const& a : args) pointers.push_back(a.c_str());
        int const status = web::run_engine(pointers.data(), static_cast<int>(pointers.size()));
        web::load_drives();
        return status & 0xFFFF;
    }
};

}  // namespace

Programs& host_programs() {
    static WebPrograms programs;
    return programs;
}

}  // namespace run::platform
