// Bringing the engine back to the state of a fresh process, so that one
// process can run image after image (the fuzz targets do). Every module
// that keeps state between statements (tables, stacks, caches, open
// streams) registers a reset beside that state:
//
//   RestartHook const restart_flow{[] { return_depth = 0; loop_top = -1; }};
//
// A module that adds a cache adds its line there; nothing else lists them.
#pragma once

namespace run {

using RestartFunction = void (*)();

struct RestartHook {
    explicit RestartHook(RestartFunction reset);
};

// Runs every registered reset. The host services in force are not touched.
void restart_engine_state();

}  // namespace run
