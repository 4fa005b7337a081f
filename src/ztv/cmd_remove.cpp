// rm and rmdir: the branches (the operation is called at once; it checks
// each argument itself) and their help pages.

#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"

namespace ztv {

Outcome RunRm(CommandContext& ctx) {
  return Finish(ctx.client.Rm(ctx.args, ctx.options.folderId, ctx.spaceId), ctx);
}

Outcome RunRmdir(CommandContext& ctx) { return Finish(ctx.client.Rmdir(ctx.args), ctx); }

// ---- help pages ----

namespace {

using helpers::HelpRow;

// A row labelled with blanks continues the section above it, and a closing "\n" in the text marks
// a section's last row.
constexpr HelpRow kRmSections[] = {
    {"  For:", "Removing a file. Supports wildcards and multiple files.\n"},
    {"  Usage:", "rm <FILE_ID> [FLAG...]\n"},
    {"  Examples:", "rm file-GJk1kpQ05xgQd8bP54kJFjzkz-1 [Removes file with given id]"},
    {"  ", "rm file-GJk1kpQ05xgQd8bP54kJFjzkz-1 file-YZm9QpQ0b69Qd8bP454kmcf76-2 [Removes multiple files]"},
    {"  ", "rm 'inputs*.csv' -space-id 12 [Removes all matching CSV files from the root of given space]\n"},
    {"  Arguments:", ""},
    {"   <FILE_ID>", "The file ID or filename to remove (supports wildcards, required)\n"},
};
// The first two rows match the scope values RunRm hands on, so change them together.
constexpr HelpRow kRmFlags[] = {
    {"   -space-id <ID>", "Executes in the specified space"},
    {"   -folder-id <ID>", "Executes in the specified folder"},
    {"   -json", "Displays response in JSON format"},
};

constexpr HelpRow kRmdirSections[] = {
    {"  For:", "Deleting a folder. Only empty folders are allowed to be deleted.\n"},
    {"  Usage:", "rmdir <FOLDER_ID> [FLAG...]\n"},
    {"  Examples:", "rmdir 2221 [Removes folder (id:2221)]"},
    {"  ", "rmdir 2221 2332 2333 [Removes folders with given ids if empty]\n"},
    {"  Arguments:", ""},
    {"   <FOLDER_ID>", "The numeric ID of the folder to delete (required)\n"},
};
constexpr HelpRow kRmdirFlags[] = {
    {"   -json", "Displays response in JSON format"},
};

}  // namespace

// The command table stores these functions as HelpPrinter pointers, so they must keep taking
// nothing and returning int.
int PrintRmHelp() { return helpers::PrintHelpPage(kRmSections, kRmFlags); }
int PrintRmdirHelp() { return helpers::PrintHelpPage(kRmdirSections, kRmdirFlags); }

}  // namespace ztv
