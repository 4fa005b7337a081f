#include "ztv/test_hooks.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "helpers/identifiers.h"

namespace ztv {

void ApplyTestHooks(zentrova::ZTVClient& client) {
  // Files this large, or larger, come as several ranges: tests keep theirs small.
  if (const char* min = std::getenv("ZTV_TEST_RANGED_DOWNLOAD_MIN"); min != nullptr && *min != '\0') {
    if (auto bytes = helpers::ParseDecimalInt(min); bytes && *bytes > 0) client.RangedDownloadMin = *bytes;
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
