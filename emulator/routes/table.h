#pragma once
// The emulator's route tables and the families of routes that fill them.
// Each family registers its routes from its own file through one function;
// RegisterRoutes (table.cpp) calls them all, in a fixed order.

#include <functional>
#include <string>
#include <vector>

#include "emulator.h"

namespace zemu {

struct Ctx;

// Serves one matched request: a function of the family's file taking the
// store (`void ApiListDiscussions(Store&, Ctx&)`), or the implementation when
// it needs more than the store (the options, the clock, storage signing).
using RouteHandler = std::function<void(Emulator::Impl&, Ctx&)>;

struct Route {
  std::string method;
  // Raw path segments: "*" matches one non-empty segment; a last "**" matches
  // the rest of the path (one or more segments, slashes included).
  std::vector<std::string> pattern;
  RouteHandler handler;
};

class RouteTable {
 public:
  void Add(const std::string& method, const std::string& pattern, RouteHandler handler);
  // The first route of `method` whose pattern matches `segments`, with what
  // its wildcards matched, percent-decoded, in `captures`; nullptr when none
  // does. `pathKnown` tells whether a route of any method matches the path.
  const Route* Find(const std::string& method, const std::vector<std::string>& segments,
                    std::vector<std::string>& captures, bool& pathKnown) const;

 private:
  std::vector<Route> routes_;
};

// The families. `api` serves /api/, /storage/ and the web pages (journaled,
// faults apply); `control` serves /__emulator/.
void AddVersionAndKeyRoutes(RouteTable& api); // version_and_key.cpp
void AddFileRoutes(RouteTable& api);         // files.cpp
void AddStorageRoutes(RouteTable& api);      // storage.cpp
void AddEntityRoutes(RouteTable& api);       // entities.cpp
void AddAssetRoutes(RouteTable& api);        // assets.cpp
void AddPortalRoutes(RouteTable& api);       // portals.cpp
void AddJobRoutes(RouteTable& api);          // jobs.cpp
void AddDiscussionRoutes(RouteTable& api);   // discussions.cpp
void AddDbClusterRoutes(RouteTable& api);    // dbclusters.cpp
void AddWebRoutes(RouteTable& api);          // web.cpp: the web pages of printed addresses
void AddControlRoutes(RouteTable& control);  // control.cpp

void RegisterRoutes(RouteTable& api, RouteTable& control);

}  // namespace zemu
