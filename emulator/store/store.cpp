// The store's locked operations: finding, adding, changing and removing
// nodes with their tree and index, the areas, and the seeding of files.

#include "store/store.h"

#include <filesystem>
#include <fstream>

#include "emu_impl.h"

namespace zemu {

namespace fs = std::filesystem;

void Store::SaveLocked() {
  otherStateChanged = true;
  ++stateVersion;
  stateChanged.notify_one();
}

// changedNodes is a set, so ten edits of one node between two writes leave one id in it, while
// stateVersion still rises by ten.
void Store::NodeChangedLocked(int64_t id) {
  changedNodes.insert(id);
  ++stateVersion;
  stateChanged.notify_one();
}

// Tags the path with the current stateVersion, so call it after the change that frees the path is
// recorded; earlier, the path would be tied to a state that may still name it.
void Store::RemoveWhenSavedLocked(const std::string& path) {
  removeWhenSaved.emplace_back(stateVersion, path);
}

// Draws again until the UID is in neither uidIndex nor entities. Nothing is registered here, so
// the caller must do that before giving up the lock.
std::string Store::NewUid(const std::string& kind) {
  for (;;) {
    std::string uid = kind + "-" + util::RandomAlnum(24) + "-1";
    if (uidIndex.count(uid) == 0 && entities.count(uid) == 0) return uid;
  }
}

std::string Store::NewFileUid() { return NewUid("file"); }

// Tries the UID index first, then a numeric id with or without its prefix: "folder-12" and "12"
// both look up node 12.
const NodeRec* Store::FindNode(const std::string& uidOrId) const {
  auto it = uidIndex.find(uidOrId);
  if (it != uidIndex.end()) {
    auto n = nodes.find(it->second);
    return n == nodes.end() ? nullptr : &n->second;
  }
  std::string text = uidOrId;
  if (text.rfind("folder-", 0) == 0) text = text.substr(7);
  auto id = util::ParseInt(text);
  if (!id) return nullptr;
  auto n = nodes.find(*id);
  return n == nodes.end() ? nullptr : &n->second;
}

const NodeRec* Store::FindFolder(int64_t id) const {
  auto it = nodes.find(id);
  if (it == nodes.end() || it->second.type != "Folder") return nullptr;
  return &it->second;
}

const NodeRec* Store::FindFile(const std::string& uid) const {
  auto it = uidIndex.find(uid);
  if (it == uidIndex.end()) return nullptr;
  auto n = nodes.find(it->second);
  if (n == nodes.end() || !n->second.IsFile()) return nullptr;
  return &n->second;
}

// Looks the node up again to turn a const reference into a mutable one. The change is recorded
// before the caller makes it, so the lock must stay held until the edit is done.
NodeRec& Store::EditNodeLocked(const NodeRec& n) {
  NodeChangedLocked(n.id);
  return nodes.at(n.id);
}

NodeRec& Store::InsertNodeLocked(NodeRec n) {
  const int64_t id = n.id;
  if (!n.uid.empty()) uidIndex[n.uid] = id;
  // The indexes are filled while n still holds its strings; the return below moves them out.
  if (InTree(n)) tree[{n.scope, n.parentId}].insert(TreeEntry{n.IsFile(), n.name, id});
  NodeChangedLocked(id);
  return nodes[id] = std::move(n);
}

void Store::EraseNodeLocked(int64_t id) {
  auto it = nodes.find(id);
  if (it == nodes.end()) return;
  const NodeRec& n = it->second;
  if (!n.uid.empty()) uidIndex.erase(n.uid);
  if (InTree(n)) {
    auto folder = tree.find({n.scope, n.parentId});
    if (folder != tree.end()) {
      folder->second.erase(TreeEntry{n.IsFile(), n.name, id});
      // An empty set is dropped with its key; ChildrenOf and ChildCount take a missing key as an
      // empty folder.
      if (folder->second.empty()) tree.erase(folder);
    }
  }
  // n refers into this map element, so it must not be used after this.
  nodes.erase(it);
  NodeChangedLocked(id);
}

bool Store::ScopeExists(const std::string& scope) const {
  if (scope == "private" || scope == "public") return true;
  if (scope.rfind("space-", 0) != 0) return false;
  auto id = util::ParseInt(scope.substr(6));
  return id && spaces.count(*id) > 0;
}

void Store::EnsureScope(const std::string& scope) {
  if (scope == "private" || scope == "public") return;
  if (scope.rfind("space-", 0) == 0) {
    auto id = util::ParseInt(scope.substr(6));
    // "space-0" parses but names no space, so it falls through to the 422 below.
    if (id && *id > 0) {
      if (spaces.count(*id) == 0) {
        Space s;
        s.id = *id;
        s.title = "Space " + std::to_string(*id);
        s.createdAt = util::NowSeconds();
        s.members = json::array({json{{"id", nextSmallId++}, {"active", true},
                                      {"createdAt", util::FormatUtc(s.createdAt)}, {"role", "lead"},
                                      {"side", "host"}, {"name", "Emulator User"}, {"username", userName}}});
        spaces[*id] = s;
        SaveLocked();
      }
      return;
    }
  }
  Fail(422, "InvalidScope", "Unknown scope '" + scope + "' - expected private, public or space-N");
}

// Follows the order of TreeEntry: folders (isFile false) first, then name, then id. The pointers
// hold until their node is erased, since a std::map does not move its elements.
std::vector<const NodeRec*> Store::ChildrenOf(const std::string& scope, int64_t parentId) const {
  std::vector<const NodeRec*> out;
  auto folder = tree.find({scope, parentId});
  if (folder == tree.end()) return out;
  out.reserve(folder->second.size());
  for (const TreeEntry& entry : folder->second) out.push_back(&nodes.at(entry.id));
  return out;
}

int64_t Store::ChildCount(int64_t folderId) const {
  // Only tree nodes have a folder: archives and resources sit at a root.
  const NodeRec* folder = FindFolder(folderId);
  if (folder == nullptr) return 0;
  auto entries = tree.find({folder->scope, folderId});
  return entries == tree.end() ? 0 : static_cast<int64_t>(entries->second.size());
}

// Collects names from the folder up to the root and joins them in reverse: "b" inside "a" gives
// the names b, a and the path "/a/b". The guard ends the walk if parents ever form a loop; null
// gives "/".
std::string Store::FolderPath(const NodeRec* folder) const {
  std::vector<std::string> names;
  int guard = 0;
  while (folder != nullptr && guard++ < 10000) {
    names.push_back(folder->name);
    auto it = nodes.find(folder->parentId);
    folder = (folder->parentId != 0 && it != nodes.end()) ? &it->second : nullptr;
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + *it;
  return path.empty() ? "/" : path;
}

int64_t Store::AddFolderLocked(const std::string& scope, int64_t parentId, const std::string& name) {
  if (name.empty()) Fail(422, "InvalidName", "A folder name is required");
  // FolderPath joins names with '/', so a slash inside a name would make its paths ambiguous.
  if (name.find('/') != std::string::npos) Fail(422, "InvalidName", "A folder name cannot contain '/'");
  if (!ScopeExists(scope)) Fail(404, "NotFound", "Unknown scope " + scope);
  if (parentId != 0) {
    const NodeRec* parent = FindFolder(parentId);
    if (parent == nullptr || parent->scope != scope) {
      Fail(404, "NotFound", "Folder " + std::to_string(parentId) + " not found in " + scope);
    }
  }
  NodeRec n;
  // The id is taken after the checks, so a refused folder uses none up. Equal names in one folder
  // can coexist because TreeEntry includes the id.
  n.id = nextId++;
  n.name = name;
  n.type = "Folder";
  n.scope = scope;
  n.parentId = parentId;
  n.createdAt = util::NowSeconds();
  n.addedBy = userName;
  return InsertNodeLocked(std::move(n)).id;
}

// Does not check the name, area or parent; that is up to the caller. With kind "asset" or
// "resource" the node gets a UID entry but no place in the tree.
NodeRec& Store::AddOpenFileLocked(const std::string& name, const std::string& scope, int64_t parentId,
                                           const std::string& kind) {
  NodeRec n;
  n.id = nextId++;
  n.uid = NewFileUid();
  n.name = name;
  n.type = "UserFile";
  n.scope = scope;
  n.parentId = parentId;
  n.state = "open";
  n.createdAt = util::NowSeconds();
  n.addedBy = userName;
  n.kind = kind;
  return InsertNodeLocked(std::move(n));
}

void Store::RemoveNodeLocked(int64_t id) {
  auto it = nodes.find(id);
  if (it == nodes.end()) return;
  if (it->second.IsFile()) {
    // The paths need the node's uid, so the bytes go before the node. Errors are dropped, and a
    // path that does not exist does not stop the removal.
    std::error_code ec;
    fs::remove_all(BlobPath(it->second.uid), ec);  // a file, or a folder of parts
    fs::remove_all(ChunkDir(it->second.uid), ec);
  }
  EraseNodeLocked(id);
}

std::string Store::SeedFile(const std::string& scope, int64_t parentId, const std::string& name,
                                     const std::string& bytes) {
  if (name.empty()) Fail(422, "InvalidName", "A file name is required");
  std::string uid;
  {
    std::lock_guard<std::mutex> lock(mu);
    uid = NewFileUid();
    // No node has id 0, as nextId starts at 1, so the finders return null for this UID while
    // NewUid already counts it as taken.
    uidIndex[uid] = 0;  // reserved until the node exists
  }
  std::string tmp = BlobPath(uid) + ".seed";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::lock_guard<std::mutex> lock(mu);
      uidIndex.erase(uid);
      Fail(500, "InternalServerError", "cannot write " + tmp);
    }
  }
  std::lock_guard<std::mutex> lock(mu);
  // The folder is checked under the same lock that covers the insert, so it cannot vanish in
  // between. On failure the reserved UID and the temporary file are both given back.
  try {
    EnsureScope(scope);
    if (parentId != 0) {
      const NodeRec* parent = FindFolder(parentId);
      if (parent == nullptr || parent->scope != scope) {
        Fail(404, "NotFound", "Folder " + std::to_string(parentId) + " not found in " + scope);
      }
    }
  } catch (...) {
    uidIndex.erase(uid);
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
  std::error_code ec;
  // The bytes take their final name before the node exists, so a failed rename leaves no node
  // without its file.
  fs::rename(tmp, BlobPath(uid), ec);
  if (ec) {
    uidIndex.erase(uid);
    Fail(500, "InternalServerError", "cannot store " + uid + ": " + ec.message());
  }
  NodeRec n;
  n.id = nextId++;
  n.uid = uid;
  n.name = name;
  n.type = "UserFile";
  n.scope = scope;
  n.parentId = parentId;
  n.state = "closed";
  n.size = static_cast<int64_t>(bytes.size());
  n.createdAt = util::NowSeconds();
  n.closedAt = n.createdAt;
  n.addedBy = userName;
  n.kind = "file";
  // Replaces the reserved 0 in uidIndex with the real id.
  InsertNodeLocked(std::move(n));
  return uid;
}

}  // namespace zemu
