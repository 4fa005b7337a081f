// ls-apps, ls-workflows, ls-assets, ls-executions, ls-discussions,
// ls-members and ls-spaces: the flags turned into each listing's arguments,
// and their help pages.

#include <map>
#include <string>
#include <vector>

#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"

namespace ztv {

namespace {

// Turns the flags and the context into the arguments of seven listing operations. The place to
// list is expressed in three ways: apps and workflows get the space ID beside a map of switches,
// assets and executions get a single scope text, and discussions and members get a space ID that
// must be present. Three small helpers build these forms, while the listing of spaces works out
// its own state and type filters. Each operation's result goes through Finish.
std::map<std::string, bool> publicFlags(const Options& o) {
  std::map<std::string, bool> flags;
  // The key is added only when the flag was given, so a listing finds either public_scope=true or
  // an empty map, never a false value.
  if (o.isPublic) flags["public_scope"] = true;
  return flags;
}

// The scope text of the asset and execution listings.
std::string listingScope(const CommandContext& ctx) {
  // Tested first, so -public wins over a space: with -public and space 24 the result is "public",
  // not "space-24".
  if (ctx.options.isPublic) return "public";
  // The prefix is added here, so the ID has to come without it: "24" becomes "space-24".
  if (!ctx.spaceId.empty()) return "space-" + ctx.spaceId;
  return "private";
}

// A space ID from -space-id (or the configured scope) wins over the arguments.
std::vector<std::string> spaceArguments(const CommandContext& ctx) {
  // The arguments are dropped altogether, not merged: with space 27 set, the arguments 12 and 13
  // give just {"27"}.
  if (!ctx.spaceId.empty()) return {ctx.spaceId};
  return ctx.args;
}

}  // namespace

Outcome RunLsApps(CommandContext& ctx) {
  return Finish(ctx.client.LsApps(ctx.spaceId, publicFlags(ctx.options)), ctx);
}

Outcome RunLsWorkflows(CommandContext& ctx) {
  return Finish(ctx.client.LsWorkflows(ctx.spaceId, publicFlags(ctx.options)), ctx);
}

Outcome RunLsAssets(CommandContext& ctx) { return Finish(ctx.client.LsAssets(listingScope(ctx)), ctx); }

Outcome RunLsExecutions(CommandContext& ctx) {
  return Finish(ctx.client.LsExecutions(listingScope(ctx)), ctx);
}

Outcome RunLsDiscussions(CommandContext& ctx) {
  const auto spaces = spaceArguments(ctx);
  if (spaces.empty()) return FailWith("Space ID is required", ctx);
  if (spaces.size() > 1) return FailWith("Only one space ID is allowed", ctx);
  return Finish(ctx.client.LsDiscussions(spaces[0]), ctx);
}

Outcome RunLsMembers(CommandContext& ctx) {
  const auto spaces = spaceArguments(ctx);
  if (spaces.empty()) return FailWith("Space ID is required", ctx);
  return Finish(ctx.client.LsMembers(spaces[0]), ctx);  // further arguments are ignored
}

Outcome RunLsSpaces(CommandContext& ctx) {
  const Options& o = ctx.options;
  const std::string state = o.locked ? "locked" : o.unactivated ? "unactivated" : "";
  std::vector<std::string> types;
  for (const auto& [on, code] : {std::pair{o.groups, "0"}, std::pair{o.review, "1"}, std::pair{o.isPrivate, "3"},
                                 std::pair{o.government, "4"}, std::pair{o.administrator, "5"}}) {
    if (on) types.emplace_back(code);
  }
  return Finish(ctx.client.LsSpaces(state, types, o.isProtected), ctx);
}

// ---- help pages ----

namespace {

using helpers::HelpRow;

// The first text states the default place and that public items need a flag; keep it in step with
// how RunLsApps passes the space and publicFlags.
constexpr HelpRow kLsAppsSections[] = {
    {"  For:",
     "Listing applications in a given location. If no location provided, My Home is used. Public applications are "
     "not listed by default.\n"},
    {"  Usage:", "ls-apps [FLAG...]\n"},
    {"  Examples:", "ls-apps [Lists all applications in your My Home]"},
    {"  ", "ls-apps -space-id 24 [Lists all applications from the space with id 24]"},
    {"  ", "ls-apps -public [Lists all public applications accessible to the user]\n"},
};
constexpr HelpRow kLsAppsFlags[] = {
    {"   -public", "Lists public applications"},
    {"   -space-id <ID>", "Lists applications in the specified space"},
    {"   -json", "Displays response in JSON format"},
};

constexpr HelpRow kLsWorkflowsSections[] = {
    {"  For:",
     "Listing workflows in a given location. If no location provided, My Home is used. Public workflows are not "
     "listed by default.\n"},
    {"  Usage:", "ls-workflows [FLAG...]\n"},
    {"  Examples:", "ls-workflows -space-id 24 [Lists all workflows from the space with id 24]"},
    {"  ", "ls-workflows -public [Lists all public workflows accessible to the user]\n"},
};
constexpr HelpRow kLsWorkflowsFlags[] = {
    {"   -public", "Lists public workflows"},
    {"   -space-id <ID>", "Lists workflows in the specified space"},
    {"   -json", "Displays response in JSON format"},
};

constexpr HelpRow kLsAssetsSections[] = {
    {"  For:",
     "Listing assets in a given location. If no location provided, My Home is used. Public assets are not listed "
     "by default.\n"},
    {"  Usage:", "ls-assets [FLAG...]\n"},
    {"  Examples:", "ls-assets [Lists all assets in your My Home]"},
    {"  ", "ls-assets -space-id 24 [Lists all assets from the space with id 24]"},
    {"  ", "ls-assets -public [Lists all public assets accessible to the user]\n"},
};
// The page shows -public and -space-id side by side, but listingScope lets only one of them count,
// with -public first.
constexpr HelpRow kLsAssetsFlags[] = {
    {"   -public", "Lists public assets"},
    {"   -space-id <ID>", "Lists assets in the specified space"},
    {"   -json", "Displays response in JSON format"},
};

constexpr HelpRow kLsExecutionsSections[] = {
    {"  For:",
     "Listing executions in a given location. If no location provided, My Home is used. Public executions are not "
     "listed by default.\n"},
    {"  Usage:", "ls-executions [FLAG...]\n"},
    {"  Examples:", "ls-executions -space-id 24 [Lists all executions from the space with id 24]"},
    {"  ", "ls-executions -public [Lists all public executions accessible to the user]\n"},
};
constexpr HelpRow kLsExecutionsFlags[] = {
    {"   -public", "Lists public executions"},
    {"   -space-id <ID>", "Lists executions in the specified space"},
    {"   -json", "Displays response in JSON format"},
};

// Shows only the -space-id form, though RunLsDiscussions also takes the ID as an argument when no
// space is set.
constexpr HelpRow kLsDiscussionsSections[] = {
    {"  For:", "Listing discussions in a given space.\n"},
    {"  Usage:", "ls-discussions [FLAG...]\n"},
    {"  Examples:", "ls-discussions -space-id 27 [Lists all discussions in the specified space]\n"},
};
constexpr HelpRow kLsDiscussionsFlags[] = {
    {"   -space-id <ID>", "Lists discussions in the specified space"},
    {"   -json", "Displays response in JSON format"},
};

// As with discussions, the ID may also be given as an argument, but the page shows only the flag.
constexpr HelpRow kLsMembersSections[] = {
    {"  For:", "Listing members of a specified space.\n"},
    {"  Usage:", "ls-members -space-id <SPACE_ID>\n"},
    {"  Examples:", "ls-members -space-id 27 [Lists all members of the specified space]\n"},
};
constexpr HelpRow kLsMembersFlags[] = {
    {"   -space-id <ID>", "Lists members in the specified space"},
    {"   -json", "Displays response in JSON format"},
};

// The page does not mention -protected, which the command still reads.
constexpr HelpRow kLsSpacesSections[] = {
    {"  For:", "Listing active spaces you have access to.\n"},
    {"  Usage:", "ls-spaces [FLAG...]\n"},
    {"  Examples:", "ls-spaces -groups -private [Shows all active spaces of type groups or private]"},
    {"  ", "ls-spaces -unactivated -json [Shows only unactivated spaces and presents result as JSON]\n"},
};
// The type flags can be combined, as the page's first example does with groups and private, while
// -locked and -unactivated share a single state.
constexpr HelpRow kLsSpacesFlags[] = {
    {"   -locked", "Shows only locked spaces"},
    {"   -unactivated", "Shows only unactivated spaces"},
    {"   -review", "Shows only review spaces"},
    {"   -groups", "Shows only groups spaces"},
    {"   -private", "Shows only private spaces"},
    {"   -administrator", "Shows only administrator spaces"},
    {"   -government", "Shows only government spaces"},
    {"   -json", "Displays response in JSON format"},
};

}  // namespace

// The first table holds the page's text and the second its flags. No row count is passed, so rows
// can be added to a table without touching these calls.
int PrintLsAppsHelp() { return helpers::PrintHelpPage(kLsAppsSections, kLsAppsFlags); }
int PrintLsWorkflowsHelp() { return helpers::PrintHelpPage(kLsWorkflowsSections, kLsWorkflowsFlags); }
int PrintLsAssetsHelp() { return helpers::PrintHelpPage(kLsAssetsSections, kLsAssetsFlags); }
int PrintLsExecutionsHelp() { return helpers::PrintHelpPage(kLsExecutionsSections, kLsExecutionsFlags); }
int PrintLsDiscussionsHelp() { return helpers::PrintHelpPage(kLsDiscussionsSections, kLsDiscussionsFlags); }
int PrintLsMembersHelp() { return helpers::PrintHelpPage(kLsMembersSections, kLsMembersFlags); }
int PrintLsSpacesHelp() { return helpers::PrintHelpPage(kLsSpacesSections, kLsSpacesFlags); }

}  // namespace ztv
