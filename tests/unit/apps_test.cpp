// run and terminate at the client: the requests, the execution address, the
// workstation wait (on a fake clock) and what each mode prints.

#include "zentrova/apps.h"

#include <gtest/gtest.h>

#include <regex>

#include "fake_clock.h"
#include "fake_transport.h"
#include "zentrova/ztvclient.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;
using testing_support::kFakeServiceBase;
using testing_support::FakeTransport;
using nlohmann::json;

constexpr const char* kApp = "app-GJk3k5v85a4ZfgQ8bP5911Xg-1";
constexpr const char* kJob = "job-Q1w2E3r4T5y6U7i8O9p0A1s2-7";
const std::string kGreen = "\033[32m";
const std::string kReset = "\033[0m";

std::string StartedReply() { return json{{"jobUid", kJob}}.dump(); }

// A description of a job of a workstation app.
std::string Workstation(const std::string& state, const std::string& appState = "", const std::string& url = "") {
  json d{{"uid", kJob}, {"state", state}, {"httpsApp", {{"enabled", true}}}};
  if (!appState.empty()) d["properties"] = {{"httpsAppState", appState}};
  if (!url.empty()) d["httpsApp"]["dns"] = {{"url", url}};
  return d.dump();
}

// The spinner's frames and its clearing, taken out of captured output.
std::string WithoutSpinner(const std::string& out) {
  static const std::regex frame("\r[^\r\n ]+ Waiting for workstation to launch\\.\\.\\.|\r\033\\[K");
  return std::regex_replace(out, frame, "");
}

// A client whose describes cost time on a fake clock: every request first
// advances the clock by the next of `costs` (0 when none is left) and notes
// when it was answered.
struct WaitFixture : testing_support::FakeClient {
  FakeClock clock;
  std::vector<std::chrono::nanoseconds> costs;
  std::vector<std::chrono::nanoseconds> answeredAt;

  struct Clocked : zentrova::HttpTransport {
    WaitFixture* f;
    zentrova::TransportResult RoundTrip(const zentrova::HttpRequest& r) override {
      if (!f->costs.empty()) {
        f->clock.Advance(f->costs.front());
        f->costs.erase(f->costs.begin());
      }
      f->answeredAt.push_back(f->clock.Elapsed());
      return f->transport->RoundTrip(r);
    }
  };
  std::shared_ptr<Clocked> clocked = std::make_shared<Clocked>();
  zentrova::ZTVClient timed{"api.example.test", clocked, {}, [](std::chrono::milliseconds) {}};

  explicit WaitFixture(bool jsonMode = false) {
    clocked->f = this;
    timed.workstationWait.clock = &clock;
    timed.JsonResponse = jsonMode;
  }

  struct Run {
    helpers::Result<void> result;
    std::string out;
  };
  Run RunApp(const std::string& config = "{}") {
    testing::internal::CaptureStdout();
    auto r = timed.RunApp(kApp, config);
    return {r, testing::internal::GetCapturedStdout()};
  }
  size_t Describes() const {
    size_t n = 0;
    for (const auto& s : transport->Seen()) n += s.url.ends_with("/describe");
    return n;
  }
};

const std::string kJobLines =
    std::string(">> Job UID: ") + kJob + "\n>> Execution URL: " + kFakeServiceBase + "/home/executions/" + kJob + "\n";

TEST(RunApp, PlainJobSendsTheConfigurationAndPrintsTheJob) {
  const std::string config = R"({"name": "my-analysis", "jobLimit": 2.50, "inputs": {"snapshot": "file-abc123"}})";
  // Descriptions that do not announce a workstation: no wait.
  for (std::string description :
       {R"({"state":"idle"})", R"({"httpsApp":{"enabled":false}})", R"({"httpsApp":{"enabled":"true"}})",
        R"({"httpsApp":true})", "null", "{\"name\":\"caf\xe9\",\"state\":\"idle\"}"}) {
    for (bool jsonMode : {false, true}) {
      WaitFixture f(jsonMode);
      f.transport->Reply(200, StartedReply());
      f.transport->Reply(200, description);
      auto run = f.RunApp(config);
      ASSERT_TRUE(run.result) << run.result.error().message();
      if (jsonMode) {
        EXPECT_EQ(run.out, std::string("{\n  \"jobUid\": \"") + kJob + "\",\n  \"executionUrl\": \"" + kFakeServiceBase +
                               "/home/executions/" + kJob + "\"\n}\n");
      } else {
        EXPECT_EQ(run.out, kJobLines) << description;
      }
      auto seen = f.transport->Seen();
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0].method, "POST");
      EXPECT_EQ(seen[0].url, kFakeServiceBase + "/api/v2/cli/apps/" + kApp + "/run");
      EXPECT_EQ(seen[0].body, config);  // byte for byte
      EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
      EXPECT_EQ(seen[1].method, "GET");
      EXPECT_EQ(seen[1].url, kFakeServiceBase + "/api/v2/cli/" + kJob + "/describe");
      EXPECT_EQ(seen[1].body, "");
    }
  }
}

TEST(RunApp, RepliesWithoutAJobUid) {
  struct Case {
    std::string reply, error;
  } cases[] = {
      {"{}", "no jobUid in response"},
      {R"({"jobUid":42})", "no jobUid in response"},
      {R"({"jobuid":"job-x"})", "no jobUid in response"},  // the key is matched exactly
      {"null", "no jobUid in response"},
      {"[1]", "cannot decode reply: expected a JSON object, not array"},
      {"", ""},  // the decoder's own message
      {"{\"jobUid\":", ""},
  };
  for (const auto& c : cases) {
    WaitFixture f;
    f.transport->Reply(200, c.reply);
    auto run = f.RunApp();
    ASSERT_FALSE(run.result) << c.reply;
    if (!c.error.empty()) {
      EXPECT_EQ(run.result.error().message(), c.error);
    }
    EXPECT_FALSE(run.result.error().message().empty());
    EXPECT_EQ(run.out, "") << c.reply;
    EXPECT_EQ(f.transport->Seen().size(), 1u) << "nothing is described";
  }
}

TEST(RunApp, AnEmptyJobUidIsUsed) {
  WaitFixture f;
  f.transport->Reply(200, R"({"jobUid":""})");
  f.transport->Reply(200, "{}");
  auto run = f.RunApp();
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.out, ">> Job UID: \n>> Execution URL: " + kFakeServiceBase + "/home/executions/\n");
  EXPECT_EQ(f.transport->Seen().at(1).url, kFakeServiceBase + "/api/v2/cli//describe");
}

// In JSON mode a failure after the job was started names the job after the error.
std::string StartedJobError(const std::string& message) {
  return "{\"error\":\"" + message + "\",\"jobUid\":\"" + kJob + "\"}\n";
}

TEST(RunApp, RefusedRunAndFailedDescription) {
  {
    WaitFixture f;
    f.transport->Reply(404, R"({"error":{"message":"App not found"}})");
    auto run = f.RunApp();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "API error (status 404): App not found");
    EXPECT_EQ(run.out, "");
  }
  for (bool jsonMode : {false, true}) {
    WaitFixture f(jsonMode);
    f.transport->Reply(200, StartedReply());
    f.transport->Reply(403, R"({"error":{"message":"Forbidden"}})");
    auto run = f.RunApp();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "API error (status 403): Forbidden");
    // The job was started: in text mode its UID is already on the screen,
    // in JSON mode the error record carries it.
    EXPECT_EQ(run.out, jsonMode ? StartedJobError(run.result.error().message()) : kJobLines);
  }
}

TEST(BuildExecURL, SpaceOrHome) {
  const std::string home = kFakeServiceBase + "/home/executions/" + kJob;
  struct Case {
    std::string config, url;
  } cases[] = {
      {"{}", home},
      {R"({"scope":"space-123"})", kFakeServiceBase + "/spaces/123/executions/" + kJob},
      {"{\"scope\":\"space-9\",\"name\":\"caf\xe9\"}", kFakeServiceBase + "/spaces/9/executions/" + kJob},
      {R"({"scope":"space-"})", kFakeServiceBase + "/spaces//executions/" + kJob},
      {R"({"scope":"space-abc"})", kFakeServiceBase + "/spaces/abc/executions/" + kJob},
      {R"({"scope":"public"})", home},
      {R"({"scope":"private"})", home},
      {R"({"scope":"Space-1"})", home},
      {R"({"scope":""})", home},
      {R"({"scope":123})", home},
      {R"({"scope":null})", home},
      {R"({"name":"x"})", home},
      {"null", home},
      {"not json", home},
  };
  testing_support::FakeClient c;
  for (const auto& k : cases) EXPECT_EQ(c.client.buildExecURL(k.config, kJob), k.url) << k.config;
  // The address is printed: a password in the server's address is not.
  c.client.BaseURL = "https://user:s3cr3t@api.example.test";
  EXPECT_EQ(c.client.buildExecURL(R"({"scope":"space-9"})", kJob),
            std::string("https://user:xxxxx@api.example.test/spaces/9/executions/") + kJob);
}

TEST(GetHTTPSAppURL, ReadyOnlyWhenJobAndWorkstationRun) {
  const std::string url = "https://ws.example.test/?a=1&b=2";
  struct Case {
    std::string description;
    std::string url;  // expected; "" means not ready yet
  } cases[] = {
      {Workstation("running", "running", url), url},
      {Workstation("running", "starting", url), ""},
      {Workstation("running", "running"), ""},
      {Workstation("runnable", "running", url), ""},
      {Workstation("idle"), ""},
      {R"({"state":"running","properties":{"httpsAppState":"running"},"httpsApp":{"dns":{"url":""}}})", ""},
      {R"({"state":"running","properties":{"httpsAppState":"running"},"httpsApp":{"dns":{"url":7}}})", ""},
      {R"({"state":"running","properties":{"httpsAppState":"running"},"httpsApp":{"dns":"x"}})", ""},
      {R"({"state":"running","properties":"running","httpsApp":{"dns":{"url":"u"}}})", ""},
      {R"({"state":["running"],"properties":{"httpsAppState":"running"},"httpsApp":{"dns":{"url":"u"}}})", ""},
      {"null", ""},
      // Whether the app serves a workstation was decided before the wait.
      {R"({"state":"running","properties":{"httpsAppState":"running"},"httpsApp":{"dns":{"url":"u"}}})", "u"},
  };
  for (const auto& c : cases) {
    testing_support::FakeClient f;
    f.transport->Reply(200, c.description);
    auto r = f.client.getHTTPSAppURL(kJob);
    ASSERT_TRUE(r) << c.description << ": " << r.error().message();
    EXPECT_EQ(*r, c.url) << c.description;
  }
}

TEST(GetHTTPSAppURL, TerminalStatesAndFailedDescriptions) {
  struct Case {
    int status;
    std::string body, error;
  } cases[] = {
      {200, Workstation("failed"), std::string("job ") + kJob + " ended in terminal state: failed"},
      {200, Workstation("terminated"), std::string("job ") + kJob + " ended in terminal state: terminated"},
      {200, Workstation("done", "running", "u"), std::string("job ") + kJob + " ended in terminal state: done"},
      {404, R"({"error":{"message":"Job not found"}})",
       std::string("failed to describe job ") + kJob + ": API error (status 404): Job not found"},
      {200, "[]", std::string("failed to describe job ") + kJob + ": cannot decode reply: expected a JSON object, not array"},
  };
  for (const auto& c : cases) {
    testing_support::FakeClient f;
    f.transport->Reply(c.status, c.body);
    auto r = f.client.getHTTPSAppURL(kJob);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(WorkstationWait, ReadyAfterTwoPolls) {
  const std::string url = "https://ws.example.test/?a=1&b=2";
  for (bool jsonMode : {false, true}) {
    WaitFixture f(jsonMode);
    f.transport->Reply(200, StartedReply());
    f.transport->Reply(200, Workstation("idle"));                // RunApp's description
    f.transport->Reply(200, Workstation("running", "starting"));  // first poll, at once
    f.transport->Reply(200, Workstation("running", "running", url));  // second poll, at the first tick
    auto run = f.RunApp();
    ASSERT_TRUE(run.result) << run.result.error().message();
    EXPECT_EQ(f.Describes(), 3u);
    EXPECT_EQ(f.clock.Sleeps(), std::vector<std::chrono::nanoseconds>{15s});
    if (jsonMode) {
      EXPECT_EQ(run.out, std::string("{\n  \"jobUid\": \"") + kJob + "\",\n  \"executionUrl\": \"" + kFakeServiceBase +
                             "/home/executions/" + kJob + "\",\n  \"workstationUrl\": \"" +
                             "https://ws.example.test/?a=1\\u0026b=2\"\n}\n");
    } else {
      // Standard output is no terminal here: no spinner, only the lines.
      EXPECT_EQ(run.out, kJobLines + kGreen + ">> Workstation URL: " + url + kReset + "\n");
    }
  }
}

TEST(WorkstationWait, JobFailsWhileWaiting) {
  for (bool jsonMode : {false, true}) {
    WaitFixture f(jsonMode);
    f.transport->Reply(200, StartedReply());
    f.transport->Reply(200, Workstation("runnable"));
    f.transport->Reply(200, Workstation("running", "starting"));
    f.transport->Reply(200, Workstation("failed"));
    auto run = f.RunApp();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), std::string("job ") + kJob + " ended in terminal state: failed");
    EXPECT_EQ(f.Describes(), 3u);
    EXPECT_EQ(WithoutSpinner(run.out), jsonMode ? StartedJobError(run.result.error().message()) : kJobLines);
  }
}

TEST(WorkstationWait, GivesUpAtTheFirstTickAfterTenMinutes) {
  for (bool jsonMode : {false, true}) {
    WaitFixture f(jsonMode);
    f.transport->Reply(200, StartedReply());
    for (int i = 0; i < 60; ++i) f.transport->Reply(200, Workstation("running", "starting"));
    auto run = f.RunApp();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "timeout waiting for workstation URL after 10m0s");
    // RunApp's description, then polls at 0, 15, ..., 600 s (exactly 600 s
    // still polls), given up at the tick of 615 s.
    EXPECT_EQ(f.Describes(), 1u + 41u);
    EXPECT_EQ(f.clock.Elapsed(), 615s);
    EXPECT_EQ(WithoutSpinner(run.out), jsonMode ? StartedJobError(run.result.error().message()) : kJobLines);
  }
}

TEST(WorkstationWait, ASlowDescriptionTakesTheHeldTickAtOnce) {
  WaitFixture f;
  f.costs = {0s, 0s, 20s};  // the first poll takes 20 s: the tick of 15 s is held
  f.transport->Reply(200, StartedReply());
  f.transport->Reply(200, Workstation("idle"));
  f.transport->Reply(200, Workstation("running", "starting"));
  f.transport->Reply(200, Workstation("running", "starting"));
  f.transport->Reply(200, Workstation("running", "running", "u"));
  auto run = f.RunApp();
  ASSERT_TRUE(run.result) << run.result.error().message();
  // Requests answered at: run, describe, poll 1 (ends at 20 s), poll 2 at
  // once (the held tick), poll 3 at the tick of 30 s.
  EXPECT_EQ(f.answeredAt, (std::vector<std::chrono::nanoseconds>{0s, 0s, 20s, 20s, 30s}));
}

TEST(WorkstationWait, AFailedDescriptionEndsTheWait) {
  WaitFixture f;
  f.transport->Reply(200, StartedReply());
  f.transport->Reply(200, Workstation("idle"));
  f.transport->Reply(401, R"({"error":{"message":"Unauthorized"}})");
  auto run = f.RunApp();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(),
            std::string("failed to describe job ") + kJob + ": API error (status 401): Unauthorized");
  EXPECT_EQ(WithoutSpinner(run.out), kJobLines);
}

TEST(TerminateJob, BothModes) {
  for (bool jsonMode : {false, true}) {
    testing_support::FakeClient f;
    f.client.JsonResponse = jsonMode;
    f.transport->Reply(200, R"({"uid":"x","state":"terminating"})");
    testing::internal::CaptureStdout();
    auto r = f.client.TerminateJob(kJob);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r);
    EXPECT_EQ(out, jsonMode ? "{\n\"result\": \"Job termination started\"\n}\n"
                            : ">> Job termination requested successfully\n");
    auto seen = f.transport->Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PATCH");
    EXPECT_EQ(seen[0].url, kFakeServiceBase + "/api/v2/cli/jobs/" + kJob + "/terminate");
    EXPECT_EQ(seen[0].body, "");
  }
  testing_support::FakeClient f;
  f.transport->Reply(422, R"({"error":{"message":"Job has already ended"}})");
  testing::internal::CaptureStdout();
  auto r = f.client.TerminateJob(kJob);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error (status 422): Job has already ended");
}

}  // namespace
