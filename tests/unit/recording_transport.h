#pragma once
// A transport for request-building tests: records every request it is given
// and answers each with the same canned reply. Safe for concurrent use.

#include <mutex>
#include <string>
#include <vector>

#include "zentrova/http.h"

namespace testutil {

struct SeenRequest {
  std::string method;
  std::string url;
  std::string body;
  std::vector<zentrova::HttpHeader> headers;
};

class RecordingTransport : public zentrova::HttpTransport {
 public:
  RecordingTransport(int status = 200, std::string body = "{}") : status_(status), body_(std::move(body)) {}

  zentrova::TransportResult RoundTrip(const zentrova::HttpRequest& request) override {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({request.method, request.url, std::string(request.body), request.headers});
    zentrova::HttpResponse reply;
    reply.status = status_;
    reply.statusLine = zentrova::StatusLine(status_);
    reply.body = body_;
    return reply;
  }

  std::vector<SeenRequest> Seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  int status_;
  std::string body_;
  std::vector<SeenRequest> seen_;
};

}  // namespace testutil
