// Placeholder until the view commands are built.
#include "ztv/command.h"
namespace ztv {
Outcome RunCat(CommandContext& ctx) { return FailWith("command '" + ctx.word + "' is not available yet", ctx); }
Outcome RunHead(CommandContext& ctx) { return FailWith("command '" + ctx.word + "' is not available yet", ctx); }
Outcome RunViewLink(CommandContext& ctx) { return FailWith("command '" + ctx.word + "' is not available yet", ctx); }
}  // namespace ztv
