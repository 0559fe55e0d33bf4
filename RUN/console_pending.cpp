// FIXME: stand-ins for evaluator pieces that the console statements use,
// until the evaluator lands. Weak: the real definitions replace them. This
// file goes when they have landed.
#include <cmath>

#include "RUN/R_CAL.h"

namespace run {

[[gnu::weak]] char result_buffer[256];

[[gnu::weak]] std::int16_t truncate(float value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int64_t>(value) & 0xFFFF));
}

[[gnu::weak]] bool fits_integer(float value, std::int16_t& out) {
    if (!(value >= -32768.0f && value <= 32767.0f) || std::trunc(value) != value) return false;
    out = static_cast<std::int16_t>(value);
    return true;
}

}  // namespace run
