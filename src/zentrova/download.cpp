// Placeholder until downloads are built.
#include "zentrova/ztvclient.h"
namespace zentrova {
Result<void> ZTVClient::Download(const std::vector<std::string>&, const std::string&, const std::string&, bool, bool,
                                 const std::string&, const std::string&) {
  return helpers::Fail("download is not available yet");
}
Result<void> ZTVClient::DownloadFile(const std::string&, const std::string&, const std::string&) {
  return helpers::Fail("download is not available yet");
}
}  // namespace zentrova
