// The number format, the conversions and the operator and function families,
// on expressions built byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/eval/evaluator.h"
#include "engine/fast/ops.h"
#include "engine/core/image.h"
#include "engine/codes.h"
#include "support/expression.h"
#include "support/fakes.h"

namespace run {
namespace {

using testing::FakeHost;
using testing::ProcessExit;

// The returned length has to be the text's length without its closing NUL. Every caller of this
// helper checks that along with the digits.
std::string formatted(float value) {
    char text[32];
    int const length = format_number(value, text);
    EXPECT_EQ(length, static_cast<int>(std::strlen(text)));
    return text;
}

// Copies the bits instead of converting the number, which is the way to reach values such as the
// smallest denormal without relying on how a literal is read.
float single_from_bits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(NumberFormat, SixDigitsHalfAwayFromZeroAndThreeDigitExponent) {
    struct Case {
        float value;
        char const* text;
    };
    // Six significant digits are kept. 1234565 is 1.234565E+006, an exact half at the seventh
    // digit, and gives 1.23457E+006, while 1234564 gives 1.23456E+006. Rounding comes before the
    // choice of form: 999999.5 becomes 1000000 and is written 1E+006. Small numbers stay plain
    // down to 0.0001, and 0.00001 is written 1E-005. A negative zero loses its sign.
    Case const cases[] = {
        {5.0f, "5"},
        {-1.5f, "-1.5"},
        {0.1f, "0.1"},
        {1.0f / 3.0f, "0.333333"},
        {2.0f / 3.0f, "0.666667"},
        {-2.0f / 3.0f, "-0.666667"},
        {123456.0f, "123456"},
        {1234567.0f, "1.23457E+006"},
        {1234565.0f, "1.23457E+006"},  // an exact half rounds away from zero
        {-1234565.0f, "-1.23457E+006"},
        {1234564.0f, "1.23456E+006"},
        {999999.0f, "999999"},
        {0.015625f, "0.015625"},  // six digits after the point, exact
        {-0.0625f, "-0.0625"},
        {12345.5f, "12345.5"},
        {99999.75f, "99999.8"},  // seven digits: rounded
        {999999.5f, "1E+006"},   // the rounding carries into the exponent
        {999999.4375f, "999999"},
        {1000000.0f, "1E+006"},
        {0.0001f, "0.0001"},
        {0.00001f, "1E-005"},
        {-0.00001f, "-1E-005"},
        {0.000123456f, "0.000123456"},
        {0.0000999999465f, "9.99999E-005"},  // just below the half: stays in exponent form
        {1e38f, "1E+038"},
        {0.0f, "0"},
        {-0.0f, "0"},
        {100.0f, "100"},
        {12.5f, "12.5"},
        {32767.0f, "32767"},
        {-32768.0f, "-32768"},
        {0.5f, "0.5"},
        {std::numeric_limits<float>::max(), "3.40282E+038"},
        {-std::numeric_limits<float>::max(), "-3.40282E+038"},
        {std::numeric_limits<float>::min(), "1.17549E-038"},
        {single_from_bits(1), "1.4013E-045"},            // the smallest denormal
        {single_from_bits(0x007FFFFF), "1.17549E-038"},  // the largest denormal
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatted(c.value), c.text);
    }
}

// The shortcuts for short and for large values must write what the exact
// decimal expansion gives: random bit patterns, whole numbers, multiples of
// 1.5 and the values around 10^6 and 2^63.
TEST(NumberFormat, ShortcutsAgreeWithTheExactExpansion) {
    // Values at the edges: the rounding to 10^6, exact halves at the seventh digit, 2^24, from
    // where a single no longer holds every whole number, 2^63 and its neighbour below, and both
    // sides of 0.01.
    std::vector<float> values = {999999.5f,  1000000.0f,  1000000.5f,  1234565.0f,    9999995.0f,
                                 9999994.0f, 16777215.0f, 16777216.0f, 9.2233715e18f, 9.2233720e18f,
                                 1e19f,      0.01f,       0.00999999f};
    std::uint32_t seed = 77;
    // A fixed seed and unsigned arithmetic, which wraps at 2^32, give the same values on every
    // run, so a failure can be repeated.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    // Any bit pattern can come up here, including denormals, infinities and NaNs, so the two
    // functions have to agree on these as well.
    for (int i = 0; i < 100000; ++i) values.push_back(single_from_bits(next()));
    // Odd rounds give multiples of 1.5 up to about 6 * 10^7, even rounds whole numbers with a
    // minus sign.
    for (int i = 0; i < 50000; ++i) values.push_back(float(next() % 40000000u) * (i % 2 ? 1.5f : -1.0f));
    // Sixteenths up to 1250000 have at most four binary places, so many of them are short exact
    // decimals on both sides of 10^6.
    for (int i = 0; i < 20000; ++i) values.push_back(float(next() % 20000000u) / 16.0f);
    for (float const v : values) {
        char fast[32];
        char exact[32];
        int const fast_length = format_number(v, fast);
        int const exact_length = format_number_expanded(v, exact);
        // ASSERT stops at the first difference; with some 170000 values, one fault could otherwise
        // fill the log. The strings are built from the returned lengths, and the NUL is checked
        // separately after it.
        ASSERT_EQ(std::string(fast, std::size_t(fast_length)), std::string(exact, std::size_t(exact_length))) << v;
        ASSERT_EQ(std::strlen(fast), std::size_t(fast_length));
    }
}

TEST(NumberFormat, NonFiniteValuesGetAFixedForm) {
    float const inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(formatted(inf), "1.#INF");
    EXPECT_EQ(formatted(-inf), "-1.#INF");
    EXPECT_EQ(formatted(std::numeric_limits<float>::quiet_NaN()), "1.#QNAN");
}

TEST(Conversions, TruncateAndTheWholeNumberTest) {
    // The fraction goes first, toward zero, then the low 16 bits are read as a signed number.
    // 65536.7 becomes 65536 and so 0, and 40000 becomes 40000 - 65536 = -25536.
    EXPECT_EQ(truncate(2.9f), 2);
    EXPECT_EQ(truncate(-1.5f), -1);
    EXPECT_EQ(truncate(65536.7f), 0);
    EXPECT_EQ(truncate(65537.0f), 1);
    EXPECT_EQ(truncate(40000.0f), -25536);
    struct Case {
        float value;
        bool fits;
    };
    // A value fits only if it is whole and lies within -32768 to 32767. No wrapping takes place
    // here: 65536 is refused although truncate would make it 0.
    Case const cases[] = {{32767.0f, true},   {-32768.0f, true}, {0.0f, true},   {32768.0f, false},
                          {-32769.0f, false}, {0.5f, false},     {-1.5f, false}, {65536.0f, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        std::int16_t out;
        // Only the answer is compared. The number written to out isn't part of this test.
        EXPECT_EQ(fits_integer(c.value, out), c.fits);
    }
}

// ---------------------------------------------------------------- expressions

using testing::Expression;

// Runs an expression that must end the process; returns the standard error.
std::string fatal(Expression const& e) {
    // The host is created first and outlives the try block, so that what was written to the error
    // stream before the exit can still be read at the end.
    FakeHost host;
    try {
        float value;
        (void)e.number(value);
        // Reached only if the evaluation came back. A return with an error code counts as a
        // failure here too, since the process was to end.
        ADD_FAILURE() << "the expression did not end the process";
    } catch (ProcessExit const& exit) {
        EXPECT_EQ(exit.status, 1);
    }
    return host.console.err;
}

// The report that an internal error writes, with its line number. The tests search for it inside
// the error output, so other text may stand around it, and the number tells which of the checks
// fired.
std::string internal_line(int line) { return "R_CAL\r\n             Source Line:" + std::to_string(line) + "\r\n"; }

// Switches the global error mode for the life of the object, also when an exception leaves the
// scope. The destructor sets FATAL and not the earlier mode, so an inner guard would end the
// trapping of an outer one.
struct TrapMode {
    TrapMode() { error_mode = ErrorMode::TRAP; }
    ~TrapMode() { error_mode = ErrorMode::FATAL; }
};

TEST(Evaluator, LiteralsAndTheEndElement) {
    EXPECT_EQ(Expression().integer(5).end().number(), 5.0f);
    EXPECT_EQ(Expression().integer(-32768).end().number(), -32768.0f);
    EXPECT_EQ(Expression().num(1.5f).end().number(), 1.5f);
}

TEST(Evaluator, DamagedExpressionsStopWithInternalErrors) {
    struct Case {
        char const* what;
        Expression e;
        int line;
    };
    // The value stack holds 80 entries. These 81 constants go one beyond it and have to stop the
    // process, while the next expression fills it exactly.
    Expression too_deep;
    for (int i = 0; i < 81; ++i) too_deep.integer(1);
    Expression deep_enough;
    for (int i = 0; i < 80; ++i) deep_enough.integer(1);
    // 80 values need 79 additions to come down to one, and the sum of 80 ones is 80.
    for (int i = 0; i < 79; ++i) deep_enough.bin(B_ADD);
    EXPECT_EQ(deep_enough.end().number(), 80.0f);

    // A variable element is followed by its number of subscripts and then by the variable's
    // number. "31 subscripts" gives a count beyond the limit, and "subscripts missing" asks for
    // two with one value on the stack. The same line, 160, answers for an empty result, a surplus
    // value and missing subscripts.
    Case const cases[] = {
        {"empty", Expression().end(), 160},
        {"two values", Expression().integer(1).integer(2).end(), 160},
        {"bad element", Expression().byte(10).end(), 150},
        {"81 values", too_deep.end(), 170},
        {"31 subscripts", Expression().integer(1).byte(E_SINGLE_VAR).byte(31).word(0).end(), 180},
        {"subscripts missing", Expression().integer(1).byte(E_SINGLE_VAR).byte(2).word(0).end(), 160},
        {"binary on one value", Expression().integer(1).bin(B_ADD).end(), 500},
        {"bad operator", Expression().integer(1).integer(2).bin(99).end(), 597},
        {"unary on nothing", Expression().un(U_ABS).end(), 287},
        {"bad function", Expression().integer(1).un(10).end(), 476},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // These run in the FATAL mode, and each has to end the process with the line of its own
        // check.
        EXPECT_NE(fatal(c.e).find(internal_line(c.line)), std::string::npos);
    }
}

TEST(BinaryOperators, ArithmeticLogicAndComparisons) {
    struct Case {
        float left;
        unsigned op;
        float right;
        float result;
    };
    // MOD works on fractions and takes the sign of the left side: 7.5 MOD 2 is 1.5 and -7 MOD 2 is
    // -1. The logic operators first truncate to 16 signed bits, so 40000 OR 0 gives -25536 and 1.9
    // XOR 0 gives 1. A true comparison is 1, not -1.
    Case const cases[] = {
        {1, B_DIV, 3, 1.0f / 3.0f},
        {0, B_DIV, 5, 0},
        {7.5f, B_MOD, 2, 1.5f},
        {-7, B_MOD, 2, -1},
        {7, B_MOD, -2, 1},
        {10, B_MOD, 7, 3},
        {-2, B_POW, 3, -8},
        {2, B_POW, 0.5f, std::sqrt(2.0f)},
        {-1, B_AND, 255, 255},
        {40000, B_OR, 0, -25536},
        {1.9f, B_XOR, 0, 1},
        {-1.9f, B_AND, -1, -1},
        {3, B_LT, 4, 1},
        {4, B_LT, 3, 0},
        {2, B_EQ, 2.0f, 1},
        {2, B_NE, 2, 0},
        {2, B_GE, 2, 1},
        {2, B_GT, 2, 0},
        {2, B_LE, 1, 0},
        {0.1f, B_ADD, 0.2f, 0.1f + 0.2f},
        {5, B_SUB, 7, -2},
        {1e20f, B_MUL, 1e18f, 1e38f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " op " + std::to_string(c.op) + " " + std::to_string(c.right));
        EXPECT_EQ(Expression().num(c.left).num(c.right).bin(c.op).end().number(), c.result);
    }
    // -4 MOD 2 is a negative zero, as fmod gives.
    EXPECT_TRUE(std::signbit(Expression().num(-4).num(2).bin(B_MOD).end().number()));
}

// The threaded form of a numeric expression must give what the element-by-
// element reading gives: the same bits, the same trapped errors, the same
// fatal reports. Random expressions over awkward values, every numeric
// operator and the numeric functions, each read both ways.
TEST(Evaluator, ThreadedFormsAgreeWithTheElementReading) {
    // Chosen for the places where two ways of calculating part: both zeros, the ends of the 16-bit
    // range and a value beyond it, the whole numbers around 2^24, and 1e38, which overflows in one
    // multiplication by 7.
    float const values[] = {0.0f,     -0.0f,     1.0f,     -1.0f, 0.5f,    -2.5f,       7.0f,        -7.0f, 3.0f,
                            32767.0f, -32768.0f, 65536.5f, 1e10f, -1e-10f, 16777216.0f, 16777218.0f, 1e38f, 0.1f};
    unsigned const operators[] = {B_ADD, B_SUB, B_MUL, B_DIV, B_MOD, B_POW, B_AND, B_OR,
                                  B_XOR, B_EQ,  B_NE,  B_LT,  B_GT,  B_LE,  B_GE};
    // The result is kept as bits, because as a float -0 would equal 0 and a NaN would differ from
    // itself. An exit status of -1 stands for an evaluation that returned.
    struct Outcome {
        int result;
        std::uint32_t bits;
        int exit_status;
        std::string err;
        bool operator==(Outcome const&) const = default;
    };
    // Each reading gets its own host, so the error outputs can't mix, and runs with errors
    // trapped, so that most rounds return a code instead of ending.
    auto evaluate = [](Expression const& e, bool quick) {
        FakeHost host;
        TrapMode trap;
        translation_enabled = quick;
        Outcome outcome{0, 0, -1, ""};
        try {
            // Set beforehand because a trapped error may leave the value untouched; both readings
            // then start from the same bits.
            float value = 0.0f;
            outcome.result = e.number(value);
            std::memcpy(&outcome.bits, &value, sizeof value);
        } catch (ProcessExit const& exit) {
            outcome.exit_status = exit.status;
        }
        // Stands after the catch, so the global switch is turned back on whether the expression
        // returned or ended the process.
        translation_enabled = true;
        outcome.err = host.console.err;
        return outcome;
    };
    std::uint32_t seed = 1987;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        // The upper half of the seed is used, since the low bits of such a generator repeat after
        // a short period. The result has 16 bits, so n can be at most 65536 to reach every value.
        return (seed >> 16) % n;
    };
    unsigned const functions[] = {U_NEG, U_INT, U_FIX, U_ABS, U_SGN, U_SIN,  U_COS,
                                  U_TAN, U_ATN, U_SQR, U_EXP, U_LOG, U_LOG10};
    for (int round = 0; round < 2000; ++round) {
        Expression e;
        int depth = 0;
        int const length = 1 + static_cast<int>(next(9));
        // Builds a valid postfix expression. A function needs one value on the stack, an operator
        // needs two and leaves one, and anything else adds a value. Once length elements are
        // written, only operators follow until one value is left. With length 3 and three
        // constants, the depth is 3 and two operators close the expression.
        for (int i = 0; i < length || depth > 1; ++i) {
            if (depth >= 1 && i < length && next(5) == 0) {
                e.un(functions[next(std::size(functions))]);
            } else if (depth >= 2 && (i >= length || next(2) == 0)) {
                e.bin(operators[next(std::size(operators))]);
                --depth;
            } else if (next(3) == 0) {
                e.integer(static_cast<int>(next(65536)) - 32768);
                ++depth;
            } else {
                e.num(values[next(std::size(values))]);
                ++depth;
            }
        }
        e.end();
        SCOPED_TRACE(round);
        // Compares all four parts of the outcome at once: the return code, the bits, the exit
        // status and the error text.
        EXPECT_EQ(evaluate(e, true), evaluate(e, false));
    }
}

// Texts in the threaded form are references to the bytes of variables and
// of the parts cut from them: they must give what the copies of the element
// reading give. Random text expressions over variables (one whose NUL was
// overwritten, one with double-byte characters, elements of a text array,
// some subscripts out of range) and every text operation of the form, as
// texts and as numbers, each read both ways.
TEST(Evaluator, ThreadedTextsAgreeWithTheElementReading) {
    FakeHost host;
    // The variable table is global. The count is put back at the end so that later tests don't see
    // these four variables.
    int const saved_count = variable_count;
    std::uint8_t* const memory = address_space();
    // Fills a descriptor by hand. A negative bound makes a plain variable; otherwise the array has
    // the elements 0 to bound. Each element takes its capacity and one byte for the NUL: variable
    // 3, with capacity 5 and bound 3, has 4 elements of 6 bytes, 24 in all.
    auto declare = [&](int number, std::uint8_t type, std::uint8_t capacity, std::uint32_t data, int bound) {
        VarDesc& v = variables[number];
        v = VarDesc{};
        v.type = type;
        v.capacity = capacity;
        v.data = data;
        v.element_bytes = capacity + 1u;
        v.dimension_count = bound >= 0 ? 1 : 0;
        v.bounds[0] = static_cast<std::int16_t>(bound);
        v.strides[0] = 1;
        v.element_count = bound >= 0 ? std::uint32_t(bound) + 1 : 1;
        v.storage_size = v.element_count * v.element_bytes;
    };
    variable_count = 4;
    declare(0, VT_STRING, 10, 0x20000, -1);
    declare(1, VT_STRING, 255, 0x20100, -1);
    declare(2, VT_STRING, 20, 0x20300, -1);
    declare(3, VT_STRING_ARRAY, 5, 0x20500, 3);
    // The count of 9 includes the closing NUL of the eight characters.
    std::memcpy(memory + 0x20000, "AbcXYZab", 9);
    // The literal is split because the A after \x41 would otherwise be read as another hex digit.
    // The text mixes double-byte characters with single letters and has a lead byte, 0x83, whose
    // second byte is an ordinary letter.
    std::memcpy(memory + 0x20100,
                "\x83\x41"
                "A\x82\xA0XYZ\x83X",
                11);
    std::memset(memory + 0x20300, 'q', 400);  // no NUL: the text is its first 255 bytes
    // Four elements of six bytes: a short text, one that starts with a double-byte character, an
    // empty one, and "xyzzy", which fills its element up to the NUL.
    std::memcpy(memory + 0x20500, "AB\0\0\0\0\x83\x41X\0\0\0\0\0\0\0\0\0xyzzy", 24);

    // Used as lengths, positions and subscripts: fractions that truncate to 0 or to 254, negative
    // values, 65537, which becomes 1 in 16 bits, and two numbers too large for a signed 32-bit
    // integer.
    float const numbers[] = {0.0f,  0.9f,   1.0f,   2.0f,  2.5f,  3.0f,     5.0f, 9.0f,
                             40.0f, 254.9f, 255.0f, -1.0f, -0.5f, 65537.0f, 3e9f, 1e10f};
    // Contains a NUL, which ends a text early, and both halves of double-byte characters, so that
    // joining two one-byte texts can form a character that neither part has.
    unsigned const bytes[] = {0, 'A', 'X', 'Y', 'Z', 'a', 'b', 'q', 0x83, 0x41, 0x82, 0xA0, 0xE0, 0xFF};
    std::uint32_t seed = 2024;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // The two builders call each other, so both must exist as named objects before either body is
    // written. They capture each other by reference.
    std::function<void(Expression&, int)> text;
    std::function<void(Expression&, int)> number;
    number = [&](Expression& e, int depth) {
        // Beyond depth 3 a constant is forced, which ends the recursion. Above that, three picks
        // in eight are constants, two take a length or a character code from a text, two compare
        // or search two texts, and one adds two numbers.
        unsigned const pick = depth > 3 ? 0 : next(8);
        if (pick < 3) {
            e.num(numbers[next(std::size(numbers))]);
        } else if (pick < 5) {
            text(e, depth + 1);
            e.un(next(2) == 0 ? U_LEN : U_ASC);
        } else if (pick < 7) {
            // Operands are written before their operator, so both texts come first. The same order
            // holds for every function built below.
            text(e, depth + 1);
            text(e, depth + 1);
            unsigned const which = next(4);
            if (which < 2)
                e.byte(E_STRING_TEST).byte(which == 0 ? T_INSTR : T_KINSTR);
            else
                e.bin(which == 2 ? B_STR_EQ : B_STR_NE);
        } else {
            number(e, depth + 1);
            number(e, depth + 1);
            e.bin(B_ADD);
        }
    };
    text = [&](Expression& e, int depth) {
        // Beyond depth 4 only the first three cases are left, and none of them calls a builder
        // again, so the expression stays finite.
        unsigned const pick = depth > 4 ? next(3) : next(10);
        switch (pick) {
        // A subscript count of 0, then one of the three plain variables.
        case 0: e.byte(E_STRING_VAR).byte(0).word(next(3)); break;
        case 1: e.integer(static_cast<int>(bytes[next(std::size(bytes))])).un(U_CHR); break;
        case 2:
            // Half of the subscripts are whole numbers from -1 to 3, of which only -1 is outside
            // the array. The others come from the table of awkward numbers, where most are
            // outside, so the trapped error is compared as well.
            if (next(2) == 0)
                e.integer(static_cast<int>(next(5)) - 1);
            else
                e.num(numbers[next(std::size(numbers))]);
            e.byte(E_STRING_VAR).byte(1).word(3);
            break;
        case 3:
            number(e, depth + 1);
            e.un(U_STR);
            break;
        case 4:
        case 5:
            text(e, depth + 1);
            text(e, depth + 1);
            e.bin(B_CONCAT);
            break;
        case 6:
            text(e, depth + 1);
            number(e, depth + 1);
            e.byte(E_STRING_FUNCTION).byte(F_LEFT);
            break;
        case 7:
            text(e, depth + 1);
            number(e, depth + 1);
            e.byte(E_STRING_FUNCTION).byte(F_RIGHT);
            break;
        case 8:
            text(e, depth + 1);
            number(e, depth + 1);
            // The second number: MID takes the text, the start and the length in this order.
            number(e, depth + 1);
            e.byte(E_STRING_FUNCTION).byte(F_MID);
            break;
        default:
            text(e, depth + 1);
            e.byte(E_STRING_FUNCTION).byte(next(2) == 0 ? F_LCASE : F_UCASE);
            break;
        }
    };
    // The value is the whole result buffer and not just its text, so a difference behind the NUL
    // counts too.
    struct Outcome {
        int result;
        std::string value;
        int exit_status;
        std::string err;
        bool operator==(Outcome const&) const = default;
        // Readable in a failure: the bytes up to the text's NUL, escaped.
        std::string shown() const {
            std::string out = std::to_string(result) + " [";
            // Without a NUL the search gives npos, and the substring is then the whole buffer.
            for (char c : value.substr(0, value.find('\0'))) {
                char hex[8];
                // Printable characters are shown as they are and others as \x and two digits, at
                // most four characters and the NUL in the eight bytes.
                std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", static_cast<unsigned char>(c));
                out += hex;
            }
            return out + "] " + std::to_string(exit_status) + " " + err;
        }
    };
    auto evaluate = [](Expression const& e, bool threaded) {
        FakeHost inner;
        TrapMode trap;
        translation_enabled = threaded;
        Outcome outcome{0, "", -1, ""};
        try {
            // Puts the expression where eval_expr reads it, which has to happen for every
            // evaluation. The result comes back as raw bytes here, so the same code serves texts
            // and numbers.
            e.load();
            char result[256];
            // The filling makes untouched bytes the same in both readings, so the comparison of
            // the full 256 bytes doesn't depend on what the stack held before.
            std::memset(result, '#', sizeof result);
            outcome.result = eval_expr(result);
            outcome.value.assign(result, sizeof result);
        } catch (ProcessExit const& exit) {
            outcome.exit_status = exit.status;
        }
        translation_enabled = true;
        outcome.err = inner.console.err;
        return outcome;
    };
    int threaded_texts = 0;
    for (int round = 0; round < 3000; ++round) {
        // Two rounds in three build a text and the third builds a number. The argument given to
        // Expression tells which kind of result is wanted.
        bool const as_text = round % 3 != 0;
        Expression e(as_text ? 1 : 0);
        if (as_text)
            text(e, 0);
        else
            number(e, 0);
        e.end();
        SCOPED_TRACE(round);
        Outcome const threaded = evaluate(e, true);
        Outcome const read = evaluate(e, false);
        // Compared with == inside EXPECT_TRUE so that the message can show both outcomes in
        // readable form, followed by the bytes of the expression, which are enough to rebuild the
        // case.
        EXPECT_TRUE(threaded == read) << threaded.shown() << "\n"
                                      << read.shown() << "\n"
                                      << [&] {
                                             std::string listing;
                                             for (auto b : e.bytes) listing += std::to_string(b) + " ";
                                             return listing;
                                         }();
        // Loaded once more, now with the translation switched on again, to ask whether this text
        // expression has a threaded form at all. Without the count, two identical element readings
        // would pass for agreement.
        e.load();
        if (as_text && expression_form(3) != nullptr) ++threaded_texts;
    }
    // The comparison is worth something only when the forms exist (a build
    // without the translation has none).
    Expression().integer(1).end().load();
    if (expression_form(3) != nullptr) {
        // 2000 of the 3000 rounds are texts, so more than half of them have to have been
        // translated.
        EXPECT_GT(threaded_texts, 1000);
    }
    variable_count = saved_count;
}

// MOD by a whole constant takes the quotient from a multiplication by the
// divisor's reciprocal: every divisor's remainders must be the division's,
// at the multiples of the divisor and next to them, up to 2^24.
TEST(Evaluator, RemaindersByWholeConstantsAgreeWithTheElementReading) {
    // Small divisors, powers of two and their neighbours, the numbers around 2^23 and the largest
    // one below 2^24, where the reciprocal's rounding matters most.
    std::vector<float> divisors = {1,    2,     3,     7,     10,      26,      255,     256,     1000,
                                   4095, 65535, 65536, 99991, 8388607, 8388608, 8388609, 16777215};
    std::uint32_t seed = 5;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        // Dropping the lowest four bits leaves 28, enough to reach every n asked for here.
        return (seed >> 4) % n;
    };
    for (int i = 0; i < 40; ++i) divisors.push_back(float(1 + next(16777214)));
    for (float const d : divisors) {
        for (int i = 0; i < 60; ++i) {
            // A factor whose product with the divisor stays below 2^24, so that the product is
            // exact in a single. Every divisor is below 2^24, so the quotient is at least 1 and
            // next() is never called with 0.
            auto const multiple = float(next(std::uint32_t(16777216.0f / d)));
            // One below the multiple, the multiple itself or one above. For the divisor 7 and the
            // factor 3 these are 20, 21 and 22, with the remainders 6, 0 and 1. A quotient that is
            // off by one shows at once at these places. The limit keeps the result below 2^24.
            float const dividend = std::min(16777215.0f, multiple * d + float(int(next(3)) - 1));
            float const a = i % 2 ? dividend : -dividend;
            // The dividend changes sign with every round and the divisor with every second one, so
            // four rounds in a row go through all pairs of signs.
            float const k = i % 4 < 2 ? d : -d;
            SCOPED_TRACE(std::to_string(a) + " MOD " + std::to_string(k));
            // The remainder alone, and added to or taken from a zero of
            // either sign (one operation in the threaded form), whose sign
            // shows a negative zero remainder.
            float const augends[] = {0.0f, -0.0f};
            for (int form = 0; form < 3; ++form) {
                Expression e;
                // The zero is written first and so becomes the left side of the sum. It changes
                // its sign every four rounds, after all the sign pairs have been used with it.
                if (form > 0) e.num(augends[(i / 4) % 2]);
                e.num(a).num(k).bin(B_MOD);
                if (form > 0) e.bin(form == 1 ? B_ADD : B_SUB);
                e.end();
                float const threaded = e.number();
                // Turns the threaded form off for the second reading only. It has to be on again
                // before the next form is evaluated.
                translation_enabled = false;
                float const read = e.number();
                translation_enabled = true;
                std::uint32_t threaded_bits, read_bits;
                std::memcpy(&threaded_bits, &threaded, 4);
                std::memcpy(&read_bits, &read, 4);
                // Compares bits because the sign of a zero remainder is part of the result: -0 +
                // -0 stays -0, but 0 + -0 gives 0.
                ASSERT_EQ(threaded_bits, read_bits) << form << ": " << threaded << " " << read;
            }
        }
    }
}

TEST(BinaryOperators, ZeroDivisorsAndMathErrorsAreTrappable) {
    TrapMode trap;
    struct Case {
        float left;
        unsigned op;
        float right;
    };
    Case const cases[] = {{5, B_DIV, 0},  {5, B_MOD, 0},     {0, B_POW, 2},
                          {0, B_POW, -1}, {-8, B_POW, 0.5f}, {10, B_POW, -400}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " op " + std::to_string(c.op));
        // A mark that no case would calculate. It shows that a trapped error leaves the caller's
        // variable alone as well as returning -1.
        float value = 42.0f;
        EXPECT_EQ(Expression().num(c.left).num(c.right).bin(c.op).end().number(value), -1);
        EXPECT_EQ(value, 42.0f);
    }
}

TEST(BinaryOperators, ResultsBeyondTheSingleRangeEndTheProcess) {
    // The product would be 1e39, above the largest single of about 3.4e38. In the second
    // expression 10^39 goes beyond the range in the same way.
    EXPECT_NE(fatal(Expression().num(1e38f).integer(10).bin(B_MUL).end()).find("Floating point error"),
              std::string::npos);
    EXPECT_NE(fatal(Expression().integer(10).integer(39).bin(B_POW).end()).find("Floating point error"),
              std::string::npos);
}

TEST(BinaryOperators, StringsJoinToAtMost255BytesAndCompareExactly) {
    EXPECT_EQ(Expression(1).text("ABC").text("DEF").bin(B_CONCAT).end().string(), "ABCDEF");
    // 200 and 100 blanks (SPACE$) join to 255.
    Expression long_join(1);
    // Each length is followed by the SPACE$ function that uses it up, which leaves two texts for
    // the join. They have 300 bytes together, and the last 45 are dropped without an error.
    long_join.integer(200).byte(E_STRING_FUNCTION).byte(F_SPACE).integer(100).byte(E_STRING_FUNCTION).byte(F_SPACE);
    EXPECT_EQ(long_join.bin(B_CONCAT).end().string(), std::string(255, ' '));
    EXPECT_EQ(Expression().text("A").text("A").bin(B_STR_EQ).end().number(), 1.0f);
    // Case matters in the comparison, and so does the length, as the last line shows with "AB" and
    // "A".
    EXPECT_EQ(Expression().text("A").text("a").bin(B_STR_EQ).end().number(), 0.0f);
    EXPECT_EQ(Expression().text("").text("").bin(B_STR_NE).end().number(), 0.0f);
    EXPECT_EQ(Expression().text("AB").text("A").bin(B_STR_NE).end().number(), 1.0f);
}

TEST(UnaryFunctions, NumbersToNumbers) {
    struct Case {
        unsigned function;
        float argument;
        float result;
    };
    // Angles are in degrees here: SIN(30) is 0.5 and ATN(1) is 45. INT goes down to the next whole
    // number, so -2.5 gives -3, while FIX drops the fraction and gives -2.
    Case const cases[] = {
        {U_SIN, 30, 0.5f},  {U_ATN, 1, 45},     {U_COS, 60, 0.5f},    {U_INT, -2.5f, -3},
        {U_FIX, -2.5f, -2}, {U_FIX, 2.5f, 2},   {U_FIX, -3, -2},      {U_SGN, -0.0f, 0},
        {U_SGN, -7, -1},    {U_SGN, 0.25f, 1},  {U_ABS, -1.5f, 1.5f}, {U_NEG, 2, -2},
        {U_SQR, 16, 4},     {U_LOG10, 1000, 3}, {U_LOG, 1, 0},        {U_EXP, 0, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.function) + "(" + std::to_string(c.argument) + ")");
        // Compares with a small tolerance, since the sine and the logarithm needn't be exact to
        // the last bit.
        EXPECT_FLOAT_EQ(Expression().num(c.argument).un(c.function).end().number(), c.result);
    }
    // With the global switch set, the same 30 is read as radians. It is put back to 0 afterwards
    // because the cases above depend on degrees.
    angle_radians = 1;
    EXPECT_FLOAT_EQ(Expression().integer(30).un(U_SIN).end().number(), -0.98803162f);
    angle_radians = 0;
}

TEST(UnaryFunctions, DomainErrorsAreError27AndOverflowIsFatal) {
    {
        // The guard lives in this inner block only. The overflow after it is checked in the FATAL
        // mode again, where it has to end the process.
        TrapMode trap;
        // The function codes share a float table with the arguments and are converted back to
        // whole numbers when used. Each argument lies outside its function's domain, for example 2
        // for the arc sine.
        float const bad[][2] = {{U_LOG10, 0}, {U_LOG, -1}, {U_SQR, -1}, {U_ASIN, 2}, {U_ACOS, -1.5f}};
        for (auto const& b : bad) {
            SCOPED_TRACE(b[0]);
            float value;
            EXPECT_EQ(Expression().num(b[1]).un(static_cast<unsigned>(b[0])).end().number(value), -1);
        }
        float value;
        // 65536 is one beyond the last address of a 16-bit offset.
        EXPECT_EQ(Expression().num(65536).un(U_PEEK).end().number(value), -1);
    }
    // e^100 is about 2.7e43, far above the range of a single.
    EXPECT_NE(fatal(Expression().integer(100).un(U_EXP).end()).find("Floating point error"), std::string::npos);
}

TEST(UnaryFunctions, RandomGenerator) {
    seed_random(1);
    // The first number after seeding with 1 is 41 out of 32767. The expected value is multiplied
    // by the reciprocal and not divided by 32767, because the comparison is exact and the two
    // could differ in the last bit.
    EXPECT_EQ(Expression().integer(0).un(U_RND).end().number(), 41.0f * (1.0f / 32767.0f));
    for (int i = 0; i < 50; ++i) {
        // An argument of 6 gives whole numbers from 1 to 6, both ends included. 40000, above the
        // 16-bit range, gives a fraction from 0 to 1 instead.
        float const die = Expression().integer(6).un(U_RND).end().number();
        EXPECT_TRUE(die >= 1 && die <= 6 && die == std::floor(die)) << die;
        float const fraction = Expression().num(40000).un(U_RND).end().number();
        EXPECT_TRUE(fraction >= 0 && fraction <= 1) << fraction;
    }
}

TEST(UnaryFunctions, TextConversions) {
    struct Case {
        char const* text;
        float value;
    };
    // Hex digits and their prefix may be small letters, but the octal prefix may not: &o17 is 0,
    // while &O17 and &17 are 15. A decimal number ends at the first character that doesn't belong
    // to it, so "1.5E3xyz" is 1500, and an exponent without digits is ignored. Text without a
    // number is 0.
    Case const values[] = {{"&HFF", 255},  {"&hff", 255},  {"&B101", 5},       {"&O17", 15}, {"&17", 15},
                           {"&o17", 0},    {"&H10000", 0}, {"1.5E3xyz", 1500}, {"", 0},      {"  -12.25", -12.25f},
                           {"1.5E", 1.5f}, {".5", 0.5f},   {"abc", 0},         {"&H-1", 0},  {"&H 1F", 31}};
    for (auto const& c : values) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Expression().text(c.text).un(U_VAL).end().number(), c.value);
    }
    struct Text {
        float value;
        unsigned function;
        char const* text;
    };
    // The range is tested before the fraction is dropped. 65535.5 would truncate to 65535 but
    // gives an empty text, and so does -0.5, while 0.5 gives "0". CHR$ takes 65.9 as 65 and has no
    // character for 256.
    Text const texts[] = {
        {255, U_HEX, "FF"},
        {255, U_OCT, "377"},
        {65535, U_HEX, "FFFF"},
        {65535, U_OCT, "177777"},
        {0, U_HEX, "0"},
        {0.5f, U_HEX, "0"},
        {65535.5f, U_HEX, ""},
        {-0.5f, U_OCT, ""},
        {65536, U_HEX, ""},
        {-1, U_HEX, ""},
        {65.9f, U_CHR, "A"},
        {256, U_CHR, ""},
        {1234565, U_STR, "1.23457E+006"},
        {-0.5f, U_STR, "-0.5"},
    };
    for (auto const& t : texts) {
        SCOPED_TRACE(std::to_string(t.value) + " fn " + std::to_string(t.function));
        EXPECT_EQ(Expression(1).num(t.value).un(t.function).end().string(), t.text);
    }
    // -1 gives the character 255, its low eight bits, where HEX$ above has an empty text for the
    // same number.
    EXPECT_EQ(Expression(1).integer(-1).un(U_CHR).end().string(), "\xFF");
    EXPECT_EQ(Expression().text("").un(U_ASC).end().number(), 0.0f);
    // Two Shift_JIS characters: four bytes, two characters.
    EXPECT_EQ(Expression().text("\x82\xA0\x82\xA2").un(U_LEN).end().number(), 4.0f);
    EXPECT_EQ(Expression().text("\x82\xA0\x82\xA2").un(U_KLEN).end().number(), 2.0f);
    // A lead byte with nothing after it counts as one character of its own, so the A and the lone
    // byte make two.
    EXPECT_EQ(Expression().text("A\x82").un(U_KLEN).end().number(), 2.0f);
}

}  // namespace
}  // namespace run

// ---------------------------------------------------------------- keyboard and cursor

namespace run {
namespace {

// Appends the function to an expression whose operands are already written, and returns that same
// expression so that the call can be continued with end().
Expression& string_function(Expression& e, unsigned sub) { return e.byte(E_STRING_FUNCTION).byte(sub); }

TEST(CursorQuery, TakesTheTwoDigitAnswerAndLeavesTheRestAsKeys) {
    struct Case {
        char const* what;
        std::string keys;
        int row, column;
        std::string left;
    };
    // The answer is read at fixed places, two characters for each number, and counts from 1 where
    // the result counts from 0: 25;80 becomes row 24, column 79. What was read before a mismatch
    // is gone. In "5;1R" the pair is "5;", the 1 stands where the ';' belongs, and only the R is
    // left as a key. Every failure gives -1 for both.
    Case const cases[] = {
        {"two digits each", "\033[25;80R", 24, 79, ""},
        {"leading zeros", "\033[05;12Rx", 4, 11, "x"},
        {"blanks for leading digits", "\033[ 5; 1R", 4, 0, ""},
        {"one digit each", "\033[5;1R", -1, -1, "R"},
        {"no digits", "\033[ab;12R", -1, -1, ";12R"},
        {"not ESC first", "x\033[05;12R", -1, -1, "\033[05;12R"},
        {"no [", "\033O05;12R", -1, -1, "05;12R"},
        {"no R", "\033[05;12Sz", -1, -1, "z"},
        {"the input ends", "", -1, -1, ""},
        {"the input ends inside", "\033[0", -1, -1, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host(c.keys);
        CursorPosition const at = cursor_query();
        EXPECT_EQ(at.row, c.row);
        EXPECT_EQ(at.column, c.column);
        EXPECT_EQ(host.keyboard.left(), c.left);
        // The query is sent exactly once, also when the answer is malformed or the input ends.
        EXPECT_EQ(host.console.out, "\033[6n");
    }
}

TEST(CursorQuery, ColumnAndRowValues) {
    // Three answers for three evaluations: each one asks the terminal again and uses up its own
    // answer. The last has single digits and therefore counts as no answer.
    FakeHost host("\033[07;33R\033[07;33R\033[5;1R");
    EXPECT_EQ(Expression().byte(E_SYSTEM_NUMBER).word(SN_CURSOR_COLUMN).end().number(), 32.0f);
    EXPECT_EQ(Expression().byte(E_SYSTEM_NUMBER).word(SN_CURSOR_ROW).end().number(), 6.0f);
    EXPECT_EQ(Expression().byte(E_SYSTEM_NUMBER).word(SN_CURSOR_ROW).end().number(), -1.0f);
    EXPECT_EQ(host.console.out, "\033[6n\033[6n\033[6n");
}

TEST(StringFunctions, TabMovesAlongTheCursorsRow) {
    struct Case {
        float n;
        std::string keys;
        std::string out;
    };
    // The row in the output is the cursor's own, and the column is the truncated n plus 1, so 10
    // gives 11. The limits are compared before truncation: 1.5 and 32766.5 still move the cursor,
    // but 1 and 32767 don't, and then not even the query is sent.
    Case const cases[] = {
        {10, "\033[05;03R", "\033[6n\033[5;11H"},
        {1.5f, "\033[05;03R", "\033[6n\033[5;2H"},
        {32766.5f, "\033[01;01R", "\033[6n\033[1;32767H"},
        {10, "\033[5;3R", "\033[6n\033[0;11H"},  // no valid answer: row -1
        {1, "", ""},
        {-3, "", ""},
        {32767, "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.n);
        FakeHost host(c.keys);
        Expression e(1);
        // The function works by what it sends to the terminal; its value is an empty text.
        EXPECT_EQ(string_function(e.num(c.n), F_TAB).end().string(), "");
        EXPECT_EQ(host.console.out, c.out);
    }
}

TEST(StringFunctions, KeyboardInputCountsWithoutEcho) {
    struct Case {
        float n;
        std::string keys;
        std::string text;
        std::string left;
    };
    // 0 only looks at the next key, and any other number is truncated and read as a count, so 0.5
    // reads nothing at all and doesn't look either. Outside 0 to 255 no key is taken. The last
    // case takes all three keys although the text ends at the NUL after the first.
    Case const cases[] = {
        {0, "AB", "A", "AB"},  // the waiting key, put back
        {0, "", "", ""},
        {3, "xyzw", "xyz", "w"},
        {2.9f, "xyz", "xy", "z"},
        {0.5f, "xyz", "", "xyz"},  // reads nothing
        {255, std::string(256, 'k'), std::string(255, 'k'), "k"},
        {-1, "xyz", "", "xyz"},
        {255.5f, "xyz", "", "xyz"},
        {3, std::string("a\0b", 3), "a", ""},  // a key 0 ends the text
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.n);
        FakeHost host(c.keys);
        Expression e(1);
        EXPECT_EQ(string_function(e.num(c.n), F_INKEYS).end().string(), c.text);
        std::string left = host.keyboard.left();
        // A key that was put back is no longer in the input itself, so it is set in front of the
        // rest to show what the program would read next. A negative value means there is none.
        if (host.keyboard.put_back_key >= 0) left.insert(left.begin(), static_cast<char>(host.keyboard.put_back_key));
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(host.console.out + host.console.err, "");
    }
    // A second look at the waiting key gives it again.
    FakeHost host("Q");
    for (int i = 0; i < 2; ++i) {
        Expression e(1);
        EXPECT_EQ(string_function(e.integer(0), F_INKEYS).end().string(), "Q");
    }
    Expression e(1);
    // Reading one key afterwards gives the same key: the looks before it didn't use it up.
    EXPECT_EQ(string_function(e.integer(1), F_INKEYS).end().string(), "Q");
}

TEST(StringFunctions, WidthConversionsOfWholeTexts) {
    struct Case {
        unsigned function;
        std::string text;
        std::string result;
    };
    // Characters without a counterpart pass through unchanged in both directions, as does a lead
    // byte with no second byte. In the half-width direction the two voiced characters become one
    // byte each, so their voicing marks are lost.
    Case const cases[] = {
        {F_TOFULL, "A1", "\x82\x60\x82\x50"},
        {F_TOFULL, "\x82\xA0z", "\x82\xA0\x82\x9A"},  // a double-byte character passes
        {F_TOFULL, "a\x82", "\x82\x81\x82"},          // a lead byte before the end, alone
        {F_TOFULL, "\x7F\xA0\xFD", "\x7F\xA0\xFD"},   // no full-width form
        {F_TOFULL, std::string(200, 'A'),
         [] {  // cut to 255 bytes, inside a character
             std::string s;
             // 128 characters of two bytes make 256. Cutting at 255 leaves 127 whole characters
             // and the lead byte of the next, which is how the limit falls on a text that would
             // need 400 bytes.
             for (int i = 0; i < 128; ++i) s += "\x82\x60";
             return s.substr(0, 255);
         }()},
        {F_TOHALF, "\x82\x60", "A"},
        {F_TOHALF, "\x88\x9F", "\x88\x9F"},          // a kanji stays
        {F_TOHALF, "\x83\x4B\x83\x70", "\xB6\xCA"},  // GA PA
        {F_TOHALF, "x\x82", "x\x82"},
        {F_TOHALF, "\xB1\x82\x60\x81",
         "\xB1"
         "A\x81"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Expression e(1);
        EXPECT_EQ(string_function(e.text(c.text), c.function).end().string(), c.result);
    }
}

TEST(StringFunctions, TooFewOperandsStopWithTheFunctionsLine) {
    struct Case {
        unsigned function;
        int line;
    };
    // The stack is empty in each case, and every function reports the line of its own check. 99 is
    // no function of the family and gets the line for unknown ones.
    Case const cases[] = {{F_INKEYS, 764}, {F_TAB, 850}, {F_TOFULL, 897}, {F_TOHALF, 898}, {99, 943}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.function);
        Expression e;
        EXPECT_NE(fatal(string_function(e, c.function).end()).find(internal_line(c.line)), std::string::npos);
    }
}

}  // namespace
}  // namespace run
