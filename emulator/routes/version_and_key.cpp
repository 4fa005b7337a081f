// The routes a client asks before its work: the latest version of the
// client, and a new authorization key.

#include "emu_impl.h"
#include "routes/table.h"

namespace zemu {

void AddVersionAndKeyRoutes(RouteTable& api) {
  using I = Emulator::Impl;
  api.Add("GET", "/api/v2/cli/version/latest", &I::ApiVersion);
  api.Add("GET", "/api/auth_key", &I::ApiAuthKey);
}

void Emulator::Impl::ApiVersion(Ctx& c) {
  std::lock_guard<std::mutex> lock(mu);
  c.ReplyJson(200, json{{"version", latestVersion}});
}

void Emulator::Impl::ApiAuthKey(Ctx& c) {
  std::string key = util::RandomAlnum(40);
  std::lock_guard<std::mutex> lock(mu);
  issuedKeys.insert(key);
  SaveLocked();
  c.ReplyJson(200, json{{"Key", key}});
}

}  // namespace zemu
