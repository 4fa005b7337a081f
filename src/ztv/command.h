#pragma once
// What a command branch receives, and how it tells the front end to end.

#include <string>
#include <vector>

#include "helpers/config.h"
#include "helpers/error.h"
#include "zentrova/ztvclient.h"
#include "ztv/options.h"

namespace ztv {

struct CommandContext {
  std::string word;               // the command word
  std::vector<std::string> args;  // positional arguments
  Options& options;
  zentrova::IZTVClient& client;  // the run's client; tests hand in a recording one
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

// A command word's branch: its argument checks, then its operation. The
// command table (command_table.h) names the branch of every word.
using Branch = Outcome (*)(CommandContext&);

}  // namespace ztv
