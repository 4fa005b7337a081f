// The `ls` branch: help, the flag check, then Ls through invokeListing.

#include <map>
#include <string>

#include "helpers/printer.h"
#include "ztv/command.h"
#include "ztv/operations.h"

namespace ztv {

Outcome RunLs(CommandContext& ctx) {
  const Options& o = ctx.options;
  if (o.HelpRequested()) return ExitWith(helpers::PrintLsHelp());
  if (o.files && o.folders) {
    return FailWith("The flags '-folders' and '-files' cannot be used together - use only one of these flags.", ctx);
  }

  std::map<std::string, bool> options{
      {"brief", o.brief},
      {"files_only", o.files},
      {"folders_only", o.folders},
      {"json", o.json},
  };
  if (o.isPublic) options["public_scope"] = true;

  return Finish(invokeListing(ctx.client, o.folderId, ctx.spaceId, options), ctx);
}

}  // namespace ztv
