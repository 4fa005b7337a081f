// One stream of a file's bytes, continued from the first missing byte when cut.
#include "zentrova/download/stream_fetch.h"

#include <optional>

#include "helpers/identifiers.h"
#include "helpers/platform/platform.h"
#include "helpers/strings.h"

namespace zentrova {

using helpers::Fail;
using helpers::Sprintf;

Result<void> fetchStream(const ZTVClient& client, const std::string& url, const std::string& shown,
                         StreamProgress& progress, const std::function<bool(std::string_view)>& write,
                         const std::function<void(std::string_view)>& onBytes) {
  for (int continued = 0;; ++continued) {
    const int64_t from = progress.received;
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    client.setPostHeaders(request);
    // Asked for as stored, so that a cut can be continued as a range.
    request.identityEncoding = true;
    std::optional<std::string> wrongReply;
    if (from > 0) {
      askForRange(request, from, -1, progress.validator);
      request.sinkStatus = 206;  // a 200 would be the whole file again, or another version of it
      request.sinkHead = [&](const HttpResponse& head) {
        wrongReply = rangeReplyMismatch(head, from, progress.total - 1, progress.total, progress.validator);
        return !wrongReply;
      };
    } else {
      request.sinkHead = [&](const HttpResponse& head) {
        progress.validator = Validator::Of(head);
        if (progress.total == 0) {
          progress.total = helpers::ParseDecimalInt(head.Header("Content-Length").value_or("")).value_or(0);
        }
        return true;
      };
    }
    std::string writeError;
    request.bodySink = [&](std::string_view block) {
      if (!write(block)) {
        writeError = "write " + shown + ": " + helpers::LastErrorText();
        return false;
      }
      progress.received += static_cast<int64_t>(block.size());
      onBytes(block);
      return true;
    };
    auto reply = client.Do(request);
    if (!writeError.empty()) return Fail(writeError);
    if (wrongReply) return Fail("error while getting file: " + *wrongReply);
    if (reply && !request.SinkTakes(reply->status)) {
      if (from > 0) {
        return Fail(Sprintf("error while getting file: the storage did not continue the file at byte %lld: %s",
                            static_cast<long long>(from), reply->statusLine.c_str()));
      }
      return Fail("error while getting file: " + reply->statusLine);
    }
    const bool whole = progress.total > 0 && progress.received >= progress.total;
    if (reply && (whole || progress.total == 0)) return {};
    // Cut, stalled or ended early: continued from the first missing byte
    // when this attempt brought something, the content can be named and
    // the policy allows another attempt.
    const bool continues = progress.received > from && progress.total > 0 && !progress.validator.ifRange().empty() &&
                           continued < client.Client->settings().maxRetries;
    if (!continues) {
      if (!reply) return std::unexpected(reply.error());
      return {};
    }
    client.Client->PauseAfterCut(continued);
  }
}

}  // namespace zentrova
