// mkdir: folders on the service, with -p/-parents as nested chains.
#include "helpers/printer.h"
#include "ztv/command.h"
#include "ztv/operations.h"

namespace ztv {

Outcome RunMkdir(CommandContext& ctx) {
  if (ctx.options.HelpRequested()) return ExitWith(helpers::PrintMkdirHelp());
  return Finish(invokeMkdir(ctx.client, ctx.args, ctx.options.folderId, ctx.spaceId, ctx.options.Parents()), ctx);
}

}  // namespace ztv
