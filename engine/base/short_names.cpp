// 8.3 names, their aliases and their patterns.
#include "engine/base/short_names.h"

#include <algorithm>
#include <cstring>

#include "engine/base/shift_jis.h"

namespace run {

namespace {

// A byte that a short name may hold (a double-byte character is checked as
// a pair by the caller).
bool short_name_byte(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    if (c >= 0xA1 && c <= 0xDF) return true;  // half-width katakana
    // strchr also finds the string's terminator, so without the test for 0 a NUL byte would pass
    // as valid.
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The first `limit` bytes of the characters of s that a short name can
// hold, upper case, never splitting a double-byte character; others become
// '_' and blanks and dots are dropped.
std::string short_part(std::string_view s, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(s[i]);
        // A lead byte without a valid second byte drops through to the single-byte steps, where it
        // becomes '_', and the next byte is judged by itself.
        if (is_lead_byte(c) && i + 1 < s.size() && is_trail_byte(static_cast<unsigned char>(s[i + 1]))) {
            // Stopping here, not skipping the pair, keeps the result a prefix: with a limit of 6
            // and five bytes taken, a pair ends the part at five.
            if (out.size() + 2 > limit) break;
            out += s[i];
            out += s[++i];
            continue;
        }
        if (c == ' ' || c == '.') continue;
        if (out.size() + 1 > limit) break;
        out += short_name_byte(c) ? upper(static_cast<char>(c)) : '_';
    }
    return out;
}

}  // namespace

bool valid_short_name(std::string_view name) {
    std::size_t base = 0, extension = 0;
    bool dot = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(name[i]);
        std::size_t width = 1;
        if (is_lead_byte(c)) {
            if (i + 1 >= name.size() || !is_trail_byte(static_cast<unsigned char>(name[i + 1]))) return false;
            width = 2;
            ++i;
        } else if (c == '.') {
            // The base count is still 0 at a leading dot, so .A is refused, as is the second dot
            // of A.B.C.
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

std::string short_alias(std::string_view name, std::vector<std::string> const& taken) {
    while (!name.empty() && name[0] == '.') name.remove_prefix(1);
    std::size_t const dot = name.rfind('.');
    std::string base = short_part(name.substr(0, dot), 6);
    std::string const extension = dot == std::string_view::npos ? "" : short_part(name.substr(dot + 1), 3);
    // A base of blanks alone comes back empty; " .TXT" then yields _~1.TXT.
    if (base.empty()) base = "_";
    // Each failed try has matched a different entry of taken, so the search ends after at most one
    // try more than taken has entries.
    for (int n = 1;; ++n) {
        std::string const tail = "~" + std::to_string(n);
        // The tail's digits take their room from the base: LONGFI~9 is followed by LONGF~10.
        // Cutting with short_part again keeps a double-byte character whole.
        std::string alias = short_part(base, 8 - tail.size()) + tail;
        if (!extension.empty()) alias += "." + extension;
        // The comparison is byte for byte and the alias has its ASCII letters in upper case, so a
        // lower-case entry in taken does not count as a clash.
        if (std::find(taken.begin(), taken.end(), alias) == taken.end()) return alias;
    }
}

std::string pattern_form(std::string_view name) {
    std::string out(11, ' ');
    std::size_t const dot = name.rfind('.');
    std::string_view const base = name.substr(0, dot);
    std::string_view const extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    auto fill = [&](std::string_view part, std::size_t start, std::size_t width) {
        std::size_t j = 0;
        for (std::size_t i = 0; i < part.size() && j < width; ++i) {
            // What follows the '*' in its part is ignored: A*B.C gives 'A', seven '?', then 'C'
            // and two blanks.
            if (part[i] == '*') {
                while (j < width) out[start + j++] = '?';
                break;
            }
            // Bytes are copied without a change of case, and those past the width are dropped, so
            // a caller wanting a match regardless of case must fold both texts first.
            out[start + j++] = part[i];
        }
    };
    fill(base, 0, 8);
    fill(extension, 8, 3);
    return out;
}

// Both texts must have at least 11 bytes, as pattern_form returns, since the loop checks no size.
// A '?' also matches a padding blank, so A?.TXT matches A.TXT.
bool pattern_match(std::string_view pattern, std::string_view name) {
    for (std::size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

}  // namespace run
