// FIXME: stand-ins for the parts of the engine that are still being written.
// Each is a weak definition that the real one replaces; until then the
// statement is reported as an unknown one. This file goes when the last
// module has landed.
#include "RUN/R_CAL.h"
#include "RUN/R_CMD.h"
#include "RUN/code_stream.h"

namespace run {

#define PENDING_USED(name) [[gnu::weak]] int stmt_##name() { internal_error(Module::RUN, LINE_BAD_OPCODE); }
#define PENDING_DROPPED(name) PENDING_USED(name)
#define PENDING_INLINE(name)
#define OPCODE(code, name, mnemonic, layout, by) PENDING_##by(name)
#include "RUN/codes.def"

[[gnu::weak]] int eval_number(float&) { internal_error(Module::R_CAL, 150); }

}  // namespace run
