// The string constant pool: at most 450 constants, loaded once.
#pragma once

#include <cstdint>

namespace run {

inline constexpr int STRING_POOL_LIMIT = 450;

void load_string_pool();
// Internal error R_STR 56 for a number outside 0..count-1.
char const* string_constant(std::int16_t number);
int string_constant_count();

}  // namespace run
