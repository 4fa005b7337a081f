// Placeholder until the mkdir commands are built.
#include "ztv/command.h"
namespace ztv {
Outcome RunMkdir(CommandContext& ctx) { return FailWith("command '" + ctx.word + "' is not available yet", ctx); }
}  // namespace ztv
