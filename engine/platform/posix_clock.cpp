// The host clock.
#include <time.h>

#include <cmath>

#include "engine/platform/host.h"
#include "engine/platform/platform.h"

namespace run::platform {

namespace {
class HostClock final : public Clock {
public:
    std::tm local_time() override { return local_time_now(); }
    // Counts from an arbitrary start, so only the difference between two readings means anything;
    // setting the host's date does not make it jump.
    double monotonic_seconds() override {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    void sleep_seconds(double seconds) override {
        // A zero or negative wait also skips the output flush and the quit check below.
        if (seconds <= 0) return;
        console().show_output();  // the screen shows what came before the wait
        timespec t{};
        t.tv_sec = static_cast<time_t>(seconds);
        // The fraction keeps tv_nsec below the 1e9 that nanosleep rejects: 2.25 gives 2 s and
        // 250000000 ns.
        t.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
        ::nanosleep(&t, nullptr);
        check_quit();
    }
};
}  // namespace

Clock& host_clock() {
    static HostClock clock;
    return clock;
}

}  // namespace run::platform
