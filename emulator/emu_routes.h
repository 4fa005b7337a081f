#pragma once
// The emulator's route tables and the families of routes that fill them.
// Each family registers its routes from its own file through one function;
// RegisterRoutes (emu_routes.cpp) calls them all, in a fixed order.

#include <functional>
#include <string>
#include <vector>

#include "emulator.h"

namespace zemu {

struct Ctx;

// Serves one matched request: a member of the implementation
// (`&Emulator::Impl::ApiListFiles`) or a function of a family's own file
// taking the implementation and the request.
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
void AddFileRoutes(RouteTable& api);         // emu_files.cpp
void AddStorageRoutes(RouteTable& api);      // emu_storage.cpp
void AddEntityRoutes(RouteTable& api);       // emu_entities.cpp
void AddAssetRoutes(RouteTable& api);        // emu_assets.cpp
void AddPortalRoutes(RouteTable& api);       // emu_portals.cpp
void AddJobRoutes(RouteTable& api);          // emu_jobs.cpp
void AddDiscussionRoutes(RouteTable& api);   // emu_discussions.cpp
void AddDbClusterRoutes(RouteTable& api);    // emu_dbclusters.cpp
void AddWebRoutes(RouteTable& api);          // emu_web.cpp: the web pages of printed addresses
void AddControlRoutes(RouteTable& control);  // emu_control.cpp

void RegisterRoutes(RouteTable& api, RouteTable& control);

}  // namespace zemu
