#include "zentrova/retry.h"

#include <algorithm>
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
    case TransportFault::ReplyTooLarge:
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
  const int64_t when = timegm(&tm);
  // Counted in milliseconds of the calendar, not as a clock time point: the
  // clock's nanoseconds end in the year 2262, four-digit years do not.
  const int64_t nowMs = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
  const int64_t aheadMs = std::min(when, kMostSeconds) * 1000 - nowMs;
  return milliseconds(std::max<int64_t>(aheadMs, 0));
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
    auto wait = RetryWait(settings_, retries, attempt ? &*attempt : nullptr, clock_());
    if (!wait) {
      reason = wait.error();
      break;
    }
    sleep_(*wait);
  }
  std::string head = Sprintf("%s %s giving up after %d attempt(s)", request.method.c_str(),
                             RedactPassword(request.url).c_str(), attempts);
  if (!reason) return helpers::Fail(head);
  return helpers::Fail(head + ": " + *reason);
}

}  // namespace zentrova
