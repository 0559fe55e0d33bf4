// Path normalisation.
//
// With C: current and C:\WORK\SUB its current directory:
//
//   name            normalised
//   prog.tnc        C:\WORK\SUB\PROG.TNC
//   ..\PROG.TNC     C:\WORK\PROG.TNC
//   \BIN\PROG.TNC   C:\BIN\PROG.TNC
//   LIB\PROG.TNC    C:\WORK\SUB\LIB\PROG.TNC
//   D:PROG.TNC      D:<current directory of D>\PROG.TNC
//   C:\..\X.TNC     X.TNC      (a "\..\" with no '\' before it takes all in front)
#include <cstring>
#include <string>

#include "engine/text/paths.h"

#include "engine/base/shift_jis.h"
#include "engine/platform/platform.h"

namespace run {

namespace {
// With the closing NUL, a result takes up to 260 bytes, so a buffer given to the char overload
// must hold that many.
constexpr std::size_t PATH_LIMIT = 259;
}  // namespace

std::string normalise_path(std::string const& source) {
    // The check comes first because the steps below work byte by byte, and a Shift_JIS trail byte
    // can equal '\' or a lower-case letter.
    for (char const c : source) {
        if (is_lead_byte(static_cast<unsigned char>(c))) {
            platform::out("\a");
            platform::console().flush_out();
            platform::err("Error:Can't use Kanji in filename [" + source + "].\n");
            platform::exit_process(1);
        }
    }
    std::string upper = source;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    PathParts parts = split_path(upper);
    auto current_without_prefix = [](int drive) {
        std::string const dir = platform::file_system().current_directory(drive);
        return dir.size() >= 2 ? dir.substr(2) : std::string("\\");
    };
    auto relative_to = [&](int drive) {
        if (!parts.directory.empty() && parts.directory[0] == '\\') return;
        std::string dir = current_without_prefix(drive);
        if (!parts.directory.empty()) {
            if (!ends_in_separator(dir)) dir += '\\';
            dir += parts.directory;
        }
        parts.directory = dir;
    };
    int drive = 0;
    if (parts.drive.empty()) {
        drive = platform::file_system().current_drive();
        parts.drive = std::string(1, static_cast<char>('A' + drive - 1)) + ":";
    } else {
        // Drives count from A = 1, so 'C' (67) gives 3; this relies on the upper-casing above.
        drive = parts.drive[0] - 64;
    }
    relative_to(drive);
    std::string path = join_path(parts);
    // Collapse "\..\" steps; a following "..\" is collapsed as well.
    for (std::size_t i = 0; i < path.size();) {
        if (path.compare(i, 4, "\\..\\") == 0) {
            // At i == 0 the subtraction would wrap and rfind would search the whole path.
            std::size_t const j = i == 0 ? std::string::npos : path.rfind('\\', i - 1);
            std::size_t const keep = j == std::string::npos ? 0 : j + 1;
            path.erase(keep, i + 4 - keep);
            // Resuming on the kept '\' lets it open the next step: in C:\WORK\SUB\..\PROG.TNC, i =
            // 11 and j = 7, "SUB\..\" goes, and the scan continues at 7.
            i = j == std::string::npos ? 0 : j;
        } else {
            ++i;
        }
    }
    if (path.size() > PATH_LIMIT) path.resize(PATH_LIMIT);
    return path;
}

// The result is complete before the copy, so source and destination may be the same buffer.
void normalise_path(char* destination, char const* source) {
    std::string const result = normalise_path(std::string(source));
    std::memcpy(destination, result.c_str(), result.size() + 1);
}

}  // namespace run
