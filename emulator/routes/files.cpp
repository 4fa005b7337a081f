// Routes of files and folders: listing and name search, creating and
// closing files, download addresses, tags, properties and node removal. The
// bytes themselves: storage.cpp.

#include "emu_impl.h"
#include "routes/forms.h"

namespace zemu {

namespace {

// A member that the client sends as text; numbers are accepted as well, so
// that hand-written bodies (the `api` command) work too.
std::optional<std::string> TextMember(const json& body, const char* key) {
  // Null counts as absent. The integer 12 becomes "12", while a fraction, boolean, list or object
  // gets 422.
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  Fail(422, "InvalidBody", std::string("\"") + key + "\" must be a text");
}

// Requires presence only: an empty string passes, so a caller that cannot use one has to test for
// it, as ApiCreateFile does with the name.
std::string RequiredText(const json& body, const char* key) {
  auto value = TextMember(body, key);
  if (!value) Fail(422, "MissingMember", std::string("\"") + key + "\" is required");
  return *value;
}

// The status varies with the source of the id: ApiListFiles passes 400 for its query parameters,
// while ids from a body keep the default 422.
int64_t ParseIdOrFail(const std::string& text, const char* what, int status = 422) {
  auto id = util::ParseInt(text);
  if (!id) Fail(status, "InvalidId", std::string("Invalid ") + what + " '" + text + "' - expected an integer");
  return *id;
}

// Splits at commas, trims each piece and drops the blank ones: " a, ,b c" gives "a" and "b c".
// Spaces inside a tag stay, and duplicates are kept.
std::vector<std::string> SplitTags(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    // The last piece runs to the end of the text; start then becomes size + 1, which ends the
    // loop. For "a,b" the starts are 0, 2 and 4.
    if (comma == std::string::npos) comma = text.size();
    std::string piece = text.substr(start, comma - start);
    size_t b = piece.find_first_not_of(" \t\r\n");
    size_t e = piece.find_last_not_of(" \t\r\n");
    if (b != std::string::npos) out.push_back(piece.substr(b, e - b + 1));
    start = comma + 1;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- listing and search

void ApiListFiles(Emulator::Impl& impl, Ctx& c) {
  std::lock_guard<std::mutex> lock(impl.mu);
  std::string scope = "private";
  // Tells a scope the client named from the private default. Only a named one has to agree with
  // the folder given below.
  bool explicitScope = false;
  if (c.Param("public_scope") == "true") {
    scope = "public";
    explicitScope = true;
  } else if (!c.Param("space_id").empty()) {
    int64_t id = ParseIdOrFail(c.Param("space_id"), "space_id", 400);
    scope = "space-" + std::to_string(id);
    explicitScope = true;
    if (!impl.ScopeExists(scope)) Fail(404, "NotFound", "Space " + c.Param("space_id") + " not found or inaccessible");
  }
  const NodeRec* folder = nullptr;
  if (!c.Param("folder_id").empty()) {
    int64_t id = ParseIdOrFail(c.Param("folder_id"), "folder_id", 400);
    folder = impl.FindFolder(id);
    // Folder 9 of "space-3" is found with no space_id or with space_id=3, but space_id=4 gets the
    // same 404 as a folder that does not exist.
    if (folder == nullptr || (explicitScope && folder->scope != scope)) {
      Fail(404, "NotFound", "Folder " + c.Param("folder_id") + " not found or inaccessible");
    }
    // The children are looked up by scope as well as by folder, so the folder's own scope has to
    // replace the default.
    scope = folder->scope;
  }
  std::string pattern = c.Param("filters[filter]");
  bool filesOnly = c.Param("files_only") == "true";
  bool foldersOnly = c.Param("folders_only") == "true";
  json files = json::array();
  // Parent 0 stands for the top level of the scope.
  for (const NodeRec* n : impl.ChildrenOf(scope, folder ? folder->id : 0)) {
    if (filesOnly && !n->IsFile()) continue;
    if (foldersOnly && n->IsFile()) continue;
    // An empty pattern means no name filter. Whether case matters is an option of the emulator,
    // shared with ApiNodesSearch.
    if (!pattern.empty() && !util::LikeMatch(pattern, n->name, impl.opt.caseSensitiveSearch)) continue;
    files.push_back(ListingEntry(impl, *n));
  }
  c.ReplyJson(200, json{{"meta", {{"scope", ScopeText(scope)}, {"path", impl.FolderPath(folder)}}}, {"files", files}});
}

// ---------------------------------------------------------------- folders

void ApiCreateFolder(Store& store, Ctx& c) {
  // Creates a folder in a parent or at the top level of a scope. The body is read before the lock
  // is taken; whatever depends on the store, from the scope to the duplicate check, happens under
  // it.
  json body = c.JsonBody();
  std::string name = RequiredText(body, "name");
  auto parentText = TextMember(body, "parent_folder_id");
  auto spaceText = TextMember(body, "space_id");
  std::lock_guard<std::mutex> lock(store.mu);
  std::string scope = "private";
  bool explicitScope = false;
  // An empty space_id or parent_folder_id is treated like a missing one.
  if (spaceText && !spaceText->empty()) {
    scope = "space-" + std::to_string(ParseIdOrFail(*spaceText, "space_id"));
    explicitScope = true;
    if (!store.ScopeExists(scope)) Fail(404, "NotFound", "Space " + *spaceText + " not found or inaccessible");
  }
  int64_t parentId = 0;
  const NodeRec* parent = nullptr;
  if (parentText && !parentText->empty()) {
    parentId = ParseIdOrFail(*parentText, "parent_folder_id");
    parent = store.FindFolder(parentId);
    if (parent == nullptr || (explicitScope && parent->scope != scope)) {
      Fail(404, "NotFound", "Folder " + *parentText + " not found or inaccessible");
    }
    // The new folder takes its parent's scope, so a parent id alone is enough to create a folder
    // within a space.
    scope = parent->scope;
  }
  // A folder name is unique among its sibling folders, by exact comparison; a file of the same
  // name does not count. A clash is answered with status 200 and the id of the existing folder, so
  // a client has to read the message type to tell "error" from "success".
  for (const NodeRec* n : store.ChildrenOf(scope, parentId)) {
    if (!n->IsFile() && n->name == name) {
      c.ReplyJson(200, json{{"id", n->id},
                            {"path", store.FolderPath(n)},
                            {"message", {{"type", "error"}, {"text", "A folder named '" + name + "' already exists"}}}});
      return;
    }
  }
  int64_t id = store.AddFolderLocked(scope, parentId, name);
  // The new folder is looked up again by id, since its path is worked out from the stored record.
  c.ReplyJson(200, json{{"id", id},
                        {"path", store.FolderPath(store.FindFolder(id))},
                        {"message", {{"type", "success"}, {"text", "Folder created"}}}});
}

// ---------------------------------------------------------------- creating and closing files

void ApiCreateFile(Store& store, Ctx& c) {
  // Creates a file record without content and replies with its uid. The download handlers refuse
  // or leave out a file until its state is "closed".
  json body = c.JsonBody();
  std::string name = RequiredText(body, "name");
  if (name.empty()) Fail(422, "InvalidName", "A file name is required");
  // Paths are joined with "/", as in ApiDescribe, so a name holding one would read as a folder and
  // a file.
  if (name.find('/') != std::string::npos) Fail(422, "InvalidName", "A file name cannot contain '/'");
  std::string scope = TextMember(body, "scope").value_or("");
  std::string folderText = TextMember(body, "folder_id").value_or("");
  std::string parentType = TextMember(body, "parent_type").value_or("");
  std::string parentRef = TextMember(body, "parent_id").value_or("");
  std::string description = TextMember(body, "description").value_or("");

  std::lock_guard<std::mutex> lock(store.mu);
  // Must be noted before the default is filled in below; afterwards a private scope the client
  // chose could not be told from the default one.
  bool explicitScope = !scope.empty();
  if (explicitScope && !store.ScopeExists(scope)) {
    // A scope of a known form that does not exist gets 404, any other text 422: "space-99" is not
    // found, "team" is invalid.
    if (scope == "private" || scope == "public" || scope.rfind("space-", 0) == 0) {
      Fail(404, "NotFound", "Scope " + scope + " not found or inaccessible");
    }
    Fail(422, "InvalidScope", "Invalid scope '" + scope + "'");
  }
  if (!explicitScope) scope = "private";
  int64_t parentId = 0;
  if (!folderText.empty()) {
    parentId = ParseIdOrFail(folderText, "folder_id");
    const NodeRec* folder = store.FindFolder(parentId);
    if (folder == nullptr || (explicitScope && folder->scope != scope)) {
      Fail(404, "NotFound", "Folder " + folderText + " not found or inaccessible");
    }
    // Without an explicit scope the file takes that of its folder; with one, the two are already
    // known to be equal.
    scope = folder->scope;
  }
  // This is a reference to the stored record, so the assignments below change the store itself and
  // have to be made under the lock.
  NodeRec& n = store.AddOpenFileLocked(name, scope, parentId, "file");
  n.description = description;
  n.parentType = parentType;
  n.parentRef = parentRef;
  c.ReplyJson(200, json{{"id", n.uid}});
}

// Takes the uid from the body, and ApiCloseFileV2 takes it from the path; both leave the work to
// CloseFileCommon and call it without holding the lock.
void ApiCloseFile(Emulator::Impl& impl, Ctx& c) {
  json body = c.JsonBody();
  impl.CloseFileCommon(c, RequiredText(body, "id"));
}

void ApiCloseFileV2(Emulator::Impl& impl, Ctx& c) { impl.CloseFileCommon(c, c.captures[0]); }

// ---------------------------------------------------------------- downloads

void ApiFileDownloadV2(Emulator::Impl& impl, Ctx& c) {
  // Replies with a signed address instead of the bytes. The signature lasts as long as the
  // emulator's option says; the client cannot choose the time here, as it can in
  // ApiFileDownloadLink.
  const std::string& uid = c.captures[0];
  std::lock_guard<std::mutex> lock(impl.mu);
  const NodeRec* n = impl.FindFile(uid);
  if (n == nullptr) Fail(404, "NotFound", "File " + uid + " not found");
  if (n->state != "closed") Fail(422, "FileNotClosed", "File " + uid + " is not closed yet");
  c.ReplyJson(200, json{{"fileUrl", impl.SignDownload(*n, impl.opt.signedUrlTtlSeconds)},
                        {"fileSize", n->size},
                        {"uid", n->uid},
                        {"name", n->name}});
}

// Signs many files at once. An entry that is no string fails the whole request, but an unknown or
// unclosed file is merely left out, so the reply can be shorter than the request and a client has
// to match entries by uid, not by position.
void ApiBulkDownload(Emulator::Impl& impl, Ctx& c) {
  json body = c.JsonBody();
  if (!body.contains("ids") || !body["ids"].is_array()) Fail(422, "MissingMember", "\"ids\" must be a list of file UIDs");
  json out = json::array();
  std::lock_guard<std::mutex> lock(impl.mu);
  for (const json& id : body["ids"]) {
    if (!id.is_string()) Fail(422, "InvalidBody", "\"ids\" must hold texts");
    const NodeRec* n = impl.FindFile(id.get<std::string>());
    if (n == nullptr || n->state != "closed") continue;  // the reply leaves out what cannot be downloaded
    out.push_back(json{{"uid", n->uid}, {"url", impl.SignDownload(*n, impl.opt.signedUrlTtlSeconds)}, {"name", n->name},
                       {"size", n->size}});
  }
  c.ReplyJson(200, out);
}

// Gives either a signed address or the plain address of the file's page. The signed one is sent as
// a redirect unless format=json asks for JSON; the plain one is always sent as JSON.
void ApiFileDownloadLink(Emulator::Impl& impl, Ctx& c) {
  const std::string& uid = c.captures[0];
  bool preauthenticated = c.Param("preauthenticated") == "true";
  // The default is 86400 seconds, which is 24 hours. A duration of zero, below zero or not an
  // integer gets 422, even when no signed address is asked for.
  int64_t duration = 86400;
  if (c.HasParam("duration")) {
    auto d = util::ParseInt(c.Param("duration"));
    if (!d || *d <= 0) Fail(422, "InvalidParameter", "'duration' must be a positive number of seconds");
    duration = *d;
  }
  std::lock_guard<std::mutex> lock(impl.mu);
  const NodeRec* n = impl.FindFile(uid);
  if (n == nullptr) Fail(404, "NotFound", "File " + uid + " not found");
  if (n->state != "closed") Fail(422, "FileNotClosed", "File " + uid + " is not closed yet");
  std::string url;
  if (preauthenticated) {
    url = impl.SignDownload(*n, duration);
  } else {
    std::string base = "https://" + util::HostPort(impl.opt.listenAddress, impl.port);
    // A file in "space-4" gets "/spaces/4/files/" plus its uid; files in the private and public
    // scopes share "/home/files/".
    url = n->scope.rfind("space-", 0) == 0 ? base + "/spaces/" + n->scope.substr(6) + "/files/" + uid
                                           : base + "/home/files/" + uid;
  }
  if (c.Param("format") == "json" || !preauthenticated) {
    c.ReplyJson(200, json{{"file_url", url}});
  } else {
    c.res.set_redirect(url);
  }
}

// ---------------------------------------------------------------- tags and properties

void ApiSetTags(Store& store, Ctx& c) {
  // Replaces all tags of one target, so an empty list or a blank text removes them. The new tags
  // are worked out in full before the lock is taken and a target is looked up.
  json body = c.JsonBody();
  if (!body.contains("tags")) Fail(422, "MissingMember", "\"tags\" is required");
  std::vector<std::string> tags;
  if (body["tags"].is_string()) {
    tags = SplitTags(body["tags"].get<std::string>());
  } else if (body["tags"].is_array()) {
    for (const auto& t : body["tags"]) {
      if (!t.is_string()) Fail(422, "InvalidBody", "\"tags\" must hold texts");
      // List items are split as well, so ["a,b", "c"] gives the same three tags as the text
      // "a,b,c".
      for (auto& piece : SplitTags(t.get<std::string>())) tags.push_back(piece);
    }
  } else {
    Fail(422, "InvalidBody", "\"tags\" must be a text");
  }
  auto folderText = TextMember(body, "taggable_folder_id");
  auto uid = TextMember(body, "taggable_uid");
  std::lock_guard<std::mutex> lock(store.mu);
  // The folder id is tried first; if the body also has a taggable_uid, it is ignored.
  if (folderText) {
    const NodeRec* folder = store.FindFolder(ParseIdOrFail(*folderText, "taggable_folder_id"));
    if (folder == nullptr) Fail(404, "NotFound", "Folder " + *folderText + " not found");
    store.EditNodeLocked(*folder).tags = tags;
  } else if (uid) {
    // A uid is looked up among files, then entities, then discussions, the order ApiDescribe uses
    // for them.
    if (const NodeRec* n = store.FindFile(*uid)) {
      store.EditNodeLocked(*n).tags = tags;
    } else if (store.entities.count(*uid) > 0) {
      // The count test above matters: indexing with an unknown uid would create an empty entity.
      store.entities[*uid]["tags"] = tags;
      store.SaveLocked();
    } else {
      bool found = false;
      for (auto& [id, d] : store.discussions) {
        if (d.value("uid", std::string()) == *uid) {
          d["tags"] = tags;
          found = true;
        }
      }
      if (!found) Fail(404, "NotFound", "Entity " + *uid + " not found");
      store.SaveLocked();
    }
  } else {
    Fail(422, "MissingMember", "\"taggable_uid\" or \"taggable_folder_id\" is required");
  }
  c.ReplyJson(200, json{{"tags", tags}});
}

// Replaces the whole set of properties rather than merging: an object with one key leaves only
// that key, and an empty object clears them.
void ApiSetProperties(Store& store, Ctx& c) {
  json body = c.JsonBody();
  std::string target = RequiredText(body, "targetId");
  if (!body.contains("properties")) Fail(422, "MissingMember", "\"properties\" is required");
  // A reference into body, which lives until the reply has been sent.
  const json& props = body["properties"];
  if (!props.is_object()) Fail(422, "InvalidBody", "\"properties\" must be a JSON object of key/value pairs");
  std::lock_guard<std::mutex> lock(store.mu);
  // Folders are named as in ApiDescribe, so "folder-12" means folder 12. A number that cannot be
  // parsed gets 422 here.
  if (target.rfind("folder-", 0) == 0) {
    const NodeRec* folder = store.FindFolder(ParseIdOrFail(target.substr(7), "folder id"));
    if (folder == nullptr) Fail(404, "NotFound", "Folder " + target + " not found");
    store.EditNodeLocked(*folder).properties = props;
  } else if (const NodeRec* n = store.FindFile(target)) {
    store.EditNodeLocked(*n).properties = props;
  } else if (store.entities.count(target) > 0) {
    store.entities[target]["properties"] = props;
    store.SaveLocked();
  } else {
    Fail(404, "NotFound", "Entity " + target + " not found");
  }
  c.ReplyJson(200, json{{"properties", props}});
}

// ---------------------------------------------------------------- node search and removal

void ApiNodesSearch(Emulator::Impl& impl, Ctx& c) {
  json body = c.JsonBody();
  std::string arg = TextMember(body, "arg").value_or("");
  std::string type = TextMember(body, "type").value_or("");
  std::string folderText = TextMember(body, "folderId").value_or("");
  std::string spaceText = TextMember(body, "spaceId").value_or("");
  std::lock_guard<std::mutex> lock(impl.mu);
  json out = json::array();
  if (type == "Folder") {
    auto id = util::ParseInt(arg);
    if (!id) Fail(422, "InvalidId", "Invalid folder id '" + arg + "'");
    // An unknown folder gives an empty list, not a 404, so a client can use this mode to test
    // whether a folder exists. The reply adds the number of children.
    if (const NodeRec* f = impl.FindFolder(*id)) {
      out.push_back(json{{"id", f->id}, {"uid", ""}, {"name", f->name}, {"type", f->type},
                         {"createdAt", util::FormatUtc(f->createdAt)}, {"fileSize", 0}, {"children", impl.ChildCount(f->id)}});
    }
    c.ReplyJson(200, out);
    return;
  }
  std::string scope = "private";
  bool explicitScope = false;
  if (!spaceText.empty()) {
    scope = "space-" + std::to_string(ParseIdOrFail(spaceText, "spaceId"));
    explicitScope = true;
    if (!impl.ScopeExists(scope)) Fail(404, "NotFound", "Space " + spaceText + " not found or inaccessible");
  }
  int64_t parentId = 0;
  // "root" and an empty folderId both mean the top level of the scope, which is parent 0.
  if (!folderText.empty() && folderText != "root") {
    parentId = ParseIdOrFail(folderText, "folderId");
    const NodeRec* f = impl.FindFolder(parentId);
    if (f == nullptr || (explicitScope && f->scope != scope)) {
      Fail(404, "NotFound", "Folder " + folderText + " not found or inaccessible");
    }
    scope = f->scope;
  }
  for (const NodeRec* n : impl.ChildrenOf(scope, parentId)) {
    // An empty type lets every node through; otherwise the node's type has to be equal to it,
    // including case.
    if (!type.empty() && n->type != type) continue;
    if (!util::LikeMatch(arg, n->name, impl.opt.caseSensitiveSearch)) continue;
    out.push_back(ListingEntry(impl, *n));
  }
  c.ReplyJson(200, out);
}

// Removes files by "uids" or folders by "ids"; when the body has both, only "uids" is read.
// Unknown and locked nodes are skipped without an error and are not counted.
void ApiNodesDelete(Store& store, Ctx& c) {
  json body = c.JsonBody();
  int64_t removed = 0;
  std::lock_guard<std::mutex> lock(store.mu);
  if (body.contains("uids")) {
    if (!body["uids"].is_array()) Fail(422, "InvalidBody", "\"uids\" must be a list");
    for (const auto& u : body["uids"]) {
      if (!u.is_string()) Fail(422, "InvalidBody", "\"uids\" must hold texts");
      // Looked up anew for every entry, since earlier rounds have already removed nodes.
      const NodeRec* n = store.FindFile(u.get<std::string>());
      if (n == nullptr || n->locked) continue;
      store.RemoveNodeLocked(n->id);
      ++removed;
    }
  } else if (body.contains("ids")) {
    if (!body["ids"].is_array()) Fail(422, "InvalidBody", "\"ids\" must be a list");
    for (const auto& i : body["ids"]) {
      if (!i.is_number_integer()) Fail(422, "InvalidBody", "\"ids\" must hold integers");
      const NodeRec* f = store.FindFolder(i.get<int64_t>());
      if (f == nullptr || f->locked) continue;
      // Tested when the folder's turn comes, so the order of the ids matters. For folder 5 that
      // holds only the empty folder 6, [6, 5] can remove both, while [5, 6] stops at 5 with 422.
      if (store.ChildCount(f->id) > 0) Fail(422, "FolderNotEmpty", "Folder " + std::to_string(f->id) + " is not empty");
      store.RemoveNodeLocked(f->id);
      ++removed;
    }
  } else {
    Fail(422, "MissingMember", "\"uids\" or \"ids\" is required");
  }
  // The reply is a bare JSON number, such as 2, not an object.
  c.ReplyJson(200, json(removed));
}

// Two routes close a file and three give download addresses; they differ in where the uid comes
// from and in the shape of the reply. A "*" in a path reaches the handler as captures[0].
void AddFileRoutes(RouteTable& api) {
  api.Add("GET", "/api/files/cli", ApiListFiles);
  api.Add("POST", "/api/create_file", ApiCreateFile);
  api.Add("POST", "/api/close_file", ApiCloseFile);
  api.Add("PATCH", "/api/v2/files/*/close", ApiCloseFileV2);
  api.Add("POST", "/api/files/create_folder", ApiCreateFolder);
  api.Add("GET", "/api/v2/cli/files/*/download", ApiFileDownloadV2);
  api.Add("POST", "/api/files/bulk_download", ApiBulkDownload);
  api.Add("GET", "/api/files/*/download", ApiFileDownloadLink);
  api.Add("POST", "/api/set_tags", ApiSetTags);
  api.Add("POST", "/api/v2/cli/properties", ApiSetProperties);
  api.Add("POST", "/api/v2/cli/nodes", ApiNodesSearch);
  api.Add("DELETE", "/api/v2/cli/nodes", ApiNodesDelete);
}

}  // namespace zemu
