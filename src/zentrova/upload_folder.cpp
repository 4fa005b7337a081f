// Placeholder until folder upload is built.
#include "zentrova/ztvclient.h"
namespace zentrova {
Result<void> ZTVClient::UploadFolder(const std::string&, const std::string&, const std::string&) {
  return helpers::Fail("upload is not available yet");
}
Result<void> ZTVClient::UploadMultipleFiles(const std::vector<std::string>&, const std::string&, const std::string&) {
  return helpers::Fail("upload is not available yet");
}
}  // namespace zentrova
