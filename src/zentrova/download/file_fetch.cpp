// The download route's reply and the streaming GET of a signed address.
#include "zentrova/download/file_fetch.h"

#include "helpers/json/json_text.h"
#include "helpers/strings.h"

namespace zentrova {

using helpers::Fail;

int64_t jsonFileURLResponse::SizeBytes() const {
  return FileSize >= 0 && FileSize < 9.2e18 ? static_cast<int64_t>(FileSize) : 0;
}

Result<jsonFileURLResponse> getFileURL(const ZTVClient& client, const std::string& uid) {
  // The UID may come from a search reply: one path segment, whatever it holds.
  auto reply = client.makeGetJSON(helpers::Sprintf("%s/api/v2/cli/files/%s/download", client.BaseURL.c_str(),
                                                   PathEscape(uid).c_str()));
  if (!reply) return std::unexpected(reply.error());
  const nlohmann::json* fileUrl = helpers::FindMemberCI(*reply, "fileUrl");
  if (!fileUrl || !fileUrl->is_string()) return Fail("no fileUrl in response");
  const nlohmann::json* fileSize = helpers::FindMemberCI(*reply, "fileSize");
  if (!fileSize || !fileSize->is_number()) return Fail("no fileSize in response");
  return jsonFileURLResponse{fileUrl->get<std::string>(), fileSize->get<double>()};
}

Result<void> streamGet(const ZTVClient& client, const std::string& url, int onlyStatus,
                       const std::function<bool(std::string_view)>& sink) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  client.setPostHeaders(request);
  request.sinkStatus = onlyStatus;
  bool stopped = false;
  request.bodySink = [&](std::string_view block) {
    if (sink(block)) return true;
    stopped = true;  // ends the transfer: the rest is not fetched
    return false;
  };
  auto reply = client.Do(request);
  if (stopped) return {};
  if (!reply) return std::unexpected(reply.error());
  if (!request.SinkTakes(reply->status)) return Fail("error while getting file: " + reply->statusLine);
  return {};
}

}  // namespace zentrova
