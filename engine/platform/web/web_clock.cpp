// The clock of the web host: the browser's. A sleep gives the page's event
// loop its turn (keys typed meanwhile are kept).
#include <emscripten.h>
#include <time.h>

#include "engine/platform/host.h"
#include "engine/platform/platform.h"
#include "engine/platform/web/web_bridge.h"

namespace run::platform {

namespace {
class WebClock final : public Clock {
public:
    std::tm local_time() override { return local_time_now(); }
    double monotonic_seconds() override { return emscripten_get_now() / 1000.0; }
    void sleep_seconds(double seconds) override {
        if (seconds <= 0) return;
        console().flush_out();
        emscripten_sleep(static_cast<unsigned>(seconds * 1000.0 + 0.5));
        check_quit();
    }
};
}  // namespace

Clock& host_clock() {
    static WebClock clock;
    return clock;
}

}  // namespace run::platform
