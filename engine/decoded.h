// Statements decoded once and then run without reading their bytes again,
// beside the statement loop (engine.cpp), which runs every other statement
// through its handler.
#pragma once

#include <cstdint>

namespace run {

// What the loop knows of the statement being run.
struct Statement {
    std::uint16_t start;
    std::uint16_t next;
    int result;
    bool running;
};

// A statement failed: enter the program's error handler (the loop's).
void enter_handler(Statement const& s);

// Whether the statement at `start` has a decoded form; the first look
// decodes it.
bool has_decoded_form(std::uint16_t start);
// Runs decoded statements one after another, from the one at pc, until a
// statement has no decoded form (pc then stands on it). `polled` tells
// whether the keyboard was polled for the statement at pc already.
void run_decoded(Statement& s, bool ctrl_check, bool& polled);
// A new code image: every decoded statement is forgotten.
void forget_decoded_statements();

}  // namespace run
