// The fast path's side of the evaluator: the threaded form of an
// expression, made and run by engine/fast, which sits above the evaluator.
// The evaluator asks for it before reading an expression element by
// element.
#pragma once

#include <cstdint>

namespace run {

struct Op;

// The threaded form of the expression at `at` for the evaluator, or
// nullptr when it is read element by element. The first look translates it.
Op const* expression_form(std::uint16_t at);
// Runs an expression form: true with its value in `result` (the 4 bytes
// of a single, or a text and its NUL in 256 bytes, as the expression's kind
// says) and pc behind the expression, or false when an operation gave up
// (nothing has changed; the caller reads the expression element by
// element).
bool run_expression_form(Op const* form, void* result);
// On by default; tests turn it off to compare with the element reading.
extern bool threaded_expressions_enabled;

}  // namespace run
