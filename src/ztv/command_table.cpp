#include "ztv/command_table.h"

namespace ztv {

namespace {

// A row without a branch is a command still to be built: until then it
// answers exactly as an unknown word does, -help/-h included.
constexpr CommandRow kCommands[] = {
    {.word = "cat", .branch = RunCat, .help = PrintCatHelp},
    {.word = "create-discussion"},
    {.word = "create-reply"},
    {.word = "describe"},
    {.word = "download", .branch = RunDownload, .help = PrintDownloadHelp},
    {.word = "edit-discussion"},
    {.word = "edit-reply"},
    {.word = "get-password"},
    {.word = "get-scope"},
    {.word = "head", .branch = RunHead, .help = PrintHeadHelp},
    {.word = "ls", .branch = RunLs, .help = PrintLsHelp},
    {.word = "ls-apps"},
    {.word = "ls-assets"},
    {.word = "ls-discussions"},
    {.word = "ls-executions"},
    {.word = "ls-members"},
    {.word = "ls-spaces"},
    {.word = "ls-workflows"},
    {.word = "mkdir", .branch = RunMkdir, .help = PrintMkdirHelp},
    {.word = "rm"},
    {.word = "rmdir"},
    {.word = "rotate-password"},
    {.word = "run", .jobsOnly = true},
    {.word = "terminate", .jobsOnly = true},
    {.word = "set-properties", .branch = RunSetProperties, .help = PrintSetPropertiesHelp},
    {.word = "set-tags", .branch = RunSetTags, .help = PrintSetTagsHelp},
    {.word = "upload-asset", .branch = RunUploadAsset, .help = PrintUploadAssetHelp},
    {.word = "upload-file", .branch = RunUploadFile, .help = PrintUploadFileHelp},
    {.word = "upload-resource", .branch = RunUploadResource, .help = PrintUploadResourceHelp},
    {.word = "view-link", .branch = RunViewLink, .help = PrintViewLinkHelp},
    // Not on the general help page.
    {.word = "api", .branch = RunApi, .listed = false},
    {.word = "refresh-key", .branch = RunRefreshKey, .listed = false},
};

}  // namespace

std::span<const CommandRow> CommandTable() { return kCommands; }

const CommandRow* FindCommand(std::string_view word, bool jobsEnabled) {
  for (const CommandRow& row : kCommands) {
    if (row.word != word) continue;
    if (row.branch == nullptr || (row.jobsOnly && !jobsEnabled)) return nullptr;
    return &row;
  }
  return nullptr;
}

}  // namespace ztv
