#pragma once
// What a command branch receives, and how it tells the front end to end.

#include <string>
#include <vector>

#include "helpers/config.h"
#include "helpers/error.h"
#include "ztv/options.h"
#include "zentrova/ztvclient.h"

namespace ztv {

struct CommandContext {
  std::string word;               // the command word
  std::vector<std::string> args;  // positional arguments
  Options& options;
  zentrova::ZTVClient& client;
  std::string spaceId;            // -space-id, or the configured default space
  helpers::jsonConfig& config;    // the configuration as read (empty when missing)
  bool configMissing = false;     // no configuration file was found
  bool json() const { return options.json; }
};

// A branch either succeeded (the front end then takes the common ending:
// saving a key given with -key) or asks to exit now with a status.
struct Outcome {
  bool succeeded = false;
  int status = 0;
};
inline Outcome Succeeded() { return {true, 0}; }
inline Outcome ExitWith(int status) { return {false, status}; }

// Prints a failed operation's error (exit status 1) or reports success.
Outcome Finish(const helpers::Result<void>& result, const CommandContext& ctx);
// Prints a message through the error printer; exit status 1.
Outcome FailWith(const std::string& message, const CommandContext& ctx);

using Branch = Outcome (*)(CommandContext&);

// Command branches, one per command word, each in the file of its family.
Outcome RunApi(CommandContext&);           // api.cpp
Outcome RunRefreshKey(CommandContext&);    // refresh_key.cpp
Outcome RunLs(CommandContext&);            // cmd_listing.cpp
Outcome RunSetTags(CommandContext&);       // cmd_tagging.cpp
Outcome RunSetProperties(CommandContext&); // cmd_tagging.cpp
Outcome RunUploadFile(CommandContext&);    // cmd_upload.cpp
Outcome RunMkdir(CommandContext&);         // cmd_mkdir.cpp
Outcome RunDownload(CommandContext&);      // cmd_download.cpp
Outcome RunCat(CommandContext&);           // cmd_view.cpp
Outcome RunHead(CommandContext&);          // cmd_view.cpp
Outcome RunViewLink(CommandContext&);      // cmd_view.cpp

}  // namespace ztv
