// The rules of the operations that both the element reading (and the
// statement handlers) and the threaded code carry out, each written once
// here: a small function that computes the result, or says that the
// operation fails and how. The handlers turn a failure into its error in
// their own order (raise_fault); the threaded code never raises: it gives
// up, and the handler runs the statement again and raises the error.
//
// A threaded operation may take a narrower path than its rule (a whole
// number computed in 32 bits, a remainder by a constant through its
// reciprocal), but only where it gives the rule's value, and gives up
// wherever it cannot be sure of it.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/base/shift_jis.h"
#include "engine/codes.h"
#include "engine/core/errors.h"
#include "engine/core/variables.h"
#include "engine/eval/evaluator.h"

namespace run {

// How an operation fails. OVERFLOW is the floating-point fault (a result
// beyond the single range), which ends the process.
enum class Fault : std::uint8_t { NONE, DIVISION_BY_ZERO, MATH_ERROR, NOT_AN_INTEGER, OVERFLOW };

// A handler's failure: 0 for none, -1 after a trapped error.
[[nodiscard]] inline int raise_fault(Fault fault) {
    switch (fault) {
    case Fault::NONE: return 0;
    case Fault::DIVISION_BY_ZERO: return run_error(RunError::DIVISION_BY_ZERO);
    case Fault::MATH_ERROR: return run_error(RunError::MATH_ERROR);
    case Fault::NOT_AN_INTEGER: return run_error(RunError::NOT_AN_INTEGER);
    case Fault::OVERFLOW: break;
    }
    floating_point_error();
}

namespace rule {

inline constexpr float EXACT = 16777216.0f;  // 2^24: every whole number up to it is a single

// ---------------------------------------------------------------- subscripts

// A target's subscript (of an assignment, FOR, INPUT, READ...): a value in
// 0..32767, truncated. Anything else, also -0.5 and 32767.5, is a damaged
// reference. -0 is 0.
[[gnu::always_inline]] inline bool target_subscript(float value, std::int16_t& out) {
    if (!(value >= 0.0f && value <= 32767.0f)) return false;
    out = static_cast<std::int16_t>(value);
    return true;
}
// The same for a subscript held by an integer variable.
[[gnu::always_inline]] inline bool target_subscript(std::int16_t value, std::int16_t& out) {
    out = value;
    return value >= 0;
}
// Whether a subscript lies within its dimension's upper bound:
// subscript_within (variables.h).

// An expression's subscript is truncated to its low 16 bits (truncate);
// -0.5 is element 0, 65537 element 1. The values that truncate plainly into
// 0..bound are those in (-1, bound + 1); `limit` is bound + 1.
inline float read_limit(std::int32_t bound) { return float(bound) + 1.0f; }
[[gnu::always_inline]] inline bool plain_read_subscript(float value, float limit) {
    return value > -1.0f && value < limit;
}
// A whole number below 2^24 as a subscript: a single that truncates to
// itself, so within 0..bound as a read and as a target alike.
[[gnu::always_inline]] inline bool whole_subscript(std::int32_t value, std::int32_t bound) {
    return value >= 0 && value <= bound;
}

// ---------------------------------------------------------------- numbers

// A value whose truncation toward zero the 32-bit conversion gives as it
// is (beyond, the 64-bit rule decides, which may fault).
[[gnu::always_inline]] inline bool plain_truncation(float value) {
    return value > -2147483648.0f && value < 2147483648.0f;
}

// Whether a double's whole part lies within the 64-bit range (a NaN's
// does not): beyond, its conversion to an integer is the fault.
[[gnu::always_inline]] inline bool wide_whole(double value) {
    double const whole = std::trunc(value);
    return whole >= -9223372036854775808.0 && whole < 9223372036854775808.0;
}

// The whole-number store of an integer variable: a whole number in
// -32768..32767 (fits_integer for a single; this for a 32-bit whole one).
[[gnu::always_inline]] inline bool whole_fits(std::int32_t value) { return value >= -32768 && value <= 32767; }

[[gnu::always_inline]] inline float truth(bool value) { return value ? 1.0f : 0.0f; }

// + - and x: the single nearest to the exact result (single arithmetic
// rounds as the double result rounded to a single would). A result beyond
// the single range is the floating-point fault.
[[gnu::always_inline]] inline float sum(float a, float b) { return a + b; }
[[gnu::always_inline]] inline float difference(float a, float b) { return a - b; }
[[gnu::always_inline]] inline float product(float a, float b) { return a * b; }
[[gnu::always_inline]] inline Fault single_fault(float result) {
    return std::isinf(result) ? Fault::OVERFLOW : Fault::NONE;
}

// `/`: a zero divisor (of either sign) is refused before the division.
[[gnu::always_inline]] inline Fault quotient(float a, float b, float& out) {
    if (b == 0.0f) return Fault::DIVISION_BY_ZERO;
    out = a / b;
    return single_fault(out);
}

// MOD is the remainder of C's fmod: L - R * q with q = L / R rounded toward
// zero, the sign that of L. Whole operands below 2^24 take the integer
// remainder, which gives the same value (a zero keeps the sign of L).
//   7.5 MOD 2 = 1.5    -7 MOD 2 = -1    7 MOD -2 = 1    -4 MOD 2 = -0
[[gnu::always_inline]] inline bool whole_remainder(float& out, float left, float right) {
    if (!(std::fabs(left) < EXACT && std::fabs(right) < EXACT)) return false;
    auto const whole_left = static_cast<std::int32_t>(left);
    auto const whole_right = static_cast<std::int32_t>(right);
    if (float(whole_left) != left || float(whole_right) != right) return false;
    std::int32_t const m = whole_left % whole_right;
    out = m == 0 ? std::copysign(0.0f, left) : float(m);
    return true;
}
// The library's remainder: a domain error (an infinite dividend) is the
// math error.
Fault library_remainder(float left, float right, float& out);
[[gnu::always_inline]] inline Fault remainder(float a, float b, float& out) {
    if (b == 0.0f) return Fault::DIVISION_BY_ZERO;
    if (whole_remainder(out, a, b)) return Fault::NONE;
    return library_remainder(a, b, out);
}

// ^: a zero base is refused whatever the exponent (division by zero). A
// result beyond the single range is the fault; any other the library
// reports (a negative base with an exponent that is no whole number, a
// result too small for it) the math error.
Fault power(float a, float b, float& out);

// AND, OR, XOR on the low 16 bits of the truncated operands (truncate).
// Operands beyond 32 bits go through the 64-bit rule, which may fault:
// the threaded code takes only plain ones.
[[gnu::always_inline]] inline float bits_and(float a, float b) {
    return float(std::int16_t(truncate(a) & truncate(b)));
}
[[gnu::always_inline]] inline float bits_or(float a, float b) { return float(std::int16_t(truncate(a) | truncate(b))); }
[[gnu::always_inline]] inline float bits_xor(float a, float b) {
    return float(std::int16_t(truncate(a) ^ truncate(b)));
}

// ---------------------------------------------------------------- functions

// INT rounds down; FIX is not FIX: below zero it is INT + 1, so FIX(-3)
// is -2 and FIX(-3.5) is -3.
[[gnu::always_inline]] inline float int_of(float n) { return std::floor(n); }
[[gnu::always_inline]] inline float fix_of(float n) { return n < 0.0f ? std::floor(n) + 1.0f : std::floor(n); }
[[gnu::always_inline]] inline float sign_of(float n) { return n < 0.0f ? -1.0f : (n > 0.0f ? 1.0f : 0.0f); }

inline constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;
inline constexpr double RADIANS_TO_DEGREES = 57.29577951308232;
// The machine's sine and cosine take arguments below 2^63 only; beyond
// that no digit of the result is left: the math error.
inline constexpr double LARGEST_ANGLE = 9223372036854775808.0;

[[gnu::always_inline]] inline double angle_in(float n, bool radians) {
    return radians ? double(n) : double(n) * DEGREES_TO_RADIANS;
}
[[gnu::always_inline]] inline double angle_out(double r, bool radians) { return radians ? r : r * RADIANS_TO_DEGREES; }

// SIN, COS and TAN of an angle in the current unit (`radians`, else
// degrees). The library never sets the math-error flag for a finite angle,
// so it is not looked at; a NaN angle gives a NaN.
enum class Circular : std::uint8_t { SIN, COS, TAN };
template <Circular which>
[[gnu::always_inline]] inline Fault circular(float n, bool radians, float& out) {
    double const x = angle_in(n, radians);
    if (!(std::fabs(x) < LARGEST_ANGLE)) [[unlikely]] {
        if (!std::isnan(x)) return Fault::MATH_ERROR;
    }
    double const r = which == Circular::SIN ? std::sin(x) : which == Circular::COS ? std::cos(x) : std::tan(x);
    out = static_cast<float>(r);
    return single_fault(out);
}
[[gnu::always_inline]] inline float arctangent(float n, bool radians) {
    return static_cast<float>(angle_out(std::atan(double(n)), radians));
}
// SQR: below 0 the math error; the root of an infinity is the fault.
[[gnu::always_inline]] inline Fault square_root(float n, float& out) {
    if (n < 0.0f) return Fault::MATH_ERROR;
    out = static_cast<float>(std::sqrt(double(n)));
    return single_fault(out);
}
// EXP: beyond the single range the fault; a result so small that the
// library reports its underflow (below about e^-708) the math error.
Fault exponential(float n, float& out);
// LOG and LOG10: the engine refuses 0 and below itself.
template <bool decimal>
[[gnu::always_inline]] inline Fault logarithm(float n, float& out) {
    if (n <= 0.0f) return Fault::MATH_ERROR;
    out = static_cast<float>(decimal ? std::log10(double(n)) : std::log(double(n)));
    return single_fault(out);
}

// ---------------------------------------------------------------- texts

// CHR$: the low byte of the truncated code (the 64-bit rule beyond 32
// bits); 0 is the empty text.
[[gnu::always_inline]] inline unsigned char character_code(float n) {
    return static_cast<unsigned char>(truncate(n) & 0xFF);
}
// The character tests (ISALNUM to ISTRAIL, by their sub-code) look at a
// text's first byte only, 0 for an empty text.
[[gnu::always_inline]] inline bool character_test(std::uint8_t code, unsigned char c) {
    auto const in = [c](unsigned low, unsigned high) { return c >= low && c <= high; };
    bool const upper = in(0x41, 0x5A);
    bool const lower = in(0x61, 0x7A);
    bool const digit = in(0x30, 0x39);
    switch (code) {
    case T_ISALNUM: return upper || lower || digit;
    case T_ISALPHA: return upper || lower;
    case T_ISDIGIT: return digit;
    case T_ISKANA: return in(0xA1, 0xDF);
    case T_ISLOWER: return lower;
    case T_ISSPACE: return in(0x09, 0x0D) || c == 0x20;
    case T_ISUPPER: return upper;
    case T_ISXDIGIT: return digit || in(0x41, 0x46) || in(0x61, 0x66);
    case T_ISLEAD: return is_lead_byte(c);
    default: return is_trail_byte(c);  // T_ISTRAIL
    }
}

// A joined text keeps its first 255 bytes: how many of the right one's `r`
// bytes follow the left one's `l`.
[[gnu::always_inline]] inline std::uint32_t joined_count(std::uint32_t l, std::uint32_t r) {
    return r < 255 - l ? r : 255 - l;
}

// The part of a text of `length` bytes that LEFT$, RIGHT$ and MID$ keep:
// `count` bytes from `offset`. Counts and positions are compared as singles
// before they are truncated; outside 1 <= n < 255 the part is empty.
struct Part {
    std::uint32_t offset;
    std::uint32_t count;
};
[[gnu::always_inline]] inline bool in_count_range(float n) { return n >= 1.0f && n < 255.0f; }
// The first n bytes, all of a shorter text.
[[gnu::always_inline]] inline Part left_part(std::uint32_t length, float n) {
    if (!in_count_range(n)) return {0, 0};
    auto const k = static_cast<std::uint32_t>(n);
    return {0, k < length ? k : length};
}
// The last n bytes; empty when n is not below the length.
[[gnu::always_inline]] inline Part right_part(std::uint32_t length, float n) {
    if (!in_count_range(n)) return {0, 0};
    auto const k = static_cast<std::uint32_t>(n);
    return k < length ? Part{length - k, k} : Part{0, 0};
}
// n bytes from position p (from 1); empty unless they all lie in the text.
[[gnu::always_inline]] inline Part mid_part(std::uint32_t length, float p, float n) {
    if (!in_count_range(n) || !in_count_range(p)) return {0, 0};
    auto const a = static_cast<std::uint32_t>(p);
    auto const k = static_cast<std::uint32_t>(n);
    return a + k - 1 <= length ? Part{a - 1, k} : Part{0, 0};
}
// LCASE$ and UCASE$ keep the first byte only, its ASCII letter changed.
[[gnu::always_inline]] inline unsigned char lower_byte(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 0x20) : c;
}
[[gnu::always_inline]] inline unsigned char upper_byte(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
}

// VAL of the `length` bytes at `text` (none of them a NUL). "&H", "&B",
// "&O" and "&" read a based whole number, which counts only in 0..65535
// (else 0); anything else a decimal reading: blanks, a sign, digits with
// an optional point and fraction, an optional exponent, up to the first
// byte that does not fit. A decimal value beyond the single range is the
// fault, as the machine's conversion has it.
Fault text_value(char const* text, std::uint32_t length, float& out);

// INSTR: the byte offset of the first match of `sought` (`wanted` bytes) in
// `searched` (`length` bytes) that begins where a character begins (the
// second byte of a double-byte character is no start), or -1; no match in
// an empty text or of an empty text. No byte of either text is a NUL.
int find_text(char const* searched, std::uint32_t length, char const* sought, std::uint32_t wanted);
// KINSTR: the character position (from 1) of byte offset `at` of a text
// without NULs, 0 for -1.
int character_position(char const* searched, int at);

// ---------------------------------------------------------------- loops

// NEXT's step on an open loop: the variable's new value, or the fault that
// stops it (the whole-number test of an integer variable, the single range
// of a single one), and whether the loop goes on: the sum, before it is
// rounded, has not passed the limit in the step's direction (a step of 0 or
// above counts upward).
struct LoopStep {
    Fault fault;
    bool running;
};
// An integer variable: `value` is its value and receives the new one.
[[gnu::always_inline]] inline LoopStep integer_step(std::int16_t& value, double step, double limit) {
    double const sum = double(value) + step;
    // The whole-number test on the unrounded sum. Outside 16 bits no sum
    // passes it; one whose whole part lies beyond the 64-bit range (only a
    // damaged loop entry reaches one) is the fault of its conversion.
    if (!(sum >= -32768.0 && sum <= 32767.0)) [[unlikely]]
        return {wide_whole(sum) ? Fault::NOT_AN_INTEGER : Fault::OVERFLOW, false};
    auto const whole = static_cast<std::int16_t>(sum);
    if (double(whole) != sum) [[unlikely]]
        return {Fault::NOT_AN_INTEGER, false};
    value = whole;
    return {Fault::NONE, step >= 0.0 ? sum <= limit : sum >= limit};
}
// A single variable.
[[gnu::always_inline]] inline LoopStep single_step(float& value, double step, double limit) {
    double const sum = double(value) + step;
    auto const single = static_cast<float>(sum);
    if (std::isinf(single)) [[unlikely]]
        return {Fault::OVERFLOW, false};
    value = single;
    return {Fault::NONE, step >= 0.0 ? sum <= limit : sum >= limit};
}

}  // namespace rule

}  // namespace run
