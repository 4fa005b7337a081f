#include "ztv/options.h"

#include <string>

namespace ztv {

void DeclareFlags(helpers::FlagSet& f, Options& o) {
  f.String("key", &o.key, "", "Authorization key. Required if a previous config doesn't exist.");
  f.String("route", &o.route, "", "Name of Zentrova API route to call.");
  f.String("json-payload", &o.jsonPayload, "", "JSON payload for specified API call (if any).");
  f.String("file", &o.file, "", "Path to file for 'upload-file'");
  f.String("root", &o.root, "", "Path to root folder for 'upload-asset'");
  f.String("name", &o.name, "", "Name of uploaded file.");
  f.String("readme", &o.readme, "", "Readme file for uploaded asset. Must end with '.txt' or '.md'.");
  f.String("file-id", &o.fileId, "", "File ID of the file to be downloaded");
  f.String("folder-id", &o.folderId, "", "Folder ID of the target folder");
  f.String("space-id", &o.spaceId, "", "Space ID of the target space");
  f.String("portal-id", &o.portalId, "", "Slug or ID of the target portal");
  f.String("output", &o.output, "", "[optional] File path to write api call response data. Defaults to stdout.");
  f.Int64("chunksize", &o.chunkSize, 67108864,
          "[optional] Size of each upload chunk in bytes (Min 5MB,/Max 2GB).");
  f.Int64("threads", &o.threads, 10, "[optional] Maximum number of upload threads to spawn (Max 100).");
  f.String("server", &o.server, "", "[optional] Server to connect and make requests to.");
  f.String("skipverify", &o.skipVerify, "false", "[optional] Boolean string to skip certificate verification.");
  f.Bool("version", &o.version, false, "[optional] Print version");
  f.Bool("help", &o.help, false, "[optional] Print help info for the particular command");
  f.Bool("h", &o.h, false, "[optional] Print help info for the particular command");
  f.Bool("brief", &o.brief, false, "[optional] Only present brief info");
  f.Bool("json", &o.json, false, "[optional] Present result as JSON");
  f.Bool("files", &o.files, false, "[optional] Only present files");
  f.Bool("folders", &o.folders, false, "[optional] Only present folders");
  f.Bool("public", &o.isPublic, false, "[optional] Only present public scope");
  f.Bool("me", &o.me, false, "[optional] Only present private scope");
  f.Bool("locked", &o.locked, false, "[optional] Only present locked spaces");
  f.Bool("unactivated", &o.unactivated, false, "[optional] Only present unactivated spaces");
  f.Bool("protected", &o.isProtected, false, "[optional] Only present protected spaces");
  f.Bool("groups", &o.groups, false, "[optional] Only present groups spaces");
  f.Bool("review", &o.review, false, "[optional] Only present review spaces");
  f.Bool("private", &o.isPrivate, false, "[optional] Only present private spaces");
  f.Bool("administrator", &o.administrator, false, "[optional] Only present administrator spaces");
  f.Bool("government", &o.government, false, "[optional] Only present government spaces");
  f.String("overwrite", &o.overwrite, "",
           "[optional] Preselect overwrite option what to do with already existing file.");
  f.Bool("recursive", &o.recursive, false, "[optional] Recurse into a directory.");
  f.Bool("r", &o.r, false, "[optional] Recurse into a directory.");
  f.Bool("parents", &o.parents, false, "[optional] No error if existing, make parent directories as needed");
  f.Bool("p", &o.p, false, "[optional] No error if existing, make parent directories as needed");
  f.Int64("lines", &o.lines, 10, "[optional] Number of lines to print, default 10");
  f.Bool("auth", &o.auth, false, "[optional] Use preauthenticated URL for viewing file");
  f.Int64("duration", &o.duration, 86400, "[optional] Time to live for preauthenticated URL in seconds");
}

namespace {

// The commands that read each flag besides the global ones, space-separated.
struct FlagReaders {
  std::string_view flag;
  std::string_view commands;
};

constexpr std::string_view kSpaceReaders =
    " ls ls-apps ls-assets ls-workflows ls-executions ls-members ls-discussions rm mkdir download upload-file "
    "create-discussion ";

constexpr FlagReaders kReaders[] = {
    {"route", " api "},
    {"json-payload", " api "},
    {"file", " upload-file "},
    {"root", " upload-asset "},
    {"name", " upload-file upload-asset "},
    {"readme", " upload-asset "},
    {"file-id", " download "},
    {"folder-id", " ls rm mkdir download upload-file "},
    {"space-id", kSpaceReaders},
    {"me", kSpaceReaders},  // it keeps the configured space out
    {"portal-id", " upload-resource "},
    {"output", " api download "},
    {"chunksize", " upload-file upload-asset "},
    {"threads", " upload-file upload-asset "},
    {"brief", " ls "},
    {"files", " ls "},
    {"folders", " ls "},
    {"public", " ls ls-apps ls-assets ls-workflows ls-executions download "},
    {"locked", " ls-spaces "},
    {"unactivated", " ls-spaces "},
    {"protected", " ls-spaces "},
    {"groups", " ls-spaces "},
    {"review", " ls-spaces "},
    {"private", " ls-spaces "},
    {"administrator", " ls-spaces "},
    {"government", " ls-spaces "},
    {"overwrite", " download "},
    {"recursive", " download "},
    {"r", " download "},
    {"parents", " mkdir "},
    {"p", " mkdir "},
    {"lines", " head "},
    {"auth", " view-link "},
    {"duration", " view-link "},
};

}  // namespace

bool IsGlobalFlag(std::string_view flag) {
  for (std::string_view global : {"key", "server", "skipverify", "version", "help", "h", "json"}) {
    if (flag == global) return true;
  }
  return false;
}

bool CommandReadsFlag(std::string_view word, std::string_view flag) {
  if (IsGlobalFlag(flag)) return true;
  for (const FlagReaders& readers : kReaders) {
    if (readers.flag != flag) continue;
    const std::string padded = " " + std::string(word) + " ";
    return readers.commands.find(padded) != std::string_view::npos;
  }
  return false;
}

bool TakesTrueOrFalse(std::string_view flag) { return flag == "overwrite" || flag == "skipverify"; }

bool TakesLocalPath(std::string_view flag) {
  return flag == "file" || flag == "root" || flag == "readme" || flag == "output";
}

}  // namespace ztv
