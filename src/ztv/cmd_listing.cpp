// The `ls` branch (the flag check, then the client's Ls) and its help page.

#include <map>
#include <string>

#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"

namespace ztv {

Outcome RunLs(CommandContext& ctx) {
  const Options& o = ctx.options;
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

  return Finish(ctx.client.Ls(o.folderId, ctx.spaceId, options), ctx);
}

// ---- help page ----

namespace {

using helpers::HelpRow;

constexpr HelpRow kLsSections[] = {
    {"  For:",
     "Listing files in a given location. If no location provided, the root of My Home is used. Public files are "
     "not listed by default.\n"},
    {"  Usage:", "ls [FLAG...]\n"},
    {"  Examples:", "ls -files -folder-id 55 [Shows only files from private folder with id 55]"},
    {"  ", "ls -folders -brief [Shows only folders from the My Home root in a brief version]"},
    {"  ",
     "ls -space-id 24 -folder-id 42 -json [Shows the content of the folder with id 42 from the space with id 24 in "
     "JSON format]\n"},
};
// The -files and -folders rows exclude each other; RunLs refuses the pair.
constexpr HelpRow kLsFlags[] = {
    {"   -brief", "Displays a brief version of the response; only shows ID and name"},
    {"   -files", "Displays only files"},
    {"   -folders", "Displays only folders"},
    {"   -public", "Displays only public files and folders"},
    {"   -space-id <ID>", "Executes in the specified space"},
    {"   -folder-id <ID>", "Executes in the specified folder"},
    {"   -json", "Displays response in JSON format"},
};

}  // namespace

int PrintLsHelp() { return helpers::PrintHelpPage(kLsSections, kLsFlags); }

}  // namespace ztv
