// Placeholder until the upload family is built.
#include "zentrova/ztvclient.h"
namespace zentrova {
// The setters and upload calls here all fail with the same error and leave their arguments unused,
// so no setting is stored, no stream is read and no request goes out. A caller has to handle the
// returned error like any other failure.
Result<void> ZTVClient::SetChunkSize(int64_t) { return helpers::Fail("upload is not available yet"); }
Result<void> ZTVClient::SetNumRoutines(int64_t) { return helpers::Fail("upload is not available yet"); }
Result<void> ZTVClient::Upload(helpers::ReadCloser&, const std::string&, const std::string&, const std::string&,
                               int64_t, bool) {
  return helpers::Fail("upload is not available yet");
}
Result<void> ZTVClient::UploadFile(const std::string&, const std::string&, const std::string&, bool) {
  return helpers::Fail("upload is not available yet");
}
Result<void> ZTVClient::UploadStdin(const std::string&, const std::string&, const std::string&, bool) {
  return helpers::Fail("upload is not available yet");
}
}  // namespace zentrova
