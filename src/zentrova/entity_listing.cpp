// ls-apps, ls-workflows, ls-assets, ls-executions, ls-discussions,
// ls-spaces and ls-members: one GET each, the reply printed after it has
// been decoded whole (so a failure never leaves a partial table).

#include "zentrova/entity_listing.h"

#include "helpers/identifiers.h"
#include "helpers/json/json_text.h"
#include "helpers/terminal/output.h"
#include "helpers/terminal/tabwriter.h"
#include "zentrova/listing.h"
#include "zentrova/transport/reply_decode.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A null element becomes a record of defaults (id 0, empty texts, role and side absent), while any
// other non-object fails the decoding. Role and side go through the optional reader, so a missing
// value stays distinct from an empty text and the printers can show it in their own way.
helpers::Result<jsonSpaceResponse> decodeSpace(const json& value) {
  jsonSpaceResponse s;
  if (value.is_null()) return s;
  if (!value.is_object()) return std::unexpected(DecodeTypeError("[]", "an object", value));
  // The braced list runs every read, left to right, before the loop looks at the first result. A
  // failed read therefore doesn't stop the later ones, and the error returned is that of the first
  // failing field in this order.
  for (auto r : {ReadInt64(value, "id", s.Id), ReadText(value, "title", s.Title),
                 ReadOptionalText(value, "role", s.Role), ReadOptionalText(value, "side", s.Side),
                 ReadText(value, "type", s.Type), ReadText(value, "state", s.State),
                 ReadBool(value, "protected", s.Protected)}) {
    if (!r) return std::unexpected(r.error());
  }
  return s;
}

// Follows the same pattern as decodeSpace, except that role and side are plain texts here: a
// member record has no absent state for them.
helpers::Result<jsonMembersResponse> decodeMember(const json& value) {
  jsonMembersResponse m;
  if (value.is_null()) return m;
  if (!value.is_object()) return std::unexpected(DecodeTypeError("[]", "an object", value));
  for (auto r : {ReadInt64(value, "id", m.Id), ReadBool(value, "active", m.Active),
                 ReadText(value, "createdAt", m.CreatedAt), ReadText(value, "role", m.Role),
                 ReadText(value, "side", m.Side), ReadText(value, "name", m.Name),
                 ReadText(value, "username", m.Username)}) {
    if (!r) return std::unexpected(r.error());
  }
  return m;
}

// Gives an explicit null for an absent text, so the key stays in the printed object instead of
// disappearing.
ordered_json optionalText(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// The typed records' JSON form: the list in four-space indent, null for the literal null.
template <class T, class Encode>
void printRecords(const std::optional<std::vector<T>>& records, Encode encode) {
  // Starting from null keeps two cases apart: an absent list prints as null, a present but empty
  // one as an empty array.
  ordered_json out = nullptr;
  if (records) {
    out = ordered_json::array();
    for (const auto& r : *records) out.push_back(encode(r));
  }
  helpers::Print(helpers::EncodeJSON(out, 4) + "\n");
}

// GET through makeRequest (the request layer's errors unchanged), then the generic form.
helpers::Result<void> listGeneric(const ZTVClient& client, const std::string& url) {
  auto body = client.makeRequest("GET", url, {});
  if (!body) return std::unexpected(body.error());
  return printGenericList(*body);
}

// The scope listings send "?" always, and "scope" when there is one.
std::string withScope(const std::string& address, const std::string& scope) {
  QueryParams params;
  if (!scope.empty()) params["scope"] = {scope};
  return address + "?" + EncodeQuery(params);
}

}  // namespace

helpers::Result<std::optional<std::vector<jsonSpaceResponse>>> ParseSpacesReply(std::string_view body) {
  auto value = ParseReply(body);
  if (!value) return std::unexpected(value.error());
  // In decoding errors "(reply)" stands for the top-level value and "[]" for one of its elements;
  // decodeSpace handles the elements.
  return DecodeList<jsonSpaceResponse>(*value, "(reply)", decodeSpace);
}

helpers::Result<std::optional<std::vector<jsonMembersResponse>>> ParseMembersReply(std::string_view body) {
  auto value = ParseReply(body);
  if (!value) return std::unexpected(value.error());
  return DecodeList<jsonMembersResponse>(*value, "(reply)", decodeMember);
}

helpers::Result<void> printGenericList(std::string_view body) {
  auto value = helpers::DecodeGenericJSON(body);
  if (!value) return std::unexpected(value.error());
  if (!value->is_null()) {
    if (!value->is_array()) return std::unexpected(DecodeTypeError("(reply)", "an array", *value));
    // The elements are all checked before anything is printed. A list of one object and a null
    // passes, since null elements are tolerated as in the typed decoders; a list of one object and
    // the number 5 fails with no output.
    for (const auto& element : *value) {
      if (!element.is_object() && !element.is_null()) {
        return std::unexpected(DecodeTypeError("[]", "an object", element));
      }
    }
  }
  helpers::PrintJSON(*value, 4);
  return {};
}

void printListSpacesResponse(const std::optional<std::vector<jsonSpaceResponse>>& spaces, bool asJSON) {
  if (asJSON) {
    printRecords(spaces, [](const jsonSpaceResponse& s) {
      // An ordered object keeps insertion order, so these assignments fix the key order of the
      // output, unlike the generic listings.
      ordered_json o = ordered_json::object();
      o["id"] = s.Id;
      o["title"] = s.Title;
      o["role"] = optionalText(s.Role);
      o["side"] = optionalText(s.Side);
      o["type"] = s.Type;
      o["state"] = s.State;
      o["protected"] = s.Protected;
      return o;
    });
    return;
  }
  // This test stays below the JSON branch, which must still print something for a missing or empty
  // list. The presence check comes first because the list is dereferenced after it.
  if (!spaces || spaces->empty()) return;
  auto w = helpers::NewStandardTabWriter();
  // Titles and row cells are matched by position only, so a column has to be added or moved in
  // both. "Status" is filled from the protected flag and "Name" from the title; the record's state
  // appears in the JSON form alone.
  w.WriteCells({"ID", "Type", "Status", "Role", "Side", "Name"});
  for (const auto& s : *spaces) {
    // Texts from the service pass through tableCell to keep the columns intact; the number needs
    // no such care. An absent role or side shows as "-" here, where the JSON form has null.
    w.WriteCells({std::to_string(s.Id), tableCell(s.Type), helpers::FormatValue(s.Protected, "Protected"),
                  tableCell(helpers::DerefOrDefault(s.Role, "-")), tableCell(helpers::DerefOrDefault(s.Side, "-")),
                  tableCell(s.Title)});
  }
  w.Flush();
}

void printSpaceMembersResponse(const std::optional<std::vector<jsonMembersResponse>>& members, bool asJSON) {
  if (asJSON) {
    printRecords(members, [](const jsonMembersResponse& m) {
      ordered_json o = ordered_json::object();
      o["id"] = m.Id;
      o["active"] = m.Active;
      o["createdAt"] = m.CreatedAt;
      o["role"] = m.Role;
      o["side"] = m.Side;
      o["name"] = m.Name;
      o["username"] = m.Username;
      return o;
    });
    return;
  }
  if (!members || members->empty()) return;
  auto w = helpers::NewStandardTabWriter();
  // The columns follow a different order from the JSON keys, and "Added at" holds the createdAt
  // text as received.
  w.WriteCells({"ID", "Name", "Role", "Side", "Active", "Added at"});
  for (const auto& m : *members) {
    w.WriteCells({std::to_string(m.Id), tableCell(m.Name), tableCell(m.Role), tableCell(m.Side),
                  m.Active ? "true" : "false", tableCell(m.CreatedAt)});
  }
  w.Flush();
}

// An ID that fails validation ends the call before any request is made.
helpers::Result<void> lsResource(const ZTVClient& client, const apiConfig& config) {
  const std::string address = client.BaseURL + "/api/" + config.Path + "/cli_" + config.Endpoint;
  QueryParams params;
  if (auto r = helpers::ValidateID(config.SpaceID, "space_id", params); !r) return r;
  // A flag set to false is left out, not sent as "false": with one flag on and one off, only the
  // first reaches the query.
  for (const auto& [name, on] : config.Flags) {
    if (on) params[name].push_back("true");
  }
  // This request variant also reports the status, which is needed to give 404 its own message;
  // other errors are passed on unchanged.
  FailReply reply = client.makeRequestFail("GET", address + "?" + EncodeQuery(params), {});
  if (reply.error) {
    if (reply.status == 404) return helpers::Fail("Target location not found or inaccessible");
    return std::unexpected(*reply.error);
  }
  return printGenericList(reply.body);
}

// Path and endpoint combine to "/api/apps/cli_apps". The result goes through printGenericList, so
// it is JSON whatever JsonResponse says.
Result<void> ZTVClient::LsApps(const std::string& spaceID, const std::map<std::string, bool>& flags) {
  return lsResource(*this, {"apps", "apps", spaceID, flags});
}

Result<void> ZTVClient::LsWorkflows(const std::string& spaceID, const std::map<std::string, bool>& flags) {
  return lsResource(*this, {"workflows", "workflows", spaceID, flags});
}

Result<void> ZTVClient::LsAssets(const std::string& scope) {
  return listGeneric(*this, withScope(BaseURL + "/api/v2/cli/assets", scope));
}

// Executions are requested under the name "jobs" in the address.
Result<void> ZTVClient::LsExecutions(const std::string& scope) {
  return listGeneric(*this, withScope(BaseURL + "/api/v2/cli/jobs", scope));
}

// The ID is part of the path here, not a query parameter, hence PathEscape instead of the query
// encoding.
Result<void> ZTVClient::LsDiscussions(const std::string& spaceID) {
  return listGeneric(*this, BaseURL + "/api/v2/cli/spaces/" + PathEscape(spaceID) + "/discussions");
}

Result<void> ZTVClient::LsSpaces(const std::string& state, const std::vector<std::string>& types,
                                 bool isProtected) {
  QueryParams params;
  if (!state.empty()) params["state"] = {state};
  // Each type is a further value of the same key, so two types send "types[]" twice. Empty state,
  // no types and a false isProtected each add no parameter.
  for (const auto& code : types) params["types[]"].push_back(code);
  if (isProtected) params["protected"] = {"true"};
  auto body = makeRequest("GET", BaseURL + "/api/v2/cli/spaces?" + EncodeQuery(params), {});
  if (!body) return std::unexpected(body.error());
  auto spaces = ParseSpacesReply(*body);
  if (!spaces) return std::unexpected(spaces.error());
  printListSpacesResponse(*spaces, JsonResponse);
  return {};
}

// Fetching, decoding and printing are separate steps, and a failure in either of the first two
// returns before any output.
Result<void> ZTVClient::LsMembers(const std::string& spaceID) {
  auto body = makeRequest("GET", BaseURL + "/api/v2/cli/spaces/" + PathEscape(spaceID) + "/members", {});
  if (!body) return std::unexpected(body.error());
  auto members = ParseMembersReply(*body);
  if (!members) return std::unexpected(members.error());
  printSpaceMembersResponse(*members, JsonResponse);
  return {};
}

}  // namespace zentrova
