// The image toolchain: the `.tas` text form of program images, assembled to
// bytes and disassembled back. Nothing here prints or exits; callers get
// results and error lists.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tas {

// A source error, 1-based line and column.
struct Diagnostic {
    int line = 0;
    int column = 0;
    std::string message;
};

struct Assembly {
    std::vector<std::uint8_t> image;  // empty when there are errors
    std::vector<Diagnostic> errors;
    std::vector<Diagnostic> warnings;  // the image is written all the same
    bool ok() const { return errors.empty(); }
};

// Text to image bytes.
Assembly assemble(std::string_view source);

struct Disassembly {
    std::string text;                   // always assembles back to the same bytes
    std::vector<std::string> warnings;  // what could only be printed as raw bytes
};

// Image bytes to text. Never reads outside `image`; any byte sequence is accepted.
Disassembly disassemble(std::span<std::uint8_t const> image);

}  // namespace tas
