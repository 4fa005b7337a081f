#pragma once
// The per-user configuration file ".ztv_config" in the home directory: a
// JSON object with "key", "server" and "scope".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/error.h"

namespace helpers {

// The digits of a scope text that is "space-" followed by one or more ASCII
// digits and nothing else (the pattern "^space-(\d+)$"), else "".
std::string SpaceNumber(std::string_view scope);

// The file's name in the home directory.
inline constexpr std::string_view kConfigFileName = ".ztv_config";

struct jsonConfig {
  std::string Key;
  std::string Server;
  std::string Scope;

  // The space number of a "space-N" scope, else "".
  std::string GetSpaceId() const;
};

// Where the file lives; set once at start (SetConfigPath) from the home directory.
const std::string& ConfigPath();
void SetConfigPath(const std::string& path);

// The file holds three short texts; anything larger is not one.
inline constexpr size_t kMaxConfigSize = 1 << 20;

struct ConfigLoad {
  std::optional<jsonConfig> record;  // set on success, and (empty) when the file is missing
  std::optional<Error> error;
  bool notFound = false;             // the error is "file does not exist"
};

ConfigLoad GetConfig();
// Decodes the file's text (exposed for tests).
Result<jsonConfig> DecodeConfig(const std::string& text);
std::string EncodeConfig(const jsonConfig& record);
// Replaces the file atomically (mode 0600). In text mode reports on
// standard output/error as users expect; in JSON mode prints nothing.
Result<void> SaveConfig(const jsonConfig& record, bool asJSON);

}  // namespace helpers
