#include "ztv/test_hooks.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "helpers/identifiers.h"

namespace ztv {

namespace {

// A positive whole number from the environment, or nothing.
std::optional<int64_t> PositiveSetting(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  auto value = helpers::ParseDecimalInt(text);
  if (!value || *value <= 0) return std::nullopt;
  return *value;
}

}  // namespace

void ApplyTestHooks(zentrova::ZTVClient& client) {
  // Files this large, or larger, come as several ranges: tests keep theirs small.
  if (auto bytes = PositiveSetting("ZTV_TEST_RANGED_DOWNLOAD_MIN")) client.RangedDownloadMin = *bytes;
  // Small chunks and a short stall limit let a fault campaign run thousands
  // of transfers of several chunks, and stalls, in minutes.
  if (auto bytes = PositiveSetting("ZTV_TEST_MIN_CHUNK_SIZE")) client.MinChunkSize = *bytes;
  if (auto seconds = PositiveSetting("ZTV_TEST_STALL_LIMIT_SECONDS"); seconds && client.Curl() != nullptr) {
    client.Curl()->SetStallLimit(std::chrono::seconds(*seconds));
  }
  // Files this large, or larger, keep their part file: tests keep theirs small.
  if (const char* min = std::getenv("ZTV_TEST_RESUMABLE_DOWNLOAD_MIN"); min != nullptr && *min != '\0') {
    if (auto bytes = helpers::ParseDecimalInt(min); bytes && *bytes > 0) client.ResumableDownloadMin = *bytes;
  }
  const char* waits = std::getenv("ZTV_TEST_RETRY_WAITS");
  if (waits == nullptr || *waits == '\0') return;
  client.SetRetrySleeper([path = std::string(waits)](std::chrono::milliseconds wait) {
    // One short append per wait: lines of parallel workers do not mix.
    std::ofstream(path, std::ios::app) << (std::to_string(wait.count()) + "\n") << std::flush;
  });
}

}  // namespace ztv
