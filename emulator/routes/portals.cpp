// Data portal routes: resources are created as open files, and a resource's
// sharable link appears a while after its file is closed (the portal's
// `linkDelayMs`, else the emulator's `resourceLinkDelayMs`; a negative delay
// never gives one). Portals are found by id or by slug.

#include "emu_impl.h"
#include "routes/table.h"

namespace zemu {

// An id wins over an equal slug. The slug search walks all portals and takes the first match. The
// pointer leads into the store's own map, so the caller must hold the lock for as long as it uses
// it.
json* FindPortal(Store& store, const std::string& idOrSlug) {
  auto it = store.portals.find(idOrSlug);
  if (it != store.portals.end()) return &it->second;
  for (auto& [id, p] : store.portals) {
    if (Str(p, "slug") == idOrSlug) return &p;
  }
  return nullptr;
}

// The caller holds the store's lock and does the saving, as nothing is saved here. The returned
// portal is a copy.
json SeedPortalLocked(Store& store, const json& seed) {
  std::string id = Str(seed, "id");
  // Portals and resources draw from the same counter. If it gives 7, the defaults are slug
  // "portal-7" and name "Portal 7".
  if (id.empty()) id = std::to_string(store.nextSmallId++);
  if (store.portals.count(id) > 0) Fail(409, "Conflict", "Portal " + id + " exists");
  json portal{{"id", id}, {"slug", Str(seed, "slug", "portal-" + id)}, {"name", Str(seed, "name", "Portal " + id)},
              {"resources", json::array()}};
  // Stored only when given: its absence is what makes the listing fall back to the emulator's
  // delay. Negative integers pass, as they mean "no link".
  if (auto delay = seed.find("linkDelayMs"); delay != seed.end()) {
    if (!delay->is_number_integer()) Fail(422, "InvalidBody", "\"linkDelayMs\" must be an integer");
    portal["linkDelayMs"] = *delay;
  }
  store.portals[id] = portal;
  return portal;
}

void ApiPortalCreateResource(Store& store, Ctx& c) {
  json body = c.JsonBody();
  std::string name = Str(body, "name");
  if (name.empty()) Fail(422, "MissingMember", "\"name\" is required");
  if (name.find('/') != std::string::npos) Fail(422, "InvalidName", "A resource name cannot contain '/'");
  std::lock_guard<std::mutex> lock(store.mu);
  // Found before the file is created, so an unknown portal leaves no stray file behind.
  json* portal = FindPortal(store, c.captures[0]);
  if (portal == nullptr) Fail(404, "NotFound", "Portal " + c.captures[0] + " not found");
  NodeRec& n = store.AddOpenFileLocked(name, "private", 0, "resource");
  n.description = Str(body, "description");
  std::string fileUid = n.uid;
  int64_t id = store.nextSmallId++;
  (*portal)["resources"].push_back(json{{"id", id}, {"name", name}, {"fileUid", fileUid},
                                        {"description", Str(body, "description")}});
  store.SaveLocked();
  c.ReplyJson(200, json{{"id", id}, {"fileUid", fileUid}});
}

void ApiPortalListResources(Emulator::Impl& impl, Ctx& c) {
  std::lock_guard<std::mutex> lock(impl.mu);
  json* portal = FindPortal(impl, c.captures[0]);
  if (portal == nullptr) Fail(404, "NotFound", "Portal " + c.captures[0] + " not found");
  // The portal's own value wins even when it is 0 or negative.
  const int64_t delay = portal->value("linkDelayMs", int64_t{impl.opt.resourceLinkDelayMs});
  const int64_t nowMs = impl.NowMicros() / 1000;
  json out = json::array();
  for (const auto& r : (*portal)["resources"]) {
    const NodeRec* n = impl.FindFile(Str(r, "fileUid"));
    if (n == nullptr) continue;  // its file was removed
    std::string url;
    // A record without a close time in milliseconds falls back to the one in seconds: 1700 becomes
    // 1700000.
    const int64_t closedMs = n->closedAtMs > 0 ? n->closedAtMs : n->closedAt * 1000;
    // With a delay of 5000, a file closed at 1700000 gets its link from 1705000 on. Until then the
    // resource is listed with an empty "url".
    if (n->state == "closed" && delay >= 0 && nowMs >= closedMs + delay) {
      // Valid for ten years of 365 days. It is signed anew on each listing, so the address changes
      // as its expiry moves on.
      url = impl.SignDownload(*n, 10LL * 365 * 24 * 3600);
    }
    out.push_back(json{{"id", r.value("id", int64_t{0})}, {"name", Str(r, "name")}, {"url", url}});
  }
  c.ReplyJson(200, out);
}

void AddPortalRoutes(RouteTable& api) {
  api.Add("POST", "/api/v2/data-portals/*/resources", ApiPortalCreateResource);
  api.Add("GET", "/api/v2/data-portals/*/resources", ApiPortalListResources);
}

}  // namespace zemu
