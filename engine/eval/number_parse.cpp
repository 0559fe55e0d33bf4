// The strict number check of keyboard and file input.
//
// Only unsigned decimal numbers pass: digits with at most one point, then
// optionally an exponent letter, a sign and at least one digit, and nothing
// after it. Signs in front, blanks and thousands separators are refused.
//
//   text      result          text      result
//   12        12              -5        not a number (no sign in front)
//   .5        0.5             1,000     not a number
//   5.        5               1.2.3     not a number (two points)
//   1e-3      0.001           1E        not a number (empty exponent)
//   2.5E+10   2.5E+10         E5, .E5   not a number (no digits to convert)
//   1E50      not a number    (beyond the range of a single, see below)
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "engine/eval/evaluator.h"

namespace run {

namespace {

// The decimal text to the nearest single or double. A standard library
// without the floating-point from_chars (the browser build's) converts
// with strtof and strtod, whose C library has a point as its only decimal
// point; the text here is digits, one point and an exponent, nothing else.
#if defined(__cpp_lib_to_chars)
template <typename Real>
std::errc decimal_to(char const* text, char const* end, Real& value) {
    return std::from_chars(text, end, value).ec;
}
#else
template <typename Real>
std::errc decimal_to(char const* text, char const*, Real& value) {
    errno = 0;
    char* stop = nullptr;
    Real const converted = sizeof(Real) == sizeof(float) ? static_cast<Real>(std::strtof(text, &stop))
                                                         : static_cast<Real>(std::strtod(text, &stop));
    if (stop == text) return std::errc::invalid_argument;
    // That C library reports a subnormal result as out of range too; like
    // from_chars, only a result that overflowed or fell to zero is.
    if (errno == ERANGE && (converted == 0 || converted > std::numeric_limits<Real>::max() ||
                            converted < -std::numeric_limits<Real>::max()))
        return std::errc::result_out_of_range;
    value = converted;
    return std::errc();
}
#endif

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Copies text into work while checking its form; false when it is not a
// number. work holds 256 bytes; a text longer than 255 bytes is refused.
bool copy_checked(char const* text, char* work) {
    constexpr int WORK_LIMIT = 255;
    int points = 0;
    int n = 0;
    auto copy = [&](char c) {
        if (n >= WORK_LIMIT) return false;
        work[n++] = c;
        return true;
    };
    char const* p = text;
    for (;;) {
        char const c = *p;
        if (c == '\0') break;
        if (c == 'E' || c == 'e') {
            if (!copy(c)) return false;
            ++p;
            if (*p == '+' || *p == '-') {
                if (!copy(*p)) return false;
                ++p;
            }
            int digits = 0;
            while (is_digit(*p)) {
                if (!copy(*p)) return false;
                ++p;
                ++digits;
            }
            if (digits == 0 || *p != '\0') return false;
            break;
        }
        if (c == '.') {
            ++points;
        } else if (!is_digit(c)) {
            return false;
        }
        if (!copy(c)) return false;
        ++p;
    }
    work[n] = '\0';
    return points <= 1;
}

// The decimal value rounded to the nearest single. The conversion ignores
// the locale, so a point is a point whatever LC_NUMERIC says.
//   ok                 the single
//   no digits          not a number ("E5", ".", ".E5")
//   out of range       too small: 0 (1E-50); too large: not a number (1E50)
int convert(char const* work, float& value) {
    char const* const end = work + std::strlen(work);
    float single = 0.0f;
    std::errc const converted = decimal_to(work, end, single);
    if (converted == std::errc()) {
        value = single;
        return 0;
    }
    if (converted != std::errc::result_out_of_range) return -1;
    // Too small or too large? A double says, unless the text is beyond even
    // that range; then the exponent's sign says (255 bytes of mantissa cannot
    // move a double out of range against it).
    double wide = 0.0;
    bool too_large;
    if (decimal_to(work, end, wide) == std::errc()) {
        too_large = wide > 1.0;
    } else {
        char const* exponent = std::strpbrk(work, "Ee");
        too_large = exponent == nullptr || exponent[1] != '-';
    }
    // A value beyond the range of a single would reach the variable as
    // infinity and end the program with a floating-point report at some
    // unrelated later statement. It is refused here like any other text that
    // is not a number: INPUT then stores 0, and file input decides as usual.
    if (too_large) return -1;
    value = 0.0f;
    return 0;
}

}  // namespace

int parse_number(char const* text, float& value) {
    char work[256];
    if (!copy_checked(text, work)) return -1;
    return convert(work, value);
}

}  // namespace run
