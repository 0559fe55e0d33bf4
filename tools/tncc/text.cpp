/*
 * Checks UTF-8 by hand and converts between it and CP932, Microsoft's form of Shift_JIS, through
 * iconv. Both public conversions run through one helper that opens and closes its own iconv
 * descriptor on each call. The single-character direction keeps its results, failures included, in
 * a map that lives as long as the program and has no lock, so calls to it must not overlap between
 * threads.
 */
#include "text.h"

#include <iconv.h>

#include <cerrno>
#include <map>

namespace tncc {

// Judges by the lead byte's high bits alone. Callers must check the bytes that follow, and a
// result of 1 for a byte from 0x80 up means that it cannot begin a sequence.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto const lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t const length = utf8_length(lead);
        // ASCII was handled above, so length 1 here is a stray byte. 0xC0 and 0xC1 could only
        // begin overlong forms, and the size test keeps the loop below inside the text.
        if (length == 1 || lead == 0xC0 || lead == 0xC1 || lead > 0xF4 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        // The second byte has a narrower range after four leads: E0 and F0 would otherwise allow
        // overlong forms, ED the surrogates U+D800 to U+DFFF, and F4 values past U+10FFFF.
        if (lead == 0xE0 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
        if (lead == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return false;
        if (lead == 0xF0 && static_cast<unsigned char>(text[i + 1]) < 0x90) return false;
        if (lead == 0xF4 && static_cast<unsigned char>(text[i + 1]) >= 0x90) return false;
        i += length;
    }
    return true;
}

namespace {

// One conversion through iconv; false at the first input it cannot take,
// with `consumed` the input bytes converted before it.
bool convert(char const* to, char const* from, std::string_view text, std::string& out, std::size_t& consumed) {
    iconv_t const cd = iconv_open(to, from);
    // An unavailable conversion looks to the caller like input that is bad from its first byte.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        consumed = 0;
        return false;
    }
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    out.clear();
    char buffer[256];
    bool good = true;
    while (in_left > 0) {
        char* next = buffer;
        std::size_t out_left = sizeof buffer;
        std::size_t const result = iconv(cd, &in, &in_left, &next, &out_left);
        out.append(buffer, static_cast<std::size_t>(next - buffer));
        // iconv moves `in` and `in_left` itself. E2BIG only means that the 256-byte buffer is
        // full, so the loop goes round again; other errors, including a character cut off at the
        // end, stop it.
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            good = false;
            break;
        }
    }
    if (good) {
        char* next = buffer;
        std::size_t out_left = sizeof buffer;
        // A null input makes iconv write out whatever is needed to return to its initial state.
        iconv(cd, nullptr, nullptr, &next, &out_left);
        out.append(buffer, static_cast<std::size_t>(next - buffer));
    }
    iconv_close(cd);
    consumed = text.size() - in_left;
    return good;
}

}  // namespace

std::optional<std::string> shift_jis_to_utf8(std::string_view text, std::size_t* bad) {
    std::string out;
    std::size_t consumed = 0;
    if (!convert("UTF-8", "CP932", text, out, consumed)) {
        if (bad) *bad = consumed;
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> char_to_shift_jis(std::string_view character) {
    if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) return std::string(character);
    // The transparent comparison `std::less<>` lets `find` take a string_view without building a
    // string first.
    static std::map<std::string, std::optional<std::string>, std::less<>> cache;
    auto found = cache.find(character);
    if (found != cache.end()) return found->second;
    std::string out;
    std::size_t consumed = 0;
    std::optional<std::string> result;
    if (convert("CP932", "UTF-8", character, out, consumed)) result = out;
    cache.emplace(std::string(character), result);
    return result;
}

}  // namespace tncc
