// Path normalisation: DOS paths split, joined and made absolute.
#pragma once

#include <string>

namespace run {

// DOS path pieces as the platform's split and join define them.
struct PathParts {
    std::string drive;      // "C:" or empty
    std::string directory;  // ends in '\' when not empty
    std::string base;
    std::string extension;  // with its '.'
};
PathParts split_path(std::string const& path);
std::string join_path(PathParts const& parts);

// Upper-cases the path, fills in drive and absolute directory, collapses
// "\..\" steps. A Shift_JIS lead byte ends the process (bell, message, 1).
// The path is limited to 259 characters; longer results are cut there.
void normalise_path(char* destination, char const* source);
std::string normalise_path(std::string const& source);

}  // namespace run
