// DOS paths as text: a drive ("C:"), components between '\' or '/'
// separators, and ASCII letters in either case. A path is walked character
// by character, so the second byte of a double-byte character (0x5C is a
// '\') is never a separator and is never upper-cased.
//
//   path               drive  last component  components
//   C:\DIR\NAME.EXT    'C'    NAME.EXT        DIR, NAME.EXT   (after "C:")
//   a:x                'A'    x               x
//   \x95\x5c\X         0      X               \x95\x5c, X
//   ..\SUB\            0      (empty)         .., SUB
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace run {

// The pieces of a path: drive, directory, base name, extension.
struct PathParts {
    std::string drive;      // "C:" or empty
    std::string directory;  // ends in '\' when not empty
    std::string base;
    std::string extension;  // with its '.'
};
PathParts split_path(std::string const& path);
// Joining puts a '\' after a directory that does not end in a separator and
// a ':' after a bare drive letter.
std::string join_path(PathParts const& parts);

// The last character is a separator (a double-byte character's second byte
// is none).
bool ends_in_separator(std::string_view path);

// The drive letter of a path that begins "X:", upper-cased, or 0.
char drive_letter(std::string_view path);

// Where the last component begins: after the drive and the last separator.
std::size_t last_component(std::string_view path);

// The components between separators; empty ones are left out. A drive
// prefix is not split off.
std::vector<std::string> dos_components(std::string_view path);

// ASCII letters upper case; the bytes of double-byte characters unchanged.
std::string dos_upper(std::string_view text);

}  // namespace run
