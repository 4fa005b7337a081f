// Tests of the emulator, jobs and simulated work: states moving with the clock
// or with descriptions, termination, app seeds, resource links.

#include "emulator_fixture.h"

namespace zemu_test {
namespace {

// Runs apps as jobs over HTTP and follows their states, which advance with time in the first test
// and with the number of describe calls in the later ones. Apps and portals come from seeds or
// direct calls, and a run request returns the job that is then described or terminated. Portal
// resources take a longer path: create, upload a chunk, close, then list until a link appears. One
// test supplies its own clock, so delays and journal times can be checked exactly.
TEST_F(EmulatorTest, SimulatedWorkMovesForward) {
  StartEmulator(3600, 100);
  std::string app = emu_->AddApp("notebook", "private", true);
  auto run = Post("/api/v2/cli/apps/" + app + "/run", R"({"name":"nb"})");
  ASSERT_EQ(run->status, 200) << run->body;
  std::string job = JsonOf(run)["jobUid"];
  const std::vector<std::string> order = {"idle", "runnable", "running"};
  size_t last = 0;
  std::string url;
  // At most 200 polls with 50 ms between them, so about ten seconds of waiting; the loop ends as
  // soon as an address is given.
  for (int i = 0; i < 200 && url.empty(); ++i) {
    json d = JsonOf(Get("/api/v2/cli/" + job + "/describe", Auth()));
    auto at = std::find(order.begin(), order.end(), d["state"].get<std::string>());
    ASSERT_NE(at, order.end()) << d.dump();
    // Compares positions in the order above, so a poll may miss a state but not see an earlier
    // one: idle then running passes (2 >= 0), running then runnable fails (1 >= 2).
    ASSERT_GE(static_cast<size_t>(at - order.begin()), last) << "state went back to " << *at;
    last = at - order.begin();
    // The address may appear only when both the job and its web app are running, so its presence
    // is the signal to check both.
    if (d["httpsApp"].contains("dns")) {
      EXPECT_EQ(d["state"], "running");
      EXPECT_EQ(d["properties"]["httpsAppState"], "running");
      url = d["httpsApp"]["dns"]["url"];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(url.empty());
  EXPECT_EQ(Client()->Patch(("/api/v2/cli/jobs/" + job + "/terminate").c_str(), Auth(), "", "application/json")->status, 200);
  // The same request again is refused, because the job has already been told to end.
  EXPECT_EQ(Client()->Patch(("/api/v2/cli/jobs/" + job + "/terminate").c_str(), Auth(), "", "application/json")->status, 422);

  ASSERT_EQ(Client()->Post("/__emulator/entities", R"({"kind":"portal","id":"3","slug":"dna"})", "application/json")->status, 200);
  // The portal is addressed by its slug here and by its id "3" in the listing below; both must
  // lead to the same portal.
  json resource = JsonOf(Post("/api/v2/data-portals/dna/resources", R"({"name":"r.txt","description":"d"})"));
  std::string fileUid = resource["fileUid"];
  json reply = UploadUrl(fileUid, 1, "resource");
  ASSERT_EQ(PutChunk(reply["url"], "resource", Prescribed(reply)), 200);
  // The resource's file has to be closed after its chunk is stored; the link is then waited for,
  // since it need not be there at once.
  ASSERT_EQ(Client()->Patch(("/api/v2/files/" + fileUid + "/close").c_str(), Auth(), "", "application/json")->status, 200);
  std::string link;
  for (int i = 0; i < 200 && link.empty(); ++i) {
    json list = JsonOf(Get("/api/v2/data-portals/3/resources", Auth()));
    ASSERT_EQ(list.size(), 1u);
    link = list[0]["url"];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(link.empty());
  // The link is a full address, so host and port are taken from it, and it is fetched without an
  // Authorization header.
  Url u = ParseUrl(link);
  EXPECT_EQ(Client(u.host, u.port)->Get(u.target.c_str())->body, "resource");
}

// On the emulator's clock: a portal's own delay before links appear, a
// portal whose resources never get one, and the journal's times.

TEST_F(EmulatorTest, ResourceLinksAndJournalTimesFollowTheClock) {
  // Atomic because the test moves the time while the emulator's own threads read it through the
  // callback.
  std::atomic<int64_t> now{1'000'000'000'000};
  zemu::EmulatorOptions o;
  o.dataDir = dir_;
  o.key = kKey;
  o.clockMicros = [&now] { return now.load(); };
  emu_ = std::make_unique<zemu::Emulator>(o);
  ASSERT_EQ(emu_->Start(), "");
  emu_->Seed(R"({"kind":"portal","id":"7","slug":"later","linkDelayMs":1000})");
  emu_->Seed(R"({"kind":"portal","id":"8","slug":"never","linkDelayMs":-1})");
  for (const char* portal : {"later", "never"}) {
    std::string uid = JsonOf(Post(std::string("/api/v2/data-portals/") + portal + "/resources",
                                  R"({"name":"r.txt","description":"d"})"))["fileUid"];
    json reply = UploadUrl(uid, 1, "bytes");
    ASSERT_EQ(PutChunk(reply["url"], "bytes", Prescribed(reply)), 200);
    ASSERT_EQ(Client()->Patch(("/api/v2/files/" + uid + "/close").c_str(), Auth(), "", "application/json")->status,
              200);
  }
  auto link = [&](const char* portal) {
    return JsonOf(Get(std::string("/api/v2/data-portals/") + portal + "/resources", Auth()))[0]["url"]
        .get<std::string>();
  };
  EXPECT_EQ(link("later"), "");
  // The delay of 1000 ms is 1,000,000 microseconds. This step stops one millisecond short, and the
  // next 1,000 reach it exactly, so a link is due at the delay itself and not only after it.
  now += 999'000;
  EXPECT_EQ(link("later"), "");
  now += 1'000;
  EXPECT_NE(link("later"), "");
  now += 3'600'000'000;
  EXPECT_EQ(link("never"), "") << "a portal with a negative delay never links";

  auto journal = emu_->Journal();
  ASSERT_FALSE(journal.empty());
  // The clock stands still during a request, so start and end are equal. The last entry is the
  // listing made after the final step, the first one the request made before any step.
  EXPECT_EQ(journal.back().startMicros, now.load());
  EXPECT_EQ(journal.back().endMicros, now.load());
  EXPECT_EQ(journal.front().startMicros, 1'000'000'000'000);
  auto control = JsonOf(Client()->Get("/__emulator/journal"));
  EXPECT_EQ(control.back()["startMicros"], now.load());
}

// An asset is kept under its name as given; its archive is the closed file's bytes.

TEST_F(EmulatorTest, JobsPacedByTheirDescriptions) {
  StartEmulator();
  // "describes" is the number of the description that first shows the outcome. With 4, a
  // workstation job shows idle, runnable, running with its app starting, then running with its app
  // running; with 2 the steps between are skipped. A stuck app stays at starting while its job
  // runs, and an app that is no workstation ends in done.
  struct Case {
    std::string seed;
    std::vector<std::string> states;     // what descriptions 1, 2, ... show
    std::vector<std::string> appStates;  // workstation apps: properties.httpsAppState
  } cases[] = {
      {R"({"kind":"app","workstation":true,"describes":4})", {"idle", "runnable", "running", "running", "running"},
       {"idle", "runnable", "starting", "running", "running"}},
      {R"({"kind":"app","workstation":true,"describes":2})", {"idle", "running"}, {"idle", "running"}},
      {R"({"kind":"app","workstation":true,"outcome":"failed","describes":3})", {"idle", "runnable", "failed", "failed"},
       {"idle", "runnable", "failed", "failed"}},
      {R"({"kind":"app","workstation":true,"outcome":"stuck","describes":1})", {"running", "running", "running"},
       {"starting", "starting", "starting"}},
      {R"({"kind":"app","describes":3})", {"idle", "runnable", "done", "done"}, {}},
      {R"({"kind":"app","outcome":"failed","describes":1})", {"failed"}, {}},
  };
  for (const auto& c : cases) {
    std::string app = json::parse(emu_->Seed(c.seed))["uid"];
    auto run = Post("/api/v2/cli/apps/" + app + "/run", "{}");
    ASSERT_EQ(run->status, 200) << run->body;
    std::string job = JsonOf(run)["jobUid"];
    // Each description moves the job on, so there is exactly one per round, and every check reads
    // that same reply.
    for (size_t i = 0; i < c.states.size(); ++i) {
      json d = JsonOf(Get("/api/v2/cli/" + job + "/describe", Auth()));
      EXPECT_EQ(d["state"], c.states[i]) << c.seed << " description " << i + 1;
      EXPECT_EQ(d["httpsApp"]["enabled"], !c.appStates.empty());
      // A job without a web app has no app state to compare.
      if (c.appStates.empty()) continue;
      EXPECT_EQ(d["properties"]["httpsAppState"], c.appStates[i]) << c.seed << " description " << i + 1;
      // The address depends on the app's state and not on the job's: a stuck job is running and
      // still has none.
      EXPECT_EQ(d["httpsApp"].contains("dns"), c.appStates[i] == "running") << c.seed;
      // The settings that pace the job stay internal and must not show in its description.
      EXPECT_FALSE(d.contains("describes") || d.contains("outcome") || d.contains("paceDescribes")) << d.dump();
    }
  }
}

TEST_F(EmulatorTest, TerminateStopsARunningJob) {
  StartEmulator();
  // A stuck app keeps the job running, so it cannot end by itself before the request to terminate.
  std::string app = json::parse(emu_->Seed(R"({"kind":"app","workstation":true,"outcome":"stuck","describes":1})"))["uid"];
  std::string job = JsonOf(Post("/api/v2/cli/apps/" + app + "/run", "{}"))["jobUid"];
  auto describe = [&] { return JsonOf(Get("/api/v2/cli/" + job + "/describe", Auth()))["state"].get<std::string>(); };
  auto terminate = [&] {
    return Client()->Patch(("/api/v2/cli/jobs/" + job + "/terminate").c_str(), Auth(), "", "application/json");
  };
  EXPECT_EQ(describe(), "running");
  auto t = terminate();
  ASSERT_EQ(t->status, 200);
  EXPECT_EQ(JsonOf(t)["state"], "terminating");
  // Termination is paced by descriptions as well: the first one after the request still shows
  // terminating, the next shows terminated, and that state is final.
  EXPECT_EQ(describe(), "terminating");
  EXPECT_EQ(describe(), "terminated");
  EXPECT_EQ(describe(), "terminated");
  auto again = terminate();
  EXPECT_EQ(again->status, 422);
  EXPECT_EQ(JsonOf(again)["error"]["message"], "Job " + job + " has already ended (terminated)");

  // A job that has come to its end cannot be terminated.
  std::string failing = json::parse(emu_->Seed(R"({"kind":"app","outcome":"failed","describes":1})"))["uid"];
  std::string failed = JsonOf(Post("/api/v2/cli/apps/" + failing + "/run", "{}"))["jobUid"];
  // Made for its effect alone: with "describes" at 1, this one description brings the job to
  // failed.
  Get("/api/v2/cli/" + failed + "/describe", Auth());
  EXPECT_EQ(Client()->Patch(("/api/v2/cli/jobs/" + failed + "/terminate").c_str(), Auth(), "", "application/json")->status,
            422);
}

TEST_F(EmulatorTest, AppSeedsAreChecked) {
  StartEmulator();
  for (const char* seed : {R"({"kind":"app","outcome":"later"})", R"({"kind":"app","describes":0})",
                           R"({"kind":"app","describes":"x"})"}) {
    // An unknown outcome, a count below one and a count that is no number are each refused when
    // seeded, before any job could run with them.
    EXPECT_THROW(emu_->Seed(seed), std::invalid_argument) << seed;
  }
}

// Passwords change on rotation, and a read gives the new one.

}  // namespace
}  // namespace zemu_test
