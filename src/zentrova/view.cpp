// Placeholder until file viewing is built.
#include "zentrova/ztvclient.h"
namespace zentrova {
Result<void> ZTVClient::Head(const std::string&, int64_t) { return helpers::Fail("head is not available yet"); }
Result<void> ZTVClient::FileViewLink(const std::string&, bool, int64_t) {
  return helpers::Fail("view-link is not available yet");
}
}  // namespace zentrova
