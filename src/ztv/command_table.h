#pragma once
// The command table: one row per command word, in the order of the general
// help page. Dispatch, the answer to -help/-h and the general help page are
// all read from it, so a word is added in one place.

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "ztv/command.h"

namespace ztv {

// Prints a command's help page; returns 0, the exit status of a help request.
using HelpPrinter = int (*)();

struct CommandRow {
  std::string_view word;
  Branch branch = nullptr;      // null: not built yet; the word answers as an unknown command
  HelpPrinter help = nullptr;   // null: no help page; the branch runs even with -help/-h
  bool listed = true;           // shown on the general help page
  bool jobsOnly = false;        // exists only in a build with job execution enabled
  bool localPaths = false;      // the positional arguments are local paths (completion offers them)
  bool takesArgs = false;       // reads positional arguments
  // The flags the branch reads that its help page does not show (a short
  // form, a refused old flag, one the front end reads for it), space-separated.
  // With the page's flags they are all the flags the command reads.
  std::string_view hiddenFlags = {};
  // What a command without a help page does, for the manual.
  std::string_view about = {};
};

std::span<const CommandRow> CommandTable();

// The row of a word that is a command of this kind of build, or null: an
// unknown word, a row whose branch is not built yet, or a job-only word in a
// build without job execution all answer as unknown commands.
const CommandRow* FindCommand(std::string_view word, bool jobsEnabled);

// The flags a help page names in its rows ("-overwrite true|false",
// "-h, -help"), without their dashes.
std::set<std::string> FlagsOnPage(HelpPrinter help);

// Whether the command `word` reads `flag` (a name without dashes): a global
// flag, one its help page shows, or one of its row's hidden flags.
bool CommandReadsFlag(std::string_view word, std::string_view flag);

// The command of this kind of build nearest to an unknown `word`, within two
// edits (a letter added, left out or changed), offered as what the user
// meant; empty when none is that near, when two are equally near, or when
// the word is a command that this build leaves out.
std::string_view NearestCommand(std::string_view word, bool jobsEnabled);

// The branches and help pages the rows name, by family file.

// api.cpp, refresh_key.cpp: no help pages.
Outcome RunApi(CommandContext&);
Outcome RunRefreshKey(CommandContext&);

// cmd_view.cpp
Outcome RunCat(CommandContext&);
Outcome RunHead(CommandContext&);
Outcome RunViewLink(CommandContext&);
int PrintCatHelp();
int PrintHeadHelp();
int PrintViewLinkHelp();

// cmd_download.cpp
Outcome RunDownload(CommandContext&);
int PrintDownloadHelp();

// cmd_listing.cpp
Outcome RunLs(CommandContext&);
int PrintLsHelp();

// cmd_entity_listing.cpp
Outcome RunLsApps(CommandContext&);
Outcome RunLsAssets(CommandContext&);
Outcome RunLsDiscussions(CommandContext&);
Outcome RunLsExecutions(CommandContext&);
Outcome RunLsMembers(CommandContext&);
Outcome RunLsSpaces(CommandContext&);
Outcome RunLsWorkflows(CommandContext&);
int PrintLsAppsHelp();
int PrintLsAssetsHelp();
int PrintLsDiscussionsHelp();
int PrintLsExecutionsHelp();
int PrintLsMembersHelp();
int PrintLsSpacesHelp();
int PrintLsWorkflowsHelp();

// cmd_remove.cpp
Outcome RunRm(CommandContext&);
Outcome RunRmdir(CommandContext&);
int PrintRmHelp();
int PrintRmdirHelp();

// cmd_describe.cpp
Outcome RunDescribe(CommandContext&);
Outcome RunGetScope(CommandContext&);
int PrintDescribeHelp();
int PrintGetScopeHelp();

// cmd_mkdir.cpp
Outcome RunMkdir(CommandContext&);
int PrintMkdirHelp();

// cmd_tagging.cpp
Outcome RunSetTags(CommandContext&);
Outcome RunSetProperties(CommandContext&);
int PrintSetTagsHelp();
int PrintSetPropertiesHelp();

// cmd_upload.cpp
Outcome RunUploadFile(CommandContext&);
int PrintUploadFileHelp();
// The chunk size (-chunksize) and worker count (-threads) of the uploads
// that follow, in that order; the first refused value is the error.
helpers::Result<void> TuneUploads(zentrova::IZTVClient& client, int64_t chunkSize, int64_t threads);

// cmd_upload_asset.cpp
Outcome RunUploadAsset(CommandContext&);
int PrintUploadAssetHelp();

// cmd_upload_resource.cpp
Outcome RunUploadResource(CommandContext&);
int PrintUploadResourceHelp();

// cmd_apps.cpp
Outcome RunRunApp(CommandContext&);
Outcome RunTerminate(CommandContext&);
int PrintRunAppHelp();
int PrintTerminateHelp();

// cmd_discussions.cpp
Outcome RunCreateDiscussion(CommandContext&);
Outcome RunCreateReply(CommandContext&);
Outcome RunEditDiscussion(CommandContext&);
Outcome RunEditReply(CommandContext&);
int PrintCreateDiscussionHelp();
int PrintCreateReplyHelp();
int PrintEditDiscussionHelp();
int PrintEditReplyHelp();

// cmd_dbclusters.cpp
Outcome RunGetPassword(CommandContext&);
Outcome RunRotatePassword(CommandContext&);
int PrintGetPasswordHelp();
int PrintRotatePasswordHelp();

}  // namespace ztv
