// Routes of the entities that have no file of their own: spaces and
// members, apps, workflows, and the descriptions of every kind; and the
// seeding of entities. Assets: assets.cpp; jobs: jobs.cpp; discussions:
// discussions.cpp; database clusters: dbclusters.cpp; portals: portals.cpp.

#include "emu_impl.h"
#include "routes/forms.h"

namespace zemu {

namespace {

// Translates the codes of the "types[]" parameter into the type names stored in a space. Any other
// text, "2" included, gives nullptr, which ApiListSpaces turns into a 422.
const char* SpaceTypeOfCode(const std::string& code) {
  if (code == "0") return "groups";
  if (code == "1") return "review";
  if (code == "3") return "private";
  if (code == "4") return "government";
  if (code == "5") return "administrator";
  return nullptr;
}

// A space keeps an unset role or side as an empty string; the listing shows it as JSON null.
json Nullable(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

}  // namespace

// ---------------------------------------------------------------- scopes

namespace {

// The scope named by the listing parameters: "public_scope", else "space_id", else private.
std::string ScopeFromListing(Ctx& c, const Store& store) {
  // Only the exact text "true" selects the public scope; with any other value the choice falls
  // through to space_id.
  if (c.Param("public_scope") == "true") return "public";
  if (!c.Param("space_id").empty()) {
    auto id = util::ParseInt(c.Param("space_id"));
    if (!id) Fail(400, "InvalidId", "Invalid space_id - expected an integer");
    // Built from the parsed number, so space_id=12 gives "space-12", the form in which entities
    // hold their scope. Text that is no integer gets 400, a space that does not exist 404.
    std::string scope = "space-" + std::to_string(*id);
    if (!store.ScopeExists(scope)) Fail(404, "NotFound", "Space " + c.Param("space_id") + " not found or inaccessible");
    return scope;
  }
  return "private";
}

}  // namespace

// Returns copies of the matching entities, ordered by uid because the map is sorted by it. The
// caller must hold the lock. Kind and scope both have to match exactly, and no match gives an
// empty list.
json EntitiesIn(const Store& store, const std::string& kind, const std::string& scope) {
  json out = json::array();
  for (const auto& [uid, e] : store.entities) {
    if (Str(e, "kind") == kind && Str(e, "scope") == scope) out.push_back(e);
  }
  return out;
}

// Normalizes a scope: empty becomes "private", and the rest must be well formed and exist.
// "space-x" or "team" gets 422 for its form, while "space-7" passes that test and gets 404 if
// there is no such scope. The caller holds the lock, since the store is read.
std::string CheckScope(const std::string& scope, const Store& store) {
  if (scope.empty()) return "private";
  if (scope != "private" && scope != "public") {
    // rfind with position 0 is a test for the prefix; substr(6) is what follows "space-".
    if (scope.rfind("space-", 0) != 0 || !util::ParseInt(scope.substr(6))) {
      Fail(422, "InvalidScope", "Invalid scope '" + scope + "' - expected private, public or space-N");
    }
  }
  if (!store.ScopeExists(scope)) Fail(404, "NotFound", "Scope " + scope + " not found or inaccessible");
  return scope;
}

// ---------------------------------------------------------------- apps and workflows

void ApiListApps(Store& store, Ctx& c) {
  // Taken before ScopeFromListing, which already reads the store to see whether the space exists.
  std::lock_guard<std::mutex> lock(store.mu);
  c.ReplyJson(200, EntitiesIn(store, "app", ScopeFromListing(c, store)));
}

void ApiListWorkflows(Store& store, Ctx& c) {
  std::lock_guard<std::mutex> lock(store.mu);
  c.ReplyJson(200, EntitiesIn(store, "workflow", ScopeFromListing(c, store)));
}

// ---------------------------------------------------------------- spaces and members

void ApiListSpaces(Store& store, Ctx& c) {
  // An absent state means "active", so locked and unactivated spaces show up only when asked for
  // by name.
  std::string state = c.Param("state");
  if (!state.empty() && state != "locked" && state != "unactivated" && state != "active") {
    Fail(422, "InvalidParameter", "Unknown state '" + state + "'");
  }
  // Collects the repeated "types[]" values, with duplicates merged. An empty set means no filter
  // by type, and one unknown code fails the whole request.
  std::set<std::string> types;
  for (size_t i = 0; i < c.req.get_param_value_count("types[]"); ++i) {
    std::string code = c.req.get_param_value("types[]", i);
    const char* type = SpaceTypeOfCode(code);
    if (type == nullptr) Fail(422, "InvalidParameter", "Unknown space type code '" + code + "'");
    types.insert(type);
  }
  bool protectedOnly = c.Param("protected") == "true";
  std::lock_guard<std::mutex> lock(store.mu);
  json out = json::array();
  for (const auto& [id, s] : store.spaces) {
    // The filters combine: a space is listed only if it passes the state, type and protected
    // tests.
    if (s.state != (state.empty() ? std::string("active") : state)) continue;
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

// Returns nullptr both for text that is no integer and for an unknown id, so callers answer either
// with one 404. The pointer leads into the map itself; use it only while holding the lock that
// guards the map.
Space* FindSpace(std::map<int64_t, Space>& spaces, const std::string& idText) {
  auto id = util::ParseInt(idText);
  if (!id) return nullptr;
  auto it = spaces.find(*id);
  return it == spaces.end() ? nullptr : &it->second;
}

void ApiListMembers(Store& store, Ctx& c) {
  std::lock_guard<std::mutex> lock(store.mu);
  Space* s = FindSpace(store.spaces, c.captures[0]);
  if (s == nullptr) Fail(404, "NotFound", "Space " + c.captures[0] + " not found or inaccessible");
  c.ReplyJson(200, s->members);
}

// ---------------------------------------------------------------- describe

void ApiDescribe(Emulator::Impl& impl, Ctx& c) {
  // Resolves the uid in a fixed order: folders by prefix, then files, entities and discussions.
  // The first match replies and returns; 404 comes only after the last lookup.
  const std::string& uid = c.captures[0];
  std::lock_guard<std::mutex> lock(impl.mu);
  // Folders are addressed by number here: "folder-12" looks up folder 12. A uid with this prefix
  // is not tried as any other kind, so a bad number ends in 404.
  if (uid.rfind("folder-", 0) == 0) {
    auto id = util::ParseInt(uid.substr(7));
    const NodeRec* f = id ? impl.FindFolder(*id) : nullptr;
    if (f == nullptr) Fail(404, "NotFound", "Folder " + uid + " not found");
    json d = ListingEntry(impl, *f);
    d["path"] = impl.FolderPath(f);
    d["scope"] = f->scope;
    d["tags"] = f->tags;
    d["properties"] = f->properties;
    c.ReplyJson(200, d);
    return;
  }
  if (const NodeRec* n = impl.FindFile(uid)) {
    json d = ListingEntry(impl, *n);
    // A parentId of 0 stands for the top level, which has no folder record.
    const NodeRec* parent = n->parentId != 0 ? impl.FindFolder(n->parentId) : nullptr;
    // The top level needs its own case to avoid a double slash: "a.txt" gives "/a.txt" there and
    // "/data/a.txt" in the folder "/data".
    d["path"] = impl.FolderPath(parent) == "/" ? "/" + n->name : impl.FolderPath(parent) + "/" + n->name;
    d["scope"] = n->scope;
    d["description"] = n->description;
    d["tags"] = n->tags;
    d["properties"] = n->properties;
    c.ReplyJson(200, d);
    return;
  }
  auto it = impl.entities.find(uid);
  if (it != impl.entities.end()) {
    // Describing a job changes it, unlike the other kinds. The count is raised and saved before
    // JobView builds the reply, so the reply already reflects this request.
    if (Str(it->second, "kind") == "job") {
      // A job paced by its descriptions moves one step with each.
      it->second["describes"] = it->second.value("describes", int64_t{0}) + 1;
      impl.SaveLocked();
      c.ReplyJson(200, impl.JobView(it->second));
      return;
    }
    // The password is erased from a copy. The stored cluster keeps it, and ApiDbPasswordGet still
    // returns it.
    json d = it->second;
    d.erase("password");
    c.ReplyJson(200, d);
    return;
  }
  // Discussions are keyed by their number, so a uid has to be searched for.
  for (const auto& [id, d] : impl.discussions) {
    if (Str(d, "uid") == uid) {
      c.ReplyJson(200, DiscussionSummary(d));
      return;
    }
  }
  Fail(404, "NotFound", "Entity " + uid + " not found");
}

// ---------------------------------------------------------------- seeding

json SeedEntityInStore(Store& store, const json& seed) {
  // Builds or updates one record by "kind", saves once at the end for all kinds, and returns what
  // describes it. The lock is held throughout, so the branches call only helpers that expect it to
  // be held.
  if (!seed.is_object()) Fail(422, "InvalidBody", "The seed must be a JSON object");
  std::string kind = Str(seed, "kind");
  std::lock_guard<std::mutex> lock(store.mu);
  json out;
  if (kind == "space") {
    // Without a positive id the space gets the lowest free one from 1 up: with spaces 1, 2 and 4
    // present, that is 3.
    int64_t id = IntMember(seed, "id").value_or(0);
    if (id <= 0) {
      id = 1;
      while (store.spaces.count(id) > 0) ++id;
    }
    store.EnsureScope("space-" + std::to_string(id));
    Space& s = store.spaces[id];
    // The current values serve as defaults, so seeding an id that already exists changes only the
    // members the seed names.
    s.title = Str(seed, "title", s.title);
    s.type = Str(seed, "type", s.type);
    s.state = Str(seed, "state", s.state);
    s.isProtected = seed.value("protected", s.isProtected);
    // A missing role leaves the old one; a role that is present but no string, such as null,
    // clears it. The same goes for side.
    if (seed.contains("role")) s.role = seed["role"].is_string() ? seed["role"].get<std::string>() : "";
    if (seed.contains("side")) s.side = seed["side"].is_string() ? seed["side"].get<std::string>() : "";
    out = json{{"id", s.id}, {"title", s.title}, {"type", s.type}, {"state", s.state}, {"protected", s.isProtected}};
  } else if (kind == "member") {
    auto spaceId = IntMember(seed, "spaceId");
    // The check comes before the indexing below, which would otherwise create a space for an
    // unknown id.
    if (!spaceId || store.spaces.count(*spaceId) == 0) Fail(404, "NotFound", "A member needs an existing \"spaceId\"");
    out = json{{"id", store.nextSmallId++},
               {"active", seed.value("active", true)},
               {"createdAt", util::FormatUtc(util::NowSeconds())},
               {"role", Str(seed, "role", "contributor")},
               {"side", Str(seed, "side", "host")},
               {"name", Str(seed, "name", "Member")},
               {"username", Str(seed, "username", "member")}};
    store.spaces[*spaceId].members.push_back(out);
  } else if (kind == "app" || kind == "workflow") {
    std::string scope = Str(seed, "scope", "private");
    store.EnsureScope(scope);
    std::string uid = store.NewUid(kind);
    // The title falls back to the name and the name to the kind, so an app seeded with neither is
    // called "app" in both.
    out = json{{"kind", kind},
               {"uid", uid},
               {"name", Str(seed, "name", kind)},
               {"title", Str(seed, "title", Str(seed, "name", kind))},
               {"revision", seed.value("revision", 1)},
               {"scope", scope},
               {"added_by", store.userName},
               {"created_at", util::FormatUtc(util::NowSeconds())}};
    if (kind == "app") {
      out["workstation"] = seed.value("workstation", false);
      std::string outcome = Str(seed, "outcome", "done");
      if (outcome != "done" && outcome != "failed" && outcome != "stuck") {
        Fail(422, "InvalidBody", "\"outcome\" must be done, failed or stuck");
      }
      out["outcome"] = outcome;
      // "describes" is optional and is stored only when the seed gives it.
      if (auto describes = IntMember(seed, "describes")) {
        if (*describes < 1) Fail(422, "InvalidBody", "\"describes\" must be at least 1");
        out["describes"] = *describes;
      }
    }
    // Comes after the checks of outcome and describes, so a refused seed leaves no entity behind.
    store.entities[uid] = out;
  } else if (kind == "dbcluster") {
    std::string uid = store.NewUid("dbcluster");
    // FindCluster recognizes a cluster by this "kind", and PasswordReply reads the username and
    // password stored here. A password given in the seed replaces the random one of 24 characters.
    out = json{{"kind", kind},
               {"uid", uid},
               {"name", Str(seed, "name", "dbcluster")},
               {"engine", Str(seed, "engine", "postgresql")},
               {"status", "available"},
               {"username", Str(seed, "username", "root")},
               {"password", Str(seed, "password", util::RandomAlnum(24))},
               {"created_at", util::FormatUtc(util::NowSeconds())}};
    store.entities[uid] = out;
  } else if (kind == "portal") {
    // The lock is already held, and std::mutex cannot be locked twice by one thread, so the helper
    // must not lock it again.
    out = SeedPortalLocked(store, seed);
  } else {
    Fail(422, "InvalidBody", "Unknown kind '" + kind + "'");
  }
  store.SaveLocked();
  return out;
}

// Offers the seeding to C++ callers as JSON text in and out. Malformed JSON, members of a wrong
// type and refused seeds all surface as std::invalid_argument; of an HttpError only the message
// survives, not the status. Errors from PrepareOrThrow lie outside the try and pass through
// unchanged.
std::string Emulator::Seed(const std::string& seedJson) {
  impl_->PrepareOrThrow();
  try {
    std::string stored = SeedEntityInStore(*impl_, json::parse(seedJson)).dump();
    // Runs after SeedEntityInStore has returned and so has released the store's lock.
    impl_->stateFiles.Persist();
    return stored;
  } catch (const HttpError& e) {
    throw std::invalid_argument(e.message);
  } catch (const json::exception& e) {
    throw std::invalid_argument(e.what());
  }
}

// Goes through Seed, so the checks and defaults of a seeded app apply here too, and returns only
// the new uid.
std::string Emulator::AddApp(const std::string& name, const std::string& scope, bool workstation) {
  return json::parse(Seed(json{{"kind", "app"}, {"name", name}, {"scope", scope}, {"workstation", workstation}}.dump()))
      .at("uid")
      .get<std::string>();
}

std::string Emulator::AddDbCluster(const std::string& name) {
  return json::parse(Seed(json{{"kind", "dbcluster"}, {"name", name}}.dump())).at("uid").get<std::string>();
}

void AddEntityRoutes(RouteTable& api) {
  api.Add("GET", "/api/apps/cli_apps", ApiListApps);
  api.Add("GET", "/api/workflows/cli_workflows", ApiListWorkflows);
  api.Add("GET", "/api/v2/cli/spaces", ApiListSpaces);
  api.Add("GET", "/api/v2/cli/spaces/*/members", ApiListMembers);
  api.Add("GET", "/api/v2/cli/*/describe", ApiDescribe);
}

}  // namespace zemu
