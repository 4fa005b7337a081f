// The `set-tags` and `set-properties` branches and their help pages.

#include <string>
#include <vector>

#include "helpers/identifiers.h"
#include "helpers/terminal/output.h"
#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"
#include "ztv/help_rows.h"

namespace ztv {

namespace {

// Shared by both branches for an ID whose type ParseEntityType leaves empty. The list of types is
// plain text, not read from the parser, so a change there does not reach this message.
std::string invalidEntityType(const std::string& arg) {
  return "Invalid entity type '" + arg +
         "' - must be one of: app, dbcluster, discussion, job, file, folder, workflow.";
}

}  // namespace

Outcome RunSetTags(CommandContext& ctx) {
  if (ctx.args.empty()) {
    return FailWith("Entity ID is required - usage: set-tags <ENTITY_ID> 'TAG1,TAG2,...'", ctx);
  }
  const std::string& entityID = ctx.args[0];
  if (helpers::ParseEntityType(entityID).empty()) return FailWith(invalidEntityType(entityID), ctx);

  const std::vector<std::string> tags(ctx.args.begin() + 1, ctx.args.end());
  auto result = ctx.client.SetTags(entityID, tags);
  if (!result) return Finish(result, ctx);
  helpers::PrintResult("Tags successfully set", ctx.json());
  return Succeeded();
}

Outcome RunSetProperties(CommandContext& ctx) {
  if (ctx.args.empty()) {
    return FailWith("Entity ID is required - usage: set-properties <ENTITY_ID> '<JSON_PROPERTIES>'", ctx);
  }
  const std::string& entityID = ctx.args[0];
  if (helpers::ParseEntityType(entityID).empty()) return FailWith(invalidEntityType(entityID), ctx);
  if (ctx.args.size() < 2) {
    return FailWith("Properties are required - usage: set-properties <ENTITY_ID> '<JSON_PROPERTIES>'", ctx);
  }
  // SetProperties prints its own success result.
  return Finish(ctx.client.SetProperties(entityID, ctx.args[1]), ctx);
}

// ---- help pages ----

namespace {

using helpers::HelpRow;

// Has no closing "\n" because another argument row follows it on both pages.
constexpr HelpRow kEntityIdArgument = {"   <ENTITY_ID>", "The unique identifier of the entity (required)"};
constexpr HelpRow kSetTagsSections[] = {
    {"  For:",
     "Setting tags on an entity. Supported: app, asset, file, folder, job, workflow. This replaces existing tags.\n"},
    {"  Usage:", "set-tags <ENTITY_ID> 'TAG1,TAG2,...' [FLAG...]\n"},
    {"  Examples:", "set-tags file-GJk1kpQ05xgQd8bP54kJFjzkz-1 'projectA,important' [Sets tags on the specified file]"},
    {"  ", "set-tags folder-14 'data,raw' [Sets tags on the specified folder]"},
    {"  ", "set-tags job-YZm9QpQ0b69Qd8bP454kmcf76-2 'analysis,batch1' [Sets tags on the specified job]\n"},
    {"  Arguments:", ""},
    kEntityIdArgument,
    {"   <TAGS>", "Comma-separated list of tags (required)\n"},
};

constexpr HelpRow kSetPropertiesSections[] = {
    {"  For:",
     "Setting properties on an entity. Supported: app, asset, file, folder, job, workflow. This replaces existing "
     "properties.\n"},
    {"  Usage:", "set-properties <ENTITY_ID> '<JSON_PROPERTIES>' [FLAG...]\n"},
    {"  Examples:",
     "set-properties file-GJk1kpQ05xgQd8bP54kJFjzkz-1 '{\"project\":\"F664-P3\",\"status\":\"final\"}' [Sets "
     "properties on the specified file]"},
    {"  ",
     "set-properties folder-14 '{\"category\":\"raw_data\",\"year\":\"2024\"}' [Sets properties on the specified "
     "folder]"},
    {"  ",
     "set-properties app-YZm95v85a4ZfgQB4JcAB4g0-3 '{\"version\":\"1.2\",\"author\":\"team\"}' [Sets properties on "
     "the specified app]\n"},
    {"  Arguments:", ""},
    kEntityIdArgument,
    {"   <JSON_PROPERTIES>", "JSON object with key-value pairs (required)\n"},
};

}  // namespace

// Both pages take the same flag list, so a row added to kJsonFlag appears on each of them.
int PrintSetTagsHelp() { return helpers::PrintHelpPage(kSetTagsSections, kJsonFlag); }
int PrintSetPropertiesHelp() { return helpers::PrintHelpPage(kSetPropertiesSections, kJsonFlag); }

}  // namespace ztv
