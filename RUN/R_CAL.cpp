// The expression evaluator: the value stack, the reading of variables and
// constants inside expressions, and the number conversions shared by the
// statement handlers.
//
// Expression in the code stream:
//
//   byte   result kind (0 number, anything else string)
//   word   skipped
//   elements, each opened by its code byte (codes.def), closed by E_END
//
// The value stack holds 80 cells. `top` is local to one evaluation and
// starts at -1; the family handlers receive it by reference. Every push is
// checked against the 80 cells and every pop of subscripts against the cells
// in use, so no image, however damaged, makes the evaluator index outside the
// stack: a push beyond the 80th cell is internal error 170, a variable
// element with more than 30 subscripts internal error 180, and one that pops
// more values than the stack holds internal error 160, as an expression that
// ends with the wrong number of values does.

#include "RUN/R_CAL.h"

#include <cmath>
#include <cstring>

#include "RUN/R_STR.h"
#include "RUN/code_stream.h"
#include "RUN/codes.h"

namespace run {

ValueCell value_stack[VALUE_STACK_SIZE];
VarRef expr_ref;
char result_buffer[256];

namespace {

inline constexpr int LINE_BAD_ELEMENT = 150;
inline constexpr int LINE_UNBALANCED = 160;

// The next free cell; the stack never grows past its 80 cells.
inline ValueCell& push(int& top) {
    if (top >= VALUE_STACK_SIZE - 1) internal_error(Module::R_CAL, LINE_STACK_OVERFLOW);
    return value_stack[++top];
}

// Pops the subscripts of a variable element into expr_ref: the value on top
// is the last subscript.
inline void pop_subscripts(int& top) {
    unsigned const count = fetch_byte();
    if (count > unsigned(MAX_DIMENSIONS)) internal_error(Module::R_CAL, LINE_TOO_MANY_SUBSCRIPTS);
    if (int(count) > top + 1) internal_error(Module::R_CAL, LINE_UNBALANCED);
    for (unsigned i = count; i > 0; --i) expr_ref.subscripts[i - 1] = truncate(value_stack[top--].number);
}

// Copies a NUL-terminated text of at most 255 bytes; a text without its NUL
// (storage overwritten by POKE) is cut there.
inline void copy_text(char* destination, char const* source) {
    std::size_t const length = strnlen(source, 255);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

}  // namespace

ValueCell& push_cell(int& top) { return push(top); }

int eval_expr(void* result) {
    int top = -1;
    std::uint8_t const kind = fetch_byte();
    (void)fetch_word();

    for (;;) {
        std::uint8_t const code = fetch_byte();
        switch (code) {
        case E_NUMBER_LITERAL: {
            float const value = fetch_single();
            push(top).number = value;
            break;
        }
        case E_INTEGER_LITERAL: {
            auto const value = static_cast<std::int16_t>(fetch_word());
            push(top).number = float(value);
            break;
        }
        case E_STRING_CONST: {
            auto const number = static_cast<std::int16_t>(fetch_word());
            copy_text(push(top).text, string_constant(number));
            break;
        }
        case E_SINGLE_VAR: {
            pop_subscripts(top);
            expr_ref.number = static_cast<std::int16_t>(fetch_word());
            std::uint8_t const* p = element_address(expr_ref);
            if (p == nullptr) return -1;
            push(top).number = load_single(p);
            break;
        }
        case E_STRING_VAR: {
            pop_subscripts(top);
            expr_ref.number = static_cast<std::int16_t>(fetch_word());
            std::uint8_t const* p = element_address(expr_ref);
            if (p == nullptr) return -1;
            copy_text(push(top).text, reinterpret_cast<char const*>(p));
            break;
        }
        case E_INTEGER_ELEMENT:
        case E_INTEGER_VAR: {
            if (code == E_INTEGER_ELEMENT) pop_subscripts(top);
            expr_ref.number = static_cast<std::int16_t>(fetch_word());
            std::uint8_t const* p = element_address(expr_ref);
            if (p == nullptr) return -1;
            push(top).number = float(load_integer(p));
            break;
        }
        case E_BINARY:
            if (binary_operator(top) < 0) return -1;
            break;
        case E_UNARY:
            if (unary_function(top) < 0) return -1;
            break;
        case E_SYSTEM_NUMBER:
            if (system_number(top) < 0) return -1;
            break;
        case E_SYSTEM_STRING:
            if (system_string(top) < 0) return -1;
            break;
        case E_STRING_TEST:
            if (string_test(top) < 0) return -1;
            break;
        case E_STRING_FUNCTION:
            if (string_function(top) < 0) return -1;
            break;
        case E_END:
            if (top != 0) internal_error(Module::R_CAL, LINE_UNBALANCED);
            if (kind == 0)
                std::memcpy(result, &value_stack[0].number, sizeof(float));
            else
                copy_text(static_cast<char*>(result), value_stack[0].text);
            return 0;
        default:
            internal_error(Module::R_CAL, LINE_BAD_ELEMENT);
        }
    }
}

int eval_number(float& value) {
    float cell;
    if (eval_expr(&cell) < 0) return -1;
    value = cell;
    return 0;
}

int eval_string(char* text256) { return eval_expr(text256); }

// ---------------------------------------------------------------- conversions

// A value whose whole part lies beyond the 64-bit range (or is not a number)
// is what the machine's integer store refuses: the floating-point fault.
std::int64_t truncate_wide(double value) {
    double const whole = std::trunc(value);
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) floating_point_error();
    return static_cast<std::int64_t>(whole);
}

std::int16_t truncate(float value) {
    auto const wide = static_cast<std::uint64_t>(truncate_wide(double(value)));
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(wide & 0xFFFFu));
}

//   value    truncated   fits
//   32767    32767       yes
//   32768    -32768      no
//   -1.5     -1          no
bool fits_integer(float value, std::int16_t& out) {
    out = truncate(value);
    return float(out) == value;
}

// A result beyond the single range (a finite double that rounds to infinity,
// or the infinity a library function returns for an overflow) is the
// floating-point fault. A result that is not a number passes: only a domain
// error of a library function yields one, and that function has set the
// math-error flag, which its caller turns into error 27.
float to_single(double value) {
    auto const single = static_cast<float>(value);
    if (std::isinf(single)) floating_point_error();
    return single;
}

}  // namespace run
