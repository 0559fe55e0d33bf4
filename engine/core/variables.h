// The variable table, storage in the emulated address space, initialisation,
// references and element addressing.
//
// Declaration record:  common flag (1 = COMMON), type code,
//                      [n, n signed upper bounds]   for types 2, 4, 16
//                      [capacity]                   for types 3, 4
// Reference operand:   type byte, variable number word,
//                      [k, k subscript expressions] for types 2, 4, 16
#pragma once

#include "engine/codes.h"
#include <cstdint>

#include "engine/core/image.h"

namespace run {


inline bool is_array(std::uint8_t type) {
    return type == VT_SINGLE_ARRAY || type == VT_STRING_ARRAY || type == VT_INTEGER_ARRAY;
}
inline bool is_integer(std::uint8_t type) { return type == VT_INTEGER || type == VT_INTEGER_ARRAY; }
inline bool is_single(std::uint8_t type) { return type == VT_SINGLE || type == VT_SINGLE_ARRAY; }
inline bool is_string(std::uint8_t type) { return type == VT_STRING || type == VT_STRING_ARRAY; }

inline constexpr int VARIABLE_LIMIT = 450;
inline constexpr int MAX_DIMENSIONS = 30;

// Reserved variable numbers.
inline constexpr int VAR_ERR = 0;
inline constexpr int VAR_ERL = 1;
inline constexpr int VAR_ARGC = 9;
inline constexpr int VAR_ARGV = 10;

struct VarDesc {
    std::uint8_t type = 0;
    std::uint16_t dimension_count = 0;
    std::int16_t bounds[MAX_DIMENSIONS] = {};
    std::uint32_t strides[MAX_DIMENSIONS] = {};  // elements per step of each subscript
    std::uint8_t capacity = 0;
    std::uint8_t common = 0;
    std::uint32_t data = 0;           // linear address of element 0
    std::uint32_t storage_size = 0;   // bytes
    std::uint32_t element_count = 0;  // N of the storage formula (1 for scalars)
    std::uint32_t element_bytes = 0;  // one element in storage: 4, 2 or capacity + 1
};

struct VarRef {
    std::uint8_t type = 0;
    std::int16_t number = 0;
    std::int16_t subscripts[MAX_DIMENSIONS] = {};
};

extern VarDesc variables[VARIABLE_LIMIT];
extern int variable_count;
extern VarRef stmt_ref;

// Segmented address of the common area; 0:0 is none.
struct SegmentedAddress {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    bool is_null() const { return segment == 0 && offset == 0; }
    std::uint32_t linear() const { return std::uint32_t(segment) * 16u + offset; }
};

// The common area of the -COMMON option; 0:0 when none was given.
extern SegmentedAddress common_address;

void load_variables();
void init_variables();
// Variables 9 and 10 receive the command line (never beyond their storage).
void pass_arguments(int argc, char const* const* argv);

int element_size(VarRef const& ref);

// The address space the variables live in.
extern std::uint8_t* memory_base;
std::uint8_t* attach_address_space();
inline std::uint8_t* address_space() { return memory_base != nullptr ? memory_base : attach_address_space(); }

// A subscript within its dimension's upper bound (0 to the bound).
[[gnu::always_inline]] inline bool subscript_within(std::int16_t subscript, std::int32_t bound) {
    return subscript >= 0 && subscript <= bound;
}

// The element's bytes in the address space, or nullptr after error 2 (trap).
[[nodiscard]] std::uint8_t* array_element_address(VarRef const& ref);
// The same for a one-dimensional array whose descriptor the caller holds.
[[nodiscard]] inline std::uint8_t* vector_element(VarDesc const& v, std::int16_t subscript) {
    if (!subscript_within(subscript, v.bounds[0])) {
        (void)run_error(RunError::SUBSCRIPT_OUT_OF_RANGE);
        return nullptr;
    }
    return address_space() + v.data + std::uint32_t(subscript) * v.element_bytes;
}
[[nodiscard, gnu::always_inline]] inline std::uint8_t* element_address(VarRef const& ref) {
    // Scalars, the common case, take no call.
    if (ref.number >= 0 && ref.number < variable_count) {
        VarDesc const& v = variables[ref.number];
        if (v.type == VT_SINGLE || v.type == VT_INTEGER || v.type == VT_STRING) return address_space() + v.data;
    }
    return array_element_address(ref);
}
inline std::uint32_t linear_of(std::uint8_t const* p) { return static_cast<std::uint32_t>(p - address_space()); }

// Unaligned little-endian access to storage.
float load_single(std::uint8_t const* p);
void store_single(std::uint8_t* p, float value);
std::int16_t load_integer(std::uint8_t const* p);
void store_integer(std::uint8_t* p, std::int16_t value);

// ERR and ERL, written only where the declarations give them room.
void store_err_erl(std::int16_t err, std::uint16_t line);

}  // namespace run
