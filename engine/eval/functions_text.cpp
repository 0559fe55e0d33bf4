// String building, input and cursor functions (element E_STRING_FUNCTION).
// The result is a text in the cell of the deepest operand, which becomes the
// top. Counts and positions are compared as singles before truncation.
// Internal errors raised here carry the module label R_CAL.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/eval/evaluator.h"
#include "engine/eval/semantics.h"
#include "engine/io/channels.h"
#include "engine/core/image.h"
#include "engine/codes.h"
#include "engine/platform/platform.h"
#include "engine/text/width.h"

namespace run {

namespace {

// The work buffer of the width conversions.
char width_buffer[FULL_WIDTH_BUFFER];

// The site for too few operands: the code table's line for the function.
InternalSite short_site(std::uint8_t code) {
    return {Module::R_CAL, short_operand_line(STRING_FUNCTION_CODES, code, site::BAD_STRING_FUNCTION.line)};
}

// The deepest of `count` operands; too few is the sub-code's internal error.
ValueCell& operands(int& top, int count, std::uint8_t code) {
    if (top < count - 1) internal_error(short_site(code));
    top -= count - 1;
    return value_stack[top];
}

// Keeps a part of the cell's text (LEFT$, RIGHT$, MID$).
void keep_part(ValueCell& s, rule::Part part) {
    std::memmove(s.text, s.text + part.offset, part.count);
    s.text[part.count] = '\0';
}

}  // namespace

int string_function(int& top) {
    std::uint8_t const code = fetch_byte();
    switch (code) {
    case F_LEFT:
    case F_RIGHT: {
        float const n = value_stack[top < 0 ? 0 : top].number;
        ValueCell& s = operands(top, 2, code);
        auto const length = static_cast<std::uint32_t>(strnlen(s.text, 255));
        keep_part(s, code == F_LEFT ? rule::left_part(length, n) : rule::right_part(length, n));
        return 0;
    }
    case F_MID: {
        if (top < 2) internal_error(short_site(code));
        float const p = value_stack[top - 1].number;
        float const n = value_stack[top].number;
        ValueCell& s = operands(top, 3, code);
        keep_part(s, rule::mid_part(static_cast<std::uint32_t>(strnlen(s.text, 255)), p, n));
        return 0;
    }
    case F_SPACE: {
        ValueCell& s = operands(top, 1, code);
        float const n = s.number;
        std::size_t const k = n >= 0.0f && n <= 255.0f ? std::size_t(truncate(n)) : 0;
        std::memset(s.text, ' ', k);
        s.text[k] = '\0';
        return 0;
    }
    case F_SPC: {
        ValueCell& s = operands(top, 1, code);
        float const n = s.number;
        if (n > 1.0f && n < 32767.0f) {
            char blanks[64];
            std::memset(blanks, ' ', sizeof blanks);
            for (int left = truncate(n) + 1; left > 0; left -= 64)
                platform::out(std::string_view(blanks, left < 64 ? std::size_t(left) : 64));
        }
        s.text[0] = '\0';
        return 0;
    }
    case F_STRING: {
        if (top < 1) internal_error(short_site(code));
        char const first = value_stack[top].text[0];
        ValueCell& s = operands(top, 2, code);
        float const n = s.number;
        std::size_t const k = n >= 1.0f && n <= 255.0f && first != '\0' ? std::size_t(truncate(n)) : 0;
        std::memset(s.text, first, k);
        s.text[k] = '\0';
        return 0;
    }
    case F_LCASE:
    case F_UCASE: {
        ValueCell& s = operands(top, 1, code);
        auto const c = static_cast<unsigned char>(s.text[0]);
        s.text[0] = static_cast<char>(code == F_LCASE ? rule::lower_byte(c) : rule::upper_byte(c));
        s.text[1] = '\0';
        return 0;
    }
    case F_INKEYS: {
        // Keys are read without echo; 0 looks at the waiting key and puts
        // it back. A key 0 ends the text there, as any NUL does.
        ValueCell& s = operands(top, 1, code);
        float const n = s.number;
        auto& keyboard = platform::keyboard();
        std::size_t length = 0;
        if (n == 0.0f) {
            if (keyboard.key_waiting()) {
                int const key = keyboard.read_key();
                keyboard.put_back(key);
                s.text[length++] = static_cast<char>(key);
            }
        } else if (n > 0.0f && n <= 255.0f) {
            auto const count = static_cast<std::size_t>(truncate(n));
            while (length < count) s.text[length++] = static_cast<char>(keyboard.read_key());
        }
        s.text[length] = '\0';
        return 0;
    }
    case F_FINPUT: {
        if (top < 1) internal_error(short_site(code));
        float const c = value_stack[top].number;
        ValueCell& s = operands(top, 2, code);
        float const n = s.number;
        s.text[0] = '\0';
        // Channel 0 passes here; the byte reader refuses it (error 7).
        if (!(c >= 0.0f && c <= float(CHANNEL_COUNT)) || c != float(truncate(c)))
            return run_error(RunError::BAD_CHANNEL);
        std::int16_t const channel = truncate(c);
        if (n == 0.0f) {
            // The next byte, left in the file.
            int const byte = chan_read_byte(channel);
            if (byte == CHAN_FAILED) return -1;
            if (byte == CHAN_END_OF_FILE) return 0;
            chan_unread_byte(byte, channel);
            s.text[0] = static_cast<char>(byte);
            s.text[1] = '\0';
            return 0;
        }
        if (!(n >= 1.0f && n <= 255.0f)) return 0;
        // The end of the file ends the text early: what was read is the value.
        int const count = truncate(n);
        int length = 0;
        while (length < count) {
            int const byte = chan_read_byte(channel);
            if (byte == CHAN_FAILED) {
                s.text[0] = '\0';
                return -1;
            }
            if (byte == CHAN_END_OF_FILE) break;
            s.text[length++] = static_cast<char>(byte);
        }
        s.text[length] = '\0';
        return 0;
    }
    case F_TAB: {
        ValueCell& s = operands(top, 1, code);
        float const n = s.number;
        if (n > 1.0f && n < 32767.0f) {
            int const row = cursor_query().row;
            char sequence[24];
            int const length = std::snprintf(sequence, sizeof sequence, "\033[%d;%dH", row + 1, truncate(n) + 1);
            platform::out(std::string_view(sequence, static_cast<std::size_t>(length)));
        }
        s.text[0] = '\0';
        return 0;
    }
    case F_TOFULL: {
        ValueCell& s = operands(top, 1, code);
        std::size_t const length = to_full_width(s.text, width_buffer);
        // Cut to 255 bytes, where a double-byte character may be split.
        std::size_t const kept = length < 255 ? length : 255;
        std::memcpy(s.text, width_buffer, kept);
        s.text[kept] = '\0';
        return 0;
    }
    case F_TOHALF: {
        ValueCell& s = operands(top, 1, code);
        (void)to_half_width(s.text, s.text);
        return 0;
    }
    case F_ATTR: {
        // Three characters: C (device), D (directory) or a blank; H when the
        // entry is hidden or cannot be read, else a blank; P when it is
        // read-only, else a blank. A pattern or a missing entry: empty.
        ValueCell& s = operands(top, 1, code);
        platform::FileStatus status;
        if (std::strpbrk(s.text, "?*") != nullptr || !platform::file_system().status(s.text, status)) {
            s.text[0] = '\0';
            return 0;
        }
        s.text[0] = status.device ? 'C' : status.directory ? 'D' : ' ';
        s.text[1] = status.readable ? ' ' : 'H';
        s.text[2] = status.writable ? ' ' : 'P';
        s.text[3] = '\0';
        return 0;
    }
    default: internal_error(site::BAD_STRING_FUNCTION);
    }
}

}  // namespace run
