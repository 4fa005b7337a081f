#pragma once
// A file's bytes from the service, for downloads and for cat and head: the
// signed address and size the download route gives for a file, and the
// streaming GET of such an address.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "zentrova/ztvclient.h"

namespace zentrova {

// The reply of "/api/v2/cli/files/%s/download".
struct jsonFileURLResponse {
  std::string FileUrl;   // "fileUrl": the signed address of the file's bytes
  double FileSize = 0;   // "fileSize": the size the service announces, as it sent it

  // The announced size in bytes; a size no file can have counts as unknown (0).
  int64_t SizeBytes() const;
};

// Asks for a file's signed address. The request layer's error is returned
// unchanged; a reply without a text "fileUrl" is "no fileUrl in response",
// one without a number "fileSize" "no fileSize in response".
Result<jsonFileURLResponse> getFileURL(const ZTVClient& client, const std::string& uid);

// GETs `url` with the standard headers through the retry layer and hands
// the body to `sink` block by block as it arrives. Only a reply with
// `onlyStatus` (0: any status from 200 to 299) feeds the sink; another is
// the error "error while getting file: <status line>" and nothing of its
// body is handed on. When the sink returns false the transfer ends at once
// and the outcome is success: the caller knows why it stopped.
Result<void> streamGet(const ZTVClient& client, const std::string& url, int onlyStatus,
                       const std::function<bool(std::string_view)>& sink);

}  // namespace zentrova
