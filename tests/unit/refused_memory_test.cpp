// An allocation that the host refuses ends the program with the
// memory-exhaustion report, never an abort, even while ON ERROR is armed.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

#include "engine/core/errors.h"
#include "support/fakes.h"

#if defined(__SANITIZE_ADDRESS__)
#define REFUSED_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REFUSED_BY_SANITIZER 1
#endif
#endif

namespace {

TEST(RefusedMemory, IsTheFatalMemoryExhaustionError) {
#ifdef REFUSED_BY_SANITIZER
    GTEST_SKIP() << "the sanitizer's allocator reports a refused allocation itself";
#else
    run::testing::FakeHost host;
    run::report_refused_memory();
    run::error_mode = run::ErrorMode::TRAP;
    run::current_line = 70;
    int status = -1;
    try {
        // More than any host gives.
        void* const p = ::operator new(std::size_t(1) << 62);
        ::operator delete(p);
        ADD_FAILURE() << "the allocation succeeded";
    } catch (run::testing::ProcessExit const& exit) {
        status = exit.status;
    }
    std::set_new_handler(nullptr);
    run::error_mode = run::ErrorMode::FATAL;
    run::current_line = 0;
    EXPECT_EQ(status, 1);
    EXPECT_NE(host.console.err.find("Execution error:Can't continue this program.\r\nLine:70\r\n  "), std::string::npos)
        << host.console.err;
#endif
}

}  // namespace
