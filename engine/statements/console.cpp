// INPUT and the screen statements.
//
// INPUT item list:
//   0 word      prompt: a string constant, written as it stands
//   1 ref       numeric variable: a line of at most 254 bytes, parse_number
//   3 ref       string variable: edited in place, up to its capacity
//   4           end of the list
//
// The dialogue goes to standard error, so it stays on the screen when
// standard output is redirected. So do COLOR and the line-count sequence;
// the other screen sequences go to standard output:
//
//   statement            stream   sequence
//   CLS                  out      ESC[2J
//   LOCATE col, row      out      ESC[row+1;col+1H   (negative values: 0)
//   COLOR n (0..47)      err      ESC[nm
//   SCREEN 25 / 20, .    err      ESC[>3l / ESC[>3h
//   SCREEN ., 1 / 0      out      ESC[>1l / ESC[>1h
//   CURSORON / OFF       out      ESC[>5l / ESC[>5h
// Internal errors raised here carry the module label R_CMD.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/io/line_editor.h"
#include "engine/eval/evaluator.h"
#include "engine/statements/statements.h"
#include "engine/core/string_pool.h"
#include "engine/core/variables.h"
#include "engine/core/image.h"
#include "engine/platform/platform.h"

namespace run {

// ---------------------------------------------------------------- INPUT

namespace {

constexpr int NUMBER_LINE_LIMIT = 254;

}  // namespace

int stmt_INPUT() {
    // On a console both streams reach the same screen: what PRINT left in
    // the output buffer goes out before the dialogue.
    platform::console().flush_out();
    bool prompted = false;
    for (;;) {
        std::uint8_t const item = fetch_byte();
        if (item == ITEM_CLOSE) return 0;
        if (item == ITEM_PROMPT) {
            auto const index = static_cast<std::int16_t>(fetch_word());
            platform::err(string_constant(index));
            prompted = true;
            continue;
        }
        if (item != ITEM_NUMBER && item != ITEM_STRING) internal_error(site::BAD_INPUT_ITEM);

        if (decode_varref(stmt_ref) < 0) return -1;
        std::uint8_t* const target = element_address(stmt_ref);
        if (target == nullptr) return -1;
        // The compiler pairs each item with a variable of its kind. A damaged
        // image that pairs them otherwise would write past the element into
        // its neighbours; it is refused like any other bad item.
        VarDesc const& desc = variables[stmt_ref.number];
        bool const wants_single = is_single(stmt_ref.type);
        if (item == ITEM_STRING ? !is_string(desc.type)
                                : is_string(desc.type) || storage_width(desc) < (wants_single ? 4 : 2)) {
            internal_error(site::BAD_INPUT_ITEM);
        }

        if (prompted) {
            prompted = false;
        } else {
            platform::err("? ");
        }

        if (item == ITEM_STRING) {
            // Edited straight into the variable: at most its capacity, and
            // the terminating NUL still fits.
            (void)line_edit(element_size(stmt_ref), "", reinterpret_cast<char*>(target));
            platform::err("\n");
            continue;
        }

        (void)line_edit(NUMBER_LINE_LIMIT, "", result_buffer);
        platform::err("\n");
        float value = 0.0f;
        // A text that is not a number gives 0, without a word to the user.
        bool const is_number = parse_number(result_buffer, value) == 0;
        if (wants_single) {
            store_single(target, is_number ? value : 0.0f);
            continue;
        }
        std::int16_t whole = 0;
        if (is_number && !fits_integer(value, whole)) {
            return run_error(RunError::NOT_AN_INTEGER);
        }
        store_integer(target, whole);
    }
}

// ---------------------------------------------------------------- screen

namespace {

void write_sequence(void (*stream)(std::string_view), char const* format, int a, int b = 0) {
    char text[32];
    int const n = std::snprintf(text, sizeof text, format, a, b);
    stream(std::string_view(text, static_cast<std::size_t>(n)));
}

void to_out(std::string_view bytes) { platform::out(bytes); }
void to_err(std::string_view bytes) { platform::err(bytes); }

}  // namespace

int stmt_CLS() {
    platform::out("\033[2J");
    return 0;
}

int stmt_LOCATE() {
    float column = 0.0f;
    float row = 0.0f;
    if (eval_number(column) < 0) return -1;
    if (eval_number(row) < 0) return -1;
    // Truncated to 16 bits first, so 40000 wraps to a negative value and
    // becomes 0 like any other negative one. There is no upper limit: the
    // console decides what lies beyond its edges.
    int const x = std::max<int>(truncate(column), 0);
    int const y = std::max<int>(truncate(row), 0);
    write_sequence(to_out, "\033[%d;%dH", y + 1, x + 1);
    return 0;
}

int stmt_COLOR() {
    float code = 0.0f;
    if (eval_number(code) < 0) return -1;
    // The range is tested before truncation: 46.9 gives 46, 47.5 nothing.
    if (code >= 0.0f && code <= 47.0f) {
        // The attribute applies to what follows on the screen, not to what
        // PRINT still holds in the output buffer.
        platform::console().flush_out();
        write_sequence(to_err, "\033[%dm", truncate(code));
    }
    return 0;
}

int stmt_SCREEN() {
    float lines = 0.0f;
    if (eval_number(lines) < 0) return -1;
    if (lines == 25.0f || lines == 20.0f) {
        platform::console().flush_out();
        platform::err(lines == 25.0f ? "\033[>3l" : "\033[>3h");
    }
    // A failing switch leaves the line-count sequence written.
    float function_line = 0.0f;
    if (eval_number(function_line) < 0) return -1;
    if (function_line == 1.0f) platform::out("\033[>1l");
    if (function_line == 0.0f) platform::out("\033[>1h");
    return 0;
}

int stmt_CURSORON() {
    platform::out("\033[>5l");
    return 0;
}

int stmt_CURSOROFF() {
    platform::out("\033[>5h");
    return 0;
}

}  // namespace run
