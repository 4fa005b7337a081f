/*
 * Loads and saves a small JSON settings file at one process-wide path, which has to be set before
 * the first load or save. GetConfig reads the text under a size cap and hands it to DecodeConfig,
 * which wants an object with optional string members; SaveConfig goes the other way through
 * EncodeConfig and an atomic replacement. Failures are handed back to the caller, and only
 * SaveConfig also prints.
 */
#include "helpers/config.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "helpers/json/json_text.h"
#include "helpers/platform/path_text.h"
#include "helpers/platform/platform.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"

namespace helpers {

namespace {
// Built on first use, so initialisation order across source files does not matter. No lock guards
// it: set the path before other threads read it.
std::string& PathStorage() {
  static std::string path;
  return path;
}
}  // namespace

const std::string& ConfigPath() { return PathStorage(); }
void SetConfigPath(const std::string& path) { PathStorage() = path; }

std::string SpaceNumber(std::string_view scope) {
  // ^space-(\d+)$
  constexpr std::string_view prefix = "space-";
  if (!scope.starts_with(prefix) || scope.size() == prefix.size()) return "";
  // The digits stay text, so no length overflows and zeros are kept: "space-007" gives "007",
  // "space-1a" gives "".
  std::string_view digits = scope.substr(prefix.size());
  for (char c : digits) {
    if (c < '0' || c > '9') return "";
  }
  return std::string(digits);
}

std::string jsonConfig::GetSpaceId() const { return SpaceNumber(Scope); }

Result<jsonConfig> DecodeConfig(const std::string& text) {
  if (TrimSpace(text).empty()) return Fail("unexpected end of JSON input");
  // The text holds the key: the decoder's message must not quote it.
  const Result<nlohmann::json> decoded = DecodeJSONWithoutExcerpt(text);
  if (!decoded) return std::unexpected(decoded.error());
  const nlohmann::json& value = *decoded;
  if (!value.is_object()) {
    return Fail(std::string("json: cannot unmarshal ") + value.type_name() + " into the configuration object");
  }
  jsonConfig record;
  struct Field {
    const char* name;
    std::string* target;
  } fields[] = {{"key", &record.Key}, {"server", &record.Server}, {"scope", &record.Scope}};
  for (auto& f : fields) {
    const nlohmann::json* member = FindMemberCI(value, f.name);
    // A missing or null member leaves its field empty and is no error.
    if (!member || member->is_null()) continue;
    if (!member->is_string()) {
      // Names only the type found, so a key of the wrong type is not quoted.
      return Fail(Sprintf("json: cannot unmarshal %s into configuration field \"%s\" of type string",
                          member->type_name(), f.name));
    }
    *f.target = member->get<std::string>();
  }
  return record;
}

ConfigLoad GetConfig() {
  ConfigLoad load;
  auto text = ReadRegularFile(ConfigPath(), kMaxConfigSize);
  if (!text) {
    load.error = text.error();
    return load;
  }
  // The Result failed above if reading failed; an empty optional here means no file. The caller
  // then gets an empty record together with an error, so record alone does not prove success.
  if (!*text) {
    load.record = jsonConfig{};
    load.notFound = true;
    load.error = Error("open " + ConfigPath() + ": no such file or directory");
    return load;
  }
  auto record = DecodeConfig(**text);
  if (!record) {
    // Named, so that the user knows which file to mend.
    load.error = Error("configuration file " + ConfigPath() + ": " + record.error().message());
    return load;
  }
  load.record = *record;
  return load;
}

std::string EncodeConfig(const jsonConfig& record) {
  return "{\"key\":" + QuoteJSON(record.Key) + ",\"server\":" + QuoteJSON(record.Server) +
         ",\"scope\":" + QuoteJSON(record.Scope) + "}";
}

Result<void> SaveConfig(const jsonConfig& record, bool asJSON) {
  std::string bytes = EncodeConfig(record);
  // A configuration file that is a link (kept among the user's dotfiles) is
  // replaced where it points, so the link stays.
  std::string target = ConfigPath();
  std::error_code ec;
  if (std::filesystem::is_symlink(PathFromUtf8(target), ec)) {
    // For a dangling link canonical fails, and target stays the link's own path.
    auto resolved = std::filesystem::canonical(PathFromUtf8(target), ec);
    if (!ec) target = Utf8FromPath(resolved);
  }
  if (auto written = WriteFileAtomic(target, bytes); !written) {
    if (!asJSON) {
      PrintStderr(Sprintf("Could not save authorization key in config file '%s': %s\n", ConfigPath().c_str(),
                          written.error().message().c_str()));
    }
    return written;
  }
  if (!asJSON) Print(Sprintf("Saved authorization key in '%s'.\n", ConfigPath().c_str()));
  return {};
}

}  // namespace helpers
