// PRINT, LPRINT and PRINT#: a print item list, written to standard output
// (a text stream), to the printer stream (binary, so a line end is LF
// alone) or to a file channel (binary, a line end is CR LF).
//
//   code 0  TAB              one TAB byte, whatever the column
//   code 1  expression       a number in the number format, a text as bytes
//   code 2  end of line      LF (CR LF on a channel)
//   code 3  end of the list
//
// Items carry no separator: the numbers 1 and 2 print as 12.
// Internal errors raised here carry the module label R_CMD.

#include <cstring>
#include <string_view>

#include "engine/eval/evaluator.h"
#include "engine/statements/statements.h"
#include "engine/core/image.h"
#include "engine/io/channels.h"
#include "engine/platform/platform.h"

namespace run {

namespace {

// What one write of the list does, by destination.
int write(PrintTo to, std::int16_t channel, std::string_view bytes) {
    switch (to) {
    case PrintTo::OUTPUT: platform::out(bytes); return 0;
    case PrintTo::PRINTER: platform::console().write_printer(bytes); return 0;
    case PrintTo::CHANNEL: return chan_write(channel, bytes);
    }
    return 0;
}

}  // namespace

int print_item_list(PrintTo to, std::int16_t channel) {
    // Standard output is a text stream (its LF goes out as CR LF); the
    // printer and the channels are binary, and a channel's line end is
    // written as CR LF.
    std::string_view const line_end = to == PrintTo::CHANNEL ? "\r\n" : "\n";
    InternalSite const bad_item = to == PrintTo::OUTPUT    ? site::BAD_PRINT_ITEM
                                  : to == PrintTo::PRINTER ? site::BAD_LPRINT_ITEM
                                                           : site::BAD_FPRINT_ITEM;
    for (;;) {
        switch (fetch_byte()) {
        case PRINT_TAB:
            if (write(to, channel, "\t") < 0) return -1;
            break;
        case PRINT_LINE_END:
            if (write(to, channel, line_end) < 0) return -1;
            break;
        case PRINT_CLOSE: return 0;
        case PRINT_EXPRESSION: {
            // The kind byte opens the expression: look at it, then let the
            // evaluator read it again.
            std::uint8_t const kind = fetch_byte();
            set_pc(static_cast<std::uint16_t>(get_pc() - 1));
            if (eval_expr(result_buffer) < 0) return -1;
            std::string_view text;
            if (kind == 0) {
                float value;
                std::memcpy(&value, result_buffer, sizeof value);
                int const length = format_number(value, result_buffer);
                text = std::string_view(result_buffer, static_cast<std::size_t>(length));
            } else {
                text = std::string_view(result_buffer, strnlen(result_buffer, 255));
            }
            if (write(to, channel, text) < 0) return -1;
            break;
        }
        default: internal_error(bad_item);
        }
    }
}

int stmt_PRINT() { return print_item_list(PrintTo::OUTPUT, 0); }
int stmt_LPRINT() { return print_item_list(PrintTo::PRINTER, 0); }

}  // namespace run
