// The file statements: OPEN, CLOSE, PRINT#, INPUT# and LINE INPUT#, and
// with them the data file format.
//
// PRINT# writes items as PRINT does: a number in the engine's number format,
// a text as its bytes, TAB as byte 9, a line end as CR LF. INPUT# reads
// fields back:
//
//   file bytes         fields read
//   12,34 CR LF        12, 34
//   12,,34             12, the empty field (0), 34
//   John Smith         John, then Smith ("plain" fields end at white space)
//   "John Smith"       John Smith (a quoted field runs to the next quote)
//
// White space is TAB, LF, VT, FF, CR and blank. After each field the reader
// skips white space, then at most one comma and the white space after it.
// LINE INPUT# reads up to a CR and drops the byte after it (the LF); a LF
// alone does not end a line.
//
// OPEN and CLOSE truncate their channel number; PRINT#, INPUT# and LINE
// INPUT# want a whole number from 1 to 20 (else error 7).
// Internal errors raised here carry the module label R_CMD.
#include <cstring>

#include "engine/eval/evaluator.h"
#include "engine/io/channels.h"
#include "engine/statements/statements.h"

namespace run {

namespace {

bool is_white(int byte) { return byte == ' ' || (byte >= 9 && byte <= 13); }
bool ends_field(int byte) { return is_white(byte) || byte == ','; }

// The channel of PRINT#, INPUT# and LINE INPUT#: a whole number from 1 to
// 20. 0, or -1.
int whole_channel(std::int16_t& channel) {
    float value;
    if (eval_number(value) < 0) return -1;
    if (!(value >= 1.0f && value <= float(CHANNEL_COUNT)) || value != float(truncate(value))) {
        return run_error(RunError::BAD_CHANNEL);
    }
    channel = truncate(value);
    return 0;
}

// The channel of OPEN and CLOSE: truncated, the range left to the channel.
int truncated_channel(std::int16_t& channel) {
    float value;
    if (eval_number(value) < 0) return -1;
    channel = truncate(value);
    return 0;
}

// The variable of an INPUT# item or of LINE INPUT#, decoded; its storage,
// or nullptr after a failed subscript. A string item must name a string
// variable and a numeric one a number with room for its kind: only a
// damaged image pairs them otherwise, and it is refused before a byte is
// written.
std::uint8_t* item_target(bool wants_string) {
    if (decode_varref(stmt_ref) < 0) return nullptr;
    std::uint8_t* const target = element_address(stmt_ref);
    if (target == nullptr) return nullptr;
    VarDesc const& desc = variables[stmt_ref.number];
    bool const fits = wants_string ? is_string(desc.type)
                                   : !is_string(desc.type) && storage_width(desc) >= (is_single(stmt_ref.type) ? 4 : 2);
    if (!fits) internal_error(site::BAD_FINPUT_ITEM);
    return target;
}

// A field must not start at the end of the file (error 28). 0, or -1.
int field_start(std::int16_t channel) {
    int const byte = chan_read_byte(channel);
    if (byte == CHAN_FAILED) return -1;
    if (byte == CHAN_END_OF_FILE) return run_error(RunError::INPUT_PAST_END);
    chan_unread_byte(byte, channel);
    return 0;
}

}  // namespace

int skip_separators(std::int16_t channel) {
    int byte;
    do byte = chan_read_byte(channel);
    while (is_white(byte));
    if (byte == CHAN_FAILED) return -1;
    if (byte == CHAN_END_OF_FILE) return 0;
    if (byte == ',') {
        do byte = chan_read_byte(channel);
        while (is_white(byte));
        if (byte == CHAN_FAILED) return -1;
    }
    chan_unread_byte(byte, channel);  // the end of the file puts nothing back
    return 0;
}

int read_number_field(std::int16_t channel) {
    if (field_start(channel) < 0) return -1;
    std::uint8_t* const target = item_target(false);
    if (target == nullptr) return -1;
    std::size_t length = 0;
    while (length < 255) {
        int const byte = chan_read_byte(channel);
        if (byte == CHAN_FAILED) return -1;
        if (byte == CHAN_END_OF_FILE) break;
        if (ends_field(byte)) {
            chan_unread_byte(byte, channel);
            break;
        }
        result_buffer[length++] = static_cast<char>(byte);
    }
    result_buffer[length] = '\0';
    if (skip_separators(channel) < 0) return -1;
    float value = 0.0f;
    if (parse_number(result_buffer, value) != 0) value = 0.0f;
    if (is_single(stmt_ref.type)) {
        store_single(target, value);
    } else {
        // No range test: the low 16 bits (40000 is stored as -25536).
        store_integer(target, truncate(value));
    }
    return 0;
}

int read_string_field(std::int16_t channel) {
    if (field_start(channel) < 0) return -1;
    std::uint8_t* const target = item_target(true);
    if (target == nullptr) return -1;
    auto* const text = reinterpret_cast<char*>(target);
    int const capacity = element_size(stmt_ref);
    int length = 0;
    int byte = chan_read_byte(channel);
    if (byte == CHAN_FAILED) return -1;
    if (byte == '"') {
        // Quoted: up to the closing quote, which is consumed; what does not
        // fit is read and dropped.
        for (;;) {
            byte = chan_read_byte(channel);
            if (byte == CHAN_FAILED) {
                text[length] = '\0';
                return -1;
            }
            if (byte == CHAN_END_OF_FILE || byte == '"') break;
            if (length < capacity) text[length++] = static_cast<char>(byte);
        }
    } else {
        chan_unread_byte(byte, channel);
        for (;;) {
            byte = chan_read_byte(channel);
            if (byte == CHAN_FAILED) {
                text[length] = '\0';
                return -1;
            }
            if (byte == CHAN_END_OF_FILE) break;
            if (ends_field(byte)) {
                chan_unread_byte(byte, channel);
                break;
            }
            if (length < capacity) text[length++] = static_cast<char>(byte);
        }
    }
    text[length] = '\0';
    return skip_separators(channel);
}

int stmt_OPEN() {
    if (eval_string(result_buffer) < 0) return -1;
    std::uint8_t const mode = fetch_byte();
    // The name stays in the result buffer while the channel is evaluated:
    // that expression has its own cells.
    static char name[256];
    std::memcpy(name, result_buffer, sizeof name);
    std::int16_t channel;
    if (truncated_channel(channel) < 0) return -1;
    return chan_open(channel, mode, name);
}

int stmt_CLOSE() {
    std::int16_t channel;
    if (truncated_channel(channel) < 0) return -1;
    return chan_close(channel);
}

int stmt_FPRINT() {
    std::int16_t channel;
    if (whole_channel(channel) < 0) return -1;
    return print_item_list(PrintTo::CHANNEL, channel);
}

int stmt_FINPUT() {
    std::int16_t channel;
    if (whole_channel(channel) < 0) return -1;
    for (;;) {
        switch (fetch_byte()) {
        case ITEM_NUMBER:
            if (read_number_field(channel) < 0) return -1;
            break;
        case ITEM_STRING:
            if (read_string_field(channel) < 0) return -1;
            break;
        case ITEM_CLOSE: return 0;
        default: internal_error(site::BAD_FINPUT_ITEM);
        }
    }
}

int stmt_LINEINPUT() {
    std::int16_t channel;
    if (whole_channel(channel) < 0) return -1;
    std::uint8_t* const target = item_target(true);
    if (target == nullptr) return -1;
    auto* const text = reinterpret_cast<char*>(target);
    int const capacity = element_size(stmt_ref);
    int length = 0;
    // A line fills at most the capacity; the rest, its CR LF included,
    // stays for the next read.
    while (length < capacity) {
        int const byte = chan_read_byte(channel);
        if (byte == CHAN_FAILED) {
            text[length] = '\0';
            return -1;
        }
        if (byte == CHAN_END_OF_FILE) break;
        if (byte == '\r') {
            text[length] = '\0';
            return chan_read_byte(channel) == CHAN_FAILED ? -1 : 0;
        }
        text[length++] = static_cast<char>(byte);
    }
    text[length] = '\0';
    return 0;
}

}  // namespace run
