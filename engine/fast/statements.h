// The statement chain translated into threaded code, beside the statement
// loop (engine.cpp), which runs every other statement through its handler.
#pragma once

#include <cstdint>

#include "engine/fast/ops.h"

namespace run {

// The threaded code of the statement at `start`, or nullptr when that
// statement runs through its handler. The first look translates every
// statement reachable from it by falling through or jumping.
Op const* translated_entry(std::uint16_t start);
// Runs threaded code from `entry` until a statement must run through its
// handler: pc then stands on it and the result is true. False: pc stands
// on a statement that the loop should look up again (a RETURN to code not
// translated yet). `ctrl_check`: the keyboard is polled for the break now
// and then (on jumps back and on calls) besides the quit key.
bool run_translated(Op const* entry, bool ctrl_check);
// For a statement about to run through its handler: true at a poll point
// (output waiting for the screen, the break with -CTRLCHK). The handler
// statements share the countdown of the jumps back in the threaded code,
// each counting as 16 of them (a poll every 64 handler statements).
bool handler_poll_due();
// A new code image: every translated statement is forgotten.
void forget_translation();

}  // namespace run
