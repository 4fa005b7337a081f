// The `cat`, `head` and `view-link` branches and their help pages.

#include "helpers/identifiers.h"
#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"

namespace ztv {

namespace {
// In a namespace block of its own above the branches, because all three use it; the help rows can
// wait until after them.
constexpr const char* kFileIdRequired = "File ID is required";
}  // namespace

Outcome RunCat(CommandContext& ctx) {
  if (ctx.args.empty()) return FailWith(kFileIdRequired, ctx);
  return Finish(ctx.client.Head(ctx.args.front(), -1), ctx);
}

Outcome RunHead(CommandContext& ctx) {
  if (ctx.args.empty()) return FailWith(kFileIdRequired, ctx);
  return Finish(ctx.client.Head(ctx.args.front(), ctx.options.lines), ctx);
}

Outcome RunViewLink(CommandContext& ctx) {
  const Options& o = ctx.options;
  if (ctx.args.empty()) return FailWith(kFileIdRequired, ctx);
  if (!helpers::IsFileUid(ctx.args.front())) return FailWith("File ID '" + ctx.args.front() + "' is invalid", ctx);
  return Finish(ctx.client.FileViewLink(ctx.args.front(), o.auth, o.duration), ctx);
}

// ---- help pages ----

namespace {

using helpers::HelpRow;

// Ends with "\n" because it is the last row on each page that uses it. An argument row added after
// it would be split off by a blank line.
constexpr HelpRow kFileIdArgument = {"   <FILE_ID>", "The unique identifier of the file (required)\n"};

constexpr HelpRow kCatSections[] = {
    {"  For:", "Displaying the content of a file.\n"},
    {"  Usage:", "cat <FILE_ID>\n"},
    {"  Examples:", "cat file-GJk1kpQ05xgQd8bP54kJFjzkz-1 [Prints content of the given file]\n"},
    {"  Arguments:", ""},
    kFileIdArgument,
};

constexpr HelpRow kHeadSections[] = {
    {"  For:", "Displaying the first lines of a file. By default, the first 10 lines are displayed.\n"},
    {"  Usage:", "head <FILE_ID> [FLAG...]\n"},
    {"  Examples:", "head file-GJk1kpQ05xgQd8bP54kJFjzkz-1 [Prints the first 10 lines of the given file]"},
    {"  ", "head file-GJk1kpQ05xgQd8bP54kJFjzkz-1 -lines 50 [Prints the first 50 lines of the given file]\n"},
    {"  Arguments:", ""},
    kFileIdArgument,
};
// Has no -json row, unlike the view-link flags.
constexpr HelpRow kHeadFlags[] = {
    {"   -lines <NUM>", "Number of lines to display"},
};

// The durations are in seconds: 172800 is 48 * 3600, and the default of 86400 in the flag list is
// 24 * 3600.
constexpr HelpRow kViewLinkSections[] = {
    {"  For:",
     "Getting view link of a file. Choose between protected and pre-authenticated links. Pre-authenticated links "
     "are valid for 24 hours by default.\n"},
    {"  Usage:", "view-link <FILE_ID> [FLAG...]\n"},
    {"  Examples:", "view-link file-GbKF3qQ0Z0gqk80j1QF47K8j-1 [Prints view link for specified file]"},
    {"  ", "view-link file-GbKF3qQ0Z0gqk80j1QF47K8j-1 -auth [Prints pre-authenticated view link]"},
    {"  ",
     "view-link file-GbKF3qQ0Z0gqk80j1QF47K8j-1 -auth -duration 172800 [Pre-authenticated link valid for 48 "
     "hours]\n"},
    {"  Arguments:", ""},
    kFileIdArgument,
};
constexpr HelpRow kViewLinkFlags[] = {
    {"   -auth", "Generate pre-authenticated link instead of protected link"},
    {"   -duration <SEC>", "Duration of pre-authenticated link in seconds (default 86400)"},
    {"   -json", "Displays response in JSON format"},
};

}  // namespace

// The empty braces stand for an empty flag list, as the cat page documents no flags.
int PrintCatHelp() { return helpers::PrintHelpPage(kCatSections, {}); }
int PrintHeadHelp() { return helpers::PrintHelpPage(kHeadSections, kHeadFlags); }
int PrintViewLinkHelp() { return helpers::PrintHelpPage(kViewLinkSections, kViewLinkFlags); }

}  // namespace ztv
