#include "zentrova/transport/retry.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <thread>

#include "helpers/strings.h"
#include "helpers/terminal/output.h"

namespace zentrova {

using helpers::Sprintf;

namespace {

// Whether another attempt may succeed where this one failed. No default
// case: a new kind of failure must be decided here (the compiler says so).
bool WorthRetrying(TransportFault kind) {
  switch (kind) {
    case TransportFault::Connection:
      return true;
    case TransportFault::Certificate:
    case TransportFault::TooManyRedirects:
    case TransportFault::UnsupportedScheme:
    case TransportFault::InvalidHeader:
    case TransportFault::BodyUnreadable:
    case TransportFault::ReplyTooLarge:
    case TransportFault::ProxyUnusable:
    case TransportFault::ProxyAuth:
      return false;
  }
  return false;
}

}  // namespace

RetryDecision DecideRetry(const TransportResult& attempt) {
  if (!attempt) {
    const TransportFailure& f = attempt.error();
    // A body already handed on cannot be taken back, so its transfer is not repeated.
    return {WorthRetrying(f.kind) && !f.bodyStarted, f.text};
  }
  int status = attempt->status;
  if (status == 429) return {true, std::nullopt};
  if (status == 0 || (status >= 500 && status != 501)) {
    return {true, "unexpected HTTP status " + attempt->statusLine};
  }
  return {false, std::nullopt};
}

namespace {

// The number written by `n` digits at `at`, nullopt unless they are all there.
std::optional<int> Digits(std::string_view text, size_t at, size_t n) {
  if (at + n > text.size()) return std::nullopt;
  int v = 0;
  for (size_t k = at; k < at + n; ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    v = v * 10 + (text[k] - '0');
  }
  return v;
}

// Position in `names` of the three letters at `at`, nullopt when absent.
template <size_t N>
std::optional<unsigned> NameAt(std::string_view text, size_t at, const std::string_view (&names)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (text.substr(at, 3) == names[i]) return static_cast<unsigned>(i);
  }
  return std::nullopt;
}

// Time from 1970 of an RFC 1123 date with a zone abbreviation,
// "Mon, 02 Jan 2006 15:04:05 MST": every field in its place and in its
// range, the day one the month has. The zone is read as UTC: abbreviations
// carry no offset that can be trusted, and servers send GMT.
std::optional<std::chrono::seconds> ParseHTTPDate(std::string_view v) {
  static constexpr std::string_view kDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (v.size() < 27 || v.size() > 33 || !NameAt(v, 0, kDays) || v.substr(3, 2) != ", " || v[7] != ' ' ||
      v[11] != ' ' || v[16] != ' ' || v[19] != ':' || v[22] != ':' || v[25] != ' ') {
    return std::nullopt;
  }
  for (char c : v.substr(26)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  }
  const auto day = Digits(v, 5, 2), year = Digits(v, 12, 4);
  const auto hour = Digits(v, 17, 2), minute = Digits(v, 20, 2), second = Digits(v, 23, 2);
  const auto month = NameAt(v, 8, kMonths);
  if (!day || !year || !hour || !minute || !second || !month || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month + 1),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseRetryAfter(const std::string& value,
                                                         std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  // A wait of about 31,000 years: longer ones are read as this one.
  constexpr int64_t kMostSeconds = 999999999999;
  if (value.empty()) return std::nullopt;
  bool digits = true;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    const std::string significant = value.substr(std::min(value.find_first_not_of('0'), value.size()));
    if (significant.size() > 12) return milliseconds(kMostSeconds * 1000);
    return milliseconds(std::stoll("0" + significant) * 1000);
  }
  const std::optional<std::chrono::seconds> at = ParseHTTPDate(value);
  if (!at) return std::nullopt;
  // In milliseconds from 1970: a date of any year fits, where the clock's
  // own unit would overflow beyond a few centuries.
  const auto nowMs = std::chrono::ceil<std::chrono::milliseconds>(now.time_since_epoch());
  const std::chrono::milliseconds wait = *at - nowMs;
  return std::max(wait, std::chrono::milliseconds(0));
}

std::expected<std::chrono::milliseconds, std::string> RetryWait(const RetrySettings& settings, int retriesMade,
                                                                const HttpResponse* reply,
                                                                std::chrono::system_clock::time_point now) {
  if (reply && (reply->status == 429 || reply->status == 503)) {
    if (auto value = reply->Header("Retry-After")) {
      if (auto wait = ParseRetryAfter(*value, now)) {
        if (*wait > kLongestRetryAfter) return std::unexpected("server asked to retry after " + *value);
        return *wait;
      }
    }
  }
  double mult = std::pow(2.0, retriesMade) * static_cast<double>(settings.minWait.count());
  if (!std::isfinite(mult) || mult > static_cast<double>(settings.maxWait.count())) return settings.maxWait;
  return std::chrono::milliseconds(static_cast<int64_t>(mult));
}

RetryingClient::RetryingClient(std::shared_ptr<HttpTransport> transport, RetrySettings settings, Sleeper sleep,
                               Clock clock)
    : transport_(std::move(transport)), settings_(settings), sleep_(std::move(sleep)), clock_(std::move(clock)) {
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

bool RetryingClient::AnnounceWait(const HttpRequest& request, const std::string& reason,
                                  std::chrono::milliseconds wait, int nextAttempt) const {
  constexpr std::chrono::milliseconds kAnnouncedFrom{2000};
  if (!notice_ || wait <= kAnnouncedFrom) return false;
  if (announcing_.exchange(true)) return false;  // another worker's announced wait lasts
  // The host and port, without the scheme, a user name or a path.
  std::string_view host = request.url;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // A transport text starts with the request ("Get \"URL\": "), named by the host already.
  std::string_view why = reason;
  if (auto quoted = why.find("\": "); quoted != std::string_view::npos && why.find(" \"") < quoted) {
    why.remove_prefix(quoted + 3);
  }
  const long long seconds = (wait.count() + 999) / 1000;
  notice_(Sprintf(">> Cannot reach %s: %s; trying again in %lld s (attempt %d of %d)\n",
                  helpers::ReplaceControlCharacters(host).c_str(), helpers::ReplaceControlCharacters(why).c_str(),
                  seconds, nextAttempt, settings_.maxRetries + 1));
  return true;
}

helpers::Result<HttpResponse> RetryingClient::Do(const HttpRequest& request) const {
  if (stopped_.load()) {
    std::lock_guard lock(stopMu_);
    return helpers::Fail(stopError_);
  }
  int attempts = 0;
  std::optional<std::string> reason;
  bool refusedByProxy = false;
  // The attempt right after a broken connection is sent as a copy of the
  // request that asks for a new connection.
  std::optional<HttpRequest> onNewConnection;
  bool broken = false;
  // Whether an attempt went out and got no reply: the final reply may then
  // answer a request the service has already carried out.
  bool lost = false;
  for (int retries = 0;; ++retries) {
    ++attempts;
    TransportResult attempt = transport_->RoundTrip(broken ? *onNewConnection : request);
    RetryDecision decision = DecideRetry(attempt);
    reason = decision.reason;
    if (!decision.retry) {
      if (attempt && !reason) {
        attempt->earlierAttemptLost = lost;
        return std::move(*attempt);
      }
      refusedByProxy = !attempt && attempt.error().kind == TransportFault::ProxyAuth;
      break;
    }
    if (retries >= settings_.maxRetries || request.once) break;
    auto wait = RetryWait(settings_, retries, attempt ? &*attempt : nullptr, clock_());
    if (!wait) {
      reason = wait.error();
      break;
    }
    broken = !attempt;
    lost = lost || (broken && attempt.error().requestSent);
    if (broken && !onNewConnection) {
      onNewConnection = request;
      onNewConnection->freshConnection = true;
    }
    const bool announced = reason && AnnounceWait(request, *reason, *wait, attempts + 1);
    sleep_(*wait);
    if (announced) announcing_.store(false);
  }
  std::string head = Sprintf("%s %s giving up after %d attempt(s)", request.method.c_str(),
                             RedactPassword(request.url).c_str(), attempts);
  std::string text = reason ? head + ": " + *reason : head;
  if (refusedByProxy) {
    std::lock_guard lock(stopMu_);
    if (!stopped_.load()) {
      stopError_ = text;
      stopped_.store(true);
    }
  }
  return helpers::Fail(std::move(text));
}

void RetryingClient::PauseAfterCut(int retriesMade) const {
  if (auto wait = RetryWait(settings_, retriesMade, nullptr, clock_())) sleep_(*wait);
}

}  // namespace zentrova
