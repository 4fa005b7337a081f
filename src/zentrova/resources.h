#pragma once
// Portal resources: local files uploaded as new resources of a data portal,
// three at a time, then the portal's list polled until every resource has
// its sharable link.

#include <cstdint>
#include <string>
#include <vector>

#include "helpers/error.h"
#include "helpers/progress_block.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// One element of a portal's resource list; `URL` is empty until the service
// has made the link.
struct JsonResource {
  int64_t ID = 0;
  std::string Name;
  std::string URL;
};

// Uploads one file as a new resource of the portal and closes its file;
// with a `block`, the upload's line is there (and counted done when the file
// fails before it is sent).
Result<void> UploadResource(ZTVClient& client, const std::string& path, const std::string& portalID,
                            bool withProgressBar, helpers::ProgressBlock* block = nullptr);

// Creates the resource named `name`; returns the UID of the file that
// receives its bytes, as the service gave it.
Result<std::string> createResource(const ZTVClient& client, const std::string& portalID, const std::string& name);
// A resource holds at least 1 byte and at most 5 TiB.
Result<void> validateFileSize(const std::string& path, int64_t size);
// Lists the portal's resources up to five times, pausing 2, 4, 8 and 16
// seconds between the attempts, until all have links; then prints them.
Result<void> pollResourceURLs(const ZTVClient& client, const std::string& portalID);
// True when every resource has a link (also for none).
bool allResourcesHaveURLs(const std::vector<JsonResource>& resources);
// JSON mode: the whole list; text mode: one ">> Resource URL: " line each.
void printResources(const ZTVClient& client, const std::vector<JsonResource>& resources);

// The portal's resource list decoded from its JSON reply.
Result<std::vector<JsonResource>> decodeResources(const nlohmann::json& reply);

}  // namespace zentrova
