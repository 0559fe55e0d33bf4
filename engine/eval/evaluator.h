// The expression evaluator and its families.
//
// Expression in the code stream:
//   byte   result kind: 0 number, anything else string
//   word   read and not used
//   ...    elements (codes.def), closed by E_END
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/core/variables.h"
#include "engine/core/image.h"

namespace run {

struct ValueCell {
    char text[256];
    float number;
};

inline constexpr int VALUE_STACK_SIZE = 80;
extern ValueCell value_stack[VALUE_STACK_SIZE];
extern VarRef expr_ref;
// A read of a variable in an expression without subscripts: expr_ref's
// are all 0. (Every read in the evaluator sets those it does not pop to 0:
// an array read with fewer subscripts than it has dimensions, which only a
// damaged image holds, takes 0 for the rest, not what an earlier read
// left.)
void read_without_subscripts();

// Internal errors of R_CAL that this engine adds for damaged images.

// The shared 256-byte text buffer of the statement handlers.
extern char result_buffer[256];

// Evaluates the expression at pc into result: the 4 bytes of a single, or a
// text of up to 255 bytes and its NUL, as the expression's kind byte says.
// 0, or -1 after a trapped runtime error.
[[nodiscard]] int eval_expr(char (&result)[256]);
// The forms for a place that takes one kind only. An expression of the
// other kind (only a damaged image holds one) is internal error 190 before
// anything is evaluated: a text never lands in a number's 4 bytes.
[[nodiscard]] int eval_number(float& value);
[[nodiscard]] int eval_string(char (&text)[256]);

// Rounds toward zero to 64 bits; a value beyond the 64-bit range is a
// floating-point fault.
std::int64_t truncate_wide(double value);
// Rounds a double result to a single. A result beyond the single range (a
// finite double that rounds to infinity, or the infinity a library function
// returns for an overflow) is the fatal floating-point error. A NaN passes:
// only a domain error of a library function yields one, and that function
// has set the math-error flag, which its caller turns into error 27.
inline float to_single(double value) {
    auto const single = static_cast<float>(value);
    if (std::isinf(single)) floating_point_error();
    return single;
}

// Family handlers: called right after their element code; 0 or -1.
// A handler that adds a value takes its cell from push_cell, which stops
// with internal error 170 rather than grow the stack past its 80 cells.
ValueCell& push_cell(int& top);
int system_number(int& top);
int system_string(int& top);
int unary_function(int& top);
int binary_operator(int& top);
int string_test(int& top);
int string_function(int& top);

// Rounds toward zero; the low 16 bits as a signed value (the fault rule of
// truncate_wide beyond 64 bits).
inline std::int16_t truncate(float value) {
    // Within 32 bits the conversion itself rounds toward zero; beyond them
    // (and for a value that is not a number) the wide rule decides.
    if (value > -2147483648.0f && value < 2147483648.0f)
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int32_t>(value)));
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(static_cast<std::uint64_t>(truncate_wide(double(value))) & 0xFFFFu));
}

// The whole-number test of integer targets: the value is a whole number in
// -32768..32767.
//   value    truncated   fits
//   32767    32767       yes
//   32768    -32768      no
//   -1.5     -1          no
inline bool fits_integer(float value, std::int16_t& out) {
    out = truncate(value);
    return float(out) == value;
}

// The engine's number format (what PRINT, PRINT# and STR$ write). Returns
// the length written into out (at most 16 bytes and a NUL).
int format_number(float value, char* out);
// The same from the exact decimal expansion alone, without the shortcuts
// for short and large values (which must give the same bytes).
int format_number_expanded(float value, char* out);
// The strict number check of keyboard and file input: 0 and the value, or -1.
int parse_number(char const* text, float& value);

// The random generator of RND and RANDOMIZE.
int next_random();
void seed_random(std::uint16_t seed);

// Row and column (0-based) from the console's cursor position report, or
// -1 and -1.
struct CursorPosition {
    int row;
    int column;
};
CursorPosition cursor_query();

// Reads a variable reference at pc, subscripts evaluated. 0, or -1 when a
// subscript expression failed (trap mode).
[[nodiscard]] int decode_varref(VarRef& destination);

extern std::uint8_t angle_radians;
extern std::uint16_t memory_segment;

}  // namespace run
