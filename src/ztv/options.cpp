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
  f.Int64("chunksize", &o.chunkSize, zentrova::kDefaultChunkSize,
          "[optional] Size of each upload chunk in bytes (Min 5MB,/Max 2GB).");
  f.Int64("threads", &o.threads, zentrova::kDefaultThreads,
          "[optional] Maximum number of upload threads to spawn (Max 100).");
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
  f.Int64("lines", &o.lines, kDefaultLines, "[optional] Number of lines to print, default 10");
  f.Bool("auth", &o.auth, false, "[optional] Use preauthenticated URL for viewing file");
  f.Int64("duration", &o.duration, kDefaultDuration, "[optional] Time to live for preauthenticated URL in seconds");
}

bool IsGlobalFlag(std::string_view flag) {
  for (std::string_view global : {"key", "server", "skipverify", "version", "help", "h", "json"}) {
    if (flag == global) return true;
  }
  return false;
}

bool TakesTrueOrFalse(std::string_view flag) { return flag == "overwrite" || flag == "skipverify"; }

bool TakesLocalPath(std::string_view flag) {
  // Whole names are compared, so file-id, whose value is an identifier, does not match file.
  return flag == "file" || flag == "root" || flag == "readme" || flag == "output";
}

}  // namespace ztv
