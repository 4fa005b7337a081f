// run and terminate end to end: the standard build without them, the build
// with job execution enabled against the emulator's jobs, and the
// workstation wait on an injected clock.

#include <csignal>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../unit/fake_clock.h"
#include "harness.h"
#include "pty_session.h"
#include "zentrova/ztvclient.h"

namespace e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kGreen = "\033[32m";
const std::string kReset = "\033[0m";
const std::string kUnknownRun = "Command 'run' not found ! Please check all available commands via -help flag";

// The spinner's frames and its clearing, taken out of the output.
std::string WithoutSpinner(const std::string& out) {
  static const std::regex frame("\r[^\r\n ]+ Waiting for workstation to launch\\.\\.\\.|\r\033\\[K");
  return std::regex_replace(out, frame, "");
}

class JobsE2E : public EmulatorTest {
 protected:
  // build/ztv-jobs: the same program with job execution enabled.
  RunResult ZtvJobs(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = work_;
    return RunProgram(ZTV_JOBS_BINARY, args, BaseEnv(), options);
  }
  // An app seeded with these members (README of the emulator: "outcome", "describes").
  std::string App(const json& seed) {
    json s = seed;
    s["kind"] = "app";
    return json::parse(emu().Seed(s.dump()))["uid"];
  }
  std::string Base() const { return "https://" + emulator_->Server(); }
  std::string JobLines(const std::string& job, const std::string& place = "/home/executions/") const {
    return ">> Job UID: " + job + "\n>> Execution URL: " + Base() + place + job + "\n";
  }
  // The job UID that the run's first line shows.
  static std::string JobOf(const std::string& out) {
    std::smatch m;
    static const std::regex line(">> Job UID: (job-[A-Za-z0-9]{24}-[0-9]+)\r?\n");
    return std::regex_search(out, m, line) ? m[1].str() : "<no job>";
  }
  std::vector<zemu::JournalEntry> Api() {
    std::vector<zemu::JournalEntry> out;
    for (const auto& j : emu().Journal()) {
      if (j.path.starts_with("/api/")) out.push_back(j);
    }
    return out;
  }
  // A client of this emulator in this process, for what the test itself asks.
  std::unique_ptr<zentrova::ZTVClient> Client(bool jsonMode = false) {
    auto client = zentrova::NewZTVClient(emu().Server());
    zentrova::TlsSettings tls;
    tls.skipVerify = true;
    client->Curl()->SetTls(tls);
    client->AuthKey = kTestKey;
    client->JsonResponse = jsonMode;
    return client;
  }
  // A rule that answers the next run with this body.
  static zemu::FaultRule RunReply(const std::string& body) {
    zemu::FaultRule rule;
    rule.method = "POST";
    rule.pathPrefix = "/api/v2/cli/apps/";
    rule.status = 200;
    rule.body = body;
    return rule;
  }
  std::string StateOf(const std::string& job) {
    auto d = Client()->describeJob(job);
    return d ? d->value("state", std::string("<none>")) : d.error().message();
  }
};

TEST_F(JobsE2E, StandardBuildAnswersRunAndTerminateAsUnknown) {
  const std::string app = App({{"name", "a"}});
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"run", app}, "Error: " + kUnknownRun + "\n"},
      {{"run", "-help"}, "Error: " + kUnknownRun + "\n"},
      {{"run", "-h"}, "Error: " + kUnknownRun + "\n"},
      {{"run", app, "-json"}, "{\"error\":\"" + kUnknownRun + "\"}\n"},
      {{"terminate", "-help"},
       "Error: Command 'terminate' not found ! Please check all available commands via -help flag\n"},
  };
  for (const auto& c : cases) {
    auto r = Ztv(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_TRUE(Api().empty());
  // Only the build with job execution lists them on the general help page.
  const std::string listed = "   ztv rotate-password\n   ztv run\n   ztv terminate\n   ztv set-properties\n";
  EXPECT_FALSE(Contains(Ztv({}).out, "ztv run\n"));
  EXPECT_TRUE(Contains(Ztv({}).out, "   ztv rotate-password\n   ztv set-properties\n"));
  EXPECT_TRUE(Contains(ZtvJobs({}).out, listed));
}

TEST_F(JobsE2E, TerminateHelpPage) {
  auto r = ZtvJobs({"terminate", "-h", "-json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "  \t\t  \t\n"
            "  For:\t\tTerminating a running execution.\n"
            "\t\t\n"
            "  Usage:\tterminate <JOB_UID>\n"
            "\t\t\n"
            "  Examples:\tterminate job-GJk3k5v85a4ZfgQ8bP5911Xg-1 [Terminates the specified job]\n"
            "\t\t\n"
            "  Arguments:\t\t\n"
            "   <JOB_UID>\tThe unique identifier of the job to terminate (required)\n"
            "\t\t\n"
            "  Flags:\tAll flags listed below are OPTIONAL\t\n"
            "   -h, -help\tDisplays this help message and exit\t\n"
            "   -json\tDisplays response in JSON format\t\n");
  auto run = ZtvJobs({"run", "-help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("  \t\t\t  \t\n  For:\t\t\tLaunching an application with the specified "
                                  "configuration.\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "\n   scope\t\tExecution scope: \"private\" (default) or \"space-<ID>\"\t")) << run.out;
}

TEST_F(JobsE2E, BadInputIsRefusedBeforeAnythingIsSent) {
  const std::string app = App({{"name", "a"}});
  const std::string file = emu().AddFile("private", 0, "f.txt", "x");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"run"}, "Error: App UID is required: ztv run <app_uid> <json_config>\n"},
      {{"run", file}, "Error: Invalid app UID format: '" + file + "'\n"},
      {{"run", "app-short-1"}, "Error: Invalid app UID format: 'app-short-1'\n"},
      {{"run", app, "[1,2]"}, "Error: Invalid JSON config (must be a JSON object): '[1,2]'\n"},
      {{"run", app, "\"text\""}, "Error: Invalid JSON config (must be a JSON object): '\"text\"'\n"},
      // Not JSON, so split at its commas: only the part before the first one is quoted.
      {{"run", app, "{name:x, scope:y}"}, "Error: Invalid JSON config (must be a JSON object): '{name:x'\n"},
      {{"run", "-json"}, "{\"error\":\"App UID is required: ztv run \\u003capp_uid\\u003e \\u003cjson_config\\u003e\"}\n"},
      {{"run", app, "[1]", "-json"}, "{\"error\":\"Invalid JSON config (must be a JSON object): '[1]'\"}\n"},
      {{"terminate"}, "Error: Job UID is required: ztv terminate <job_uid>\n"},
      {{"terminate", file}, "Error: Invalid job UID format: '" + file + "'\n"},
      {{"terminate", app, "-json"}, "{\"error\":\"Invalid job UID format: '" + app + "'\"}\n"},
  };
  for (const auto& c : cases) {
    auto r = ZtvJobs(c.args);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_TRUE(Api().empty()) << Api().front().path;
}

TEST_F(JobsE2E, PlainJobWithAndWithoutConfiguration) {
  const std::string app = App({{"name", "plain"}, {"describes", 3}});
  emu().Seed(R"({"kind":"space","id":123,"title":"Lab"})");
  struct Case {
    std::vector<std::string> extra;  // after the app UID
    std::string body;                // sent byte for byte
    std::string place;
  } cases[] = {
      {{}, "{}", "/home/executions/"},
      {{R"({"name": "my-analysis", "jobLimit": 2.50, "inputs": {"snapshot": "file-abc123"}})"},
       R"({"name": "my-analysis", "jobLimit": 2.50, "inputs": {"snapshot": "file-abc123"}})", "/home/executions/"},
      {{" \n{\"scope\": \"space-123\", \"instanceType\": \"baseline-8\"}\t"},
       "{\"scope\": \"space-123\", \"instanceType\": \"baseline-8\"}", "/spaces/123/executions/"},
      // -space-id plays no part: the job's scope is what the configuration says.
      {{R"({"scope":"private"})", "-space-id", "123"}, R"({"scope":"private"})", "/home/executions/"},
  };
  for (const auto& c : cases) {
    emu().ClearJournal();
    std::vector<std::string> args{"run", app};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = ZtvJobs(args);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string job = JobOf(r.out);
    EXPECT_EQ(r.out, JobLines(job, c.place));
    auto api = Api();
    ASSERT_EQ(api.size(), 2u);
    EXPECT_EQ(api[0].method, "POST");
    EXPECT_EQ(api[0].path, "/api/v2/cli/apps/" + app + "/run");
    EXPECT_EQ(api[0].body, c.body);
    EXPECT_EQ(api[1].method, "GET");
    EXPECT_EQ(api[1].path, "/api/v2/cli/" + job + "/describe");
  }

  auto r = ZtvJobs({"run", app, "-json"});
  ASSERT_EQ(r.status, 0) << r.out;
  const json record = json::parse(r.out);
  const std::string job = record.value("jobUid", "");
  EXPECT_EQ(r.out, "{\n  \"jobUid\": \"" + job + "\",\n  \"executionUrl\": \"" + Base() + "/home/executions/" + job +
                       "\"\n}\n");
  EXPECT_EQ(StateOf(job), "runnable") << "the job exists on the service";
}

// The execution address comes from the configuration's "scope" alone. The
// service's run reply is scripted (the emulator refuses some of these
// scopes), naming a job that exists so that its description works.
TEST_F(JobsE2E, ExecutionAddressForms) {
  const std::string app = App({{"name", "plain"}});
  auto started = Client()->makeRequest("POST", Base() + "/api/v2/cli/apps/" + app + "/run", "{}");
  ASSERT_TRUE(started) << started.error().message();
  const std::string job = json::parse(*started)["jobUid"];
  struct Case {
    std::string config, place;
  } cases[] = {
      {"", "/home/executions/"},
      {R"({"scope":"private"})", "/home/executions/"},
      {R"({"scope":"space-123"})", "/spaces/123/executions/"},
      {R"({"scope":"space-"})", "/spaces//executions/"},
      {R"({"scope":"public"})", "/home/executions/"},
      {R"({"scope":5})", "/home/executions/"},
      {"null", "/home/executions/"},
  };
  for (const auto& c : cases) {
    emu().ClearJournal();
    emu().AddFault(RunReply(json{{"jobUid", job}}.dump()));
    std::vector<std::string> args{"run", app};
    if (!c.config.empty()) args.push_back(c.config);
    auto r = ZtvJobs(args);
    ASSERT_EQ(r.status, 0) << c.config << ": " << r.out;
    EXPECT_EQ(r.out, JobLines(job, c.place)) << c.config;
    auto api = Api();
    ASSERT_FALSE(api.empty());
    EXPECT_EQ(api[0].body, c.config.empty() ? "{}" : c.config);
  }
}

TEST_F(JobsE2E, RunRepliesWithoutAJobUid) {
  const std::string app = App({{"name", "plain"}});
  struct Case {
    std::string reply;
    bool jsonMode;
    std::string out;
  } cases[] = {
      {R"({"id":"job-x"})", false, "Error: no jobUid in response\n"},
      {R"({"jobUid":7})", true, "{\"error\":\"no jobUid in response\"}\n"},
      {"[]", false, "Error: cannot decode reply: expected a JSON object, not array\n"},
  };
  for (const auto& c : cases) {
    emu().ClearJournal();
    emu().AddFault(RunReply(c.reply));
    std::vector<std::string> args{"run", app};
    if (c.jsonMode) args.push_back("-json");
    auto r = ZtvJobs(args);
    EXPECT_EQ(r.status, 1) << c.reply;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Api().size(), 1u) << "nothing is described";
  }
}

TEST_F(JobsE2E, RefusedRunPrintsTheServiceError) {
  auto r = ZtvJobs({"run", "app-A1b2C3d4E5f6G7h8I9j0K1l2-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: API error (status 404): App app-A1b2C3d4E5f6G7h8I9j0K1l2-1 not found\n");
  const std::string app = App({{"name", "a"}});
  auto bad = ZtvJobs({"run", app, R"({"jobLimit": -1})", "-json"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "{\"error\":\"API error (status 422): \\\"jobLimit\\\" must be a positive number\"}\n");
}

// A workstation app whose job is described as ready at the first poll (its
// second description): no tick is waited for.
TEST_F(JobsE2E, WorkstationReadyAtTheFirstPoll) {
  const std::string app = App({{"name", "nb"}, {"workstation", true}, {"describes", 2}});
  auto r = ZtvJobs({"run", app});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string job = JobOf(r.out);
  const std::string url = "https://" + job + ".workstation.localhost:" + std::to_string(emu().Port());
  // Redirected: the lines alone; the spinner is for a terminal.
  EXPECT_EQ(r.out, JobLines(job) + kGreen + ">> Workstation URL: " + url + kReset + "\n");
  {
    PtySession s(ZTV_JOBS_BINARY, {"run", app}, BaseEnv(), work_);
    ASSERT_TRUE(s.Started());
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    // The job first, then the spinner, cleared before the workstation line.
    EXPECT_TRUE(Contains(s.Output(), "\r\n\r\u280b Waiting for workstation to launch...")) << s.Output();
    EXPECT_TRUE(Contains(s.Output(), "\r\033[K" + kGreen + ">> Workstation URL: ")) << s.Output();
  }

  auto j = ZtvJobs({"run", app, "-json"});
  ASSERT_EQ(j.status, 0) << j.out;
  const std::string job2 = json::parse(j.out).value("jobUid", "");
  EXPECT_EQ(j.out, "{\n  \"jobUid\": \"" + job2 + "\",\n  \"executionUrl\": \"" + Base() + "/home/executions/" + job2 +
                       "\",\n  \"workstationUrl\": \"https://" + job2 + ".workstation.localhost:" +
                       std::to_string(emu().Port()) + "\"\n}\n");
}

TEST_F(JobsE2E, WorkstationJobThatFailsKeepsItsUidOnTheScreen) {
  const std::string app = App({{"name", "nb"}, {"workstation", true}, {"outcome", "failed"}, {"describes", 2}});
  auto r = ZtvJobs({"run", app});
  EXPECT_EQ(r.status, 1);
  const std::string job = JobOf(r.out);
  // Redirected output: the lines alone, no spinner frames.
  EXPECT_EQ(r.out, JobLines(job) + "Error: job " + job + " ended in terminal state: failed\n");
  // JSON mode: the error record alone, naming the job it is about.
  auto j = ZtvJobs({"run", app, "-json"});
  EXPECT_EQ(j.status, 1);
  EXPECT_TRUE(std::regex_match(j.out, std::regex("\\{\"error\":\"job (job-[A-Za-z0-9]{24}-[0-9]+) ended in terminal "
                                                 "state: failed\",\"jobUid\":\"\\1\"\\}\n")))
      << j.out;
}

TEST_F(JobsE2E, TerminateInBothModes) {
  const std::string app = App({{"name", "st"}, {"workstation", true}, {"outcome", "stuck"}, {"describes", 1}});
  auto client = Client();
  std::vector<std::string> jobs;
  for (int i = 0; i < 2; ++i) {
    auto started = client->makeRequest("POST", client->BaseURL + "/api/v2/cli/apps/" + app + "/run", "{}");
    ASSERT_TRUE(started) << started.error().message();
    jobs.push_back(json::parse(*started)["jobUid"]);
    EXPECT_EQ(StateOf(jobs.back()), "running");
  }
  emu().ClearJournal();
  auto text = ZtvJobs({"terminate", jobs[0]});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, ">> Job termination requested successfully\n");
  auto asJson = ZtvJobs({"terminate", jobs[1], "-json"});
  EXPECT_EQ(asJson.status, 0);
  EXPECT_EQ(asJson.out, "{\n\"result\": \"Job termination started\"\n}\n");
  auto api = Api();
  ASSERT_EQ(api.size(), 2u);
  EXPECT_EQ(api[0].method, "PATCH");
  EXPECT_EQ(api[0].path, "/api/v2/cli/jobs/" + jobs[0] + "/terminate");
  EXPECT_EQ(api[0].bodySize, 0);
  // The jobs really stop.
  EXPECT_EQ(StateOf(jobs[0]), "terminating");
  EXPECT_EQ(StateOf(jobs[0]), "terminated");
  auto again = ZtvJobs({"terminate", jobs[0]});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "Error: API error (status 422): Job " + jobs[0] + " has already ended (terminated)\n");
}

// Ctrl-C while the spinner runs: the job's UID and address stay on the
// screen, so the job can still be terminated.
TEST_F(JobsE2E, InterruptedWaitLeavesTheJobOnTheScreen) {
  const std::string app = App({{"name", "st"}, {"workstation", true}, {"outcome", "stuck"}, {"describes", 1}});
  PtySession s(ZTV_JOBS_BINARY, {"run", app}, BaseEnv(), work_);
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitFor("Waiting for workstation to launch...")) << s.Output();
  s.Send(keys::kCtrlC);
  EXPECT_EQ(s.Wait(), 128 + 2);  // SIGINT
  const std::string job = JobOf(s.Output());
  ASSERT_NE(job, "<no job>") << s.Output();
  EXPECT_TRUE(Contains(s.Output(), ">> Execution URL: " + Base() + "/home/executions/" + job)) << s.Output();
  // Below the spinner's line (and the ^C the terminal echoes), how to stop
  // the job, in the program's own name.
  EXPECT_TRUE(Contains(s.Output(), "launch...^C\r\n>> Job " + job + " keeps running; stop it with: " +
                                       ZTV_JOBS_BINARY + " terminate " + job + "\r\n"))
      << s.Output();
  EXPECT_EQ(StateOf(job), "running");
  EXPECT_EQ(ZtvJobs({"terminate", job}).status, 0);
  EXPECT_EQ(StateOf(job), "terminating");
}

// In JSON mode nothing comes early; the interrupted wait ends with an error
// record that carries the job's UID.
TEST_F(JobsE2E, InterruptedWaitInJsonModeNamesTheJob) {
  const std::string app = App({{"name", "st"}, {"workstation", true}, {"outcome", "stuck"}, {"describes", 1}});
  PtySession s(ZTV_JOBS_BINARY, {"run", app, "-json"}, BaseEnv(), work_);
  ASSERT_TRUE(s.Started());
  // The wait has begun (and the notice is ready) once the job is described a second time.
  auto describes = [&] {
    size_t n = 0;
    for (const auto& j : emu().Journal()) n += j.path.ends_with("/describe") ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 3000 && describes() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(describes(), 2u);
  EXPECT_EQ(s.Output(), "");
  s.Send(keys::kCtrlC);
  EXPECT_EQ(s.Wait(), 128 + 2);
  std::string job;
  for (const auto& j : emu().Journal()) {
    const std::string prefix = "/api/v2/cli/", suffix = "/describe";
    if (j.path.starts_with(prefix) && j.path.ends_with(suffix)) {
      job = j.path.substr(prefix.size(), j.path.size() - prefix.size() - suffix.size());
    }
  }
  std::string out = s.Output();
  if (out.starts_with("^C")) out.erase(0, 2);  // the terminal's echo of the key
  const json record = json::parse(out, nullptr, false);
  EXPECT_EQ(record, json({{"error", "interrupted while waiting for the workstation; the job keeps running"},
                          {"jobUid", job}}))
      << s.Output();
  EXPECT_EQ(StateOf(job), "running");
}

// The wait of RunApp against the emulator, on a fake clock: the real 15-second
// ticks and the ten-minute limit, taken at once.
class WorkstationWaitE2E : public JobsE2E {
 protected:
  struct Run {
    helpers::Result<void> result;
    std::string out;
    std::string job;
  };
  Run RunApp(const std::string& app, bool jsonMode, testing_support::FakeClock& clock) {
    auto client = Client(jsonMode);
    client->workstationWait.clock = &clock;
    testing::internal::CaptureStdout();
    auto r = client->RunApp(app, "{}");
    Run run{r, testing::internal::GetCapturedStdout(), ""};
    for (const auto& j : emu().Journal()) {
      if (j.path.ends_with("/describe")) run.job = j.path.substr(12, j.path.size() - 12 - 9);
    }
    return run;
  }
  // The JSON error record of a failure after the job was started.
  static std::string ErrorRecord(const std::string& message, const std::string& job) {
    return "{\"error\":\"" + message + "\",\"jobUid\":\"" + job + "\"}\n";
  }
  size_t Describes() {
    size_t n = 0;
    for (const auto& j : emu().Journal()) n += j.path.ends_with("/describe");
    return n;
  }
};

TEST_F(WorkstationWaitE2E, ReadyAfterTwoPolls) {
  for (bool jsonMode : {false, true}) {
    emu().ClearJournal();
    testing_support::FakeClock clock;
    // Descriptions: RunApp's, the first poll (not ready), the second poll at the first tick.
    auto run = RunApp(App({{"workstation", true}, {"describes", 3}}), jsonMode, clock);
    ASSERT_TRUE(run.result) << run.result.error().message();
    EXPECT_EQ(Describes(), 3u);
    EXPECT_EQ(clock.Elapsed(), 15s);
    const std::string url = "https://" + run.job + ".workstation.localhost:" + std::to_string(emu().Port());
    if (jsonMode) {
      EXPECT_EQ(json::parse(run.out).value("workstationUrl", ""), url) << run.out;
    } else {
      EXPECT_EQ(WithoutSpinner(run.out), JobLines(run.job) + kGreen + ">> Workstation URL: " + url + kReset + "\n");
    }
  }
}

TEST_F(WorkstationWaitE2E, JobFailsWhileWaiting) {
  for (bool jsonMode : {false, true}) {
    emu().ClearJournal();
    testing_support::FakeClock clock;
    auto run = RunApp(App({{"workstation", true}, {"outcome", "failed"}, {"describes", 4}}), jsonMode, clock);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "job " + run.job + " ended in terminal state: failed");
    EXPECT_EQ(clock.Elapsed(), 30s);
    EXPECT_EQ(WithoutSpinner(run.out), jsonMode ? ErrorRecord(run.result.error().message(), run.job) : JobLines(run.job));
  }
}

TEST_F(WorkstationWaitE2E, TimesOutAfterTenMinutes) {
  for (bool jsonMode : {false, true}) {
    emu().ClearJournal();
    testing_support::FakeClock clock;
    auto run = RunApp(App({{"workstation", true}, {"outcome", "stuck"}, {"describes", 1}}), jsonMode, clock);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "timeout waiting for workstation URL after 10m0s");
    EXPECT_EQ(Describes(), 1u + 41u);  // polls at 0, 15, ..., 600 s; given up at 615 s
    EXPECT_EQ(clock.Elapsed(), 615s);
    // The started job is not lost from sight in either mode.
    EXPECT_EQ(WithoutSpinner(run.out), jsonMode ? ErrorRecord(run.result.error().message(), run.job) : JobLines(run.job));
  }
}

// A terminate from elsewhere while the wait runs ends it with the job's state.
TEST_F(WorkstationWaitE2E, TerminatedWhileWaiting) {
  const std::string app = App({{"workstation", true}, {"outcome", "stuck"}, {"describes", 1}});
  struct TerminatingClock : testing_support::FakeClock {
    std::function<void()> atFirstSleep;
    void SleepUntil(time_point t) override {
      if (atFirstSleep) std::exchange(atFirstSleep, nullptr)();
      FakeClock::SleepUntil(t);
    }
  } clock;
  std::string job;
  clock.atFirstSleep = [&] {
    for (const auto& j : emu().Journal()) {
      if (j.path.ends_with("/describe")) job = j.path.substr(12, j.path.size() - 12 - 9);
    }
    ASSERT_TRUE(Client(true)->TerminateJob(job));
  };
  auto client = Client();
  client->workstationWait.clock = &clock;
  testing::internal::CaptureStdout();
  auto r = client->RunApp(app, "{}");
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  // The first poll after the terminate sees "terminating" and waits on; the next one sees the end.
  EXPECT_EQ(r.error().message(), "job " + job + " ended in terminal state: terminated");
  EXPECT_EQ(clock.Elapsed(), 30s);
}

}  // namespace
}  // namespace e2e
