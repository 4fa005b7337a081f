#pragma once
// Every flag of every command lives in one flag set: a command ignores the
// flags it does not read.

#include <cstdint>
#include <string>
#include <string_view>

#include "helpers/flagset.h"
#include "zentrova/upload/upload_defaults.h"

namespace ztv {

inline constexpr int64_t kDefaultLines = 10;         // head
inline constexpr int64_t kDefaultDuration = 86400;   // view-link, in seconds

struct Options {
  std::string key, route, jsonPayload, file, root, name, readme, fileId, folderId, spaceId, portalId, output;
  int64_t chunkSize = zentrova::kDefaultChunkSize;
  int64_t threads = zentrova::kDefaultThreads;
  std::string server;
  std::string skipVerify = "false";
  bool version = false, help = false, h = false, brief = false, json = false, files = false, folders = false;
  bool isPublic = false, me = false, locked = false, unactivated = false, isProtected = false, groups = false;
  bool review = false, isPrivate = false, administrator = false, government = false;
  std::string overwrite;
  bool recursive = false, r = false, parents = false, p = false;
  int64_t lines = kDefaultLines;
  bool auth = false;
  int64_t duration = kDefaultDuration;

  bool HelpRequested() const { return help || h; }
  bool Recursive() const { return recursive || r; }
  bool Parents() const { return parents || p; }
};

void DeclareFlags(helpers::FlagSet& flags, Options& options);

// The global flags (the key, the server and its certificate check, the
// version, help and JSON switches) are read for every command and without
// one. Which command reads which other flag its row in the command table says.
bool IsGlobalFlag(std::string_view flag);

// Whether a flag's value is a local path (completion offers file names there).
bool TakesLocalPath(std::string_view flag);
// Whether a text flag takes "true" or "false" (completion offers both).
bool TakesTrueOrFalse(std::string_view flag);

}  // namespace ztv
