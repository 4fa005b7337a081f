// Placeholder until folder creation is built.
#include "zentrova/ztvclient.h"
namespace zentrova {
Result<void> ZTVClient::Mkdir(const std::vector<std::string>&, const std::string&, const std::string&, bool) {
  return helpers::Fail("mkdir is not available yet");
}
}  // namespace zentrova
