// PRINT and LPRINT: a print item list, written to standard output (a text
// stream) or to the printer stream (binary, so a line end is LF alone).
//
//   code 0  TAB              one TAB byte, whatever the column
//   code 1  expression       a number in the number format, a text as bytes
//   code 2  end of line      LF
//   code 3  end of the list
//
// Items carry no separator: the numbers 1 and 2 print as 12.
// Internal errors raised here carry the module label R_CMD.

#include <cstring>
#include <string_view>

#include "engine/eval/evaluator.h"
#include "engine/statements/statements.h"
#include "engine/core/image.h"
#include "engine/platform/platform.h"

namespace run {

namespace {


enum class Stream : std::uint8_t { OUTPUT, PRINTER };

void write(Stream stream, std::string_view bytes) {
    if (stream == Stream::OUTPUT)
        platform::out(bytes);
    else
        platform::console().write_printer(bytes);
}

int print_items(Stream stream, InternalSite bad_item) {
    for (;;) {
        switch (fetch_byte()) {
        case PRINT_TAB: write(stream, "\t"); break;
        case PRINT_LINE_END: write(stream, "\n"); break;
        case PRINT_CLOSE: return 0;
        case PRINT_EXPRESSION: {
            // The kind byte opens the expression: look at it, then let the
            // evaluator read it again.
            std::uint8_t const kind = fetch_byte();
            set_pc(static_cast<std::uint16_t>(get_pc() - 1));
            if (eval_expr(result_buffer) < 0) return -1;
            if (kind == 0) {
                float value;
                std::memcpy(&value, result_buffer, sizeof value);
                char text[32];
                int const length = format_number(value, text);
                write(stream, std::string_view(text, static_cast<std::size_t>(length)));
            } else {
                write(stream, std::string_view(result_buffer, strnlen(result_buffer, 255)));
            }
            break;
        }
        default:
            internal_error(bad_item);
        }
    }
}

}  // namespace

int stmt_PRINT() { return print_items(Stream::OUTPUT, site::BAD_PRINT_ITEM); }
int stmt_LPRINT() { return print_items(Stream::PRINTER, site::BAD_LPRINT_ITEM); }

}  // namespace run
