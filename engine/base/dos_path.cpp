// DOS paths as text, walked character by character.
#include "engine/base/dos_path.h"

#include "engine/base/shift_jis.h"

namespace run {

namespace {

bool separator(unsigned char c) { return c == '\\' || c == '/'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool has_drive(std::string_view path) {
    // The byte before ':' need not be a letter, so "1:X" has the drive "1:"; a lead byte there is
    // refused.
    return path.size() >= 2 && path[1] == ':' && !is_lead_byte(static_cast<unsigned char>(path[0]));
}

std::size_t after_drive(std::string_view path) { return has_drive(path) ? 2 : 0; }

}  // namespace

char drive_letter(std::string_view path) { return has_drive(path) ? upper(path[0]) : 0; }

bool ends_in_separator(std::string_view path) {
    bool last = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(path[i]);
        // Taken from a character's first byte, before the second is skipped, so a path ending in
        // \x95\x5c gives false although its last byte is '\'. An empty path gives false too.
        last = separator(c);
        if (is_lead_byte(c) && i + 1 < path.size()) ++i;
    }
    return last;
}

std::size_t last_component(std::string_view path) {
    std::size_t start = after_drive(path);
    for (std::size_t i = start; i < path.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(path[i]);
        // A lead byte at the very end has no partner and counts as a single byte, which keeps i
        // inside the path.
        if (is_lead_byte(c) && i + 1 < path.size())
            ++i;
        else if (separator(c))
            start = i + 1;
    }
    // For C:\DIR\NAME.EXT start moves from 2 to 3 to 7. A path that ends in a separator gives
    // path.size(), an empty component.
    return start;
}

std::vector<std::string> dos_components(std::string_view path) {
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < path.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(path[i]);
        if (is_lead_byte(c) && i + 1 < path.size()) {
            current += path[i];
            current += path[++i];
        } else if (separator(c)) {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += path[i];
        }
    }
    // The last component has no separator after it to push it; after a trailing separator current
    // is empty and nothing is added.
    if (!current.empty()) parts.push_back(current);
    return parts;
}

std::string dos_upper(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (is_lead_byte(static_cast<unsigned char>(out[i])) && i + 1 < out.size())
            ++i;
        else
            out[i] = upper(out[i]);
    }
    return out;
}

PathParts split_path(std::string const& path) {
    PathParts parts;
    std::size_t const start = after_drive(path);
    parts.drive = path.substr(0, start);
    std::size_t const name_start = last_component(path);
    // last_component starts from the same after_drive value and only moves forward, so name_start
    // - start cannot wrap below zero.
    parts.directory = path.substr(start, name_start - start);
    // The extension begins at the name's last dot (a name holds no separator).
    std::size_t last_dot = std::string::npos;
    for (std::size_t i = name_start; i < path.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(path[i]);
        if (is_lead_byte(c) && i + 1 < path.size())
            ++i;
        else if (c == '.')
            last_dot = i;
    }
    if (last_dot == std::string::npos) {
        parts.base = path.substr(name_start);
    } else {
        // Earlier dots stay in the base: A.B.C splits into "A.B" and ".C", and .PROFILE has an
        // empty base with the extension ".PROFILE".
        parts.base = path.substr(name_start, last_dot - name_start);
        parts.extension = path.substr(last_dot);
    }
    return parts;
}

std::string join_path(PathParts const& parts) {
    std::string out = parts.drive;
    if (out.size() == 1) out += ':';
    out += parts.directory;
    // An empty directory gets no separator, so "C:" and "X" join to C:X and not to C:\X, which
    // would name the root.
    if (!parts.directory.empty() && !ends_in_separator(parts.directory)) out += '\\';
    out += parts.base;
    // An extension from split_path already has its dot and passes unchanged; one given as "TXT"
    // gains it here.
    if (!parts.extension.empty() && parts.extension[0] != '.') out += '.';
    out += parts.extension;
    return out;
}

}  // namespace run
