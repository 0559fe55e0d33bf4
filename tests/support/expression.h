// An expression built byte by byte at offset 3 of the code image, for unit
// tests of the evaluator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/eval/evaluator.h"
#include "engine/fast/ops.h"
#include "engine/core/image.h"
#include "engine/codes.h"

namespace run::testing {

// Builds an expression at offset 3 of the code image and evaluates it.
struct Expression {
    std::vector<std::uint8_t> bytes;
    explicit Expression(std::uint8_t kind = 0) : bytes{kind, 0, 0} {}
    Expression& byte(unsigned b) {
        bytes.push_back(static_cast<std::uint8_t>(b));
        return *this;
    }
    Expression& word(unsigned w) { return byte(w & 0xFF).byte(w >> 8); }
    Expression& num(float value) {
        std::uint8_t raw[4];
        std::memcpy(raw, &value, 4);
        byte(E_NUMBER_LITERAL);
        for (auto b : raw) byte(b);
        return *this;
    }
    Expression& integer(int value) { return byte(E_INTEGER_LITERAL).word(static_cast<unsigned>(value) & 0xFFFF); }
    Expression& bin(unsigned sub) { return byte(E_BINARY).byte(sub); }
    Expression& un(unsigned sub) { return byte(E_UNARY).byte(sub); }
    // A text built from CHR$ and concatenation, so no constant pool is needed.
    Expression& text(std::string const& s) {
        if (s.empty()) return integer(0).un(U_CHR);
        for (std::size_t i = 0; i < s.size(); ++i) {
            integer(static_cast<unsigned char>(s[i])).un(U_CHR);
            if (i > 0) bin(B_CONCAT);
        }
        return *this;
    }
    Expression& end() { return byte(E_END); }

    void load() const {
        std::memcpy(code_image + 3, bytes.data(), bytes.size());
        code_size = static_cast<std::uint32_t>(3 + bytes.size());
        forget_threaded_ops();  // the engine's code never changes; a test's does
        set_pc(3);
    }
    int number(float& value) const {
        load();
        return eval_number(value);
    }
    float number() const {
        float value = -999.0f;
        EXPECT_EQ(number(value), 0);
        EXPECT_EQ(get_pc(), code_size);
        return value;
    }
    std::string string() const {
        load();
        char text[256];
        EXPECT_EQ(eval_string(text), 0);
        return text;
    }
};

}  // namespace run::testing
