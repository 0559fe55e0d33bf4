// The engine's number format: what PRINT, LPRINT, PRINT# and STR$ write.
//
// Six significant digits; an exact half rounds away from zero. The decimal
// exponent X of the rounded value picks the form: X < -4 or X >= 6 the
// exponent form with a capital E, a sign and three digits, otherwise plain
// decimals. Trailing zeros after the point go, and the point with them.
//
//   value        written
//   5            5
//   -1.5         -1.5
//   1/3          0.333333
//   123456       123456
//   1234565      1.23457E+006   (an exact half: away from zero)
//   999999.5     1E+006         (rounding moves the exponent to 6)
//   0.0001       0.0001
//   0.00001      1E-005
//   1E+38        1E+038
//
// The digits come from the exact decimal expansion of the single, so the
// rounding never depends on the C library's: a single is m * 2^e with
// m < 2^24 and -149 <= e <= 104, and its expansion has at most 112
// significant digits.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/eval/evaluator.h"

namespace run {

namespace {

// Nine decimal digits per limb, least significant first. 2^128 and
// 2^24 * 5^149 both fit in 14 limbs.
struct Decimal {
    std::uint32_t limb[16];
    int count;

    void multiply(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (int i = 0; i < count; ++i) {
            std::uint64_t const product = std::uint64_t(limb[i]) * factor + carry;
            limb[i] = static_cast<std::uint32_t>(product % 1000000000u);
            carry = product / 1000000000u;
        }
        while (carry != 0) {
            limb[count++] = static_cast<std::uint32_t>(carry % 1000000000u);
            carry /= 1000000000u;
        }
    }

    // The first `wanted` digits (zero-padded) and the total digit count.
    int leading_digits(char* digits, int wanted) const {
        char all[16 * 9 + 1];
        int length = 0;
        for (int i = count - 1; i >= 0; --i) {
            std::uint32_t value = limb[i];
            char group[9];
            for (int k = 8; k >= 0; --k) {
                group[k] = static_cast<char>('0' + value % 10);
                value /= 10;
            }
            int k = 0;
            if (i == count - 1)
                while (k < 8 && group[k] == '0') ++k;
            for (; k < 9; ++k) all[length++] = group[k];
        }
        for (int i = 0; i < wanted; ++i) digits[i] = i < length ? all[i] : '0';
        return length;
    }
};

int write_special(float value, char* out) {
    char const* text = std::isnan(value) ? (std::signbit(value) ? "-1.#QNAN" : "1.#QNAN")
                                         : (std::signbit(value) ? "-1.#INF" : "1.#INF");
    std::size_t const length = std::strlen(text);
    std::memcpy(out, text, length + 1);
    return static_cast<int>(length);
}

// Values below 10^6 whose exact decimal expansion has at most six
// significant digits (every whole number below 10^6, 1.5, 0.015625) are
// written without rounding: their digits are those of value * 10^k for the
// smallest k that makes it whole (exact in a double: below 2^44). 0 when
// the value is not one of them.
int write_short(float value, char* out) {
    double const magnitude = std::fabs(double(value));
    if (!(magnitude >= 0.01 && magnitude < 1000000.0)) return 0;
    double scaled = magnitude;
    int k = 0;
    while (double(static_cast<std::int64_t>(scaled)) != scaled) {
        if (++k > 6) return 0;
        scaled *= 10.0;
    }
    if (scaled >= 1000000.0) return 0;
    auto whole = static_cast<std::uint32_t>(scaled);
    char digits[8];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    int length = 0;
    if (value < 0.0f) out[length++] = '-';
    if (count <= k) {
        out[length++] = '0';
        out[length++] = '.';
        for (int i = count; i < k; ++i) out[length++] = '0';
    }
    for (int i = count - 1; i >= 0; --i) {
        out[length++] = digits[i];
        if (i == k && k > 0 && count > k) out[length++] = '.';
    }
    out[length] = '\0';
    return length;
}

}  // namespace

int format_number(float value, char* out) {
    if (!std::isfinite(value)) return write_special(value, out);
    if (int const length = write_short(value, out)) return length;

    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::uint32_t const exponent_field = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    int length = 0;
    // Negative zero is written as 0, as every zero is.
    if ((bits >> 31) != 0 && (mantissa != 0 || exponent_field != 0)) out[length++] = '-';
    if (mantissa == 0 && exponent_field == 0) {
        out[length++] = '0';
        out[length] = '\0';
        return length;
    }
    int binary_exponent;
    if (exponent_field == 0) {
        binary_exponent = -149;
    } else {
        mantissa |= 0x800000u;
        binary_exponent = static_cast<int>(exponent_field) - 150;
    }

    // value = N * 10^shift, with N an integer.
    Decimal n{{mantissa % 1000000000u, mantissa / 1000000000u}, mantissa >= 1000000000u ? 2 : 1};
    int shift = 0;
    if (binary_exponent >= 0) {
        for (int left = binary_exponent; left > 0; left -= 16) n.multiply(1u << (left < 16 ? left : 16));
    } else {
        for (int left = -binary_exponent; left > 0; left -= 12) {
            std::uint32_t factor = 1;
            for (int k = 0; k < (left < 12 ? left : 12); ++k) factor *= 5;
            n.multiply(factor);
        }
        shift = binary_exponent;
    }

    // Seven digits decide: the seventh at 5 or above rounds the six up,
    // which is round half away from zero on the magnitude.
    char digits[7];
    int const total = n.leading_digits(digits, 7);
    int decimal_exponent = total - 1 + shift;
    if (digits[6] >= '5') {
        int i = 5;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits[0] = '1';
            ++decimal_exponent;
        }
    }
    int significant = 6;
    while (significant > 1 && digits[significant - 1] == '0') --significant;

    if (decimal_exponent < -4 || decimal_exponent >= 6) {
        out[length++] = digits[0];
        if (significant > 1) {
            out[length++] = '.';
            for (int i = 1; i < significant; ++i) out[length++] = digits[i];
        }
        out[length++] = 'E';
        out[length++] = decimal_exponent < 0 ? '-' : '+';
        int const magnitude = decimal_exponent < 0 ? -decimal_exponent : decimal_exponent;
        out[length++] = static_cast<char>('0' + magnitude / 100);
        out[length++] = static_cast<char>('0' + magnitude / 10 % 10);
        out[length++] = static_cast<char>('0' + magnitude % 10);
    } else if (decimal_exponent >= 0) {
        for (int i = 0; i <= decimal_exponent; ++i) out[length++] = i < significant ? digits[i] : '0';
        if (significant > decimal_exponent + 1) {
            out[length++] = '.';
            for (int i = decimal_exponent + 1; i < significant; ++i) out[length++] = digits[i];
        }
    } else {
        out[length++] = '0';
        out[length++] = '.';
        for (int i = -1; i > decimal_exponent; --i) out[length++] = '0';
        for (int i = 0; i < significant; ++i) out[length++] = digits[i];
    }
    out[length] = '\0';
    return length;
}

}  // namespace run
