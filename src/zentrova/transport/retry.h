#pragma once
// The retry policy every request goes through: transport failures, 429 and
// 5xx (but 501) are retried up to 5 times with exponential waits, or as
// long as the server's Retry-After says, up to 300 seconds.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zentrova/transport/http.h"

namespace zentrova {

struct RetrySettings {
  std::chrono::milliseconds minWait{1000};
  std::chrono::milliseconds maxWait{30000};
  int maxRetries = 5;
};

// Outcome of one attempt as the policy sees it.
struct RetryDecision {
  bool retry = false;
  // Why the request failed, when it did: it becomes the giving-up error's reason.
  std::optional<std::string> reason;
};

RetryDecision DecideRetry(const TransportResult& attempt);

// The longest wait a server's Retry-After is granted. A server that asks
// for more is not waited for: the retries end at once.
constexpr std::chrono::seconds kLongestRetryAfter{300};

// Wait before retry number n+1, n retries already made; or, when the reply
// asks for a wait longer than kLongestRetryAfter, the reason to give up
// instead ("server asked to retry after <the header's value>").
std::expected<std::chrono::milliseconds, std::string> RetryWait(const RetrySettings& settings, int retriesMade,
                                                                const HttpResponse* reply,
                                                                std::chrono::system_clock::time_point now);

// Reads a Retry-After value: whole seconds, or an RFC 1123 date with a zone
// abbreviation ("Mon, 02 Jan 2006 15:04:05 GMT"), every field in its place
// and range; a date gives the time from `now` to it (0 for one in the
// past). Any number or date is read without overflow: a wait beyond what
// can be counted is given as the largest one that can.
std::optional<std::chrono::milliseconds> ParseRetryAfter(const std::string& value,
                                                         std::chrono::system_clock::time_point now);

class RetryingClient {
 public:
  using Sleeper = std::function<void(std::chrono::milliseconds)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  RetryingClient(std::shared_ptr<HttpTransport> transport, RetrySettings settings = {},
                 Sleeper sleep = {}, Clock clock = {});

  // A reply that is final (whatever its status) or the giving-up error.
  // Once a proxy has refused the login, every later request fails at once
  // with that first error, without being sent: a wrong proxy password
  // tried again and again can lock the user's account.
  helpers::Result<HttpResponse> Do(const HttpRequest& request) const;

  // Receives one line before each wait of more than 2 seconds (">> Cannot
  // reach HOST: REASON; trying again in N s (attempt K of M)"); while a
  // worker sleeps through an announced wait, the waits of the others are
  // not announced.
  using WaitNotice = std::function<void(const std::string&)>;
  void SetWaitNotice(WaitNotice notice) { notice_ = std::move(notice); }

  // Waits as the policy waits before retry number n+1 of a request whose
  // connection broke, n retries already made: a transfer cut after part of
  // its body arrived continues from there after this wait.
  void PauseAfterCut(int retriesMade) const;

  // Whether a proxy refused the login: the command cannot go on.
  bool Stopped() const { return stopped_.load(); }
  // The error of the request the proxy refused; empty before.
  std::string StopError() const {
    std::lock_guard lock(stopMu_);
    return stopError_;
  }

  HttpTransport& transport() const { return *transport_; }
  const RetrySettings& settings() const { return settings_; }

 private:
  std::shared_ptr<HttpTransport> transport_;
  RetrySettings settings_;
  Sleeper sleep_;
  Clock clock_;
  WaitNotice notice_;
  mutable std::atomic<bool> announcing_{false};  // a worker sleeps through an announced wait
  // Announces the wait unless another worker's announced wait lasts; true
  // when this one was announced (the caller ends it after its sleep).
  bool AnnounceWait(const HttpRequest& request, const std::string& reason, std::chrono::milliseconds wait,
                    int nextAttempt) const;
  mutable std::atomic<bool> stopped_{false};
  mutable std::mutex stopMu_;
  mutable std::string stopError_;  // the error of the request the proxy refused
};

}  // namespace zentrova
