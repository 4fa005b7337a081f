// `ls`: one GET of "/api/files/cli" and the three ways of printing its reply.

#include "zentrova/listing.h"

#include "helpers/identifiers.h"
#include "helpers/json/json_text.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "helpers/terminal/tabwriter.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

std::string tableCell(const std::string& text) { return helpers::ReplaceControlCharacters(text); }

std::string getFileID(const jsonFileResponse& entry) {
  if (entry.IsFile()) return entry.Uid;
  return std::to_string(entry.Id);
}

std::string getFileSize(const jsonFileResponse& entry) {
  if (entry.IsFile()) return helpers::HumanReadableSize(entry.Size);
  return "";
}

void printListingVerbose(const std::vector<jsonFileResponse>& files, const jsonMetaResponse& meta) {
  if (files.empty()) return;
  helpers::Print("Scope: " + tableCell(meta.Scope) + "\nPath: " + tableCell(meta.Path) + "\n\n");

  const bool isSpaceOrPublicContext =
      meta.Scope.find("space") != std::string::npos || meta.Scope.find("Public") != std::string::npos;

  auto w = helpers::NewStandardTabWriter(2);
  std::vector<std::string> titles{"File/Folder ID", "State", "Type", "Status", "Size", "Created"};
  if (isSpaceOrPublicContext) titles.push_back("Added By");
  titles.push_back("Name");
  w.WriteCells(titles);

  for (const auto& f : files) {
    std::vector<std::string> row{tableCell(getFileID(f)),
                                 tableCell(f.State),
                                 tableCell(f.Type),
                                 helpers::FormatValue(f.Locked, "Locked"),
                                 getFileSize(f),
                                 tableCell(f.CreatedAt)};
    if (isSpaceOrPublicContext) row.push_back(tableCell(f.AddedBy));
    row.push_back(tableCell(f.Name));
    w.WriteCells(row);
  }
  w.Flush();
}

void printListingSimple(const std::vector<jsonFileResponse>& files) {
  if (files.empty()) return;
  auto w = helpers::NewStandardTabWriter(1);
  w.WriteCells({"File/Folder ID", "Name"});
  for (const auto& f : files) w.WriteCells({tableCell(getFileID(f)), tableCell(f.Name)});
  w.Flush();
}

namespace {

// `json` (an indented text) with every line after its first one indented
// `levels` levels of two spaces more. A line break inside the text can only
// start a line: strings have theirs escaped.
void appendNested(std::string& out, const std::string& json, size_t levels) {
  size_t start = 0;
  for (size_t nl = json.find('\n'); nl != std::string::npos; nl = json.find('\n', start)) {
    out.append(json, start, nl + 1 - start);
    out.append(2 * levels, ' ');
    start = nl + 1;
  }
  out.append(json, start, std::string::npos);
}

// The JSON form of a listing, two spaces per level as EncodeJSON writes it,
// printed record by record: a listing of many entries is never held again
// as a value or as one text.
void printListingJSON(const jsonListingResponse& response) {
  std::string out = "{\n  \"meta\": ";
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
  meta["scope"] = response.Meta.Scope;
  meta["path"] = response.Meta.Path;
  appendNested(out, helpers::EncodeJSON(meta, 2), 1);
  out += ",\n  \"files\": ";
  if (!response.Files) {
    out += "null";
  } else if (response.Files->empty()) {
    out += "[]";
  } else {
    out += "[";
    bool first = true;
    for (const auto& f : *response.Files) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      appendNested(out, helpers::EncodeJSON(EncodeFileResponse(f), 2), 2);
      if (out.size() >= 64 * 1024) {
        helpers::Print(out);
        out.clear();
      }
    }
    out += "\n  ]";
  }
  out += "\n}\n";
  helpers::Print(out);
}

}  // namespace

void printListingResponse(const jsonListingResponse& response, bool asJSON, bool brief) {
  if (asJSON) {
    printListingJSON(response);
    return;
  }
  static const std::vector<jsonFileResponse> kNone;
  const auto& files = response.Files ? *response.Files : kNone;
  if (brief) {
    printListingSimple(files);
  } else {
    printListingVerbose(files, response.Meta);
  }
}

Result<void> ZTVClient::Ls(const std::string& folderID, const std::string& spaceID,
                           const std::map<std::string, bool>& flags) {
  const std::string address = BaseURL + "/api/files/cli";

  QueryParams params;
  if (auto r = helpers::ValidateID(spaceID, "space_id", params); !r) return r;
  if (auto r = helpers::ValidateID(folderID, "folder_id", params); !r) return r;
  // Filtering (files or folders only, public scope) is done by the service.
  for (const auto& [name, on] : flags) {
    if (on) params[name].push_back("true");
  }

  const std::string url = address + "?" + EncodeQuery(params);
  FailReply reply = makeRequestFail("GET", url, "");
  if (reply.error) {
    if (reply.status == 404) return helpers::Fail("Target location not found or inaccessible");
    return std::unexpected(*reply.error);
  }

  auto listing = ParseListingResponse(reply.body);
  if (!listing) return std::unexpected(listing.error());
  // The records hold all that is printed: the reply goes before the output is made.
  std::string().swap(reply.body);

  auto option = [&flags](const char* name) {
    auto it = flags.find(name);
    return it != flags.end() && it->second;
  };
  printListingResponse(*listing, option("json"), option("brief"));
  return {};
}

}  // namespace zentrova
