// mkdir: folders on the service, with -p/-parents as nested chains; its help page.
#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"

namespace ztv {

Outcome RunMkdir(CommandContext& ctx) {
  return Finish(ctx.client.Mkdir(ctx.args, ctx.options.folderId, ctx.spaceId, ctx.options.Parents()), ctx);
}

// ---- help page ----

namespace {

using helpers::HelpRow;

// The examples show two ways to get several folders: three separate names make three folders side
// by side, while the path scripts/python/v1 with -p makes a chain three levels deep.
constexpr HelpRow kMkdirSections[] = {
    {"  For:", "Creating a folder.\n"},
    {"  Usage:", "mkdir <NAME> [FLAG...]\n"},
    {"  Examples:", "mkdir DATA [Creates a new folder named DATA in your My Home section]"},
    {"  ", "mkdir DATA -space-id 12 [Creates a new folder named DATA in root of the space]"},
    {"  ", "mkdir DATA scripts results -folder-id 2221 [Creates 3 new folders in folder (id:2221)]"},
    {"  ", "mkdir scripts/python/v1 -p [Creates the specified folder structure]\n"},
    {"  Arguments:", ""},
    {"   <NAME>", "Name of the folder to create\n"},
};
// -p and -parents are two spellings of one switch, which RunMkdir reads through Parents().
constexpr HelpRow kMkdirFlags[] = {
    {"   -space-id <ID>", "Creates the folder in the specified space"},
    {"   -folder-id <ID>", "Creates the folder in the specified folder"},
    {"   -p, -parents", "Creates parent directories as needed, no error if existing"},
    {"   -json", "Displays response in JSON format"},
};

}  // namespace

int PrintMkdirHelp() { return helpers::PrintHelpPage(kMkdirSections, kMkdirFlags); }

}  // namespace ztv
