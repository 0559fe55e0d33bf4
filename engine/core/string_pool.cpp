// The string constant pool.
// Internal errors raised here carry the module label R_STR.
#include "engine/core/string_pool.h"

#include <memory>

#include "engine/core/image.h"
#include "engine/core/restart.h"

namespace run {

namespace {
// Each constant keeps its record's bytes: L bytes of text and the NUL.
std::unique_ptr<char[]> pool[STRING_POOL_LIMIT];
int pool_count = 0;

RestartHook const restart_pool{[] {
    for (int i = 0; i < pool_count; ++i) pool[i].reset();
    pool_count = 0;
}};
}  // namespace

void load_string_pool() {
    std::uint16_t const end = read_word();
    if (file_position() == end) return;
    for (;;) {
        if (pool_count == STRING_POOL_LIMIT) internal_error(site::TOO_MANY_CONSTANTS);
        std::uint8_t const length = read_byte();
        pool[pool_count] = std::make_unique<char[]>(length + 1u);
        char* const text = pool[pool_count].get();
        ++pool_count;
        read_block(text, length + 1u);
        text[length] = '\0';  // a damaged record's last byte is no terminator
        if (file_position() == end) return;
    }
}

char const* string_constant(std::int16_t number) {
    if (number < 0 || number >= pool_count) internal_error(site::NO_SUCH_CONSTANT);
    return pool[number].get();
}

int string_constant_count() { return pool_count; }

}  // namespace run
