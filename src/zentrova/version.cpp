// The update check's version query and the key refresh.
#include <chrono>

#include "helpers/json/json_text.h"
#include "zentrova/transport/reply_decode.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

Result<std::string> ZTVClient::GetLatestVersion() {
  // The check is advisory: one attempt, a few seconds at most, so that a
  // help page offline does not wait for the retries.
  constexpr std::chrono::milliseconds kAdvisoryTimeout{5000};
  HttpRequest request;
  request.once = true;
  request.timeout = kAdvisoryTimeout;
  auto body = sendWithHeaders(request, "GET", BaseURL + "/api/v2/cli/version/latest", nullptr);
  if (!body) return std::unexpected(body.error());
  auto reply = ParseReply(*body);
  if (!reply) return std::unexpected(reply.error());
  if (reply->is_null()) return std::string();  // the literal null: a reply without "version"
  if (!reply->is_object()) return helpers::Fail("the latest-version reply is not a JSON object");
  const nlohmann::json* version = helpers::FindMemberCI(*reply, "version");
  if (!version || version->is_null()) return std::string();
  if (!version->is_string()) return helpers::Fail("the latest-version reply's \"version\" is not a text");
  return version->get<std::string>();
}

Result<std::string> ZTVClient::RefreshToken(bool /*autoRefresh*/) {
  FailReply reply = makeRequestFail("GET", BaseURL + "/api/auth_key", {});
  if (reply.error) {
    if (reply.status == 404) return helpers::Fail("Something went wrong");
    return std::unexpected(*reply.error);
  }
  auto value = helpers::DecodeJSON(reply.body);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return helpers::Fail("the key reply is not a JSON object");
  auto key = value->find("Key");
  if (key == value->end() || !key->is_string()) return helpers::Fail("the key reply holds no \"Key\"");
  return key->get<std::string>();
}

}  // namespace zentrova
