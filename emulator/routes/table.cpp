// Route matching, and the one place that gathers every family's routes.

#include "table.h"

#include "emu_util.h"

namespace zemu {

void RouteTable::Add(const std::string& method, const std::string& pattern, RouteHandler handler) {
  routes_.push_back(Route{method, util::SplitPath(pattern), std::move(handler)});
}

const Route* RouteTable::Find(const std::string& method, const std::vector<std::string>& segments,
                              std::vector<std::string>& captures, bool& pathKnown) const {
  pathKnown = false;
  for (const Route& route : routes_) {
    bool tail = !route.pattern.empty() && route.pattern.back() == "**";
    size_t fixed = tail ? route.pattern.size() - 1 : route.pattern.size();
    if (tail ? segments.size() <= fixed : segments.size() != fixed) continue;
    std::vector<std::string> found;
    bool match = true;
    for (size_t i = 0; i < fixed && match; ++i) {
      if (route.pattern[i] == "*") {
        if (segments[i].empty()) match = false;
        else found.push_back(util::PercentDecode(segments[i], false));
      } else if (route.pattern[i] != segments[i]) {
        match = false;
      }
    }
    if (!match) continue;
    if (tail) {
      std::string rest = segments[fixed];
      for (size_t i = fixed + 1; i < segments.size(); ++i) rest += "/" + segments[i];
      found.push_back(util::PercentDecode(rest, false));
    }
    pathKnown = true;
    if (route.method != method) continue;
    captures = std::move(found);
    return &route;
  }
  return nullptr;
}

// Within a table the first matching route wins, so a family lists a fixed
// path before a wildcard one of the same shape.
void RegisterRoutes(RouteTable& api, RouteTable& control) {
  AddVersionAndKeyRoutes(api);
  AddFileRoutes(api);
  AddStorageRoutes(api);
  AddEntityRoutes(api);
  AddAssetRoutes(api);
  AddPortalRoutes(api);
  AddJobRoutes(api);
  AddDiscussionRoutes(api);
  AddDbClusterRoutes(api);
  AddWebRoutes(api);
  AddControlRoutes(control);
}

}  // namespace zemu
