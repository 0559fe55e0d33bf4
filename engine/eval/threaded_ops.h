// Threaded code: the image's expressions (and, one layer up, its dominant
// statements) translated once into operations on pointers, run without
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

#include <cstdint>

namespace run {

// Operations that the expression runner and the statement runner share.
#define THREADED_EXPRESSION_OPS(X)                                                                 \
    X(F_ADD) X(F_ADD_C) X(F_SUB) X(F_SUB_C) X(F_MUL) X(F_MUL_C) X(F_DIV) X(F_MOD) X(F_MODK)        \
    X(F_ADD_MODK) X(F_ADD_MODK_C) X(F_SUB_MODK) X(F_SUB_MODK_C)                                    \
    X(F_ADD_MUL) X(F_ADD_MUL_C) X(F_SUB_MUL) X(F_SUB_MUL_C)                                        \
    X(F_AND) X(F_OR) X(F_XOR) X(F_EQ) X(F_NE) X(F_LT) X(F_GT) X(F_LE) X(F_GE)                      \
    X(F_NEG) X(F_INT) X(F_FIX) X(F_ABS) X(F_SGN) X(F_SIN) X(F_COS) X(F_TAN) X(F_ATN) X(F_SQR)      \
    X(F_EXP) X(F_LOG) X(F_LOG10) X(F_MOVE) X(CVT_V) X(CVT_T)                                       \
    X(I_ADD_VV) X(I_ADD_VT) X(I_ADD_TV) X(I_ADD_TT) X(I_SUB_VV) X(I_SUB_VT) X(I_SUB_TV) X(I_SUB_TT) \
    X(I_ADD_VV_V) X(I_ADD_VT_V) X(I_ADD_TV_V) X(I_ADD_TT_V)                                        \
    X(I_SUB_VV_V) X(I_SUB_VT_V) X(I_SUB_TV_V) X(I_SUB_TT_V)                                        \
    X(F_ELEM_F) X(F_ELEM_V) X(I_ELEM_F) X(I_ELEM_V)                                                \
    X(S_VAR) X(S_ELEM_F) X(S_ELEM_V) X(S_CONCAT) X(S_CHR) X(S_STR) X(S_LEFT) X(S_RIGHT) X(S_MID)   \
    X(S_LCASE) X(S_UCASE) X(S_LEN) X(S_ASC) X(S_INSTR) X(S_KINSTR) X(S_EQ) X(S_NE)
// Operations of the statement runner only.
#define THREADED_STATEMENT_OPS(X)                                                                  \
    X(I_STORE) X(I_MOVE) X(F_STORE_WHOLE)                                                          \
    X(F_SET_ELEM_F) X(F_SET_ELEM_V) X(I_SET_ELEM_FT) X(I_SET_ELEM_VT) X(I_SET_ELEM_FF)             \
    X(I_SET_ELEM_VF)                                                                               \
    X(BR_ZERO_F) X(BR_ZERO_V) X(BR_ZERO_T)                                                         \
    X(BR_F_EQ) X(BR_F_NE) X(BR_F_LT) X(BR_F_GT) X(BR_F_LE) X(BR_F_GE)                              \
    X(BR_I_EQ_VV) X(BR_I_EQ_VT) X(BR_I_EQ_TV) X(BR_I_EQ_TT)                                        \
    X(BR_I_NE_VV) X(BR_I_NE_VT) X(BR_I_NE_TV) X(BR_I_NE_TT)                                        \
    X(BR_I_LT_VV) X(BR_I_LT_VT) X(BR_I_LT_TV) X(BR_I_LT_TT)                                        \
    X(BR_I_GT_VV) X(BR_I_GT_VT) X(BR_I_GT_TV) X(BR_I_GT_TT)                                        \
    X(BR_I_LE_VV) X(BR_I_LE_VT) X(BR_I_LE_TV) X(BR_I_LE_TT)                                        \
    X(BR_I_GE_VV) X(BR_I_GE_VT) X(BR_I_GE_TV) X(BR_I_GE_TT)                                        \
    X(S_STORE) X(S_SET_ELEM_F) X(S_SET_ELEM_V)                                                    \
    X(P_NUMBER) X(P_TEXT) X(P_WRITE)                                                              \
    X(REF) X(GOTO) X(GOTO_NEXT) X(GOSUB) X(RETURN) X(NEXT) X(EXIT) X(EXIT_LINE)
// Operations of the expression runner only: the value and the end.
#define THREADED_RESULT_OPS(X) X(RESULT_F) X(RESULT_V) X(RESULT_T) X(RESULT_S)

enum class OpCode : std::uint16_t {
#define THREADED_ENUM(name) name,
    THREADED_EXPRESSION_OPS(THREADED_ENUM) THREADED_STATEMENT_OPS(THREADED_ENUM) THREADED_RESULT_OPS(THREADED_ENUM)
#undef THREADED_ENUM
    COUNT
};

struct Op {
    OpCode code;
    std::uint16_t start;   // the statement (or expression) that gives up here
    std::uint16_t offset;  // a jump's target, GOSUB's return offset, an expression's end,
                           // the line that EXIT_LINE leaves from
    std::uint16_t bound;   // an element's upper bound
    void const* a;         // operands
    void const* b;
    void* d;               // where the result goes
    union {
        Op const* target;  // a jump's operation
        void const* c;     // a third operand (MID$'s count, the factor of a + b x c)
        char* text;        // the 256 bytes a text is built in
    };
    union {
        float k;                 // an element read's bound + 1
        std::uint32_t magic;     // MOD's reciprocal of its divisor (bound: its shift)
        std::uint32_t reference; // an assignment's reference: a VarRef's type and number
    };
    std::int32_t ik;       // MOD's divisor, whole and without its sign
};

// What an expression's translation leaves: its kind and where its value
// lies. S is a text: a TextRef (threaded_access.h) to its bytes.
enum class Kind : std::uint8_t { F, V, T, S };
struct Operand {
    Kind kind = Kind::F;
    void* p = nullptr;
};

// A one-dimensional array of elements of `element_bytes` each, every one
// inside its storage: the arrays whose elements the operations address.
struct VarDesc;
bool plain_vector(VarDesc const& v, std::uint32_t element_bytes);

// The pool of operations. emit_op is nullptr when it is full; translations
// stop while there is no translation_room, which leaves enough for one exit
// and one closing jump for every code offset.
Op* emit_op();
bool translation_room();
std::uint32_t ops_used();
Op* op_at(std::uint32_t index);
// Gives back the operations from `index` on (a translation that failed).
void drop_ops(std::uint32_t index);
// A slot for a single constant, or a 32-bit whole constant; nullptr when
// the slots are full.
void* constant_slot(float value);
void* whole_constant_slot(std::int32_t value);
void* temporary_slot();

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

// The threaded form of the expression at `at` for the evaluator, or
// nullptr when it is read element by element. The first look translates it.
Op const* expression_form(std::uint16_t at);
// Runs an expression form: true with its value in `result` (the 4 bytes
// of a single, or a text and its NUL in 256 bytes, as the expression's kind
// says) and pc behind the expression, or false when an operation gave up
// (nothing has changed; the caller reads the expression element by
// element).
bool run_expression_form(Op const* form, void* result);

// The 256 one-byte texts, byte i at index i (CHR$, LCASE$ and UCASE$
// refer to them).
extern char const one_byte_texts[256];
// On in a build with RUN_TRANSLATE: statements run from their threaded code
// and expressions from their translation. Off, every statement runs through
// its handler and every expression is read element by element, as in
// run_handlers; tests and the fuzz target turn it off to compare the two.
extern bool translation_enabled;
// A new code image: every translation is forgotten.
void forget_threaded_ops();

}  // namespace run
