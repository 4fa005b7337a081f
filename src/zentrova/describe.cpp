// describe and get-scope: an entity's description printed as the service
// wrote it, and the scope of the job this process runs in.

#include <cstdlib>

#include "helpers/config.h"
#include "helpers/json/json_text.h"
#include "helpers/terminal/output.h"
#include "zentrova/transport/reply_decode.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

Result<void> ZTVClient::DescribeEntity(const std::string& entityID) {
  auto body = makeRequest("GET", BaseURL + "/api/v2/cli/" + PathEscape(entityID) + "/describe", {});
  if (!body) return std::unexpected(body.error());
  // Re-indented, not re-encoded: key order and number texts stay the service's.
  return helpers::PrintPrettyJSON(*body);
}

Result<void> ZTVClient::GetScope() {
  // Set by the service for a running job; set but empty still counts as set.
  const char* jobID = std::getenv("QX_JOB_ID");
  if (jobID == nullptr) return helpers::Fail("No space detected");

  auto reply = makeGetJSON(BaseURL + "/api/v2/cli/jobs/" + PathEscape(jobID) + "/scope");
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_object() && !reply->is_null()) {
    return std::unexpected(DecodeTypeError("(reply)", "an object", *reply));
  }
  const nlohmann::json* scope = nullptr;
  if (reply->is_object()) {
    if (auto it = reply->find("scope"); it != reply->end()) scope = &*it;
  }
  if (scope == nullptr || !scope->is_string()) return helpers::Fail("scope is not a string");

  const std::string& text = scope->get_ref<const std::string&>();
  if (text == "private") {
    helpers::PrintResult(text, JsonResponse);
    return {};
  }
  const std::string space = helpers::SpaceNumber(text);
  if (space.empty()) return helpers::Fail("scope format is incorrect");
  helpers::PrintResult(space, JsonResponse);
  return {};
}

}  // namespace zentrova
