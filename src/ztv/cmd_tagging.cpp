// The `set-tags` and `set-properties` branches.

#include <string>
#include <vector>

#include "helpers/identifiers.h"
#include "helpers/output.h"
#include "helpers/printer.h"
#include "ztv/command.h"
#include "ztv/operations.h"

namespace ztv {

namespace {

std::string invalidEntityType(const std::string& arg) {
  return "Invalid entity type '" + arg +
         "' - must be one of: app, dbcluster, discussion, job, file, folder, workflow.";
}

}  // namespace

Outcome RunSetTags(CommandContext& ctx) {
  if (ctx.options.HelpRequested()) return ExitWith(helpers::PrintSetTagsHelp());
  if (ctx.args.empty()) {
    return FailWith("Entity ID is required - usage: set-tags <ENTITY_ID> 'TAG1,TAG2,...'", ctx);
  }
  const std::string& entityID = ctx.args[0];
  if (helpers::ParseEntityType(entityID).empty()) return FailWith(invalidEntityType(entityID), ctx);

  const std::vector<std::string> tags(ctx.args.begin() + 1, ctx.args.end());
  auto result = invokeSetTags(ctx.client, entityID, tags);
  if (!result) return Finish(result, ctx);
  helpers::PrintResult("Tags successfully set", ctx.json());
  return Succeeded();
}

Outcome RunSetProperties(CommandContext& ctx) {
  if (ctx.options.HelpRequested()) return ExitWith(helpers::PrintSetPropertiesHelp());
  if (ctx.args.empty()) {
    return FailWith("Entity ID is required - usage: set-properties <ENTITY_ID> '<JSON_PROPERTIES>'", ctx);
  }
  const std::string& entityID = ctx.args[0];
  if (helpers::ParseEntityType(entityID).empty()) return FailWith(invalidEntityType(entityID), ctx);
  if (ctx.args.size() < 2) {
    return FailWith("Properties are required - usage: set-properties <ENTITY_ID> '<JSON_PROPERTIES>'", ctx);
  }
  // SetProperties prints its own success result.
  return Finish(invokeSetProperties(ctx.client, entityID, ctx.args[1]), ctx);
}

}  // namespace ztv
