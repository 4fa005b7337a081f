// Routes of the entities other than files and folders: spaces and members,
// apps, workflows, the asset listing, jobs, discussions, database clusters,
// descriptions; and their seeding.

#include <chrono>

#include "emu_impl.h"

namespace zemu {

namespace {

// Milliseconds since the epoch by the system clock. Job stamps made with it are stored in the
// entities and compared with later readings, and a steady clock's value could not be compared
// across process runs.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An integer member given as a number or as a decimal text; nullopt when absent.
std::optional<int64_t> IntMember(const json& j, const char* key) {
  // A JSON null counts as absent. Whatever is neither an integer nor a text that parses as one,
  // such as 2.5 or true, drops through to the 422 at the end.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    if (auto v = util::ParseInt(it->get<std::string>())) return v;
  }
  Fail(422, "InvalidBody", std::string("\"") + key + "\" must be an integer");
}

// Unknown codes, "2" among them, give nullptr, which the caller must test before using the result
// as a text.
const char* SpaceTypeOfCode(const std::string& code) {
  if (code == "0") return "groups";
  if (code == "1") return "review";
  if (code == "3") return "private";
  if (code == "4") return "government";
  if (code == "5") return "administrator";
  return nullptr;
}

// Spaces keep a missing role or side as an empty text; clients see null instead.
json Nullable(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

}  // namespace

// Each wildcard route here has exactly one "*", so its handler finds the decoded segment in
// captures[0]. A new route with a fixed segment where another has "*" must be placed with the same
// care as the reply route below.
void AddEntityRoutes(RouteTable& api) {
  using I = Emulator::Impl;
  api.Add("GET", "/api/v2/cli/assets", &I::ApiListAssets);
  api.Add("GET", "/api/apps/cli_apps", &I::ApiListApps);
  api.Add("GET", "/api/workflows/cli_workflows", &I::ApiListWorkflows);
  api.Add("GET", "/api/v2/cli/jobs", &I::ApiListJobs);
  api.Add("GET", "/api/v2/cli/spaces", &I::ApiListSpaces);
  api.Add("GET", "/api/v2/cli/spaces/*/members", &I::ApiListMembers);
  api.Add("GET", "/api/v2/cli/spaces/*/discussions", &I::ApiListDiscussions);
  api.Add("POST", "/api/v2/cli/spaces/*/discussions", &I::ApiCreateDiscussion);
  api.Add("POST", "/api/v2/cli/discussions/reply", &I::ApiCreateReply);
  // Before "/api/v2/cli/discussions/*", which would take "reply" as an id.
  api.Add("PUT", "/api/v2/cli/discussions/reply", &I::ApiEditReply);
  api.Add("PUT", "/api/v2/cli/discussions/*", &I::ApiEditDiscussion);
  api.Add("GET", "/api/v2/cli/jobs/*/scope", &I::ApiJobScope);
  api.Add("PATCH", "/api/v2/cli/jobs/*/terminate", &I::ApiTerminateJob);
  api.Add("POST", "/api/v2/cli/apps/*/run", &I::ApiRunApp);
  // One route serves every kind of thing: the handler tells folders, files, other entities and
  // discussions apart by the UID alone.
  api.Add("GET", "/api/v2/cli/*/describe", &I::ApiDescribe);
  api.Add("GET", "/api/v2/cli/dbclusters/*/password", &I::ApiDbPasswordGet);
  api.Add("POST", "/api/v2/cli/dbclusters/*/password", &I::ApiDbPasswordRotate);
}

// ---------------------------------------------------------------- scopes

namespace {

// The scope named by the listing parameters: "public_scope", else "space_id", else private.
std::string ScopeFromListing(Ctx& c, Emulator::Impl& impl) {
  // Only the exact text "true" selects the public scope, and it wins even when a space_id is given
  // too.
  if (c.Param("public_scope") == "true") return "public";
  if (!c.Param("space_id").empty()) {
    // The id passes through an integer before it becomes a scope name: "12" gives "space-12", a
    // text that is no number gives 400, and a well-formed id of an unknown space gives 404.
    auto id = util::ParseInt(c.Param("space_id"));
    if (!id) Fail(400, "InvalidId", "Invalid space_id - expected an integer");
    std::string scope = "space-" + std::to_string(*id);
    if (!impl.ScopeExists(scope)) Fail(404, "NotFound", "Space " + c.Param("space_id") + " not found or inaccessible");
    return scope;
  }
  return "private";
}

// A scope text given by the client ("private", "public", "space-N").
std::string CheckScope(const std::string& scope, Emulator::Impl& impl) {
  // An empty text means private, so a query without the parameter and a body without the member
  // both end here.
  if (scope.empty()) return "private";
  if (scope != "private" && scope != "public") {
    // The rfind at position 0 is a prefix test, and "space-" is six characters long, so substr(6)
    // leaves the number: "space-12" gives "12", while "space-" and "space-x" are refused with 422.
    if (scope.rfind("space-", 0) != 0 || !util::ParseInt(scope.substr(6))) {
      Fail(422, "InvalidScope", "Invalid scope '" + scope + "' - expected private, public or space-N");
    }
  }
  if (!impl.ScopeExists(scope)) Fail(404, "NotFound", "Scope " + scope + " not found or inaccessible");
  return scope;
}

// The entities of one kind in one scope.
json EntitiesIn(const Emulator::Impl& impl, const std::string& kind, const std::string& scope) {
  // Scans all entities and copies the matching ones whole, so the caller must hold the lock for
  // the duration. No match gives an empty array, not an error.
  json out = json::array();
  for (const auto& [uid, e] : impl.entities) {
    if (Str(e, "kind") == kind && Str(e, "scope") == scope) out.push_back(e);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- apps and workflows

void Emulator::Impl::ApiListApps(Ctx& c) {
  // Taken before the scope is worked out, because that already looks up spaces in the shared
  // state. The mutex is not recursive, so the helpers called under it must not lock it again. A
  // refusal thrown by them releases it on the way out.
  std::lock_guard<std::mutex> lock(mu);
  c.ReplyJson(200, EntitiesIn(*this, "app", ScopeFromListing(c, *this)));
}

void Emulator::Impl::ApiListWorkflows(Ctx& c) {
  std::lock_guard<std::mutex> lock(mu);
  c.ReplyJson(200, EntitiesIn(*this, "workflow", ScopeFromListing(c, *this)));
}

// ---------------------------------------------------------------- asset listing

void Emulator::Impl::ApiListAssets(Ctx& c) {
  std::lock_guard<std::mutex> lock(mu);
  // Unlike apps and workflows, assets are chosen by a single "scope" text, so a malformed one is
  // answered with 422 rather than 400.
  c.ReplyJson(200, EntitiesIn(*this, "asset", CheckScope(c.Param("scope"), *this)));
}

// ---------------------------------------------------------------- jobs

namespace {

// Where a job stands: its state, and for a workstation app whether the
// workstation's address is published.
struct JobStage {
  std::string state;
  // Set only for a workstation that has come up; JobView then publishes its address. It separates
  // a workstation that is still starting from a usable one, since both show "running".
  bool ready = false;
};

// The state a job shows once it has come to its outcome.
JobStage Outcome(const std::string& outcome, bool workstation) {
  // Failure is tested first, so a failing workstation never becomes ready. A stuck job stays
  // "running" with `ready` false, and any other outcome counts as success: "done" for a plain job,
  // "running" and ready for a workstation.
  if (outcome == "failed") return {"failed"};
  if (outcome == "stuck") return {"running"};
  return workstation ? JobStage{"running", true} : JobStage{"done"};
}

// "terminating" counts as ended, so a second request to terminate the same job is refused.
bool Ended(const std::string& state) {
  return state == "done" || state == "failed" || state == "terminated" || state == "terminating";
}

}  // namespace

// The state is not stored in the job: it is worked out anew at each view from the counters or
// stamps kept there, and the job itself is left unchanged. The caller holds the lock.
json Emulator::Impl::JobView(const json& job) const {
  const bool workstation = job.value("workstation", false);
  const std::string outcome = job.value("outcome", std::string("done"));
  JobStage stage;
  if (const int64_t pace = job.value("paceDescribes", int64_t{0}); pace > 0) {
    // Paced by descriptions: the first shows "idle", the next "runnable",
    // then "running" until description number `pace` shows the outcome.
    const int64_t seen = job.value("describes", int64_t{0});
    // With a pace of 4, descriptions 1 to 4 show "idle", "runnable", "running" and the outcome;
    // with a pace of 1 the first already shows the outcome. A job not described yet has a count of
    // 0 and is listed as "idle".
    if (seen >= pace) stage = Outcome(outcome, workstation);
    else stage.state = seen <= 1 ? "idle" : seen == 2 ? "runnable" : "running";
    // The default is -1 because 0 is a real value: the job was terminated before its first
    // description.
    const int64_t terminatedAt = job.value("terminatedAtDescribe", int64_t{-1});
    if (terminatedAt >= 0 && !Ended(stage.state)) {
      // Terminated at count 2, the job shows "terminating" at counts 2 and 3 and "terminated" from
      // 4 on, so the next description always meets the passing state first.
      stage = {seen - terminatedAt <= 1 ? "terminating" : "terminated"};
    }
  } else {
    // Paced by the clock: a step per state, then a plain job (or a failing
    // one) runs `jobRunMs`, and a workstation comes up one step after its
    // job runs.
    const int64_t now = NowMs();
    // At least one millisecond, so that a configured step of zero or less still leaves an order of
    // states and a moment of "terminating".
    const int64_t step = std::max(1, opt.jobStepMs);
    const int64_t elapsed = now - job.value("createdAtMs", int64_t{0});
    // With a step of 1000 and jobRunMs of 5000, a job is "idle" before 1000 ms, "runnable" before
    // 2000 and "running" before 7000, when its outcome shows. A workstation due to succeed is
    // ready at 3000 instead; one due to fail still takes the 7000.
    const int64_t toOutcome = 2 * step + (workstation && outcome == "done" ? step : opt.jobRunMs);
    // A stuck job never reaches its outcome, however long it waits, and so remains "running" until
    // it is terminated.
    const bool reached = outcome != "stuck" && elapsed >= toOutcome;
    if (reached) stage = Outcome(outcome, workstation);
    else stage.state = elapsed < step ? "idle" : elapsed < 2 * step ? "runnable" : "running";
    const int64_t terminated = job.value("terminatedAtMs", int64_t{0});
    // Zero means no termination was asked for. Otherwise the job shows "terminating" for one step
    // after the request and "terminated" from then on.
    if (terminated > 0 && !Ended(stage.state)) stage = {now - terminated < step ? "terminating" : "terminated"};
  }

  json view = job;
  // These members only drive the calculation above and are removed from the copy, not from the
  // stored job. Any new bookkeeping member has to be added to this list, or clients will see it.
  for (const char* internal : {"createdAtMs", "terminatedAtMs", "terminatedAtDescribe", "describes", "paceDescribes",
                               "outcome", "kind"}) {
    view.erase(internal);
  }
  view["state"] = stage.state;
  // The contains test must come first: `job` is const, and indexing a const JSON object with a
  // missing key is not allowed.
  json props = job.contains("properties") && job["properties"].is_object() ? job["properties"] : json::object();
  json https{{"enabled", workstation}};
  if (workstation) {
    // The workstation's own state follows the job's, except that a running job whose workstation
    // is not ready shows "starting". A stuck workstation therefore stays at "starting".
    props["httpsAppState"] = stage.ready ? "running" : stage.state == "running" ? "starting" : stage.state;
    // The "dns" member is left out until the workstation is ready, so its presence tells a client
    // that the address can be used.
    if (stage.ready) {
      https["dns"] = {{"url", "https://" + job.value("uid", std::string()) + ".workstation.localhost:" +
                                  std::to_string(port)}};
    }
  }
  view["properties"] = props;
  view["httpsApp"] = https;
  return view;
}

void Emulator::Impl::ApiRunApp(Ctx& c) {
  const std::string& appUid = c.captures[0];
  // The body is read and parsed before the lock is taken, so a slow sender does not hold up the
  // other requests.
  json config = c.JsonBody();
  std::lock_guard<std::mutex> lock(mu);
  auto app = entities.find(appUid);
  if (app == entities.end() || Str(app->second, "kind") != "app") Fail(404, "NotFound", "App " + appUid + " not found");
  // Str would turn a scope of the wrong type into an empty text, and the job would quietly run in
  // private; hence the type test before it.
  if (config.contains("scope") && !config["scope"].is_string()) Fail(422, "InvalidBody", "\"scope\" must be a text");
  std::string scope = CheckScope(Str(config, "scope"), *this);
  // CheckScope accepts "public" because listings need it, so running there has to be refused
  // separately.
  if (scope == "public") Fail(422, "InvalidScope", "Jobs run in private or in a space");
  if (config.contains("jobLimit") && (!config["jobLimit"].is_number() || config["jobLimit"].get<double>() <= 0)) {
    Fail(422, "InvalidBody", "\"jobLimit\" must be a positive number");
  }
  if (config.contains("inputs") && !config["inputs"].is_object()) Fail(422, "InvalidBody", "\"inputs\" must be an object");
  // A null fails the test as well: these members must be left out or be texts. Without it, Str
  // would replace a wrong type by the default unnoticed.
  for (const char* key : {"name", "instanceType", "outputFolderPath"}) {
    if (config.contains(key) && !config[key].is_string()) {
      Fail(422, "InvalidBody", std::string("\"") + key + "\" must be a text");
    }
  }
  std::string uid = NewUid("job");
  // What decides the job's course is copied from the app here, so the job does not depend on the
  // app afterwards. An app without "describes" gives paceDescribes 0, which makes JobView go by
  // the clock.
  json job{{"kind", "job"},
           {"uid", uid},
           {"name", Str(config, "name", Str(app->second, "name"))},
           {"app", appUid},
           {"appName", Str(app->second, "name")},
           {"scope", scope},
           {"instanceType", Str(config, "instanceType", "baseline-2")},
           {"inputs", config.value("inputs", json::object())},
           {"launched_by", userName},
           {"created_at", util::FormatUtc(util::NowSeconds())},
           {"createdAtMs", NowMs()},
           {"workstation", app->second.value("workstation", false)},
           {"outcome", Str(app->second, "outcome", "done")},
           {"paceDescribes", app->second.value("describes", int64_t{0})}};
  if (config.contains("jobLimit")) job["jobLimit"] = config["jobLimit"];
  if (config.contains("outputFolderPath")) job["outputFolderPath"] = config["outputFolderPath"];
  // Stored before saving, so that the saved state includes the new job by the time the client
  // learns its UID.
  entities[uid] = job;
  SaveLocked();
  c.ReplyJson(200, json{{"jobUid", uid}});
}

void Emulator::Impl::ApiTerminateJob(Ctx& c) {
  const std::string& uid = c.captures[0];
  std::lock_guard<std::mutex> lock(mu);
  auto it = entities.find(uid);
  if (it == entities.end() || Str(it->second, "kind") != "job") Fail(404, "NotFound", "Job " + uid + " not found");
  // The current state exists only as a result of JobView, so it has to be computed to know whether
  // the job has ended.
  std::string state = JobView(it->second)["state"].get<std::string>();
  if (Ended(state)) Fail(422, "JobEnded", "Job " + uid + " has already ended (" + state + ")");
  // Both marks are set whatever the pacing; JobView reads the one that belongs to the job's own.
  it->second["terminatedAtMs"] = NowMs();
  it->second["terminatedAtDescribe"] = it->second.value("describes", int64_t{0});
  SaveLocked();
  // Written out rather than computed: with either pacing, a view at this moment would give
  // "terminating" too.
  c.ReplyJson(200, json{{"uid", uid}, {"state", "terminating"}});
}

void Emulator::Impl::ApiListJobs(Ctx& c) {
  std::lock_guard<std::mutex> lock(mu);
  std::string scope = CheckScope(c.Param("scope"), *this);
  json out = json::array();
  for (const auto& [uid, e] : entities) {
    // Being listed does not raise the description count, so polling this route never moves a job
    // that is paced by descriptions.
    if (Str(e, "kind") == "job" && Str(e, "scope") == scope) out.push_back(JobView(e));
  }
  c.ReplyJson(200, out);
}

void Emulator::Impl::ApiJobScope(Ctx& c) {
  const std::string& uid = c.captures[0];
  std::lock_guard<std::mutex> lock(mu);
  auto it = entities.find(uid);
  if (it == entities.end() || Str(it->second, "kind") != "job") Fail(404, "NotFound", "Job " + uid + " not found");
  c.ReplyJson(200, json{{"scope", Str(it->second, "scope", "private")}});
}

// ---------------------------------------------------------------- spaces and members

void Emulator::Impl::ApiListSpaces(Ctx& c) {
  std::string state = c.Param("state");
  if (!state.empty() && state != "locked" && state != "unactivated" && state != "active") {
    Fail(422, "InvalidParameter", "Unknown state '" + state + "'");
  }
  std::set<std::string> types;
  // The parameter may be repeated, once for each type wanted. Repeats of the same code merge in
  // the set, and one unknown code refuses the whole request.
  for (size_t i = 0; i < c.req.get_param_value_count("types[]"); ++i) {
    std::string code = c.req.get_param_value("types[]", i);
    const char* type = SpaceTypeOfCode(code);
    if (type == nullptr) Fail(422, "InvalidParameter", "Unknown space type code '" + code + "'");
    types.insert(type);
  }
  bool protectedOnly = c.Param("protected") == "true";
  std::lock_guard<std::mutex> lock(mu);
  json out = json::array();
  for (const auto& [id, s] : spaces) {
    // Without a state parameter only active spaces are listed; locked and unactivated ones must be
    // asked for by name.
    if (s.state != (state.empty() ? std::string("active") : state)) continue;
    // An empty set means no filter by type, not that nothing matches.
    if (!types.empty() && types.count(s.type) == 0) continue;
    if (protectedOnly && !s.isProtected) continue;
    out.push_back(json{{"id", s.id},
                       {"title", s.title},
                       {"role", Nullable(s.role)},
                       {"side", Nullable(s.side)},
                       {"type", s.type},
                       {"state", s.state},
                       {"protected", s.isProtected}});
  }
  c.ReplyJson(200, out);
}

namespace {

// Gives nullptr both for a text that is no number and for an unknown id, so callers answer the two
// alike with 404. The pointer leads into the map itself, so use it only while the lock is held.
Space* FindSpace(std::map<int64_t, Space>& spaces, const std::string& text) {
  auto id = util::ParseInt(text);
  if (!id) return nullptr;
  auto it = spaces.find(*id);
  return it == spaces.end() ? nullptr : &it->second;
}

}  // namespace

void Emulator::Impl::ApiListMembers(Ctx& c) {
  std::lock_guard<std::mutex> lock(mu);
  Space* s = FindSpace(spaces, c.captures[0]);
  if (s == nullptr) Fail(404, "NotFound", "Space " + c.captures[0] + " not found or inaccessible");
  c.ReplyJson(200, s->members);
}

// ---------------------------------------------------------------- discussions

namespace {

json DiscussionSummary(const json& d) {
  // Works on a copy, so the counts are never stored and cannot go stale. The answers and comments
  // themselves stay in the reply, and a missing list counts as 0.
  json s = d;
  s["answersCount"] = d.contains("answers") ? d["answers"].size() : 0;
  s["commentsCount"] = d.contains("comments") ? d["comments"].size() : 0;
  return s;
}

void AppendContent(json& target, const json& body) {
  if (body.contains("content")) {
    if (!body["content"].is_string()) Fail(422, "InvalidBody", "\"content\" must be a text");
    // Edits add to the text and never replace it: "a" edited with "b" becomes "a", a blank line,
    // "b". An empty text simply takes the new one, without a leading blank line.
    std::string old = Str(target, "content");
    std::string add = body["content"].get<std::string>();
    target["content"] = old.empty() ? add : old + "\n\n" + add;
  }
  if (body.contains("attachments") && !body["attachments"].is_null()) {
    if (!body["attachments"].is_array()) Fail(422, "InvalidBody", "\"attachments\" must be a list");
    // The target may have no list yet, or something that is not a list; it gets an empty one
    // before the new attachments are added after the existing ones.
    if (!target.contains("attachments") || !target["attachments"].is_array()) target["attachments"] = json::array();
    for (const auto& a : body["attachments"]) target["attachments"].push_back(a);
  }
  // Stamped on every successful edit, even when the body brought neither content nor attachments.
  target["updatedAt"] = util::FormatUtc(util::NowSeconds());
}

}  // namespace

void Emulator::Impl::ApiListDiscussions(Ctx& c) {
  std::lock_guard<std::mutex> lock(mu);
  Space* s = FindSpace(spaces, c.captures[0]);
  if (s == nullptr) Fail(404, "NotFound", "Space " + c.captures[0] + " not found or inaccessible");
  json out = json::array();
  for (const auto& [id, d] : discussions) {
    if (d.value("spaceId", int64_t{0}) == s->id) out.push_back(DiscussionSummary(d));
  }
  c.ReplyJson(200, out);
}

void Emulator::Impl::ApiCreateDiscussion(Ctx& c) {
  json body = c.JsonBody();
  // Str gives an empty text for a missing or non-text member, so absent, empty and wrongly typed
  // content all end in the same 422.
  std::string content = Str(body, "content");
  if (content.empty()) Fail(422, "MissingMember", "\"content\" is required");
  if (body.contains("title") && !body["title"].is_string()) Fail(422, "InvalidBody", "\"title\" must be a text");
  if (body.contains("attachments") && !body["attachments"].is_null() && !body["attachments"].is_array()) {
    Fail(422, "InvalidBody", "\"attachments\" must be a list");
  }
  std::lock_guard<std::mutex> lock(mu);
  Space* s = FindSpace(spaces, c.captures[0]);
  if (s == nullptr) Fail(404, "NotFound", "Space " + c.captures[0] + " not found or inaccessible");
  // Discussions, replies and members draw their ids from this one counter. It is advanced only
  // after the space was found, so a refused request uses up no id.
  int64_t id = nextSmallId++;
  json d{{"id", id},
         {"uid", NewUid("discussion")},
         {"spaceId", s->id},
         {"title", Str(body, "title", content.substr(0, 40))},
         {"content", content},
         {"attachments", body.contains("attachments") && body["attachments"].is_array() ? body["attachments"] : json::array()},
         {"user", userName},
         {"createdAt", util::FormatUtc(util::NowSeconds())},
         {"answers", json::array()},
         {"comments", json::array()}};
  discussions[id] = d;
  SaveLocked();
  c.ReplyJson(200, d);
}

void Emulator::Impl::ApiCreateReply(Ctx& c) {
  json body = c.JsonBody();
  std::string type = Str(body, "replyType");
  std::string content = Str(body, "content");
  if (type != "answer" && type != "comment") Fail(422, "InvalidBody", "\"replyType\" must be \"answer\" or \"comment\"");
  if (content.empty()) Fail(422, "MissingMember", "\"content\" is required");
  auto discussionId = IntMember(body, "discussionId");
  auto answerId = IntMember(body, "answerId");
  std::lock_guard<std::mutex> lock(mu);
  // The id is only read here; the counter moves on once the reply has found its place, so the
  // refusals below leave it untouched.
  json reply{{"id", nextSmallId}, {"content", content}, {"user", userName},
             {"createdAt", util::FormatUtc(util::NowSeconds())}, {"attachments", json::array()}};
  // An answer always belongs to a discussion, and an answerId sent with it is ignored. For a
  // comment the answerId comes first, and the discussionId counts only when no answerId is given.
  if (type == "answer") {
    if (!discussionId) Fail(422, "MissingMember", "\"discussionId\" is required for an answer");
    auto it = discussions.find(*discussionId);
    if (it == discussions.end()) Fail(404, "NotFound", "Discussion " + std::to_string(*discussionId) + " not found");
    reply["comments"] = json::array();
    reply["discussionId"] = *discussionId;
    it->second["answers"].push_back(reply);
  } else if (answerId) {
    // The request names only the answer, not its discussion, so all discussions are searched. The
    // pointer stays valid because nothing is added to any list before the comment is.
    json* answer = nullptr;
    for (auto& [id, d] : discussions) {
      for (auto& a : d["answers"]) {
        if (a.value("id", int64_t{0}) == *answerId) answer = &a;
      }
    }
    if (answer == nullptr) Fail(404, "NotFound", "Answer " + std::to_string(*answerId) + " not found");
    reply["answerId"] = *answerId;
    (*answer)["comments"].push_back(reply);
  } else if (discussionId) {
    auto it = discussions.find(*discussionId);
    if (it == discussions.end()) Fail(404, "NotFound", "Discussion " + std::to_string(*discussionId) + " not found");
    reply["discussionId"] = *discussionId;
    it->second["comments"].push_back(reply);
  } else {
    Fail(422, "MissingMember", "\"discussionId\" or \"answerId\" is required");
  }
  ++nextSmallId;
  SaveLocked();
  c.ReplyJson(200, reply);
}

void Emulator::Impl::ApiEditReply(Ctx& c) {
  json body = c.JsonBody();
  auto answerId = IntMember(body, "answerId");
  auto commentId = IntMember(body, "commentId");
  if (!answerId && !commentId) Fail(422, "MissingMember", "\"answerId\" or \"commentId\" is required");
  std::lock_guard<std::mutex> lock(mu);
  json* target = nullptr;
  for (auto& [id, d] : discussions) {
    for (auto& a : d["answers"]) {
      // With both ids given, the answer is the one edited and commentId is ignored. Comments are
      // looked for in two places: under each answer, and directly under the discussion.
      if (answerId && a.value("id", int64_t{0}) == *answerId) target = &a;
      for (auto& cm : a["comments"]) {
        if (commentId && !answerId && cm.value("id", int64_t{0}) == *commentId) target = &cm;
      }
    }
    for (auto& cm : d["comments"]) {
      if (commentId && !answerId && cm.value("id", int64_t{0}) == *commentId) target = &cm;
    }
  }
  if (target == nullptr) Fail(404, "NotFound", "Reply not found");
  AppendContent(*target, body);
  // Copied after the edit, so the reply shows the full text as it now stands and not just the
  // added part.
  json out = *target;
  SaveLocked();
  c.ReplyJson(200, out);
}

void Emulator::Impl::ApiEditDiscussion(Ctx& c) {
  auto pathId = util::ParseInt(c.captures[0]);
  json body = c.JsonBody();
  if (!pathId) Fail(404, "NotFound", "Discussion " + c.captures[0] + " not found");
  auto bodyId = IntMember(body, "discussionId");
  // The id in the body is optional, but when present it must agree with the path: a PUT to
  // discussion 5 naming 6 is refused rather than applied to either.
  if (bodyId && *bodyId != *pathId) Fail(422, "InvalidBody", "\"discussionId\" differs from the address");
  std::lock_guard<std::mutex> lock(mu);
  auto it = discussions.find(*pathId);
  if (it == discussions.end()) Fail(404, "NotFound", "Discussion " + c.captures[0] + " not found");
  AppendContent(it->second, body);
  json out = DiscussionSummary(it->second);
  SaveLocked();
  c.ReplyJson(200, out);
}

// ---------------------------------------------------------------- database clusters

void Emulator::Impl::ApiDbPasswordGet(Ctx& c) {
  const std::string& uid = c.captures[0];
  std::lock_guard<std::mutex> lock(mu);
  auto it = entities.find(uid);
  if (it == entities.end() || Str(it->second, "kind") != "dbcluster") {
    Fail(404, "NotFound", "Database cluster " + uid + " not found");
  }
  // ApiDescribe leaves the password out, so a client that needs it has to ask here.
  c.ReplyJson(200, json{{"dbclusterUid", uid}, {"username", Str(it->second, "username", "root")},
                        {"password", Str(it->second, "password")}});
}

void Emulator::Impl::ApiDbPasswordRotate(Ctx& c) {
  const std::string& uid = c.captures[0];
  std::lock_guard<std::mutex> lock(mu);
  auto it = entities.find(uid);
  if (it == entities.end() || Str(it->second, "kind") != "dbcluster") {
    Fail(404, "NotFound", "Database cluster " + uid + " not found");
  }
  // The former password is overwritten and not kept anywhere in the entity; the reply below reads
  // the new one back from it.
  it->second["password"] = util::RandomAlnum(24);
  it->second["passwordRotatedAt"] = util::FormatUtc(util::NowSeconds());
  SaveLocked();
  c.ReplyJson(200, json{{"dbclusterUid", uid}, {"username", Str(it->second, "username", "root")},
                        {"password", Str(it->second, "password")}, {"rotatedAt", it->second["passwordRotatedAt"]}});
}

// ---------------------------------------------------------------- describe

void Emulator::Impl::ApiDescribe(Ctx& c) {
  const std::string& uid = c.captures[0];
  std::lock_guard<std::mutex> lock(mu);
  if (uid.rfind("folder-", 0) == 0) {
    // "folder-" is seven characters long: "folder-12" gives 12. A UID with this prefix is settled
    // in this branch, so a bad number or unknown folder gives 404 without trying the other kinds.
    auto id = util::ParseInt(uid.substr(7));
    const NodeRec* f = id ? FindFolder(*id) : nullptr;
    if (f == nullptr) Fail(404, "NotFound", "Folder " + uid + " not found");
    json d = ListingEntry(*f);
    d["path"] = FolderPath(f);
    d["scope"] = f->scope;
    d["tags"] = f->tags;
    d["properties"] = f->properties;
    c.ReplyJson(200, d);
    return;
  }
  if (const NodeRec* n = FindFile(uid)) {
    json d = ListingEntry(*n);
    // A parentId of 0 means the file lies in no folder, and FolderPath is then called with
    // nullptr.
    const NodeRec* parent = n->parentId != 0 ? FindFolder(n->parentId) : nullptr;
    // The case apart for "/" avoids a doubled slash: "a.txt" gives "/a.txt" there, and
    // "/docs/a.txt" in a folder "/docs".
    d["path"] = FolderPath(parent) == "/" ? "/" + n->name : FolderPath(parent) + "/" + n->name;
    d["scope"] = n->scope;
    d["description"] = n->description;
    d["tags"] = n->tags;
    d["properties"] = n->properties;
    c.ReplyJson(200, d);
    return;
  }
  auto it = entities.find(uid);
  if (it != entities.end()) {
    if (Str(it->second, "kind") == "job") {
      // A job paced by its descriptions moves one step with each.
      it->second["describes"] = it->second.value("describes", int64_t{0}) + 1;
      SaveLocked();
      // The count was raised before this view, so the first description is number 1.
      c.ReplyJson(200, JobView(it->second));
      return;
    }
    // Erased from a copy, so the stored entity keeps its password for the password routes.
    json d = it->second;
    d.erase("password");
    c.ReplyJson(200, d);
    return;
  }
  // The map is keyed by the numeric id, so finding a discussion by its UID takes a scan.
  for (const auto& [id, d] : discussions) {
    if (Str(d, "uid") == uid) {
      c.ReplyJson(200, DiscussionSummary(d));
      return;
    }
  }
  Fail(404, "NotFound", "Entity " + uid + " not found");
}

// ---------------------------------------------------------------- seeding

json Emulator::Impl::SeedEntity(const json& seed) {
  if (!seed.is_object()) Fail(422, "InvalidBody", "The seed must be a JSON object");
  std::string kind = Str(seed, "kind");
  std::lock_guard<std::mutex> lock(mu);
  json out;
  if (kind == "space") {
    int64_t id = IntMember(seed, "id").value_or(0);
    // Without a usable id the lowest free one is taken: with spaces 1, 2 and 4 present, the new
    // one becomes 3.
    if (id <= 0) {
      id = 1;
      while (spaces.count(id) > 0) ++id;
    }
    EnsureScope("space-" + std::to_string(id));
    Space& s = spaces[id];
    // Each member left out of the seed keeps its present value, so seeding an id that already
    // exists updates that space instead of resetting it.
    s.title = Str(seed, "title", s.title);
    s.type = Str(seed, "type", s.type);
    s.state = Str(seed, "state", s.state);
    s.isProtected = seed.value("protected", s.isProtected);
    // Absent keeps the role, while null or any other non-text clears it; the same goes for the
    // side.
    if (seed.contains("role")) s.role = seed["role"].is_string() ? seed["role"].get<std::string>() : "";
    if (seed.contains("side")) s.side = seed["side"].is_string() ? seed["side"].get<std::string>() : "";
    out = json{{"id", s.id}, {"title", s.title}, {"type", s.type}, {"state", s.state}, {"protected", s.isProtected}};
  } else if (kind == "member") {
    auto spaceId = IntMember(seed, "spaceId");
    if (!spaceId || spaces.count(*spaceId) == 0) Fail(404, "NotFound", "A member needs an existing \"spaceId\"");
    out = json{{"id", nextSmallId++},
               {"active", seed.value("active", true)},
               {"createdAt", util::FormatUtc(util::NowSeconds())},
               {"role", Str(seed, "role", "contributor")},
               {"side", Str(seed, "side", "host")},
               {"name", Str(seed, "name", "Member")},
               {"username", Str(seed, "username", "member")}};
    spaces[*spaceId].members.push_back(out);
  } else if (kind == "app" || kind == "workflow") {
    std::string scope = Str(seed, "scope", "private");
    EnsureScope(scope);
    std::string uid = NewUid(kind);
    out = json{{"kind", kind},
               {"uid", uid},
               {"name", Str(seed, "name", kind)},
               {"title", Str(seed, "title", Str(seed, "name", kind))},
               {"revision", seed.value("revision", 1)},
               {"scope", scope},
               {"added_by", userName},
               {"created_at", util::FormatUtc(util::NowSeconds())}};
    if (kind == "app") {
      out["workstation"] = seed.value("workstation", false);
      std::string outcome = Str(seed, "outcome", "done");
      // Outcome treats every text it does not know as success, so a misspelt outcome has to be
      // caught here.
      if (outcome != "done" && outcome != "failed" && outcome != "stuck") {
        Fail(422, "InvalidBody", "\"outcome\" must be done, failed or stuck");
      }
      out["outcome"] = outcome;
      // Left out of the app when not given, which later means pacing by the clock. Zero is refused
      // because JobView would read it as just that.
      if (auto describes = IntMember(seed, "describes")) {
        if (*describes < 1) Fail(422, "InvalidBody", "\"describes\" must be at least 1");
        out["describes"] = *describes;
      }
    }
    entities[uid] = out;
  } else if (kind == "dbcluster") {
    std::string uid = NewUid("dbcluster");
    out = json{{"kind", kind},
               {"uid", uid},
               {"name", Str(seed, "name", "dbcluster")},
               {"engine", Str(seed, "engine", "postgresql")},
               {"status", "available"},
               {"username", Str(seed, "username", "root")},
               {"password", Str(seed, "password", util::RandomAlnum(24))},
               {"created_at", util::FormatUtc(util::NowSeconds())}};
    entities[uid] = out;
  } else if (kind == "portal") {
    // The lock is already held here, and the called function relies on that.
    out = SeedPortalLocked(seed);
  } else {
    Fail(422, "InvalidBody", "Unknown kind '" + kind + "'");
  }
  SaveLocked();
  return out;
}

std::string Emulator::Seed(const std::string& seedJson) {
  // Outside the try on purpose of effect: a failed preparation reaches the caller as a
  // runtime_error, distinct from the invalid_argument that reports a bad seed.
  impl_->PrepareOrThrow();
  try {
    return impl_->SeedEntity(json::parse(seedJson)).dump();
  } catch (const HttpError& e) {
    // HttpError is not a std::exception and would slip past a caller's usual handlers. Only its
    // message is carried over; the status and code are dropped.
    throw std::invalid_argument(e.message);
  } catch (const json::exception& e) {
    throw std::invalid_argument(e.what());
  }
}

std::string Emulator::AddApp(const std::string& name, const std::string& scope, bool workstation) {
  // Goes through the same JSON path as any other seed, so the app gets the same defaults: outcome
  // "done" and pacing by the clock.
  return json::parse(Seed(json{{"kind", "app"}, {"name", name}, {"scope", scope}, {"workstation", workstation}}.dump()))
      .at("uid")
      .get<std::string>();
}

std::string Emulator::AddDbCluster(const std::string& name) {
  return json::parse(Seed(json{{"kind", "dbcluster"}, {"name", name}}.dump())).at("uid").get<std::string>();
}

}  // namespace zemu
