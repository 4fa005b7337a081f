// The control routes under /__emulator/: fault rules, the journal, the
// latest version, and seeding and reading of the stored state. They ask for
// no key and are never journaled.

#include <fstream>
#include <sstream>

#include "emu_impl.h"

namespace zemu {

namespace {

// Lets a client over HTTP script faults, read back the journal and seed or inspect the stored
// state. Each handler takes its input from the request context, works on the shared emulator state
// and sets the reply there; Fail leaves the handler at once, so the code after a check relies on
// it having passed. Fault rules, journal and stored state have separate mutexes, and none of the
// handlers here holds two of them at once. Rules cross the wire through a pair of converters, and
// the function at the end ties handlers to methods and paths.
json FaultToJson(const FaultRule& f) {
  json out{{"method", f.method},         {"pathPrefix", f.pathPrefix}, {"pathContains", f.pathContains},
           {"status", f.status},         {"retryAfter", f.retryAfter}, {"times", f.times},
           {"delayMs", f.delayMs},       {"drop", f.drop},             {"dropAfterBytes", f.dropAfterBytes},
           {"stallMs", f.stallMs},       {"headers", f.headers},       {"dropAfterRequestBytes", f.dropAfterRequestBytes},
           {"corruptBody", f.corruptBody},   {"dropReply", f.dropReply},
           {"skip", f.skip}};
  if (f.body) out["body"] = *f.body;
  return out;
}

// Builds a rule from one JSON object. A field left out gets the default written here, so
// {"status":503} applies once, to any method and path. The in-process callback has no JSON form,
// so a rule made here can't consist of that alone.
FaultRule FaultFromJson(const json& j) {
  FaultRule f;
  if (!j.is_object()) Fail(422, "InvalidFault", "A fault rule must be a JSON object");
  try {
    f.method = j.value("method", std::string());
    f.pathPrefix = j.value("pathPrefix", std::string());
    f.pathContains = j.value("pathContains", std::string());
    f.status = j.value("status", 0);
    if (j.contains("retryAfter")) {
      const json& ra = j["retryAfter"];
      // A number is accepted as well as a text: 5 becomes "5".
      f.retryAfter = ra.is_string() ? ra.get<std::string>() : ra.dump();
    }
    f.times = j.value("times", 1);
    f.delayMs = j.value("delayMs", 0);
    f.drop = j.value("drop", false);
    f.dropAfterBytes = j.value("dropAfterBytes", int64_t{0});
    f.dropAfterRequestBytes = j.value("dropAfterRequestBytes", int64_t{0});
    f.corruptBody = j.value("corruptBody", false);
    f.dropReply = j.value("dropReply", false);
    // A null counts as absent, while "" is kept as a body that is present but empty.
    if (j.contains("body") && !j["body"].is_null()) f.body = j["body"].get<std::string>();
    if (j.contains("headers") && !j["headers"].is_null()) {
      f.headers = j["headers"].get<std::map<std::string, std::string>>();
    }
    f.stallMs = j.value("stallMs", 0);
    f.skip = j.value("skip", 0);
  } catch (const json::exception& e) {
    // A field of the wrong type, such as "times":"x", throws inside the block and ends up here as
    // a 422.
    Fail(422, "InvalidFault", std::string("Invalid fault rule: ") + e.what());
  }
  // 0 stands for no status at all, so it passes; 99 and 600 are refused.
  if (f.status != 0 && (f.status < 100 || f.status > 599)) Fail(422, "InvalidFault", "status must be 100 to 599");
  if (f.times == 0 || f.times < -1) Fail(422, "InvalidFault", "times must be positive or -1");
  if (f.skip < 0) Fail(422, "InvalidFault", "skip must not be negative");
  // The rule must have an effect of its own. The byte counts only say where a cut or a stall
  // happens, so {"dropAfterBytes":100} is refused, and adding "drop":true makes it valid.
  if (f.status == 0 && !f.drop && f.delayMs <= 0 && f.stallMs <= 0 && !f.corruptBody && !f.dropReply) {
    Fail(422, "InvalidFault", "the rule needs a status, a delay, a stall, drop, dropReply or corruptBody");
  }
  // Body and headers belong to the answered status, so {"drop":true,"body":"x"} is refused, even
  // though the drop alone would do.
  if (f.status == 0 && (f.body || !f.headers.empty())) Fail(422, "InvalidFault", "a body or headers need a status");
  return f;
}

json JournalToJson(const JournalEntry& e) {
  return json{{"method", e.method},     {"path", e.path},         {"query", e.query},
              {"target", e.target},     {"headers", e.headers},   {"bodySize", e.bodySize},
              {"bodyMd5", e.bodyMd5},   {"body", e.body},         {"status", e.status},
              {"startMicros", e.startMicros}, {"endMicros", e.endMicros}};
}

// ---------------------------------------------------------------- faults

void AddFaults(Emulator::Impl& impl, Ctx& c) {
  json body = c.JsonBody(false);
  std::vector<FaultRule> rules;
  if (body.is_array()) {
    // Every rule is parsed before the lock is taken and the list touched, so one bad rule in an
    // array means none of them is added. An empty array is accepted and adds 0.
    for (const json& item : body) rules.push_back(FaultFromJson(item));
  } else {
    rules.push_back(FaultFromJson(body));
  }
  std::lock_guard<std::mutex> lock(impl.faultMu);
  // New rules go behind those already present, in the order given.
  for (auto& r : rules) impl.faults.push_back(r);
  c.ReplyJson(200, json{{"added", rules.size()}});
}

void ClearFaults(Emulator::Impl& impl, Ctx& c) {
  std::lock_guard<std::mutex> lock(impl.faultMu);
  impl.faults.clear();
  c.ReplyJson(200, json{{"cleared", true}});
}

void ListFaults(Emulator::Impl& impl, Ctx& c) {
  json out = json::array();
  std::lock_guard<std::mutex> lock(impl.faultMu);
  for (const auto& f : impl.faults) out.push_back(FaultToJson(f));
  c.ReplyJson(200, out);
}

// ---------------------------------------------------------------- journal

void ReadJournal(Emulator::Impl& impl, Ctx& c) {
  json out = json::array();
  std::lock_guard<std::mutex> lock(impl.journalMu);
  // Reading leaves the entries in place; to see only the requests of one step, delete the journal
  // before it.
  for (const auto& e : impl.journal) out.push_back(JournalToJson(e));
  c.ReplyJson(200, out);
}

void ClearJournal(Emulator::Impl& impl, Ctx& c) {
  std::lock_guard<std::mutex> lock(impl.journalMu);
  impl.journal.clear();
  c.ReplyJson(200, json{{"cleared", true}});
}

// ---------------------------------------------------------------- version

void SetVersion(Emulator::Impl& impl, Ctx& c) {
  json body = c.JsonBody();
  if (!body.contains("version") || !body["version"].is_string()) Fail(422, "InvalidBody", "\"version\" text required");
  // Held until the reply is built, because SaveLocked counts on the caller having the lock and the
  // reply reads the stored value again.
  std::lock_guard<std::mutex> lock(impl.mu);
  impl.latestVersion = body["version"].get<std::string>();
  impl.SaveLocked();
  c.ReplyJson(200, json{{"version", impl.latestVersion}});
}

// ---------------------------------------------------------------- seeding and reading

void SeedFolder(Emulator::Impl& impl, Ctx& c) {
  json body = c.JsonBody();
  // Left out, the scope is "private" and the parent is 0, the root of the area.
  std::string scope = body.value("scope", std::string("private"));
  int64_t parent = body.value("parentId", int64_t{0});
  std::string name = body.value("name", std::string());
  std::lock_guard<std::mutex> lock(impl.mu);
  // The scope is ensured first, under the same lock, so that it is there when the folder goes in.
  impl.EnsureScope(scope);
  int64_t id = impl.AddFolderLocked(scope, parent, name);
  c.ReplyJson(200, json{{"id", id}});
}

// Either a JSON body {"scope","parentId","name","base64"|"text"}, or the raw
// bytes with scope, parentId and name in the query.
void SeedFile(Emulator::Impl& impl, Ctx& c) {
  std::string scope, name, bytes;
  int64_t parent = 0;
  // A name in the query selects the raw form, and the body is then taken as bytes even if it holds
  // JSON.
  if (c.HasParam("name")) {
    scope = c.HasParam("scope") ? c.Param("scope") : "private";
    // A missing or unreadable parentId falls back to 0, so "?name=a.bin&parentId=x" puts the file
    // at the root.
    parent = util::ParseInt(c.Param("parentId")).value_or(0);
    name = c.Param("name");
    bytes = c.LoadBody();
  } else {
    json body = c.JsonBody();
    scope = body.value("scope", std::string("private"));
    parent = body.value("parentId", int64_t{0});
    name = body.value("name", std::string());
    // "base64" wins when both forms are given; with neither, the file is created empty.
    if (body.contains("base64")) {
      auto decoded = util::Base64Decode(body.value("base64", std::string()));
      if (!decoded) Fail(422, "InvalidBody", "\"base64\" is not valid base64");
      bytes = std::move(*decoded);
    } else {
      bytes = body.value("text", std::string());
    }
  }
  std::string uid = impl.SeedFile(scope, parent, name, bytes);
  c.ReplyJson(200, json{{"uid", uid}});
}

// The raw bytes of the body become the content of a closed file.
void ReplaceFileContent(Emulator::Impl& impl, Ctx& c) {
  // The part of the path matched by "*", so /__emulator/files/U/content gives "U".
  const std::string uid = c.captures[0];
  impl.ReplaceContent(uid, c.LoadBody());
  c.ReplyJson(200, json{{"uid", uid}});
}

void SeedEntity(Emulator::Impl& impl, Ctx& c) {
  json body = c.JsonBody();
  c.ReplyJson(200, SeedEntityInStore(impl, body));
}

void ShowNode(Emulator::Impl& impl, Ctx& c) {
  const std::string& key = c.captures[0];
  // The lock covers the conversion too, since n points into the stored state and another request
  // could change the node meanwhile.
  std::lock_guard<std::mutex> lock(impl.mu);
  const NodeRec* n = impl.FindNode(key);
  if (n == nullptr) Fail(404, "NotFound", "No node " + key);
  c.ReplyJson(200, NodeToJson(*n));
}

void ShowState(Emulator::Impl& impl, Ctx& c) {
  impl.stateFiles.Persist();  // the writer may not have caught up yet
  std::string text;
  {
    // Held only while the text is taken, so that a save can't run in the middle of it; the reply
    // is filled in after the release.
    std::lock_guard<std::mutex> writing(impl.stateFiles.saveMu);
    text = impl.stateFiles.SnapshotText();
  }
  c.res.status = 200;
  // The snapshot is JSON text already, so it is sent as it is instead of going through ReplyJson.
  c.res.set_content(text, "application/json");
}

}  // namespace

// The handlers above are local to this source, so a route missing from this table can't be
// reached. One path may appear several times with different methods, as the faults path does.
void AddControlRoutes(RouteTable& control) {
  control.Add("POST", "/__emulator/faults", AddFaults);
  control.Add("DELETE", "/__emulator/faults", ClearFaults);
  control.Add("GET", "/__emulator/faults", ListFaults);
  control.Add("GET", "/__emulator/journal", ReadJournal);
  control.Add("DELETE", "/__emulator/journal", ClearJournal);
  control.Add("PUT", "/__emulator/version", SetVersion);
  control.Add("POST", "/__emulator/version", SetVersion);
  control.Add("POST", "/__emulator/folders", SeedFolder);
  control.Add("POST", "/__emulator/files", SeedFile);
  control.Add("PUT", "/__emulator/files/*/content", ReplaceFileContent);
  control.Add("POST", "/__emulator/entities", SeedEntity);
  // The rest of the path: a UID, or a numeric node id.
  control.Add("GET", "/__emulator/nodes/**", ShowNode);
  control.Add("GET", "/__emulator/state", ShowState);
}

}  // namespace zemu
