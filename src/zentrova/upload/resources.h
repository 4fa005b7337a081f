#pragma once
// Portal resources: local files uploaded as new resources of a data portal,
// three at a time, then the portal's list polled until every resource has
// its sharable link.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helpers/error.h"
#include "helpers/terminal/progress_block.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// One element of a portal's resource list; `URL` is empty until the service
// has made the link.
struct JsonResource {
  int64_t ID = 0;
  std::string Name;
  std::string URL;
};

// A resource this command created: the file receiving its bytes, and the
// resource's ID when the service's reply gave one.
struct CreatedResource {
  std::string name;
  std::string fileUID;
  std::optional<int64_t> id;
};

// Uploads one file as a new resource of the portal and closes its file;
// with a `block`, the upload's line is there (and counted done when the file
// fails before it is sent).
Result<CreatedResource> UploadResource(ZTVClient& client, const std::string& path, const std::string& portalID,
                            bool withProgressBar, helpers::ProgressBlock* block = nullptr);

// Creates the resource named `name`; returns the UID of the file that
// receives its bytes, as the service gave it, and the resource's ID.
Result<CreatedResource> createResource(const ZTVClient& client, const std::string& portalID, const std::string& name);
// A resource holds at least 1 byte and at most 5 TiB.
Result<void> validateFileSize(const std::string& path, int64_t size);
// The `created` resources in `list`, in the order of `created`; none until
// every one of them is listed with its link. A resource is found by its ID,
// or by its name (the newest so named that no other one took) when the
// service gave no ID. Other resources of the portal play no part: one
// that never got its link must not hold up later uploads.
std::optional<std::vector<JsonResource>> findCreatedResources(const std::vector<JsonResource>& list,
                                                              const std::vector<CreatedResource>& created);
// Lists the portal's resources up to five times, pausing 2, 4, 8 and 16
// seconds between the attempts, until the `created` ones all have links;
// then prints those, in the order of `created`.
Result<void> pollResourceURLs(const ZTVClient& client, const std::string& portalID,
                              const std::vector<CreatedResource>& created);
// True when every resource has a link (also for none).
bool allResourcesHaveURLs(const std::vector<JsonResource>& resources);
// JSON mode: the whole list; text mode: one ">> Resource URL: " line each.
void printResources(const ZTVClient& client, const std::vector<JsonResource>& resources);

// The portal's resource list decoded from its JSON reply.
Result<std::vector<JsonResource>> decodeResources(const nlohmann::json& reply);

}  // namespace zentrova
