// Any text either compiles or gives errors at real places; an image that
// compiles decodes completely (every statement, expression and record, as
// the engine's loader reads them) and reassembles to the same bytes.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tas/code_table.h"
#include "tas/tas.h"
#include "tncc/tncc.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size > 20000) return 0;
    std::string_view const source(reinterpret_cast<char const*>(data), size);
    tncc::Compilation const result = tncc::compile(source);
    if (!result.ok()) {
        for (auto const& error : result.errors)
            if (error.line < 1 || error.column < 1 || error.message.empty() ||
                static_cast<std::size_t>(error.line) > result.lines.size() + 1)
                std::abort();
        return 0;
    }
    if (result.image.empty() || result.image[0] != tas::IMAGE_SIGNATURE) std::abort();
    tas::Disassembly const text = tas::disassemble(result.image);
    if (!text.warnings.empty()) {
        std::fprintf(stderr, "%s\n%s\nthe image does not decode\n", result.assembly.c_str(), text.warnings[0].c_str());
        std::abort();
    }
    tas::Assembly const again = tas::assemble(text.text);
    if (!again.ok() || again.image != result.image) {
        std::fprintf(stderr, "%s\nround trip failed\n", text.text.c_str());
        std::abort();
    }
    return 0;
}
