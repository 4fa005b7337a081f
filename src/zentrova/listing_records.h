#pragma once
// Records of the service's listing replies, shared by listing, the name
// search of downloads and removal. Reply keys are matched without regard to
// letter case; unknown keys are ignored; missing keys leave zero values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers/error.h"

namespace zentrova {

struct jsonMetaResponse {
  std::string Scope;
  std::string Path;
};

struct jsonFileResponse {
  int64_t Id = 0;
  std::string Uid;
  std::string Name;
  std::string Type;
  bool Locked = false;
  std::string State;
  std::string AddedBy;
  std::string CreatedAt;
  int64_t Size = 0;
  int64_t Children = 0;

  bool IsFile() const { return Type == "UserFile"; }
};

struct jsonListingResponse {
  jsonMetaResponse Meta;
  // nullopt when the reply had no list or null.
  std::optional<std::vector<jsonFileResponse>> Files;
};

helpers::Result<jsonFileResponse> DecodeFileResponse(const nlohmann::json& value);
helpers::Result<jsonListingResponse> DecodeListingResponse(const nlohmann::json& value);
// Parses the body text and decodes it, by the rules above. A reply of the
// plain form (names as written here, values of their fields' kinds) is read
// straight into the records, without a decoded value of the whole reply.
helpers::Result<jsonListingResponse> ParseListingResponse(std::string_view body);

// Encodes for JSON output: keys in field order, "children" left out when zero.
nlohmann::ordered_json EncodeFileResponse(const jsonFileResponse& f);
nlohmann::ordered_json EncodeListingResponse(const jsonListingResponse& r);

}  // namespace zentrova
