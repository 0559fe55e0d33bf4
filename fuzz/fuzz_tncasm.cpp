// Any text either assembles or gives errors; an image that assembles
// survives a disassembly round trip unchanged.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tas/tas.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size > 20000) return 0;
    std::string_view const source(reinterpret_cast<char const*>(data), size);
    tas::Assembly const first = tas::assemble(source);
    if (!first.ok()) {
        for (auto const& error : first.errors)
            if (error.line < 1 || error.column < 1 || error.message.empty()) std::abort();
        return 0;
    }
    tas::Disassembly const text = tas::disassemble(first.image);
    tas::Assembly const second = tas::assemble(text.text);
    if (!second.ok() || second.image != first.image) {
        std::fprintf(stderr, "%s\nround trip failed\n", text.text.c_str());
        std::abort();
    }
    return 0;
}
