// Placeholder until the upload commands are built.
#include "ztv/command.h"
namespace ztv {
Outcome RunUploadFile(CommandContext& ctx) { return FailWith("command '" + ctx.word + "' is not available yet", ctx); }
}  // namespace ztv
