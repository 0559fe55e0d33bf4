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
// On in a build with RUN_TRANSLATE: statements run from their threaded code
// and expressions from their translation. Off, every statement runs through
// its handler and every expression is read element by element, as in
// run_handlers; tests and the fuzz target turn it off to compare the two.
extern bool translation_enabled;

}  // namespace run
