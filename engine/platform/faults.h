// Fault injection, internal to the host platform. In a build with
// RUN_FAULTS, RUN_FAULT=CLASS:N[:ERRNO] in the environment makes the Nth
// host call of that class fail with that error number (EIO unless given,
// as a number or a name such as ENOSPC); every call of the class from the
// Nth on fails with RUN_FAULT=CLASS:N+. RUN_FAULT_LOG=FILE appends a line
// "CLASS N" there for each failed call, so that a test knows when N has
// passed the last call. Without RUN_FAULTS the checks compile to nothing.
//
//   class    host call
//   open     opening a file (program, catalogue, NUL, printer, channels)
//   read     a read from a file the engine opened
//   write    a write to a file the engine opened, or to a standard stream
//   close    closing a file the engine opened
//   rename   renaming a file
//   remove   removing a file
//   search   a directory search step
//   storage  a block of variable storage
#pragma once

#include <cstdio>

namespace run::platform {

enum class HostCall { OPEN, READ, WRITE, CLOSE, RENAME, REMOVE, SEARCH, STORAGE };

#ifdef RUN_FAULTS
// True when this call must fail; errno is set to the chosen error.
bool inject_fault(HostCall call);
// The host stream of a file the engine opened, under fault injection when
// it is on (reads, writes and the close counted); else the stream itself.
std::FILE* faulty_stream(std::FILE* stream);
#else
inline bool inject_fault(HostCall) { return false; }
inline std::FILE* faulty_stream(std::FILE* stream) { return stream; }
#endif

}  // namespace run::platform
