// The threaded code as text, for the trace and for tests: one line for
// each operation with the fields it reads (ops.def), so that a fault of
// the fast path can be followed to the operation that carries it.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "engine/fast/ops.h"

namespace run {

namespace {

// Walks a range of the operation pool and builds one string, giving each operation's index, the
// code offset it gives up to, its name and then name=value pairs. The bit mask `reads` in the
// operation's OP_INFO row decides which pairs appear, so a field is read only when its bit is set.
// Every piece is formatted into 64 bytes and appended; a longer one is cut at 63 characters.
void add(std::string& out, char const* format, auto... values) {
    char field[64];
    std::snprintf(field, sizeof field, format, values...);
    out += field;
}

void add_place(std::string& out, char const* name, void const* p) {
    char place[32];
    name_place(p, place, sizeof place);
    add(out, " %s=%s", name, place);
}

}  // namespace

// The range is half open: 3 and 5 give operations #3 and #4, and first >= last gives an empty
// string.
std::string describe_ops(std::uint32_t first, std::uint32_t last) {
    using namespace op_fields;
    std::string out;
    // Jump targets are pointers; subtracting the pool's start turns them back into the indices
    // printed after '#'.
    Op const* const base = op_at(0);
    for (std::uint32_t i = first; i < last; ++i) {
        Op const& o = *op_at(i);
        auto const code = static_cast<std::size_t>(o.code);
        // Must come before OP_INFO is indexed. COUNT itself is refused too, being one past the
        // last operation.
        if (code >= std::size_t(OpCode::COUNT)) {
            add(out, "#%" PRIu32 " @%04X ? %zu\n", i, unsigned(o.start), code);
            continue;
        }
        OpInfo const& info = OP_INFO[code];
        std::uint32_t const reads = info.reads;
        add(out, "#%" PRIu32 " @%04X %s", i, unsigned(o.start), info.name);
        if (reads & A) add_place(out, "a", o.a);
        if (reads & B) add_place(out, "b", o.b);
        if (reads & C) add_place(out, "c", o.c);
        if (reads & D) add_place(out, "d", o.d);
        if (reads & TARGET) add(out, " target=#%td", o.target - base);
        if (reads & TEXT) add_place(out, "text", o.text);
        if (reads & BOUND) add(out, " bound=%u", unsigned(o.bound));
        if (reads & SHIFT) add(out, " shift=%u", unsigned(o.shift));
        // %g keeps six significant digits, so 1234567 shows as 1.23457e+06.
        if (reads & READ_LIMIT) add(out, " read_limit=%g", double(o.read_limit));
        if (reads & MAGIC) add(out, " magic=%" PRIu32, o.magic);
        if (reads & REFERENCE) add(out, " reference=%08" PRIX32, o.reference);
        if (reads & DIVISOR) add(out, " divisor=%" PRId32, o.divisor);
        if (reads & ELEMENT_BYTES) add(out, " element_bytes=%" PRId32, o.element_bytes);
        if (reads & CAPACITY) add(out, " capacity=%u", unsigned(o.capacity));
        // Same four-digit hex form as the line's own @ offset, so the two can be matched by eye.
        if (reads & RETURN_TO) add(out, " return_to=@%04X", unsigned(o.return_to));
        if (reads & END) add(out, " end=@%04X", unsigned(o.end));
        if (reads & LINE) add(out, " line=%u", unsigned(o.line));
        if (reads & STRIDE) add(out, " stride=%" PRId32, o.stride);
        if (reads & ADDEND) add(out, " addend=%" PRId32, o.addend);
        if (reads & SUB_CODE) add(out, " sub_code=%u", unsigned(o.sub_code));
        if (reads & DIMENSION) add(out, " dimension=%u", unsigned(o.dimension));
        if (reads & LAST_BOUND) add(out, " last_bound=%u", unsigned(o.last_bound));
        if (reads & ADDENDS) add(out, " addends=%d,%d", int(o.addends[0]), int(o.addends[1]));
        out += '\n';
    }
    return out;
}

}  // namespace run
