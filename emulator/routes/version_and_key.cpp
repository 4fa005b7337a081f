// The routes a client asks before its work: the latest version of the
// client, and a new authorization key.

#include "emu_impl.h"
#include "routes/table.h"

namespace zemu {

void ApiVersion(Store& store, Ctx& c) {
  std::lock_guard<std::mutex> lock(store.mu);
  c.ReplyJson(200, json{{"version", store.latestVersion}});
}

void ApiAuthKey(Store& store, Ctx& c) {
  std::string key = util::RandomAlnum(40);
  std::lock_guard<std::mutex> lock(store.mu);
  store.issuedKeys.insert(key);
  store.SaveLocked();
  c.ReplyJson(200, json{{"Key", key}});
}

void AddVersionAndKeyRoutes(RouteTable& api) {
  api.Add("GET", "/api/v2/cli/version/latest", ApiVersion);
  api.Add("GET", "/api/auth_key", ApiAuthKey);
}

}  // namespace zemu
