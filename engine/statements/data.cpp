// DATA, READ and RESTORE. The data lives in the code image as DATA
// statements, which the statement loop steps over; READ walks the image
// with the data cursor, which only RESTORE and READ move.
// Internal errors raised here carry the module label R_CMD.
//
//   DATA item:   kind 1, a single           a number
//                any other kind, a word     a string constant
//   READ list:   kind 1 or 3, a reference; kind 4 closes the list
//
// The data ends at the final end statement. Where READ leaves the cursor:
//
//   outcome                         data cursor
//   an item read (also error 14)    the statement after that DATA statement
//   error 25, the other kind        that DATA statement: it is read again
//   error 24, no more data          the final end statement: 24 again
//   a target that fails (error 2)   unmoved

#include <cstring>

#include "engine/codes.h"
#include "engine/core/image.h"
#include "engine/core/string_pool.h"
#include "engine/core/variables.h"
#include "engine/eval/evaluator.h"
#include "engine/statements/statements.h"

namespace run {

namespace {

// The kind a reference's variable takes.
bool of_kind(std::uint8_t kind, std::uint8_t type) {
    return kind == ITEM_NUMBER ? is_single(type) || is_integer(type) : kind == ITEM_STRING && is_string(type);
}

// Moves the data cursor onto the kind byte of the next DATA item, or leaves
// it on the final end statement and returns false. `statement` receives
// the header's offset and `after` its next-statement offset.
bool next_data_item(std::uint16_t& statement, std::uint16_t& after) {
    for (;;) {
        statement = data_pc;
        (void)fetch_data_word();  // the line number
        after = fetch_data_word();
        std::uint8_t const opcode = fetch_data_byte();
        if (opcode == OP_FINALEND) {
            set_data_pc(statement);
            return false;
        }
        // Compiled code lies in order; an offset that does not lead forward
        // would walk in circles.
        if (after <= statement) internal_error(site::DATA_WALK_BACKWARDS);
        if (opcode == OP_DATA) return true;
        set_data_pc(after);
    }
}

// The item at the data cursor into the target; the cursor ends behind its
// DATA statement.
int read_item(std::uint8_t* target, std::uint8_t kind, std::uint16_t after) {
    if (kind == ITEM_NUMBER) {
        float const value = fetch_data_single();
        set_data_pc(after);
        if (is_single(stmt_ref.type)) {
            store_single(target, value);
            return 0;
        }
        // -32767 is the lowest value taken, not -32768; fractions are cut.
        if (!(value >= -32767.0f && value <= 32767.0f)) return run_error(RunError::NOT_AN_INTEGER);
        store_integer(target, truncate(value));
        return 0;
    }
    char const* const text = string_constant(static_cast<std::int16_t>(fetch_data_word()));
    set_data_pc(after);
    // At most the capacity, zero-filled behind the text, and a NUL at the
    // capacity.
    auto const capacity = static_cast<std::size_t>(element_size(stmt_ref));
    std::size_t const length = strnlen(text, capacity);
    std::memcpy(target, text, length);
    std::memset(target + length, 0, capacity + 1 - length);
    return 0;
}

}  // namespace

int stmt_RESTORE() {
    set_data_pc(fetch_word());
    return 0;
}

int stmt_READ() {
    for (;;) {
        std::uint8_t const kind = fetch_byte();
        if (kind == ITEM_CLOSE) return 0;
        if (kind != ITEM_NUMBER && kind != ITEM_STRING) internal_error(site::BAD_READ_ITEM);
        if (decode_varref(stmt_ref) < 0) return -1;
        std::uint8_t* const target = element_address(stmt_ref);
        if (target == nullptr) return -1;
        // A string item into a number's bytes, or the reverse, would write
        // past the element.
        if (!of_kind(kind, stmt_ref.type)) internal_error(site::BAD_READ_ITEM);

        std::uint16_t statement;
        std::uint16_t after;
        if (!next_data_item(statement, after)) return run_error(RunError::OUT_OF_DATA);
        if (fetch_data_byte() != kind) {
            set_data_pc(statement);
            return run_error(RunError::DATA_KIND);
        }
        if (read_item(target, kind, after) < 0) return -1;
    }
}

}  // namespace run
