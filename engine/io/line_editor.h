// The keyboard line editor: one line typed with echo on standard error.
#pragma once

namespace run {

// Reads one line from the keyboard with echo on standard error. The output
// buffer holds at least limit + 1 bytes. 0 after Enter, -1 after Escape on
// an empty line.
int line_edit(int limit, char const* prompt, char* output);
void flush_keyboard();

}  // namespace run
