// System values (elements E_SYSTEM_NUMBER and E_SYSTEM_STRING). The sub-code
// is a word; one that names no system value is a variable number, read with
// no subscripts.
// Internal errors raised here carry the module label R_CAL.

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/eval/evaluator.h"
#include "engine/core/image.h"
#include "engine/codes.h"
#include "engine/platform/platform.h"
#include "engine/core/version.h"

namespace run {

namespace {

// The element of variable w, or nullptr after error 2. A number outside the
// table is internal error R_VAL 248 (element_address reports it).
std::uint8_t const* variable_by_number(std::uint16_t w) {
    expr_ref.number = static_cast<std::int16_t>(w);
    read_without_subscripts();
    return element_address(expr_ref);
}

// A variable read by number that is not of the kind the value needs: its
// first element's bytes, never beyond its storage, the rest zero.
bool is_kind(std::uint16_t w, std::uint8_t type) {
    auto const number = static_cast<std::int16_t>(w);
    return number < 0 || number >= variable_count || variables[number].type == type;
}
std::uint8_t const* raw_storage(std::uint16_t w, std::uint32_t& size) {
    VarDesc const& desc = variables[static_cast<std::int16_t>(w)];
    size = desc.storage_size;
    return address_space() + desc.data;
}

}  // namespace

// The console answers the request "\033[6n" with ESC [ row ; column R, each
// number in exactly two characters and counted from 1. A byte out of place
// fails the answer at once: the bytes not read yet stay keys.
CursorPosition cursor_query() {
    platform::console().request_cursor_report();
    auto& keyboard = platform::keyboard();
    // Two bytes as C's "%d" reads them: leading blanks, a sign, digits up
    // to the first non-digit. The end of the input fails too.
    auto const number = [&keyboard](int& value) {
        char digits[3] = {};
        for (int i = 0; i < 2; ++i) {
            int const byte = keyboard.read_answer_byte();
            if (byte < 0) return false;
            digits[i] = static_cast<char>(byte);
        }
        return std::sscanf(digits, "%d", &value) == 1;
    };
    auto const expect = [&keyboard](int wanted) { return keyboard.read_answer_byte() == wanted; };
    int row = 0;
    int column = 0;
    if (!expect('\033') || !expect('[') || !number(row) || !expect(';') || !number(column) || !expect('R'))
        return {-1, -1};
    return {row - 1, column - 1};
}

int system_number(int& top) {
    ValueCell& cell = push_cell(top);
    std::uint16_t const w = fetch_word();
    switch (w) {
    case SN_CURSOR_COLUMN:
    case SN_CURSOR_ROW: {
        CursorPosition const at = cursor_query();
        cell.number = float(w == SN_CURSOR_COLUMN ? at.column : at.row);
        return 0;
    }
    case SN_COMMON_SEGMENT: cell.number = float(common_address.segment); return 0;
    case SN_COMMON_OFFSET: cell.number = float(common_address.offset); return 0;
    default: break;
    }
    if (!is_kind(w, VT_SINGLE)) {
        std::uint32_t size;
        std::uint8_t const* p = raw_storage(w, size);
        std::uint8_t bytes[4] = {};
        std::memcpy(bytes, p, size < 4 ? size : 4);
        cell.number = load_single(bytes);
        return 0;
    }
    std::uint8_t const* p = variable_by_number(w);
    if (p == nullptr) return -1;
    cell.number = load_single(p);
    return 0;
}

int system_string(int& top) {
    ValueCell& cell = push_cell(top);
    std::uint16_t const w = fetch_word();
    switch (w) {
    case SS_INKEY: {
        // A key whose byte is 0 gives the empty text: that byte ends it.
        auto& keyboard = platform::keyboard();
        cell.text[0] = keyboard.key_waiting() ? static_cast<char>(keyboard.read_key()) : '\0';
        cell.text[1] = '\0';
        return 0;
    }
    case SS_DRIVE: {
        int const drive = platform::file_system().current_drive();
        cell.text[0] = static_cast<char>('A' + drive - 1);
        cell.text[1] = ':';
        cell.text[2] = '\0';
        return 0;
    }
    case SS_DIRECTORY: {
        // "C:\DIR" without its drive; room for 255 bytes with the NUL. A
        // drive whose directory cannot be reported gives the empty text.
        auto& files = platform::file_system();
        std::string const path = files.current_directory(files.current_drive());
        std::size_t const length = path.size() > 2 ? (path.size() < 254 ? path.size() : 254) - 2 : 0;
        if (length > 0) std::memcpy(cell.text, path.data() + 2, length);
        cell.text[length] = '\0';
        return 0;
    }
    case SS_DATE:
    case SS_TIME: {
        std::tm const now = platform::clock().local_time();
        if (w == SS_DATE)
            std::snprintf(cell.text, sizeof cell.text, "%02d/%02d/%02d", (now.tm_year % 100 + 100) % 100,
                          now.tm_mon + 1, now.tm_mday);
        else
            std::snprintf(cell.text, sizeof cell.text, "%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
        return 0;
    }
    case SS_VERSION: std::memcpy(cell.text, RUN_VERSION_TEXT, sizeof RUN_VERSION_TEXT); return 0;
    default: break;
    }
    std::uint8_t const* p;
    std::size_t limit = 255;
    if (is_kind(w, VT_STRING)) {
        p = variable_by_number(w);
        if (p == nullptr) return -1;
    } else {
        std::uint32_t size;
        p = raw_storage(w, size);
        if (size < limit) limit = size;
    }
    std::size_t const length = strnlen(reinterpret_cast<char const*>(p), limit);
    std::memcpy(cell.text, p, length);
    cell.text[length] = '\0';
    return 0;
}

}  // namespace run
