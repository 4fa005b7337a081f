#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <optional>
#include <string>

#include "fake_transport.h"
#include "zentrova/transport/retry.h"

using namespace std::chrono;
using testing_support::FakeTransport;
using zentrova::RetryingClient;

namespace {

struct Harness {
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::vector<milliseconds> waits;
  RetryingClient client{transport, {}, [this](milliseconds d) { waits.push_back(d); },
                        [] { return system_clock::from_time_t(1700000000); }};
  zentrova::HttpRequest Request() {
    zentrova::HttpRequest r;
    r.method = "POST";
    r.url = "https://user:secret@example.test/api/x";
    r.body = "payload";
    return r;
  }
};

}  // namespace

TEST(Retry, FiveHundredEveryTimeGivesUpAfterSixAttemptsWithDoublingWaits) {
  Harness h;
  for (int i = 0; i < 6; ++i) h.transport->Reply(500, R"({"error":{"message":"boom"}})");
  auto result = h.client.Do(h.Request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "POST https://user:xxxxx@example.test/api/x giving up after 6 attempt(s): "
            "unexpected HTTP status 500 Internal Server Error");
  EXPECT_EQ(h.waits, (std::vector<milliseconds>{1s, 2s, 4s, 8s, 16s}));
  // Every attempt carries the same body again.
  for (const auto& seen : h.transport->Seen()) EXPECT_EQ(seen.body, "payload");
}

TEST(Retry, FinalStatusesAreHandedBackUntouched) {
  for (int status : {200, 201, 304, 400, 404, 501}) {
    Harness h;
    h.transport->Reply(status, "body");
    auto result = h.client.Do(h.Request());
    ASSERT_TRUE(result) << status;
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(result->body, "body");
    EXPECT_TRUE(h.waits.empty()) << status;
  }
}

TEST(Retry, RecoversAfterTransientFailures) {
  Harness h;
  h.transport->FailWith("Post \"https://example.test/api/x\": Connection refused");
  h.transport->Reply(503);
  h.transport->Reply(502);
  h.transport->Reply(200, "ok");
  auto result = h.client.Do(h.Request());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "ok");
  EXPECT_EQ(h.waits, (std::vector<milliseconds>{1s, 2s, 4s}));
}

TEST(Retry, TooManyRequestsUntilTheEndHasNoReason) {
  Harness h;
  for (int i = 0; i < 6; ++i) h.transport->Reply(429, "", {{"Retry-After", "3"}});
  auto result = h.client.Do(h.Request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "POST https://user:xxxxx@example.test/api/x giving up after 6 attempt(s)");
  EXPECT_EQ(h.waits, (std::vector<milliseconds>(5, 3s)));
}

TEST(Retry, TransportFailuresThatAreFinal) {
  using zentrova::TransportFault;
  struct Case {
    std::string text;
    TransportFault kind;
  } cases[] = {
      {"Get \"https://x\": stopped after 10 redirects", TransportFault::TooManyRedirects},
      {"Get \"ftp://x\": unsupported protocol scheme: ftp", TransportFault::UnsupportedScheme},
      {"Get \"https://x\": net/http: invalid header field value", TransportFault::InvalidHeader},
      {"Get \"https://x\": SSL certificate problem: self-signed certificate", TransportFault::Certificate},
      {"Put \"https://x\": reading the request body failed", TransportFault::BodyUnreadable},
      {"Get \"https://x\": cannot use proxy: Unsupported proxy syntax in 'http://u:xxxxx@p:99999'",
       TransportFault::ProxyUnusable},
  };
  for (const auto& c : cases) {
    Harness h;
    h.transport->FailWith(c.text, c.kind);
    auto result = h.client.Do(h.Request());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "POST https://user:xxxxx@example.test/api/x giving up after 1 attempt(s): " + c.text);
    EXPECT_TRUE(h.waits.empty());
  }
}

TEST(Retry, OnlyTheAttemptRightAfterABrokenConnectionAsksForANewOne) {
  Harness h;
  h.transport->FailWith("Post \"https://example.test/api/x\": Connection reset by peer");
  h.transport->Reply(503);
  h.transport->Reply(200, "done");
  auto result = h.client.Do(h.Request());
  ASSERT_TRUE(result);
  const auto seen = h.transport->Seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].freshConnection);
  EXPECT_TRUE(seen[1].freshConnection);
  EXPECT_FALSE(seen[2].freshConnection) << "a 503 reply leaves its connection usable";
  EXPECT_EQ(seen[1].body, "payload");
}

TEST(Retry, AProxyRefusingTheLoginStopsEveryLaterRequest) {
  Harness h;
  h.transport->FailWith("Post \"https://example.test/api/x\": proxy authentication failed (status 407)",
                        zentrova::TransportFault::ProxyAuth);
  h.transport->Reply(200);
  const std::string error =
      "POST https://user:xxxxx@example.test/api/x giving up after 1 attempt(s): Post "
      "\"https://example.test/api/x\": proxy authentication failed (status 407)";
  EXPECT_FALSE(h.client.Stopped());
  auto first = h.client.Do(h.Request());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), error);
  EXPECT_TRUE(h.client.Stopped());
  EXPECT_EQ(h.client.StopError(), error);
  // The next request is not sent at all: the scripted 200 stays unused.
  auto second = h.client.Do(h.Request());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), error);
  EXPECT_EQ(h.transport->Seen().size(), 1u);
  EXPECT_EQ(h.transport->Remaining(), 1u);
  EXPECT_TRUE(h.waits.empty());
}

TEST(Retry, TheKindDecidesNotTheWording) {
  // A connection fault is retried whatever its text says (here an address
  // that happens to contain the words of final failures).
  Harness h;
  const std::string text = "Get \"https://x/invalid header/certificate is not trusted\": Connection refused";
  for (int i = 0; i < 6; ++i) h.transport->FailWith(text);
  auto result = h.client.Do(h.Request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "POST https://user:xxxxx@example.test/api/x giving up after 6 attempt(s): " + text);
  EXPECT_EQ(h.waits.size(), 5u);
}

TEST(Retry, ABodyAlreadyHandedOnIsNotFetchedAgain) {
  Harness h;
  zentrova::TransportFailure broken{"Get \"https://x\": Connection reset by peer"};
  broken.bodyStarted = true;
  h.transport->Fail(broken);
  auto result = h.client.Do(h.Request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "POST https://user:xxxxx@example.test/api/x giving up after 1 attempt(s): " + broken.text);
  EXPECT_TRUE(h.waits.empty());
}

TEST(Retry, RefusedConnectionIsRetriedAndWrapped) {
  Harness h;
  for (int i = 0; i < 6; ++i) h.transport->FailWith("Post \"https://example.test/api/x\": Connection refused");
  auto result = h.client.Do(h.Request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "POST https://user:xxxxx@example.test/api/x giving up after 6 attempt(s): "
            "Post \"https://example.test/api/x\": Connection refused");
}

TEST(RetryWait, BackoffAndRetryAfter) {
  zentrova::RetrySettings s;
  auto now = system_clock::from_time_t(1700000000);  // Tue, 14 Nov 2023 22:13:20 GMT
  zentrova::HttpResponse r503;
  r503.status = 503;
  zentrova::HttpResponse r500;
  r500.status = 500;
  EXPECT_EQ(zentrova::RetryWait(s, 0, nullptr, now), 1s);
  EXPECT_EQ(zentrova::RetryWait(s, 4, nullptr, now), 16s);
  EXPECT_EQ(zentrova::RetryWait(s, 5, nullptr, now), 30s);   // 32 s is capped
  EXPECT_EQ(zentrova::RetryWait(s, 80, nullptr, now), 30s);  // does not fit
  r503.headers = {{"Retry-After", "120"}};
  EXPECT_EQ(zentrova::RetryWait(s, 0, &r503, now), 120s);  // the server's word, within the bound
  r500.headers = {{"Retry-After", "120"}};
  EXPECT_EQ(zentrova::RetryWait(s, 0, &r500, now), 1s);  // only 429 and 503 honour it
  r503.headers = {{"Retry-After", "Tue, 14 Nov 2023 22:13:50 GMT"}};
  EXPECT_EQ(zentrova::RetryWait(s, 0, &r503, now), 30s);
  r503.headers = {{"Retry-After", "Mon, 13 Nov 2023 22:13:50 GMT"}};
  EXPECT_EQ(zentrova::RetryWait(s, 3, &r503, now), 0s);  // a date in the past: at once
  r503.headers = {{"Retry-After", "-5"}};
  EXPECT_EQ(zentrova::RetryWait(s, 1, &r503, now), 2s);  // unreadable: normal backoff
  r503.headers = {{"Retry-After", "soon"}};
  EXPECT_EQ(zentrova::RetryWait(s, 2, &r503, now), 4s);
}

TEST(RetryWait, ARetryAfterBeyondFiveMinutesIsNotWaitedFor) {
  zentrova::RetrySettings s;
  auto now = system_clock::from_time_t(1700000000);  // Tue, 14 Nov 2023 22:13:20 GMT
  struct Case {
    std::string value;
    std::optional<milliseconds> wait;  // nothing: the retries give up
  } cases[] = {
      {"300", 300s},
      {"00000000000000000300", 300s},  // leading zeros do not make it large
      {"301", std::nullopt},
      {"86400", std::nullopt},
      {"99999999999999999999999999", std::nullopt},  // more than a 64-bit count
      {"Tue, 14 Nov 2023 22:18:20 GMT", 300s},
      {"Tue, 14 Nov 2023 22:18:21 GMT", std::nullopt},
      {"Fri, 31 Dec 9999 23:59:59 GMT", std::nullopt},  // beyond the clock's own range
  };
  for (const auto& c : cases) {
    for (int status : {429, 503}) {
      zentrova::HttpResponse reply;
      reply.status = status;
      reply.headers = {{"Retry-After", c.value}};
      auto wait = zentrova::RetryWait(s, 0, &reply, now);
      if (c.wait) {
        EXPECT_EQ(wait, *c.wait) << c.value;
      } else {
        ASSERT_FALSE(wait) << c.value;
        EXPECT_EQ(wait.error(), "server asked to retry after " + c.value);
      }
    }
  }
}

TEST(Retry, ALongRetryAfterEndsTheRetriesAtOnce) {
  Harness h;
  h.transport->Reply(429, "", {{"Retry-After", "86400"}});
  h.transport->Reply(200, "never asked for");
  auto result = h.client.Do(h.Request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "POST https://user:xxxxx@example.test/api/x giving up after 1 attempt(s): "
            "server asked to retry after 86400");
  EXPECT_TRUE(h.waits.empty());
  EXPECT_EQ(h.transport->Seen().size(), 1u);
}

TEST(RetryWait, RetryAfterDatesOfAnyYearInTheirOneForm) {
  const auto now = system_clock::from_time_t(1700000000) + milliseconds(250);  // Tue, 14 Nov 2023 22:13:20.250 GMT
  struct Case {
    const char* value;
    std::optional<milliseconds> wait;
  } cases[] = {
      {"Tue, 14 Nov 2023 22:13:21 GMT", milliseconds(750)},
      {"Tue, 14 Nov 2023 22:13:20 UTC", milliseconds(0)},
      {"Thu, 29 Feb 2024 00:00:00 GMT", milliseconds(9164799750)},
      // Beyond the clock's own range: no overflow.
      {"Fri, 31 Dec 9999 23:59:59 GMT", milliseconds(253402300799000 - 1700000000250)},
      {"Mon, 01 Jan 0001 00:00:00 GMT", milliseconds(0)},
      // Not the form: the usual backoff applies.
      {"Wed, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Tue, 32 Nov 2023 22:13:21 GMT", std::nullopt},
      {"Tue, 14 Nov 2023 24:00:00 GMT", std::nullopt},
      {"Tue, 14 Nov 2023 22:60:00 GMT", std::nullopt},
      {"Tue, 14 Nov 2023 22:13:60 GMT", std::nullopt},
      {"Tue,  4 Nov 2023 22:13:21 GMT", std::nullopt},
      {"Tue, -1 Nov 2023 22:13:21 GMT", std::nullopt},
      {"Tue,14 Nov 2023 22:13:21 GMT", std::nullopt},
      {"Xyz, 14 Nov 2023 22:13:21 GMT", std::nullopt},
      {"Tue, 14 Now 2023 22:13:21 GMT", std::nullopt},
      {"Tue, 14 Nov 2023 22:13:21", std::nullopt},
      {"Tue, 14 Nov 2023 22:13:21 +0100", std::nullopt},
      {"Tue, 14 Nov 2023 22:13:21 GMT ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zentrova::ParseRetryAfter(c.value, now), c.wait) << c.value;
}

TEST(RedactPassword, HidesOnlyThePassword) {
  EXPECT_EQ(zentrova::RedactPassword("https://u:p@h/x?q=1"), "https://u:xxxxx@h/x?q=1");
  EXPECT_EQ(zentrova::RedactPassword("https://u@h/x"), "https://u@h/x");
  EXPECT_EQ(zentrova::RedactPassword("https://h/x:y@z"), "https://h/x:y@z");
  // The host follows the last "@": one in the password is part of it.
  EXPECT_EQ(zentrova::RedactPassword("https://u:p@ss@h/x"), "https://u:xxxxx@h/x");
}

namespace {

// A retrying client whose clock moves on by each wait, as a sleeping one's would.
struct NoticeHarness {
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  system_clock::time_point now = system_clock::from_time_t(1700000000);
  std::vector<std::string> lines;
  RetryingClient client{transport, {}, [this](milliseconds d) { now += d; }, [this] { return now; }};
  NoticeHarness() {
    client.SetWaitNotice([this](const std::string& line) { lines.push_back(line); });
  }
  static zentrova::HttpRequest Get() {
    zentrova::HttpRequest r;
    r.url = "https://user:secret@example.test:8443/api/x?y=1";
    return r;
  }
};

}  // namespace

// A wait of more than two seconds is announced, once per wait, with the
// host, the reason and the attempt to come.
TEST(Retry, LongWaitsAreAnnouncedOncePerWait) {
  NoticeHarness h;
  for (int i = 0; i < 6; ++i) h.transport->FailWith("Get \"https://example.test:8443/api/x?y=1\": Connection refused");
  ASSERT_FALSE(h.client.Do(h.Get()));
  EXPECT_EQ(h.lines, (std::vector<std::string>{
                         ">> Cannot reach example.test:8443: Connection refused; trying again in 4 s (attempt 4 of 6)\n",
                         ">> Cannot reach example.test:8443: Connection refused; trying again in 8 s (attempt 5 of 6)\n",
                         ">> Cannot reach example.test:8443: Connection refused; trying again in 16 s (attempt 6 of "
                         "6)\n"}));
}

// Workers that wait while a wait is announced add no line of their own:
// worker A announces its first long wait and sleeps until worker B has made
// all its attempts; then A announces its own later waits.
TEST(Retry, OneLinePerWaitHoweverManyWorkersWait) {
  auto transport = std::make_shared<FakeTransport>();
  for (int i = 0; i < 12; ++i) transport->Reply(503);
  const auto now = system_clock::from_time_t(1700000000);
  std::promise<void> aWaits, bDone;
  std::shared_future<void> bFinished = bDone.get_future().share();
  std::atomic<bool> aAnnounced{false};
  const auto workerB = std::this_thread::get_id();
  RetryingClient client{transport, {},
                        [&](milliseconds d) {
                          if (std::this_thread::get_id() == workerB || d <= 2s || aAnnounced.exchange(true)) return;
                          aWaits.set_value();
                          bFinished.wait();
                        },
                        [&] { return now; }};
  std::mutex mu;
  std::vector<std::string> lines;
  client.SetWaitNotice([&](const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
  });
  std::thread a([&] { (void)client.Do(NoticeHarness::Get()); });
  aWaits.get_future().wait();
  (void)client.Do(NoticeHarness::Get());  // worker B, on this thread
  bDone.set_value();
  a.join();
  EXPECT_EQ(lines.size(), 3u) << "the waits of A, none of B";
  EXPECT_EQ(transport->Seen().size(), 12u);
}

// An advisory request (the update check) is tried once, within its own time bound.
TEST(Retry, AnAdvisoryRequestIsTriedOnce) {
  NoticeHarness h;
  for (int i = 0; i < 6; ++i) h.transport->Reply(500);
  zentrova::HttpRequest r = NoticeHarness::Get();
  r.once = true;
  auto result = h.client.Do(r);
  ASSERT_FALSE(result);
  EXPECT_EQ(h.transport->Seen().size(), 1u);
  EXPECT_TRUE(h.lines.empty());
}
