// Memory and I/O port statements: DEF SEG, POKE, the segment and offset of
// a variable, OUT and WAIT.
//
// A variable's address is given as its block's segment and the offset from
// there; an element more than 64 KB into the block moves the segment on by
// 0x1000 per 64 KB, so that segment * 16 + offset is always the element:
//
//   block at 0x12340, element 40000 bytes in    1234:9C40
//   block at 0x12340, element 70000 bytes in    2234:1170
//   a COMMON variable at linear 0x10FFE0        FFFF:FFF0
// Internal errors raised here carry the module label R_CMD.
#include <cmath>

#include "engine/platform/platform.h"
#include "engine/statements/statements.h"

namespace run {

namespace {

// Between two polls of a port that does not hold its condition yet. The
// retrace bit stays set for 1.6 ms, so a WAIT for it never misses a frame.
constexpr double WAIT_POLL_SECONDS = 0.00025;

bool whole_number_in(float value, float low, float high) {
    return value >= low && value <= high && value == std::trunc(value);
}

struct Segmented {
    std::uint16_t segment;
    std::uint16_t offset;
};

Segmented segmented(std::uint32_t linear, std::uint32_t block) {
    std::uint32_t const base = block >> 4;
    std::uint32_t const rest = linear - base * 16u;
    std::uint32_t const segment = base + (rest >> 16) * 0x1000u;
    if (segment > 0xFFFF) return {0xFFFF, static_cast<std::uint16_t>(linear - 0xFFFF0u)};
    return {static_cast<std::uint16_t>(segment), static_cast<std::uint16_t>(rest & 0xFFFFu)};
}

enum class AddressPart { SEGMENT, OFFSET };

int store_address_part(AddressPart part) {
    if (decode_varref(stmt_ref) < 0) return -1;
    std::uint8_t* const target = element_address(stmt_ref);
    if (target == nullptr) return -1;
    std::uint8_t const target_type = stmt_ref.type;
    if (is_string(target_type)) internal_error(site::ADDRESS_INTO_STRING);
    if (decode_varref(stmt_ref) < 0) return -1;
    std::uint8_t* const source = element_address(stmt_ref);
    if (source == nullptr) return -1;
    Segmented const address = segmented(linear_of(source), variables[stmt_ref.number].data);
    std::uint16_t const value = part == AddressPart::SEGMENT ? address.segment : address.offset;
    if (is_single(target_type)) {
        store_single(target, float(value));
    } else {
        store_integer(target, static_cast<std::int16_t>(value));
    }
    return 0;
}

}  // namespace

void reset_machine_statements() {
    memory_segment = 0;
    platform::machine().reset();
}

int stmt_DEFSEG() {
    float segment;
    if (eval_number(segment) < 0) return -1;
    if (!(segment >= 0.0f && segment <= 65535.0f)) return run_error(RunError::BAD_SEGMENT);
    memory_segment = static_cast<std::uint16_t>(truncate(segment));
    return 0;
}

int stmt_POKE() {
    float offset;
    if (eval_number(offset) < 0) return -1;
    if (!(offset >= 0.0f && offset <= 65535.0f)) return run_error(RunError::BAD_MEMORY_OFFSET);
    float value;
    if (eval_number(value) < 0) return -1;
    // A value outside a byte stores nothing, and is no error.
    if (!(value >= 0.0f && value <= 255.0f)) return 0;
    std::uint32_t const at = std::uint32_t(memory_segment) * 16u + static_cast<std::uint16_t>(truncate(offset));
    address_space()[at] = static_cast<std::uint8_t>(truncate(value));
    return 0;
}

int stmt_VARSEG() { return store_address_part(AddressPart::SEGMENT); }
int stmt_VAROFS() { return store_address_part(AddressPart::OFFSET); }

int stmt_OUT() {
    float port;
    if (eval_number(port) < 0) return -1;
    if (!whole_number_in(port, 0.0f, 32767.0f)) return run_error(RunError::BAD_PORT);
    float value;
    if (eval_number(value) < 0) return -1;
    if (!whole_number_in(value, 0.0f, 255.0f)) return run_error(RunError::BAD_PORT_VALUE);
    platform::machine().port_out(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(value));
    return 0;
}

int stmt_WAIT() {
    float port, and_mask, xor_mask;
    if (eval_number(port) < 0) return -1;
    if (eval_number(and_mask) < 0) return -1;
    if (eval_number(xor_mask) < 0) return -1;
    if (!whole_number_in(port, 0.0f, 32767.0f)) return run_error(RunError::BAD_PORT);
    if (!whole_number_in(xor_mask, 0.0f, 255.0f)) return run_error(RunError::BAD_XOR_MASK);
    if (!whole_number_in(and_mask, 0.0f, 255.0f)) return run_error(RunError::BAD_AND_MASK);
    auto const number = static_cast<std::uint16_t>(port);
    auto const wanted = static_cast<std::uint8_t>(and_mask);
    auto const flipped = static_cast<std::uint8_t>(xor_mask);
    // No time limit: the poll of the keyboard is where a Ctrl-C ends it.
    for (;;) {
        (void)platform::keyboard().key_waiting();
        std::uint8_t const byte = platform::machine().port_in(number);
        if (((byte ^ flipped) & wanted) != 0) return 0;
        platform::clock().sleep_seconds(WAIT_POLL_SECONDS);
    }
}

}  // namespace run
