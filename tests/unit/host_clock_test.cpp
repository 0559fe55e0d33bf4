// The host clock: its monotonic seconds are the system's, to the
// nanosecond, and a wait lasts at least as long as asked.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/platform/platform.h"

namespace run {
namespace {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(HostClock, MonotonicSecondsAndWaits) {
    platform::Clock& clock = platform::clock();
    double const before = steady_seconds();
    double const seconds = clock.monotonic_seconds();
    double const after = steady_seconds();
    EXPECT_GE(seconds, before - 1e-6);
    EXPECT_LE(seconds, after + 1e-6);

    for (double const wait : {0.02, 0.3}) {
        SCOPED_TRACE(wait);
        double const start = steady_seconds();
        clock.sleep_seconds(wait);
        EXPECT_GE(steady_seconds() - start, wait);
    }
}

}  // namespace
}  // namespace run
