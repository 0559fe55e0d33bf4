// Start-up and the statement loop.
#pragma once

#include <cstdint>

#include "engine/core/variables.h"

namespace run {

struct EngineOptions {
    std::uint8_t no_copyright = 0;
    std::uint8_t copyright_only = 0;
    std::uint8_t no_init_values = 0;
    std::uint8_t option_98 = 0;  // -98 is accepted and changes nothing
    std::uint8_t ctrl_check = 0;
};

// Where the banner, the path echo and "Initializing..." go.
void banner_write(char const* text);

void run_statements(EngineOptions const& options);
// Whether the statement at `start` of the loaded code may read the keyboard
// (with -CTRLCHK the loop looks for the break before it runs). Kept per
// offset until the engine's state is restarted.
bool statement_may_read_keyboard(std::uint16_t start);

// The whole process: start-up, the loop, the exit status.
[[noreturn]] void engine_main(int argc, char const* const* argv);
// The same on host services started already: start-up, the loop and the
// exit. A process that runs the engine again calls restart_engine_state()
// (engine/core/restart.h) first.
[[noreturn]] void run_engine(int argc, char const* const* argv);

}  // namespace run
