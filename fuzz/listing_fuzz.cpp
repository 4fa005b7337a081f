// The decoder of listing replies (the records of files and folders).
// Input: the reply body.
//
// Properties: a refused reply has a message; a reply that decodes is
// written (the JSON form the tool prints) as a strictly valid JSON text,
// whatever bytes its names held, and that text decodes back to the same
// records.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "helpers/json/json_text.h"
#include "zentrova/listing_records.h"

namespace {

std::string Written(const zentrova::jsonListingResponse& r) {
  return helpers::EncodeJSON(zentrova::EncodeListingResponse(r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto listing = zentrova::ParseListingResponse(body);
  if (!listing) {
    fuzz::Check(!listing.error().message().empty(), "a refused reply has a message");
    return 0;
  }
  const std::string written = Written(*listing);
  fuzz::Check(nlohmann::json::accept(written), "the written records are strictly valid JSON", written);
  const auto back = zentrova::ParseListingResponse(written);
  fuzz::Check(back && Written(*back) == written, "the written records decode back to the same records", written);
  return 0;
}
