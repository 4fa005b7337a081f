#include "ztv/command_table.h"

#include <algorithm>
#include <vector>

namespace ztv {

namespace {

// A row without a branch is a command still to be built: until then it
// answers exactly as an unknown word does, -help/-h included.
constexpr CommandRow kCommands[] = {
    {.word = "cat", .branch = RunCat, .help = PrintCatHelp, .takesArgs = true},
    {.word = "create-discussion", .branch = RunCreateDiscussion, .help = PrintCreateDiscussionHelp, .takesArgs = true, .hiddenFlags = "me public"},
    {.word = "create-reply", .branch = RunCreateReply, .help = PrintCreateReplyHelp, .takesArgs = true},
    {.word = "describe", .branch = RunDescribe, .help = PrintDescribeHelp, .takesArgs = true},
    {.word = "download", .branch = RunDownload, .help = PrintDownloadHelp, .takesArgs = true, .hiddenFlags = "file-id r me"},
    {.word = "edit-discussion", .branch = RunEditDiscussion, .help = PrintEditDiscussionHelp, .takesArgs = true},
    {.word = "edit-reply", .branch = RunEditReply, .help = PrintEditReplyHelp, .takesArgs = true},
    {.word = "get-password", .branch = RunGetPassword, .help = PrintGetPasswordHelp, .takesArgs = true},
    {.word = "get-scope", .branch = RunGetScope, .help = PrintGetScopeHelp},
    {.word = "head", .branch = RunHead, .help = PrintHeadHelp, .takesArgs = true},
    {.word = "ls", .branch = RunLs, .help = PrintLsHelp, .hiddenFlags = "me"},
    {.word = "ls-apps", .branch = RunLsApps, .help = PrintLsAppsHelp, .hiddenFlags = "me"},
    {.word = "ls-assets", .branch = RunLsAssets, .help = PrintLsAssetsHelp, .hiddenFlags = "me"},
    {.word = "ls-discussions", .branch = RunLsDiscussions, .help = PrintLsDiscussionsHelp, .takesArgs = true, .hiddenFlags = "me public"},
    {.word = "ls-executions", .branch = RunLsExecutions, .help = PrintLsExecutionsHelp, .hiddenFlags = "me"},
    {.word = "ls-members", .branch = RunLsMembers, .help = PrintLsMembersHelp, .takesArgs = true, .hiddenFlags = "me public"},
    {.word = "ls-spaces", .branch = RunLsSpaces, .help = PrintLsSpacesHelp, .hiddenFlags = "protected"},
    {.word = "ls-workflows", .branch = RunLsWorkflows, .help = PrintLsWorkflowsHelp, .hiddenFlags = "me"},
    {.word = "mkdir", .branch = RunMkdir, .help = PrintMkdirHelp, .takesArgs = true, .hiddenFlags = "me public"},
    {.word = "rm", .branch = RunRm, .help = PrintRmHelp, .takesArgs = true, .hiddenFlags = "me public"},
    {.word = "rmdir", .branch = RunRmdir, .help = PrintRmdirHelp, .takesArgs = true},
    {.word = "rotate-password", .branch = RunRotatePassword, .help = PrintRotatePasswordHelp, .takesArgs = true},
    {.word = "run", .branch = RunRunApp, .help = PrintRunAppHelp, .jobsOnly = true, .takesArgs = true},
    {.word = "terminate", .branch = RunTerminate, .help = PrintTerminateHelp, .jobsOnly = true, .takesArgs = true},
    {.word = "set-properties", .branch = RunSetProperties, .help = PrintSetPropertiesHelp, .takesArgs = true},
    {.word = "set-tags", .branch = RunSetTags, .help = PrintSetTagsHelp, .takesArgs = true},
    {.word = "upload-asset", .branch = RunUploadAsset, .help = PrintUploadAssetHelp, .hiddenFlags = "chunksize threads"},
    {.word = "upload-file", .branch = RunUploadFile, .help = PrintUploadFileHelp, .localPaths = true, .takesArgs = true, .hiddenFlags = "file me public"},
    {.word = "upload-resource", .branch = RunUploadResource, .help = PrintUploadResourceHelp, .localPaths = true, .takesArgs = true},
    {.word = "view-link", .branch = RunViewLink, .help = PrintViewLinkHelp, .takesArgs = true},
    // Not on the general help page.
    {.word = "api",
     .branch = RunApi,
     .listed = false,
     .hiddenFlags = "route json-payload output",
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

namespace {

// The edits (a letter added, left out or changed) that turn `a` into `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string_view NearestCommand(std::string_view word, bool jobsEnabled) {
  constexpr size_t kMostEdits = 2;
  for (const CommandRow& row : kCommands) {
    if (row.word == word) return {};  // a word of another kind of build
  }
  std::string_view nearest;
  size_t best = kMostEdits + 1;
  bool tie = false;
  for (const CommandRow& row : kCommands) {
    if (FindCommand(row.word, jobsEnabled) == nullptr) continue;
    const size_t edits = EditDistance(word, row.word);
    if (edits < best) {
      best = edits;
      nearest = row.word;
      tie = false;
    } else if (edits == best) {
      tie = true;
    }
  }
  return tie ? std::string_view() : nearest;
}

}  // namespace ztv
