// FIXME: the statements whose modules are not written yet (DATA/READ,
// SELECT CASE, the file-system, program, memory and port statements, the
// file channels) have weak stand-ins here that report an unknown statement.
// A real handler replaces its stand-in; this file goes when the last one
// has landed.
#include "RUN/R_CMD.h"
#include "RUN/code_stream.h"

namespace run {

#define PENDING_USED(name) [[gnu::weak]] int stmt_##name() { internal_error(Module::RUN, LINE_BAD_OPCODE); }
#define PENDING_DROPPED(name) PENDING_USED(name)
#define PENDING_INLINE(name)
#define OPCODE(code, name, mnemonic, layout, by) PENDING_##by(name)
#include "RUN/codes.def"
#undef PENDING_USED
#undef PENDING_DROPPED
#undef PENDING_INLINE

}  // namespace run
