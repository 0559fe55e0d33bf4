// 8.3 names: which names are valid, the NAME~N.EXT alias of a name that is
// not, and the match of a name against a pattern with '*' and '?'.
//
//   name                valid  alias (nothing taken)
//   README.TXT          yes
//   LongFileName.txt    no     LONGFI~1.TXT
//   two.dots.txt        no     TWODOT~1.TXT
//   a b.txt             no     AB~1.TXT
//   .profile            no     PROFIL~1
//   a+b.c.d             no     A_BC~1.D
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace run {

// A base of 1 to 8 and an extension of 0 to 3 characters (a double-byte
// character counts two) of those a DOS name may hold, at most one dot, and
// not ending in it.
bool valid_short_name(std::string_view name);

// The alias of a name: up to six characters of its base that a short name
// may hold (others become '_'; blanks and dots are dropped; a double-byte
// character is never split), then "~N" with the lowest N whose alias no
// name in `taken` has (the base shortened as N grows, so the alias stays
// 8 long), then up to three characters of the extension (after the last
// dot). Leading dots do not count.
std::string short_alias(std::string_view name, std::vector<std::string> const& taken);

// The 11-byte form of an 8.3 name or pattern: base and extension padded
// with blanks, a '*' filling the rest of its part with '?'.
std::string pattern_form(std::string_view name);
// A name in that form matches a pattern in it: each byte equal or '?'.
bool pattern_match(std::string_view pattern, std::string_view name);

bool has_wildcard(std::string_view text);

}  // namespace run
