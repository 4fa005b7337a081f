#include "zentrova/retry.h"

#include <cmath>
#include <ctime>
#include <thread>

#include "helpers/strings.h"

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

std::optional<std::chrono::milliseconds> ParseRetryAfter(const std::string& value,
                                                         std::chrono::system_clock::time_point now) {
  if (value.empty()) return std::nullopt;
  bool digits = true;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    if (value.size() > 12) return std::nullopt;
    return std::chrono::seconds(std::stoll(value));
  }
  // RFC 1123 with a zone abbreviation: "Mon, 02 Jan 2006 15:04:05 MST".
  std::tm tm{};
  char zone[8] = {0};
  char weekday[4] = {0}, month[4] = {0};
  int day, year, hh, mm, ss;
  int consumed = 0;
  if (std::sscanf(value.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %7[A-Za-z]%n", weekday, &day, month, &year, &hh, &mm, &ss,
                  zone, &consumed) != 8 ||
      static_cast<size_t>(consumed) != value.size()) {
    return std::nullopt;
  }
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int mon = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::string_view(month) == kMonths[i]) mon = i;
  }
  if (mon < 0) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  // Zone abbreviations other than UTC/GMT carry no offset we can trust; they
  // are read as UTC, which is what every server sends in practice.
  time_t when = timegm(&tm);
  auto at = std::chrono::system_clock::from_time_t(when);
  if (at <= now) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
}

std::chrono::milliseconds RetryWait(const RetrySettings& settings, int retriesMade, const HttpResponse* reply,
                                    std::chrono::system_clock::time_point now) {
  if (reply && (reply->status == 429 || reply->status == 503)) {
    if (auto value = reply->Header("Retry-After")) {
      if (auto wait = ParseRetryAfter(*value, now)) return *wait;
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

helpers::Result<HttpResponse> RetryingClient::Do(const HttpRequest& request) const {
  int attempts = 0;
  std::optional<std::string> reason;
  for (int retries = 0;; ++retries) {
    ++attempts;
    TransportResult attempt = transport_->RoundTrip(request);
    RetryDecision decision = DecideRetry(attempt);
    reason = decision.reason;
    if (!decision.retry) {
      if (attempt && !reason) return std::move(*attempt);
      break;
    }
    if (retries >= settings_.maxRetries) break;
    sleep_(RetryWait(settings_, retries, attempt ? &*attempt : nullptr, clock_()));
  }
  std::string head = Sprintf("%s %s giving up after %d attempt(s)", request.method.c_str(),
                             RedactPassword(request.url).c_str(), attempts);
  if (!reason) return helpers::Fail(head);
  return helpers::Fail(head + ": " + *reason);
}

}  // namespace zentrova
