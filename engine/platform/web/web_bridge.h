// The page's side of the web host: what the engine running in the page's
// worker hands to the page and takes from it. The page's script (the
// worker's half) defines these on the module object; see web/engine.js.
#pragma once

#include <cstddef>
#include <cstdint>

namespace run::platform::web {

// The streams as the page receives them.
enum class Stream : int {
    SCREEN = 0,   // terminal bytes (UTF-8, xterm sequences) for the console
    OUT = 1,      // standard output as the program wrote it (CR LF, Shift_JIS)
    ERR = 2,      // standard error as the program wrote it
    PRINTER = 3,  // the printer stream
};
void post(Stream stream, char const* data, std::size_t size);

// Moves up to `size` typed bytes into `keys`; the count moved.
std::size_t take_keys(std::uint8_t* keys, std::size_t size);
// Gives the page's event loop a turn (key events come in), waiting at most
// `milliseconds` for a key; 0 only lets the waiting events in.
void wait_for_keys(int milliseconds);

// Writes the drives' files to the browser's storage. WAIT::YES returns
// when they are there; WAIT::NO starts it and returns.
enum class Wait { NO, YES };
void save_drives(Wait wait);
// Reads the drives back from the browser's storage (after another program
// changed them).
void load_drives();

// Runs the image `args[1]` in a second engine with the words `args` and
// waits for its exit status.
int run_engine(char const* const* args, int count);

}  // namespace run::platform::web
