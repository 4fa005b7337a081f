// describe and get-scope: the branches and their help pages.

#include "helpers/identifiers.h"
#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"

namespace ztv {

Outcome RunDescribe(CommandContext& ctx) {
  if (ctx.args.empty()) return FailWith("Entity ID is required", ctx);
  const std::string& entityID = ctx.args[0];  // further arguments are ignored
  if (helpers::ParseEntityType(entityID).empty()) {
    return FailWith("Invalid entity type '" + entityID +
                        "' - must be one of: app, dbcluster, discussion, job, file, folder, workflow.",
                    ctx);
  }
  return Finish(ctx.client.DescribeEntity(entityID), ctx);
}

Outcome RunGetScope(CommandContext& ctx) { return Finish(ctx.client.GetScope(), ctx); }

// ---- help pages ----

namespace {

using helpers::HelpRow;

constexpr HelpRow kDescribeSections[] = {
    {"  For:",
     "Getting details about a given entity. Supported entities: app, discussion, file, folder, job, workflow.\n"},
    {"  Usage:", "describe <ENTITY_ID>\n"},
    {"  Examples:", "describe file-GJk3k5v85a4ZfgQ8bP5911Xg0-1 [Describes the file]"},
    {"  ", "describe app-YZm95v85a4ZfgQB4JcAB4g0-3 [Describes the app]"},
    {"  ", "describe job-YZm9QpQ0b69Qd8bP454kmcf76-2 [Describes the execution]"},
    {"  ", "describe workflow-GJkk5v005xggB4JcB4Zf9326V-1 [Describes the workflow]\n"},
    {"  Arguments:", ""},
    {"   <ENTITY_ID>", "The unique identifier of the entity (required)\n"},
};
// Holds one row, yet stays an array because the print call takes its flags as a table.
constexpr HelpRow kDescribeFlags[] = {
    {"   -json", "Displays response in JSON format"},
};

constexpr HelpRow kGetScopeSections[] = {
    {"  For:",
     "Displaying the scope of the current context. Prints 'private' for private scope or the Space ID for "
     "spaces.\n"},
    {"  Usage:", "get-scope [FLAG...]\n"},
    {"  Examples:", "get-scope [Prints current scope]\n"},
};
constexpr HelpRow kGetScopeFlags[] = {
    {"   -json", "Displays response in JSON format"},
};

}  // namespace

int PrintDescribeHelp() { return helpers::PrintHelpPage(kDescribeSections, kDescribeFlags); }
int PrintGetScopeHelp() { return helpers::PrintHelpPage(kGetScopeSections, kGetScopeFlags); }

}  // namespace ztv
