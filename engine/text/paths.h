// Path normalisation: DOS paths made absolute.
#pragma once

#include <string>

#include "engine/base/dos_path.h"

namespace run {

// Upper-cases the path, fills in drive and absolute directory, collapses
// "\..\" steps. A Shift_JIS lead byte ends the process (bell, message, 1).
// The path is limited to 259 characters; longer results are cut there.
void normalise_path(char* destination, char const* source);
std::string normalise_path(std::string const& source);

}  // namespace run
