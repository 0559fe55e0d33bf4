// Any byte string disassembles without reading outside it, and the text
// assembles back to exactly the same bytes.

#include <cstdio>
#include <cstdlib>

#include "tas/tas.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size > 70000) return 0;
    std::span<std::uint8_t const> const image(data, size);
    tas::Disassembly const text = tas::disassemble(image);
    tas::Assembly const again = tas::assemble(text.text);
    if (!again.ok()) {
        std::fprintf(stderr, "%s\n%d:%d: %s\n", text.text.c_str(), again.errors[0].line, again.errors[0].column,
                     again.errors[0].message.c_str());
        std::abort();
    }
    if (again.image.size() != size || !std::equal(again.image.begin(), again.image.end(), data)) {
        std::fprintf(stderr, "%s\nreassembled image differs\n", text.text.c_str());
        std::abort();
    }
    return 0;
}
