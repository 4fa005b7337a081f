#pragma once
// Listings of the entities other than files and folders: apps, workflows,
// assets, executions and discussions (printed as generic JSON), spaces and
// space members (typed records, a table or JSON). The Ls... operations are
// ZTVClient operations (entity_listing.cpp).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers/error.h"

namespace zentrova {

class ZTVClient;

// What lsResource lists: "GET <base>/api/<Path>/cli_<Endpoint>".
struct apiConfig {
  std::string Path;                  // "apps" or "workflows"
  std::string Endpoint;              // "apps" or "workflows"
  std::string SpaceID;               // may be empty
  std::map<std::string, bool> Flags; // every key set to true is sent as "true"
};

// The listing shared by apps and workflows; 404 is "Target location not found or inaccessible".
helpers::Result<void> lsResource(const ZTVClient& client, const apiConfig& config);

struct jsonSpaceResponse {
  int64_t Id = 0;
  std::string Title;
  std::optional<std::string> Role;  // absent when null or left out
  std::optional<std::string> Side;
  std::string Type;
  std::string State;
  bool Protected = false;
};

struct jsonMembersResponse {
  int64_t Id = 0;
  bool Active = false;
  std::string CreatedAt;
  std::string Role;
  std::string Side;
  std::string Name;
  std::string Username;
};

// The replies decoded into records; nullopt for the literal null.
helpers::Result<std::optional<std::vector<jsonSpaceResponse>>> ParseSpacesReply(std::string_view body);
helpers::Result<std::optional<std::vector<jsonMembersResponse>>> ParseMembersReply(std::string_view body);

// A reply that must be a list of objects, printed in the generic JSON form:
// four-space indent, each object's keys in ascending byte order, numbers in
// the shortest form that reads back as the same double, <, > and & escaped.
helpers::Result<void> printGenericList(std::string_view body);

// The spaces as a table (text mode; nothing for an empty list) or JSON.
void printListSpacesResponse(const std::optional<std::vector<jsonSpaceResponse>>& spaces, bool asJSON);
// The members as a table (text mode; nothing for an empty list) or JSON.
void printSpaceMembersResponse(const std::optional<std::vector<jsonMembersResponse>>& members, bool asJSON);

}  // namespace zentrova
