// FIXME: the statements listed PENDING in codes.def (the file-system,
// program, memory and port statements, the file channels) have stand-ins
// here that report an unknown statement, internal error RUN 397. Writing a
// handler means marking it READY there; this file goes when the last one
// has landed.
#include "engine/core/image.h"
#include "engine/statements/statements.h"

namespace run {

#define STANDIN_READY(name)
#define STANDIN_PENDING(name) int stmt_##name() { internal_error(site::BAD_OPCODE); }
#define OPCODE(code, name, mnemonic, layout, by, state) STANDIN_##state(name)
#include "engine/codes.def"
#undef STANDIN_READY
#undef STANDIN_PENDING

}  // namespace run
