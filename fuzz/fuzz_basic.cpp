// Any byte string decompiles to BASIC source that tncc compiles (to the same
// bytes where the decompiler says so), or is refused with a reason; never a
// crash.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "decomp/decompiler.h"
#include "tncc/tncc.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size > 70000) return 0;
    std::span<std::uint8_t const> const image(data, size);
    decomp::Options options;
    options.utf8 = size % 2 == 0;  // both ways of writing the text
    decomp::Result const result = decomp::decompile(image, options);
    if (!result.ok()) {
        if (result.refusal.empty()) std::abort();
        return 0;
    }
    tncc::Compilation const again =
        tncc::compile(result.source, options.utf8 ? tncc::Encoding::UTF8 : tncc::Encoding::SHIFT_JIS);
    if (!again.ok()) {
        std::fprintf(stderr, "%s\n%d:%d: %s\n", result.source.c_str(), again.errors[0].line, again.errors[0].column,
                     again.errors[0].message.c_str());
        std::abort();
    }
    if (result.stats.identical && !std::equal(again.image.begin(), again.image.end(), data, data + size)) {
        std::fprintf(stderr, "%s\ncompiles to other bytes\n", result.source.c_str());
        std::abort();
    }
    return 0;
}
