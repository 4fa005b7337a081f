// Placeholder until the download commands are built.
#include "ztv/command.h"
namespace ztv {
Outcome RunDownload(CommandContext& ctx) { return FailWith("command '" + ctx.word + "' is not available yet", ctx); }
}  // namespace ztv
