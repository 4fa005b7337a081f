// Running and terminating jobs, and how a job moves through its states:
// by the clock, or one step per description for apps seeded so; the job
// listing and a job's scope.

#include "emu_impl.h"
#include "routes/table.h"

namespace zemu {

namespace {

// Where a job stands: its state, and for a workstation app whether the
// workstation's address is published.
struct JobStage {
  // Empty until JobView fills it in.
  std::string state;
  // Becomes true only through Outcome, for a workstation whose outcome is neither "failed" nor
  // "stuck".
  bool ready = false;
};

// The state a job shows once it has come to its outcome.
JobStage Outcome(const std::string& outcome, bool workstation) {
  // Any outcome other than "failed" and "stuck" counts as success. A stuck workstation gives
  // "running" with `ready` left false, so its app stays at "starting".
  if (outcome == "failed") return {"failed"};
  if (outcome == "stuck") return {"running"};
  return workstation ? JobStage{"running", true} : JobStage{"done"};
}

// "terminating" counts as ended too, so a job being terminated refuses a second request to
// terminate it.
bool Ended(const std::string& state) {
  return state == "done" || state == "failed" || state == "terminated" || state == "terminating";
}

}  // namespace

// The state is worked out anew on each call from the stored marks and is not written back. The
// view doesn't advance "describes" either. ApiTerminateJob reads the state from here, so what it
// refuses agrees with what clients are shown.
json Emulator::Impl::JobView(const json& job) const {
  const bool workstation = job.value("workstation", false);
  const std::string outcome = job.value("outcome", std::string("done"));
  JobStage stage;
  // A job follows one pace only: a positive count selects descriptions, while zero or a missing
  // value selects the clock.
  if (const int64_t pace = job.value("paceDescribes", int64_t{0}); pace > 0) {
    // Paced by descriptions: the first shows "idle", the next "runnable",
    // then "running" until description number `pace` shows the outcome.
    const int64_t seen = job.value("describes", int64_t{0});
    // With a pace of 4, counts 1, 2 and 3 give "idle", "runnable" and "running", and count 4 gives
    // the outcome. With a pace of 1 the first description already shows the outcome.
    if (seen >= pace) stage = Outcome(outcome, workstation);
    else stage.state = seen <= 1 ? "idle" : seen == 2 ? "runnable" : "running";
    // The mark for "not terminated" is -1, because 0 is a real value: a job terminated before its
    // first description.
    const int64_t terminatedAt = job.value("terminatedAtDescribe", int64_t{-1});
    if (terminatedAt >= 0 && !Ended(stage.state)) {
      // A job terminated at count 2, with its pace still far off, shows "terminating" at counts 2
      // and 3 and "terminated" from 4 on.
      stage = {seen - terminatedAt <= 1 ? "terminating" : "terminated"};
    }
  } else {
    // Paced by the clock: a step per state, then a plain job (or a failing
    // one) runs `jobRunMs`, and a workstation comes up one step after its
    // job runs.
    const int64_t now = NowMicros() / 1000;
    // At least 1 ms, so a zero or negative setting cannot put the thresholds below out of order.
    const int64_t step = std::max(1, opt.jobStepMs);
    const int64_t elapsed = now - job.value("createdAtMs", int64_t{0});
    // With a step of 100 and `jobRunMs` of 500, a plain or failing job reaches its outcome at 700
    // ms. A workstation that succeeds says "running" from 200 ms and is ready at 300 ms.
    const int64_t toOutcome = 2 * step + (workstation && outcome == "done" ? step : opt.jobRunMs);
    const bool reached = outcome != "stuck" && elapsed >= toOutcome;
    if (reached) stage = Outcome(outcome, workstation);
    else stage.state = elapsed < step ? "idle" : elapsed < 2 * step ? "runnable" : "running";
    // Here 0 means not terminated, as the mark is a clock time. With a step of 100, a job
    // terminated at 5000 shows "terminating" up to 5099 and "terminated" from 5100.
    const int64_t terminated = job.value("terminatedAtMs", int64_t{0});
    if (terminated > 0 && !Ended(stage.state)) stage = {now - terminated < step ? "terminating" : "terminated"};
  }

  json view = job;
  // These members steer the simulation and are taken out of the copy. The stored job keeps them
  // for the next view.
  for (const char* internal : {"createdAtMs", "terminatedAtMs", "terminatedAtDescribe", "describes", "paceDescribes",
                               "outcome", "kind"}) {
    view.erase(internal);
  }
  view["state"] = stage.state;
  // Anything but an object is replaced by an empty one, since setting a member by name on a text
  // or number would throw.
  json props = job.contains("properties") && job["properties"].is_object() ? job["properties"] : json::object();
  json https{{"enabled", workstation}};
  if (workstation) {
    // The app lags behind the job: while the job says "running" but isn't ready, the app says
    // "starting". In other states both show the same word.
    props["httpsAppState"] = stage.ready ? "running" : stage.state == "running" ? "starting" : stage.state;
    if (stage.ready) {
      https["dns"] = {{"url", "https://" + job.value("uid", std::string()) + ".workstation.localhost:" +
                                  std::to_string(port)}};
    }
  }
  view["properties"] = props;
  view["httpsApp"] = https;
  return view;
}

// All checks come before the job is built, so a refused request leaves no record. The lock is held
// from finding the app to saving the job, which keeps `app` valid throughout.
void ApiRunApp(Emulator::Impl& impl, Ctx& c) {
  const std::string& appUid = c.captures[0];
  json config = c.JsonBody();
  std::lock_guard<std::mutex> lock(impl.mu);
  auto app = impl.entities.find(appUid);
  if (app == impl.entities.end() || Str(app->second, "kind") != "app") Fail(404, "NotFound", "App " + appUid + " not found");
  if (config.contains("scope") && !config["scope"].is_string()) Fail(422, "InvalidBody", "\"scope\" must be a text");
  std::string scope = CheckScope(Str(config, "scope"), impl);
  if (scope == "public") Fail(422, "InvalidScope", "Jobs run in private or in a space");
  // Read as a double, so a fraction such as 0.5 passes while 0 and negative numbers are refused.
  if (config.contains("jobLimit") && (!config["jobLimit"].is_number() || config["jobLimit"].get<double>() <= 0)) {
    Fail(422, "InvalidBody", "\"jobLimit\" must be a positive number");
  }
  if (config.contains("inputs") && !config["inputs"].is_object()) Fail(422, "InvalidBody", "\"inputs\" must be an object");
  // Each of these may be left out; only a member that is present with another type is refused.
  for (const char* key : {"name", "instanceType", "outputFolderPath"}) {
    if (config.contains(key) && !config[key].is_string()) {
      Fail(422, "InvalidBody", std::string("\"") + key + "\" must be a text");
    }
  }
  std::string uid = impl.NewUid("job");
  // The workstation flag, outcome and pace are copied from the app, so a later change to the app
  // doesn't alter jobs already started. The app's "describes" becomes the job's "paceDescribes",
  // because in a job "describes" is the count reached so far.
  json job{{"kind", "job"},
           {"uid", uid},
           {"name", Str(config, "name", Str(app->second, "name"))},
           {"app", appUid},
           {"appName", Str(app->second, "name")},
           {"scope", scope},
           {"instanceType", Str(config, "instanceType", "baseline-2")},
           {"inputs", config.value("inputs", json::object())},
           {"launched_by", impl.userName},
           {"created_at", util::FormatUtc(util::NowSeconds())},
           {"createdAtMs", impl.NowMicros() / 1000},
           {"workstation", app->second.value("workstation", false)},
           {"outcome", Str(app->second, "outcome", "done")},
           {"paceDescribes", app->second.value("describes", int64_t{0})}};
  if (config.contains("jobLimit")) job["jobLimit"] = config["jobLimit"];
  if (config.contains("outputFolderPath")) job["outputFolderPath"] = config["outputFolderPath"];
  // Jobs share this map with apps and are told apart by "kind", which is why each lookup checks
  // it.
  impl.entities[uid] = job;
  impl.SaveLocked();
  c.ReplyJson(200, json{{"jobUid", uid}});
}

void ApiTerminateJob(Emulator::Impl& impl, Ctx& c) {
  const std::string& uid = c.captures[0];
  std::lock_guard<std::mutex> lock(impl.mu);
  auto it = impl.entities.find(uid);
  if (it == impl.entities.end() || Str(it->second, "kind") != "job") Fail(404, "NotFound", "Job " + uid + " not found");
  // The state isn't stored, so it has to be derived at this moment.
  std::string state = impl.JobView(it->second)["state"].get<std::string>();
  if (Ended(state)) Fail(422, "JobEnded", "Job " + uid + " has already ended (" + state + ")");
  // Both marks are set whatever the job's pace, as JobView reads just the one that belongs to it.
  it->second["terminatedAtMs"] = impl.NowMicros() / 1000;
  it->second["terminatedAtDescribe"] = it->second.value("describes", int64_t{0});
  impl.SaveLocked();
  c.ReplyJson(200, json{{"uid", uid}, {"state", "terminating"}});
}

// ---------------------------------------------------------------- job listing and scope

void ApiListJobs(Emulator::Impl& impl, Ctx& c) {
  std::lock_guard<std::mutex> lock(impl.mu);
  std::string scope = CheckScope(c.Param("scope"), impl);
  json out = json::array();
  for (const auto& [uid, e] : impl.entities) {
    // Listing doesn't count as a description, so it leaves a job paced by descriptions where it
    // is.
    if (Str(e, "kind") == "job" && Str(e, "scope") == scope) out.push_back(impl.JobView(e));
  }
  c.ReplyJson(200, out);
}

void ApiJobScope(Store& store, Ctx& c) {
  const std::string& uid = c.captures[0];
  std::lock_guard<std::mutex> lock(store.mu);
  auto it = store.entities.find(uid);
  if (it == store.entities.end() || Str(it->second, "kind") != "job") Fail(404, "NotFound", "Job " + uid + " not found");
  // A job stored without a scope answers "private".
  c.ReplyJson(200, json{{"scope", Str(it->second, "scope", "private")}});
}

// The handlers read what stands at `*` from `c.captures`, starting at 0.
void AddJobRoutes(RouteTable& api) {
  api.Add("POST", "/api/v2/cli/apps/*/run", ApiRunApp);
  api.Add("PATCH", "/api/v2/cli/jobs/*/terminate", ApiTerminateJob);
  api.Add("GET", "/api/v2/cli/jobs", ApiListJobs);
  api.Add("GET", "/api/v2/cli/jobs/*/scope", ApiJobScope);
}

}  // namespace zemu
