// Threaded code: the image's expressions (and, in statements.cpp, its
// dominant statements) translated once into operations on pointers, run without
// reading their bytes again.
//
// An operation reads its operands through pointers: a variable's storage
// (read with memcpy, for COMMON variables may lie unaligned), a constant
// of the constant slots, or a temporary slot. Four kinds of value:
//   F    a single (4 bytes)
//   V    a 16-bit integer variable (2 bytes)
//   T    a 32-bit whole number (an integer temporary or constant)
//   S    a text, passed by reference: where its bytes lie and how many
//        (a TextRef). A variable's text is not copied but referred to, as
//        are the parts that LEFT$, RIGHT$ and MID$ cut; only the operations
//        that make new bytes (+, STR$) write them, each into 256 bytes of
//        its own, or into those of its left operand when that was made by
//        one (A$ + B$ + C$ appends in place). Nothing in an expression
//        changes a variable, so a reference stays good until the value is
//        stored, which cuts it at the target's capacity as the handler
//        does (and copies with memmove: A$ = MID$(A$, 2) overlaps).
// Whole-number operations (T) are used only where the ranges of their
// operands prove that every single-precision step of the element reading
// is exact, so they give the same values.
//
// An operation never raises an error. Where the element reading could fail (a
// subscript out of range, a division by zero, a result beyond the single
// range, a math error) it gives up instead, before anything is stored: the
// statement (or expression) is then run again through the element-by-
// element reading, which raises the error where and as it occurs. + - and
// x inside a chain leave their result unchecked (an infinity carries
// through them, a NaN is only born of one); the chain's last operation
// checks it once.
// Internal errors raised here carry the module label R_CAL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/eval/expression_forms.h"

namespace run {

// The operations, each with the fields of Op it reads: ops.def.
enum class OpCode : std::uint16_t {
#define THREADED_OP(name, runner, reads) name,
#include "engine/fast/ops.def"
    COUNT
};

// One operation. Each field has one meaning; the unions hold fields that no
// operation reads together (ops.def names which fields each one reads).
struct Op {
    OpCode code;
    std::uint16_t start;  // the statement (or expression) that gives up here
    union {
        std::uint16_t return_to;   // GOSUB: the code offset RETURN goes back to
        std::uint16_t end;         // an expression form: the offset behind the expression
        std::uint16_t line;        // EXIT_LINE: the line of the statement that went off the code
        std::uint16_t capacity;    // a text store: the target's bytes (before its NUL)
        std::uint16_t dimension;   // a target's index step: which of its subscripts it takes
        std::uint16_t last_bound;  // an element of two subscripts: the second one's upper bound
    };
    union {
        std::uint16_t bound;     // an element's upper bound
        std::uint16_t shift;     // MOD by a constant: the shift after `magic`
        std::uint16_t sub_code;  // a character test's sub-code
    };
    void const* a;  // operands
    void const* b;
    void* d;  // where the result goes
    union {
        Op const* target;  // a jump's operation
        void const* c;     // a third operand (MID$'s count, the factor of a + b x c)
        char* text;        // the 256 bytes a text is built in
    };
    union {
        float read_limit;         // an element read by a single subscript: the bound + 1
        std::uint32_t magic;      // MOD by a constant: the reciprocal of its divisor
        std::uint32_t reference;  // an assignment: a VarRef's type and number
        std::int32_t addend;      // an element read's last step: the constant added to its variable
        std::int16_t addends[2];  // an element read of two subscripts: the constants added to each variable
    };
    union {
        std::int32_t divisor;        // MOD by a constant: the divisor, whole and without its sign
        std::int32_t element_bytes;  // a text element's bytes
        std::int32_t stride;         // an index step: elements per step of its subscript
    };
};

// The fields of Op, for the table of what each operation reads.
namespace op_fields {
enum : std::uint32_t {
    NONE = 0,
    A = 1u << 0,
    B = 1u << 1,
    C = 1u << 2,
    D = 1u << 3,
    TARGET = 1u << 4,
    TEXT = 1u << 5,
    BOUND = 1u << 6,
    SHIFT = 1u << 7,
    READ_LIMIT = 1u << 8,
    MAGIC = 1u << 9,
    REFERENCE = 1u << 10,
    DIVISOR = 1u << 11,
    ELEMENT_BYTES = 1u << 12,
    CAPACITY = 1u << 13,
    RETURN_TO = 1u << 14,
    END = 1u << 15,
    LINE = 1u << 16,
    STRIDE = 1u << 17,
    DIMENSION = 1u << 18,
    SUB_CODE = 1u << 19,
    ADDEND = 1u << 20,
    LAST_BOUND = 1u << 21,
    ADDENDS = 1u << 22,
};
struct OpInfo {
    char const* name;
    std::uint32_t reads;
};
inline constexpr OpInfo OP_INFO[] = {
#define THREADED_OP(name, runner, reads) {#name, reads},
#include "engine/fast/ops.def"
};
}  // namespace op_fields
using op_fields::OP_INFO;
static_assert(sizeof OP_INFO / sizeof OP_INFO[0] == std::size_t(OpCode::COUNT));

// What an expression's translation leaves: its kind and where its value
// lies. S is a text: a TextRef (access.h) to its bytes.
enum class Kind : std::uint8_t { F, V, T, S };
struct Operand {
    Kind kind = Kind::F;
    void* p = nullptr;
};

// A one-dimensional array of elements of `element_bytes` each, every one
// inside its storage: the arrays whose elements the operations address.
struct VarDesc;
bool plain_vector(VarDesc const& v, std::uint32_t element_bytes);
// An array of two or more dimensions, addressed by `count` subscripts (one
// for each), of elements of `element_bytes` each, every one inside its
// storage: the arrays whose elements the index steps address.
bool plain_grid(VarDesc const& v, std::uint32_t count, std::uint32_t element_bytes);

// The pool of operations. Translations stop while there is no
// translation_room, which leaves enough for one exit and one closing jump
// for every code offset.
bool translation_room();
std::uint32_t ops_used();
Op* op_at(std::uint32_t index);
// Gives back the operations from `index` on (a translation that failed).
void drop_ops(std::uint32_t index);

// Writes operations and slots for one translation. Whatever finds its
// table full marks the writer failed and lands in a spare (a constant is
// nullptr then), so a translation writes on without checking each write
// and looks at `failed` once, at its end, where it gives back what it
// wrote.
struct OpWriter {
    bool failed = false;
    Op* op(OpCode code, std::uint16_t start);
    void* temporary();
    void* constant(float value);
    void* whole_constant(std::int32_t value);
};

// Translates the numeric expression at `at` (its kind byte on). Its
// operations are appended to the pool; `result` tells where its value lies
// and `end` where the code goes on. `into_f`, when given, is a single's
// storage that the expression's last operation writes straight into (then
// result.p == into_f); `into_v` an integer variable that a whole + or - may
// store into (then result.p == into_v). `start` is what the operations give up to.
// False when the expression holds anything not translated or its bytes do
// not read cleanly; nothing is left in the pool then.
// `text`: the expression is to be of kind text (a string assignment), else
// of kind number.
bool translate_expression(std::uint32_t at, std::uint16_t start, Operand& result, std::uint32_t& end,
                          void* into_f = nullptr, void* into_v = nullptr, bool text = false);
// The same for a jump-if-zero's expression: true with `branch` the index of
// an emitted compare-and-branch (whose target the caller fills) when the
// expression is a comparison; else `branch` is ~0u and result is the value.
bool translate_condition(std::uint32_t at, std::uint16_t start, Operand& result, std::uint32_t& end,
                         std::uint32_t& branch);

// For a dump: where `p` lies, written into `out`: "m1A2B0" (an offset
// in the emulated memory, where variables lie), "s12" (constant or
// temporary slot 12), "r3" (text reference 3), "t2" (text buffer 2), "-"
// (none), or the pointer itself.
void name_place(void const* p, char* out, std::size_t size);
// The operations from pool index `first` to `last` (not included), one a
// line: its index, the offset it gives up to, its name and the fields it
// reads.
std::string describe_ops(std::uint32_t first, std::uint32_t last);

// The 256 one-byte texts, byte i at index i (CHR$, LCASE$ and UCASE$
// refer to them).
extern char const one_byte_texts[256];
// A new code image: every translation is forgotten.
void forget_threaded_ops();

}  // namespace run
