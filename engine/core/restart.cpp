// The registry of module resets.
#include "engine/core/restart.h"

#include <cstdlib>

namespace run {

namespace {

constexpr int MOST_HOOKS = 64;

// A function-local table: registrations run during static initialisation,
// in any order across modules.
struct Registry {
    RestartFunction hooks[MOST_HOOKS];
    int count;
};
Registry& registry() {
    static Registry table{};
    return table;
}

}  // namespace

RestartHook::RestartHook(RestartFunction reset) {
    Registry& r = registry();
    if (r.count == MOST_HOOKS) std::abort();  // raise MOST_HOOKS
    r.hooks[r.count++] = reset;
}

void restart_engine_state() {
    Registry const& r = registry();
    for (int i = 0; i < r.count; ++i) r.hooks[i]();
}

}  // namespace run
