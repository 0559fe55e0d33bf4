// Program image to BASIC source in the language of tncc. Nothing here prints
// or exits; callers get the source, what was recovered, or a refusal.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace decomp {

struct Options {
    bool utf8 = true;  // text as UTF-8, else the Shift_JIS bytes
    // Names for the decompiler's own ones: "V14%" -> "SCORE%", "*L120" -> "*DRAW".
    std::map<std::string, std::string> names;
};

struct Stats {
    int statements = 0;  // in the image
    int lines = 0;       // of BASIC written
    int for_loops = 0, while_loops = 0, do_loops = 0, ifs = 0, elseifs = 0, selects = 0, exits = 0;
    int gosubs = 0, on_tables = 0, gotos = 0;
    int raw = 0;             // statements written with the ASM escape
    int compiles = 0;        // compilations it took to check the source
    bool identical = false;  // the source compiles back to exactly the image's bytes
};

struct Result {
    std::string source;   // empty with a refusal
    std::string refusal;  // why no source could be written
    Stats stats;
    bool ok() const { return refusal.empty(); }
};

Result decompile(std::span<std::uint8_t const> image, Options const& options);

// A table of names, a line each: `OLD NEW` (or `OLD = NEW`), `'` starts a
// comment. Nothing on success, else "line N: what is wrong".
std::optional<std::string> read_names(std::string_view text, std::map<std::string, std::string>& names);

}  // namespace decomp
