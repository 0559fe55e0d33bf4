// Stand-ins for the statements listed PENDING in codes.def: each reports an
// unknown statement, internal error RUN 397. Every statement of the engine
// has its handler now, so none is pending; a new opcode is listed PENDING
// until its handler is written and marked READY.
#include "engine/core/image.h"
#include "engine/statements/statements.h"

namespace run {

#define STANDIN_READY(name)
#define STANDIN_PENDING(name) int stmt_##name() { internal_error(site::BAD_OPCODE); }
#define OPCODE(code, name, mnemonic, layout, by, state, keyboard) STANDIN_##state(name)
#include "engine/codes.def"
#undef STANDIN_READY
#undef STANDIN_PENDING

}  // namespace run
