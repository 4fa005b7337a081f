// The `cat`, `head` and `view-link` branches.

#include "helpers/identifiers.h"
#include "helpers/printer.h"
#include "ztv/command.h"
#include "ztv/operations.h"

namespace ztv {

namespace {
constexpr const char* kFileIdRequired = "File ID is required";
}  // namespace

Outcome RunCat(CommandContext& ctx) {
  if (ctx.options.HelpRequested()) return ExitWith(helpers::PrintCatHelp());
  if (ctx.args.empty()) return FailWith(kFileIdRequired, ctx);
  return Finish(invokeCat(ctx.client, ctx.args.front()), ctx);
}

Outcome RunHead(CommandContext& ctx) {
  if (ctx.options.HelpRequested()) return ExitWith(helpers::PrintHeadHelp());
  if (ctx.args.empty()) return FailWith(kFileIdRequired, ctx);
  return Finish(invokeHead(ctx.client, ctx.args.front(), ctx.options.lines), ctx);
}

Outcome RunViewLink(CommandContext& ctx) {
  const Options& o = ctx.options;
  if (o.HelpRequested()) return ExitWith(helpers::PrintViewLinkHelp());
  if (ctx.args.empty()) return FailWith(kFileIdRequired, ctx);
  if (!helpers::IsFileUid(ctx.args.front())) return FailWith("File ID '" + ctx.args.front() + "' is invalid", ctx);
  return Finish(invokeFileViewLink(ctx.client, ctx.args.front(), o.auth, o.duration), ctx);
}

}  // namespace ztv
