/*
 * Maps each command word to the functions that run it and print its help, in one constant table
 * fixed at compile time. FindCommand answers for a single word and applies the build's limits,
 * while CommandTable hands out the rows unfiltered for code that walks them, such as the
 * completion generator. A row names only the fields that differ from CommandRow's defaults, so a
 * plain row is listed and belongs to every build. The named fields must stay in the order in which
 * CommandRow declares them, or the table does not compile.
 */
#include "ztv/command_table.h"

namespace ztv {

namespace {

// A row without a branch is a command still to be built: until then it
// answers exactly as an unknown word does, -help/-h included.
constexpr CommandRow kCommands[] = {
    {.word = "cat", .branch = RunCat, .help = PrintCatHelp},
    {.word = "create-discussion", .branch = RunCreateDiscussion, .help = PrintCreateDiscussionHelp},
    {.word = "create-reply", .branch = RunCreateReply, .help = PrintCreateReplyHelp},
    {.word = "describe", .branch = RunDescribe, .help = PrintDescribeHelp},
    {.word = "download", .branch = RunDownload, .help = PrintDownloadHelp},
    {.word = "edit-discussion", .branch = RunEditDiscussion, .help = PrintEditDiscussionHelp},
    {.word = "edit-reply", .branch = RunEditReply, .help = PrintEditReplyHelp},
    {.word = "get-password", .branch = RunGetPassword, .help = PrintGetPasswordHelp},
    {.word = "get-scope", .branch = RunGetScope, .help = PrintGetScopeHelp},
    {.word = "head", .branch = RunHead, .help = PrintHeadHelp},
    {.word = "ls", .branch = RunLs, .help = PrintLsHelp},
    {.word = "ls-apps", .branch = RunLsApps, .help = PrintLsAppsHelp},
    {.word = "ls-assets", .branch = RunLsAssets, .help = PrintLsAssetsHelp},
    {.word = "ls-discussions", .branch = RunLsDiscussions, .help = PrintLsDiscussionsHelp},
    {.word = "ls-executions", .branch = RunLsExecutions, .help = PrintLsExecutionsHelp},
    {.word = "ls-members", .branch = RunLsMembers, .help = PrintLsMembersHelp},
    {.word = "ls-spaces", .branch = RunLsSpaces, .help = PrintLsSpacesHelp},
    {.word = "ls-workflows", .branch = RunLsWorkflows, .help = PrintLsWorkflowsHelp},
    {.word = "mkdir", .branch = RunMkdir, .help = PrintMkdirHelp},
    {.word = "rm", .branch = RunRm, .help = PrintRmHelp},
    {.word = "rmdir", .branch = RunRmdir, .help = PrintRmdirHelp},
    {.word = "rotate-password", .branch = RunRotatePassword, .help = PrintRotatePasswordHelp},
    {.word = "run", .branch = RunRunApp, .help = PrintRunAppHelp, .jobsOnly = true},
    {.word = "terminate", .branch = RunTerminate, .help = PrintTerminateHelp, .jobsOnly = true},
    {.word = "set-properties", .branch = RunSetProperties, .help = PrintSetPropertiesHelp},
    {.word = "set-tags", .branch = RunSetTags, .help = PrintSetTagsHelp},
    {.word = "upload-asset", .branch = RunUploadAsset, .help = PrintUploadAssetHelp},
    {.word = "upload-file", .branch = RunUploadFile, .help = PrintUploadFileHelp, .localPaths = true},
    {.word = "upload-resource", .branch = RunUploadResource, .help = PrintUploadResourceHelp, .localPaths = true},
    {.word = "view-link", .branch = RunViewLink, .help = PrintViewLinkHelp},
    // Not on the general help page.
    {.word = "api",
     .branch = RunApi,
     .listed = false,
     .about = "Calls any route of the service's API: sends the -json-payload text (if any) with POST to /api/ "
              "followed by the -route name in lower case, and prints the reply as indented JSON or writes it to "
              "the -output file. Usage: api -route <ROUTE> [-json-payload <JSON>] [-output <FILE>]"},
    {.word = "refresh-key",
     .branch = RunRefreshKey,
     .listed = false,
     .about = "Asks the service for a new authorization key and stores it in the configuration file, replacing "
              "the key used for the request."},
};

}  // namespace

// The span points at static storage, so it stays valid for the whole run. Job-only rows are
// included even when jobs are disabled; a caller that wants only usable words has to pass each one
// through FindCommand.
std::span<const CommandRow> CommandTable() { return kCommands; }

// A linear search for an exact, case-sensitive match: "rm" is found, "RM" is not.
const CommandRow* FindCommand(std::string_view word, bool jobsEnabled) {
  for (const CommandRow& row : kCommands) {
    if (row.word != word) continue;
    // Ends the search at once, so the first row with the word decides. With jobsEnabled false,
    // "run" matches its row but still gives null, the same answer as a word that is not in the
    // table.
    if (row.branch == nullptr || (row.jobsOnly && !jobsEnabled)) return nullptr;
    // The loop variable is a reference, so this address lies in the table itself and outlives the
    // call; with a copy it would dangle.
    return &row;
  }
  return nullptr;
}

}  // namespace ztv
