// The statements that dominate running time run as threaded code: a loop of
// assignments, a conditional jump back, a subroutine call with PRINT and
// RETURN runs from its first statement to the end statement inside the
// threaded code, without one statement handed to its handler.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/codes.h"
#include "engine/core/image.h"
#include "engine/core/variables.h"
#include "engine/fast/statements.h"
#include "support/fakes.h"

#ifndef RUN_TRANSLATE_BUILD
#error "RUN_TRANSLATE_BUILD must say whether the engine under test translates"
#endif

namespace run {
namespace {

using testing::FakeHost;

// Statements written byte by byte from offset 3, as the compiler lays them
// out; `label` is where the next statement begins.
struct Code {
    std::vector<std::uint8_t> bytes{0, 0, 0};
    std::size_t header = 0;
    Code& byte(unsigned b) {
        bytes.push_back(static_cast<std::uint8_t>(b));
        return *this;
    }
    Code& word(unsigned w) { return byte(w & 0xFF).byte(w >> 8); }
    Code& statement(unsigned line, unsigned opcode) {
        close();
        header = bytes.size();
        return word(line).word(0).byte(opcode);
    }
    // The header's next-statement offset: the bytes so far.
    void close() {
        if (header == 0) return;
        bytes[header + 2] = static_cast<std::uint8_t>(bytes.size() & 0xFF);
        bytes[header + 3] = static_cast<std::uint8_t>(bytes.size() >> 8);
    }
    unsigned label() const { return static_cast<unsigned>(bytes.size()); }
    Code& expression() { return byte(0).word(0); }
    Code& single_var(unsigned number) { return byte(E_SINGLE_VAR).byte(0).word(number); }
    Code& integer_var(unsigned number) { return byte(E_INTEGER_VAR).word(number); }
    Code& literal(unsigned value) { return byte(E_INTEGER_LITERAL).word(value); }
    Code& binary(unsigned sub) { return byte(E_BINARY).byte(sub); }
    Code& end() { return byte(E_END); }
    void load() {
        close();
        std::memcpy(code_image, bytes.data(), bytes.size());
        code_size = static_cast<std::uint32_t>(bytes.size());
        forget_translation();
        forget_threaded_ops();
    }
};

TEST(Translation, HotStatementsRunAsThreadedCode) {
    if (!RUN_TRANSLATE_BUILD) GTEST_SKIP() << "a build with the translation off";
    FakeHost host;
    int const saved_count = variable_count;
    std::uint8_t* const memory = address_space();
    auto declare = [](int number, std::uint8_t type, std::uint32_t data, std::uint32_t bytes, int bound) {
        VarDesc& v = variables[number];
        v = VarDesc{};
        v.type = type;
        v.data = data;
        v.element_bytes = bytes;
        v.dimension_count = bound >= 0 ? 1 : 0;
        v.bounds[0] = static_cast<std::int16_t>(bound);
        v.strides[0] = 1;
        v.element_count = bound >= 0 ? std::uint32_t(bound) + 1 : 1;
        v.storage_size = v.element_count * bytes;
    };
    variable_count = 3;
    declare(0, VT_SINGLE, 0x20000, 4, -1);        // I
    declare(1, VT_INTEGER, 0x20010, 2, -1);       // K
    declare(2, VT_SINGLE_ARRAY, 0x20100, 4, 15);  // A(15)
    std::memset(memory + 0x20000, 0, 0x200);

    //   top: 10 LET I = I + 1
    //        20 LET A(K) = I
    //        30 LET K = K + 1
    //        40 JZ I >= 10, top
    //        50 GOSUB show
    //        60 END
    //   show: 70 PRINT I, nl
    //        80 RETURN
    Code c;
    unsigned const top = c.label();
    c.statement(10, OP_LET).byte(VT_SINGLE).word(0).expression().single_var(0).literal(1).binary(B_ADD).end();
    c.statement(20, OP_LET)
        .byte(VT_SINGLE_ARRAY)
        .word(2)
        .byte(1)
        .expression()
        .integer_var(1)
        .end()
        .expression()
        .single_var(0)
        .end();
    c.statement(30, OP_LET).byte(VT_INTEGER).word(1).expression().integer_var(1).literal(1).binary(B_ADD).end();
    c.statement(40, OP_JZ).expression().single_var(0).literal(10).binary(B_GE).end().word(top);
    std::size_t const call = c.bytes.size();
    c.statement(50, OP_GOSUB).word(0);
    unsigned const end = c.label();
    c.statement(60, OP_END);
    unsigned const show = c.label();
    c.statement(70, OP_PRINT)
        .byte(PRINT_EXPRESSION)
        .expression()
        .single_var(0)
        .end()
        .byte(PRINT_LINE_END)
        .byte(PRINT_CLOSE);
    c.statement(80, OP_RETURN);
    c.bytes[call + 5] = static_cast<std::uint8_t>(show & 0xFF);
    c.bytes[call + 6] = static_cast<std::uint8_t>(show >> 8);
    c.load();

    Op const* const entry = translated_entry(static_cast<std::uint16_t>(top));
    ASSERT_NE(entry, nullptr);
    // The dump shows each operation with the fields it reads: the element
    // store its bound and reference, the loop's branch its way back to the
    // first operation, the call where RETURN comes back to.
    std::string const dump = describe_ops(0, ops_used());
    EXPECT_NE(dump.find("#0 @0003 F_ADD_C a=m20000 b=s0 d=m20000\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" F_SET_ELEM_V a=m20000 b=m20010 d=m20100 bound=15 reference=00020002\n"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find(" BR_F_GE a=m20000 b=s2 target=#0\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" GOSUB target=#7 return_to=@005F\n#6 @005F EXIT\n#7 @0064 P_NUMBER a=m20000\n"),
              std::string::npos)
        << dump;
    // Only the end statement is left to its handler: the run stops there
    // (RETURN hands it to the statement loop).
    (void)run_translated(entry, false);
    EXPECT_EQ(get_pc(), end);
    EXPECT_EQ(load_single(memory + 0x20000), 10.0f);
    EXPECT_EQ(load_integer(memory + 0x20010), 10);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(load_single(memory + 0x20100 + 4 * k), float(k + 1)) << k;
    EXPECT_EQ(host.console.out, "10\r\n");
    variable_count = saved_count;
    code_size = 0;
    forget_translation();
    forget_threaded_ops();
}

}  // namespace
}  // namespace run
