// Reads and writes of the threaded operations' operands: singles and 16-bit
// integers in variable storage (which may lie unaligned), 32-bit whole
// numbers in the slots.
#pragma once

#include <cstdint>
#include <cstring>

namespace run {

[[gnu::always_inline]] inline float read_f(void const* p) {
    float value;
    std::memcpy(&value, p, sizeof value);
    return value;
}
[[gnu::always_inline]] inline void write_f(void* p, float value) { std::memcpy(p, &value, sizeof value); }
// Storage is little-endian whatever the host.
[[gnu::always_inline]] inline std::int16_t read_v(void const* p) {
    auto const* b = static_cast<std::uint8_t const*>(p);
    return static_cast<std::int16_t>(b[0] | (b[1] << 8));
}
[[gnu::always_inline]] inline void write_v(void* p, std::int16_t value) {
    auto* b = static_cast<std::uint8_t*>(p);
    auto const bits = static_cast<std::uint16_t>(value);
    b[0] = static_cast<std::uint8_t>(bits & 0xFF);
    b[1] = static_cast<std::uint8_t>(bits >> 8);
}
[[gnu::always_inline]] inline std::int32_t read_t(void const* p) {
    std::int32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}
[[gnu::always_inline]] inline void write_t(void* p, std::int32_t value) { std::memcpy(p, &value, sizeof value); }

// A text by reference: `n` bytes at `p`, none of them NUL (at most 255).
struct TextRef {
    char const* p;
    std::uint32_t n;
};
[[gnu::always_inline]] inline TextRef const& read_s(void const* p) { return *static_cast<TextRef const*>(p); }
[[gnu::always_inline]] inline void write_s(void* p, char const* bytes, std::uint32_t n) {
    *static_cast<TextRef*>(p) = TextRef{bytes, n};
}

}  // namespace run
