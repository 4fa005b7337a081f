// The `download` branch (the flag checks, then the client's Download) and its help page.

#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"

namespace ztv {

Outcome RunDownload(CommandContext& ctx) {
  const Options& o = ctx.options;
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
  return Finish(ctx.client.Download(ctx.args, o.folderId, ctx.spaceId, o.isPublic, o.Recursive(), o.output,
                               o.overwrite),
                ctx);
}

// ---- help page ----

namespace {

using helpers::HelpRow;

// The pattern 'data*.csv' is quoted so that a shell does not expand it against local files before
// the command sees it.
constexpr HelpRow kDownloadSections[] = {
    {"  For:",
     "Downloading a file or folder from zTV. Supports downloading multiple files. For files you can use either "
     "filename or file-id. Filename wildcards are supported (\"?\" for 1 char, \"*\" for 0+ chars).\n"},
    {"  Usage:", "download <FILE_ID> [FLAG...]\n"},
    {"  Examples:", "download file-GJk1kpQ05xgQd8bP54kJFjzkz-1 [Downloads the file to current working directory]"},
    {"  ",
     "download file-GJk1kpQ05xgQd8bP54kJFjzkz-1 -output \"data/results_final.csv\" [Downloads the file with new "
     "name]"},
    {"  ", "download 'data*.csv' -folder-id 1222 -overwrite true [Downloads CSV files matching pattern]"},
    {"  ",
     "download file-GJk1kpQ05xgQd8bP54kJFjzkz-1 file-YZm9QpQ0b69Qd8bP454kmcf76-2 [Downloads multiple files]"},
    {"  ",
     "download -space-id 27 -folder-id root -recursive [Downloads recursively from the root folder of the Space]\n"},
    {"  Arguments:", ""},
    {"   <FILE_ID>", "The file ID or filename to download (supports wildcards, required)\n"},
};
constexpr HelpRow kDownloadFlags[] = {
    {"   -space-id <ID>", "Downloads from the specified space"},
    {"   -folder-id <ID>", "Downloads from the specified folder (use \"root\" for root folder)"},
    {"   -output <PATH>", "Downloads to given path"},
    {"   -overwrite true|false", "Preselects overwrite option if file already exists"},
    {"   -recursive", "Recursively downloads content of selected folder"},
    {"   -public", "Downloads from public folder"},
    {"   -json", "Displays response in JSON format"},
};

}  // namespace

int PrintDownloadHelp() { return helpers::PrintHelpPage(kDownloadSections, kDownloadFlags); }

}  // namespace ztv
