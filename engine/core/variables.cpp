// Variables: the table, storage in the emulated address space,
// initialisation, references and element addressing.
//
// Storage of an array: N elements, N built over the dimensions in order as
// N = (N + 1) * (bound + 1) from N = 0, so bounds 10 and 5 take 72 elements
// although addressing reaches 66. Elements are row-major, the last subscript
// varying fastest.
// Internal errors raised here carry the module label R_VAL.
#include "engine/core/variables.h"

#include <algorithm>
#include <cstring>

#include "engine/core/image.h"
#include "engine/core/restart.h"
#include "engine/platform/platform.h"

namespace run {

VarDesc variables[VARIABLE_LIMIT];
int variable_count = 0;
SegmentedAddress common_address;
VarRef stmt_ref{0, -1, {}};  // -1: no reference decoded yet

std::uint8_t* memory_base = nullptr;

namespace {
RestartHook const restart_variables{[] {
    for (int i = 0; i < variable_count; ++i) variables[i] = VarDesc{};
    variable_count = 0;
    common_address = SegmentedAddress{};
    stmt_ref = VarRef{};
    memory_base = nullptr;  // the next run's machine may be another
}};
}  // namespace

std::uint8_t* attach_address_space() {
    memory_base = platform::machine().memory();
    return memory_base;
}

float load_single(std::uint8_t const* p) {
    float value;
    std::memcpy(&value, p, sizeof value);
    return value;
}
void store_single(std::uint8_t* p, float value) { std::memcpy(p, &value, sizeof value); }
std::int16_t load_integer(std::uint8_t const* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }
void store_integer(std::uint8_t* p, std::int16_t value) {
    auto const bits = static_cast<std::uint16_t>(value);
    p[0] = static_cast<std::uint8_t>(bits & 0xFF);
    p[1] = static_cast<std::uint8_t>(bits >> 8);
}

namespace {

std::uint32_t storage_element_size(VarDesc const& v) {
    switch (v.type) {
    case VT_SINGLE:
    case VT_SINGLE_ARRAY: return 4;
    case VT_INTEGER:
    case VT_INTEGER_ARRAY: return 2;
    default: return v.capacity + 1u;
    }
}

}  // namespace

void load_variables() {
    std::uint32_t cursor = common_address.linear();
    std::uint16_t const end = read_word();
    if (file_position() == end) return;
    for (;;) {
        if (variable_count == VARIABLE_LIMIT) internal_error(site::TOO_MANY_VARIABLES);
        VarDesc& v = variables[variable_count];
        v = VarDesc{};
        v.common = read_byte();
        v.type = read_byte();
        switch (v.type) {
        case VT_SINGLE:
        case VT_SINGLE_ARRAY:
        case VT_STRING:
        case VT_STRING_ARRAY:
        case VT_INTEGER:
        case VT_INTEGER_ARRAY: break;
        default: internal_error(site::BAD_DECLARED_TYPE);
        }
        std::uint64_t count = 1;
        if (is_array(v.type)) {
            std::uint8_t const n = read_byte();
            // The descriptor keeps 30 bounds; the rest of a longer list is
            // read and counted in the size, as the storage formula says.
            v.dimension_count = std::min<std::uint16_t>(n, MAX_DIMENSIONS);
            count = 0;
            for (int k = 0; k < n; ++k) {
                auto const bound = static_cast<std::int16_t>(read_word());
                if (k < MAX_DIMENSIONS) v.bounds[k] = bound;
                // A negative bound makes a factor of zero or below: no storage.
                std::int64_t const factor = std::int64_t(bound) + 1;
                count = factor <= 0 ? 0 : std::min<std::uint64_t>((count + 1) * std::uint64_t(factor), 1u << 24);
            }
        }
        std::uint32_t stride = 1;
        for (int k = v.dimension_count - 1; k >= 0; --k) {
            v.strides[k] = stride;
            stride *= static_cast<std::uint32_t>(std::max<int>(v.bounds[k] + 1, 0));
        }
        if (v.type == VT_STRING || v.type == VT_STRING_ARRAY) v.capacity = read_byte();
        std::uint64_t const size = count * storage_element_size(v);
        v.element_count = static_cast<std::uint32_t>(count);
        v.element_bytes = storage_element_size(v);
        if (v.common == 1) {
            if (common_address.is_null()) startup_error(RunError::NO_COMMON_AREA);
            // The common area must lie inside the address space.
            if (cursor + size > platform::ADDRESS_SPACE_SIZE) startup_error(RunError::OUT_OF_MEMORY);
            v.data = cursor;
            cursor += static_cast<std::uint32_t>(size);
        } else {
            v.data = size > platform::STORAGE_LIMIT
                         ? 0
                         : platform::machine().alloc_storage(static_cast<std::uint32_t>(size));
            if (v.data == 0) startup_error(RunError::OUT_OF_MEMORY);
        }
        v.storage_size = static_cast<std::uint32_t>(size);
        ++variable_count;
        if (file_position() == end) return;
    }
}

void init_variables() {
    std::uint8_t* const memory = address_space();
    for (int i = variable_count - 1; i >= 0; --i) {
        VarDesc const& v = variables[i];
        if (v.common == 1) continue;
        std::uint8_t* const data = memory + v.data;
        switch (v.type) {
        case VT_SINGLE:
        case VT_SINGLE_ARRAY:
        case VT_INTEGER:
        case VT_INTEGER_ARRAY: std::memset(data, 0, v.storage_size); break;  // 0.0 is all zero bits
        case VT_STRING:
        case VT_STRING_ARRAY:
            for (std::uint32_t k = 0; k < v.element_count; ++k) data[k * (v.capacity + 1u)] = 0;
            break;
        default: internal_error(site::BAD_INITIAL_TYPE);
        }
    }
}

void pass_arguments(int argc, char const* const* argv) {
    // Variable 9 must be an integer scalar and variable 10 a string array;
    // each word goes into a 256-byte element only where the storage holds it.
    if (variable_count > VAR_ARGC && variables[VAR_ARGC].type == VT_INTEGER)
        store_integer(address_space() + variables[VAR_ARGC].data, static_cast<std::int16_t>(argc));
    if (variable_count <= VAR_ARGV || variables[VAR_ARGV].type != VT_STRING_ARRAY) return;
    VarDesc const& words = variables[VAR_ARGV];
    for (int i = 0; i < argc && i <= 20; ++i) {
        std::uint32_t const start = 256u * static_cast<std::uint32_t>(i);
        if (start + 256u > words.storage_size) break;
        char* const element = reinterpret_cast<char*>(address_space() + words.data + start);
        std::size_t const length = std::min<std::size_t>(std::strlen(argv[i]), 255);
        std::memcpy(element, argv[i], length);
        element[length] = '\0';
    }
}

void store_err_erl(std::int16_t err, std::uint16_t line) {
    // Only where the declarations give ERR and ERL their room.
    if (variable_count > VAR_ERR && variables[VAR_ERR].type == VT_INTEGER)
        store_integer(address_space() + variables[VAR_ERR].data, err);
    if (variable_count > VAR_ERL && variables[VAR_ERL].type == VT_SINGLE)
        store_single(address_space() + variables[VAR_ERL].data, static_cast<float>(line));
}

std::uint8_t* array_element_address(VarRef const& ref) {
    if (ref.number < 0 || ref.number >= variable_count) internal_error(site::ELEMENT_OUTSIDE);
    VarDesc const& v = variables[ref.number];
    if (!is_array(v.type)) return address_space() + v.data;
    std::uint32_t index = 0;
    for (int k = 0; k < v.dimension_count; ++k) {
        std::int16_t const s = ref.subscripts[k];
        if (!subscript_within(s, v.bounds[k])) {
            (void)run_error(RunError::SUBSCRIPT_OUT_OF_RANGE);
            return nullptr;
        }
        index += static_cast<std::uint32_t>(s) * v.strides[k];
    }
    std::uint64_t const offset = std::uint64_t(index) * storage_element_size(v);
    // Addressing never reaches past the storage formula's size; a damaged
    // declaration list must not make it leave the variable either.
    if (offset >= v.storage_size) internal_error(site::ELEMENT_OUTSIDE);
    return address_space() + v.data + offset;
}

int element_size(VarRef const& ref) {
    if (ref.number < 0 || ref.number >= variable_count) internal_error(site::SIZE_OF_UNKNOWN);
    VarDesc const& v = variables[ref.number];
    switch (v.type) {
    case VT_SINGLE:
    case VT_SINGLE_ARRAY: return 4;
    case VT_INTEGER:
    case VT_INTEGER_ARRAY: return 2;
    default: return v.capacity;
    }
}

}  // namespace run
