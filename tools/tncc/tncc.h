// The BASIC compiler: source text to a program image. Nothing here prints
// or exits; callers get the image and the diagnostics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tncc {

enum class Encoding { AUTO, UTF8, SHIFT_JIS };

// A source error or warning: 1-based line and column (the column counts
// characters, not bytes), and perhaps a hint on what to write instead.
struct Diagnostic {
    int line = 0;
    int column = 0;
    std::string message;
    std::string hint;
};

struct Compilation {
    std::vector<std::uint8_t> image;  // empty when there are errors
    std::vector<Diagnostic> errors;
    std::vector<Diagnostic> warnings;  // the image is written all the same
    std::vector<std::string> lines;    // the source lines as UTF-8, for showing them
    std::string assembly;              // the program in the image's text form
    bool ok() const { return errors.empty(); }
};

Compilation compile(std::string_view source, Encoding encoding = Encoding::AUTO);

// The display width of the first `column - 1` characters of a UTF-8 line:
// where a caret under `column` goes (wide characters count two).
int display_width(std::string_view line, int column);

}  // namespace tncc
