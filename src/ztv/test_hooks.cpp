#include "ztv/test_hooks.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace ztv {

void ApplyTestHooks(zentrova::ZTVClient& client) {
  const char* waits = std::getenv("ZTV_TEST_RETRY_WAITS");
  if (waits == nullptr || *waits == '\0') return;
  client.SetRetrySleeper([path = std::string(waits)](std::chrono::milliseconds wait) {
    // One short append per wait: lines of parallel workers do not mix.
    std::ofstream(path, std::ios::app) << (std::to_string(wait.count()) + "\n") << std::flush;
  });
}

}  // namespace ztv
