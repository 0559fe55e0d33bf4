// Character tests, end-of-file test and substring search (element
// E_STRING_TEST). Every result is a number in the cell that ends on top.
// Internal errors raised here carry the module label R_CAL.

#include <cstring>

#include "engine/eval/evaluator.h"
#include "engine/eval/semantics.h"
#include "engine/io/channels.h"
#include "engine/core/image.h"
#include "engine/codes.h"

namespace run {

namespace {


// The site for too few operands: the code table's line for the test.
InternalSite short_site(std::uint8_t code) {
    return {Module::R_CAL, short_operand_line(STRING_TEST_CODES, code, site::BAD_STRING_TEST.line)};
}

}  // namespace

int string_test(int& top) {
    std::uint8_t const code = fetch_byte();
    switch (code) {
    case T_INSTR:
    case T_KINSTR: {
        if (top < 1) internal_error(short_site(code));
        ValueCell& s = value_stack[top - 1];
        char const* const sought = value_stack[top].text;
        int const at = rule::find_text(s.text, static_cast<std::uint32_t>(strnlen(s.text, 255)), sought,
                                       static_cast<std::uint32_t>(strnlen(sought, 255)));
        int position = 0;
        if (at >= 0) position = code == T_INSTR ? at + 1 : rule::character_position(s.text, at);
        s.number = float(position);
        --top;
        return 0;
    }
    case T_EOF: {
        if (top < 0) internal_error(short_site(code));
        ValueCell& t = value_stack[top];
        float const n = t.number;
        if (!(n >= 1.0f && n <= float(CHANNEL_COUNT)) || n != float(truncate(n)))
            return run_error(RunError::BAD_CHANNEL);
        // A channel that is not open has no end to test: error 9, as every
        // other use of it gives.
        FileSlot const& slot = channels[truncate(n) - 1];
        if (slot.open == 0) return run_error(RunError::CHANNEL_NOT_OPEN);
        t.number = float(chan_eof(truncate(n)));
        return 0;
    }
    case T_ISALNUM:
    case T_ISALPHA:
    case T_ISDIGIT:
    case T_ISKANA:
    case T_ISLOWER:
    case T_ISSPACE:
    case T_ISUPPER:
    case T_ISXDIGIT:
    case T_ISLEAD:
    case T_ISTRAIL: {
        if (top < 0) internal_error(short_site(code));
        ValueCell& t = value_stack[top];
        t.number = rule::character_test(code, static_cast<unsigned char>(t.text[0])) ? 1.0f : 0.0f;
        return 0;
    }
    default: internal_error(site::BAD_STRING_TEST);
    }
}

}  // namespace run
