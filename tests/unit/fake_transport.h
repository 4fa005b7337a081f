#pragma once
// A transport for unit tests: answers scripted replies in order and keeps
// every request it was given.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zentrova/transport/http.h"
#include "zentrova/ztvclient.h"

namespace testing_support {

struct SeenRequest {
  std::string method;
  std::string url;
  std::vector<zentrova::HttpHeader> headers;
  std::string body;
  bool freshConnection = false;  // the request asked for a new connection

  std::string Header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.name == name) return h.value;
    }
    return "<absent>";
  }
  bool HasHeader(const std::string& name) const { return Header(name) != "<absent>"; }
};

class FakeTransport : public zentrova::HttpTransport {
 public:
  // A reply with this status and body (and optional headers).
  void Reply(int status, std::string body = "", std::vector<zentrova::HttpHeader> headers = {}) {
    zentrova::HttpResponse r;
    r.status = status;
    r.statusLine = zentrova::StatusLine(status);
    r.body = std::move(body);
    r.headers = std::move(headers);
    std::lock_guard lock(mu_);
    script_.push_back(r);
  }
  // A transport failure with this text and kind.
  void FailWith(std::string text, zentrova::TransportFault kind = zentrova::TransportFault::Connection) {
    Fail(zentrova::TransportFailure{std::move(text), kind});
  }
  void Fail(zentrova::TransportFailure failure) {
    std::lock_guard lock(mu_);
    script_.push_back(zentrova::TransportResult(std::unexpected(std::move(failure))));
  }

  // Runs `look` (on the transport's caller) before each reply is handed
  // over: a test sees what the caller had prepared while it waits.
  void BeforeEachReply(std::function<void()> look) {
    std::lock_guard lock(mu_);
    beforeReply_ = std::move(look);
  }

  zentrova::TransportResult RoundTrip(const zentrova::HttpRequest& request) override {
    // A streamed body is read in small pieces, as a transport with a small buffer would.
    std::string body = request.bodySource ? ReadSource(*request.bodySource) : std::string(request.body);
    std::lock_guard lock(mu_);
    if (beforeReply_) beforeReply_();
    seen_.push_back({request.method, request.url, request.headers, body, request.freshConnection});
    if (request.bodySource && body.size() != static_cast<size_t>(request.bodySource->size)) {
      return std::unexpected(zentrova::TransportFailure{"fake transport: the body source failed",
                                                        zentrova::TransportFault::BodyUnreadable});
    }
    if (script_.empty()) {
      return std::unexpected(zentrova::TransportFailure{"fake transport: no scripted reply"});
    }
    zentrova::TransportResult next = script_.front();
    script_.pop_front();
    if (next && request.SinkTakes(next->status)) {
      if (!request.sinkHead || request.sinkHead(*next)) request.bodySink(next->body);
      next->body.clear();
    }
    return next;
  }

  std::vector<SeenRequest> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  size_t Remaining() const {
    std::lock_guard lock(mu_);
    return script_.size();
  }

 private:
  // The bytes a body source gives until it fails or ends.
  static std::string ReadSource(const zentrova::BodySource& source) {
    std::string out;
    char piece[5];
    while (static_cast<int64_t>(out.size()) < source.size) {
      size_t want = static_cast<size_t>(std::min<int64_t>(sizeof piece, source.size - static_cast<int64_t>(out.size())));
      auto got = source.read(piece, want, static_cast<int64_t>(out.size()));
      if (!got || *got == 0) break;
      out.append(piece, *got);
    }
    return out;
  }

  mutable std::mutex mu_;
  std::deque<zentrova::TransportResult> script_;
  std::vector<SeenRequest> seen_;
  std::function<void()> beforeReply_;
};

// A transport for requests that run concurrently: each one is answered by
// `route` (called under no lock, from the sending thread), and kept.
class RoutedTransport : public zentrova::HttpTransport {
 public:
  using Route = std::function<zentrova::HttpResponse(const SeenRequest&)>;
  explicit RoutedTransport(Route route) : route_(std::move(route)) {}

  zentrova::TransportResult RoundTrip(const zentrova::HttpRequest& request) override {
    SeenRequest seen{request.method, request.url, request.headers, std::string(request.body),
                     request.freshConnection};
    {
      std::lock_guard lock(mu_);
      seen_.push_back(seen);
    }
    return route_(seen);
  }
  std::vector<SeenRequest> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  Route route_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// A reply of the routed transport.
inline zentrova::HttpResponse Answer(int status, std::string body = "") {
  zentrova::HttpResponse r;
  r.status = status;
  r.statusLine = zentrova::StatusLine(status);
  r.body = std::move(body);
  return r;
}

// What one operation did: its result, what it printed and the requests it sent.
struct OperationRun {
  zentrova::Result<void> result;
  std::string out;
  std::vector<SeenRequest> seen;
};

// The address every request of FakeClient starts with.
inline const std::string kFakeServiceBase = "https://api.example.test";

// A client on a fake transport that never sleeps between retries, with a
// user agent and a key set.
struct FakeClient {
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  zentrova::ZTVClient client{"api.example.test", transport, {}, [](std::chrono::milliseconds) {}};
  FakeClient() {
    client.UserAgent = "Zentrova CLI/9 (test/os)";
    client.AuthKey = "K1";
  }
};

// Everything written to a temporary stream; closes it.
inline std::string TakeText(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

}  // namespace testing_support
