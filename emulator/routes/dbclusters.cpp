// Database cluster passwords: read, and rotated to a new random one. The
// clusters themselves are seeded (entities.cpp).

#include "emu_impl.h"
#include "routes/table.h"

namespace zemu {

namespace {

// The stored cluster (the caller holds the lock); 404 when there is none.
json& FindCluster(std::map<std::string, json>& entities, const std::string& uid) {
  auto it = entities.find(uid);
  if (it == entities.end() || Str(it->second, "kind") != "dbcluster") {
    Fail(404, "NotFound", "Database cluster " + uid + " not found");
  }
  return it->second;
}

json PasswordReply(const std::string& uid, const json& cluster) {
  return json{{"dbclusterUid", uid}, {"username", Str(cluster, "username", "root")},
              {"password", Str(cluster, "password")}};
}

}  // namespace

void ApiDbPasswordGet(Store& store, Ctx& c) {
  const std::string& uid = c.captures[0];
  std::lock_guard<std::mutex> lock(store.mu);
  c.ReplyJson(200, PasswordReply(uid, FindCluster(store.entities, uid)));
}

void ApiDbPasswordRotate(Store& store, Ctx& c) {
  const std::string& uid = c.captures[0];
  std::lock_guard<std::mutex> lock(store.mu);
  json& cluster = FindCluster(store.entities, uid);
  cluster["password"] = util::RandomAlnum(24);
  cluster["passwordRotatedAt"] = util::FormatUtc(util::NowSeconds());
  store.SaveLocked();
  json reply = PasswordReply(uid, cluster);
  reply["rotatedAt"] = cluster["passwordRotatedAt"];
  c.ReplyJson(200, reply);
}

void AddDbClusterRoutes(RouteTable& api) {
  api.Add("GET", "/api/v2/cli/dbclusters/*/password", ApiDbPasswordGet);
  api.Add("POST", "/api/v2/cli/dbclusters/*/password", ApiDbPasswordRotate);
}

}  // namespace zemu
