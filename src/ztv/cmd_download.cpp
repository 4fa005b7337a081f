// The `download` branch: help, the flag checks, then Download through invokeDownload.

#include "helpers/printer.h"
#include "ztv/command.h"
#include "ztv/operations.h"

namespace ztv {

Outcome RunDownload(CommandContext& ctx) {
  const Options& o = ctx.options;
  if (o.HelpRequested()) return ExitWith(helpers::PrintDownloadHelp());
  if (!o.fileId.empty()) {
    return FailWith(
        "The '-file-id' flag is deprecated. Please provide the file ID as a positional argument instead. Use -help "
        "flag to print help section.",
        ctx);
  }
  if (o.folderId.empty() && ctx.spaceId.empty() && ctx.args.empty()) {
    return FailWith(
        "File ID or name of the file to be downloaded is required. Use -help flag to print help section.", ctx);
  }
  if (!o.overwrite.empty() && o.overwrite != "true" && o.overwrite != "false") {
    return FailWith("Invalid value for -overwrite flag - acceptable values are true, false, or omit it completely",
                    ctx);
  }
  return Finish(invokeDownload(ctx.client, ctx.args, o.folderId, ctx.spaceId, o.isPublic, o.Recursive(), o.output,
                               o.overwrite),
                ctx);
}

}  // namespace ztv
