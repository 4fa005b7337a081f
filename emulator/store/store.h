#pragma once
// The emulator's store: the nodes of every area, the tree of each folder's
// entries, the index of files by UID and the other entities, with the
// operations that keep them consistent, all under one lock. How the store
// is written to disk: state_files.h; the forms the API gives: routes/forms.h.

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "emu_util.h"
#include "emulator.h"

namespace zemu {

using json = nlohmann::json;

struct Chunk {
  int64_t size = 0;
  std::string md5;
  bool operator==(const Chunk&) const = default;
};

struct NodeRec {
  int64_t id = 0;
  std::string uid;    // files only
  std::string name;
  std::string type;   // "UserFile" or "Folder"
  std::string scope;  // "private", "public" or "space-N"
  int64_t parentId = 0;
  bool locked = false;
  std::string state;  // files: "open", "closing", "closed"; folders: ""
  int64_t size = 0;
  std::vector<std::string> tags;
  json properties = json::object();
  int64_t createdAt = 0;  // epoch seconds
  int64_t closedAt = 0;
  int64_t closedAtMs = 0;  // the same by the emulator's clock, in milliseconds
  std::string addedBy;
  std::string description;
  std::string kind;       // files: "file", "asset" or "resource"
  std::string parentType; // "Job" when a job created it
  std::string parentRef;  // the job's id then
  std::map<int64_t, Chunk> chunks;  // stored chunks of an open file, by index

  bool IsFile() const { return type == "UserFile"; }
  bool operator==(const NodeRec&) const = default;
};

struct Space {
  int64_t id = 0;
  std::string title;
  std::string type = "groups";
  std::string state = "active";
  bool isProtected = false;
  std::string role = "lead";   // empty: null
  std::string side = "host";   // empty: null
  int64_t createdAt = 0;
  json members = json::array();
};

// Asset archives and portal resources live outside the tree.
inline bool InTree(const NodeRec& n) { return n.kind != "asset" && n.kind != "resource"; }

// Guarded by mu; the operations named ...Locked, and the finders, are called
// with it held.
struct Store {
  std::string dataDir;  // the data folder, absolute; set before the state is loaded
  mutable std::mutex mu;
  // Every node by id. Changed only through InsertNodeLocked, EditNodeLocked
  // and RemoveNodeLocked, which keep the index of the tree and the record of
  // what the state file has yet to take up to date.
  std::map<int64_t, NodeRec> nodes;
  // The entries of each folder and of each area's root, keyed by area and
  // folder id (0: the root), in listing order: folders first, then by name.
  // Asset archives and portal resources live outside the tree (InTree) and
  // are not here. A node's name, type, area and folder never change once stored.
  struct TreeEntry {
    bool isFile = false;
    std::string name;
    int64_t id = 0;
    auto operator<=>(const TreeEntry&) const = default;
  };
  std::map<std::pair<std::string, int64_t>, std::set<TreeEntry>> tree;
  uint64_t stateVersion = 0;  // changes made so far
  // What changed since the state file last took the changes: nodes (added,
  // changed or removed) by id, and whether anything but the nodes did.
  std::set<int64_t> changedNodes;
  bool otherStateChanged = false;
  std::vector<std::pair<uint64_t, std::string>> removeWhenSaved;  // paths, with the change that freed them
  std::condition_variable stateChanged;
  std::unordered_map<std::string, int64_t> uidIndex;
  std::map<int64_t, Space> spaces;
  std::map<std::string, json> entities;  // apps, workflows, jobs, assets, dbclusters, by UID
  std::map<int64_t, json> discussions;   // with their answers and comments
  std::map<std::string, json> portals;   // by id text; resources inside
  int64_t nextId = 1;        // nodes
  int64_t nextSmallId = 1;   // discussions, answers, comments, resources, members
  std::string latestVersion{kDefaultLatestVersion};
  std::set<std::string> issuedKeys;
  std::string userName = "emulator.user";

  std::string BlobPath(const std::string& uid) const { return dataDir + "/blobs/" + uid; }
  std::string ChunkDir(const std::string& uid) const { return dataDir + "/chunks/" + uid; }
  // Marks the state other than the nodes changed and wakes the state writer,
  // which writes the change at once, taking together the changes that came
  // meanwhile; a request does not wait for it. Stopping writes a last time.
  // Node changes need no call: EditNodeLocked and its kin record them.
  void SaveLocked();
  void NodeChangedLocked(int64_t id);
  // Removes `path` (a folder of chunks) once the state file no longer names
  // what it holds: after the state file is next written.
  void RemoveWhenSavedLocked(const std::string& path);
  std::string NewFileUid();
  std::string NewUid(const std::string& kind);
  const NodeRec* FindNode(const std::string& uidOrId) const;
  const NodeRec* FindFolder(int64_t id) const;
  const NodeRec* FindFile(const std::string& uid) const;
  // A node found above, to be changed: the change is recorded for the state
  // file. Its name, type, area and folder must stay as they are.
  NodeRec& EditNodeLocked(const NodeRec& n);
  // Stores a new node (its id taken by the caller) and indexes it.
  NodeRec& InsertNodeLocked(NodeRec n);
  bool ScopeExists(const std::string& scope) const;
  void EnsureScope(const std::string& scope);  // seeding creates missing spaces
  std::vector<const NodeRec*> ChildrenOf(const std::string& scope, int64_t parentId) const;
  int64_t ChildCount(int64_t folderId) const;
  std::string FolderPath(const NodeRec* folder) const;
  int64_t AddFolderLocked(const std::string& scope, int64_t parentId, const std::string& name);
  // A new open file node ("file", "asset" or "resource"), indexed by its UID.
  NodeRec& AddOpenFileLocked(const std::string& name, const std::string& scope, int64_t parentId,
                             const std::string& kind);
  // Removes a node and its stored bytes.
  void RemoveNodeLocked(int64_t id);
  void EraseNodeLocked(int64_t id);  // the node alone, not its bytes
  // Adds a closed file with these bytes (takes the lock); throws HttpError.
  std::string SeedFile(const std::string& scope, int64_t parentId, const std::string& name, const std::string& bytes);
};

}  // namespace zemu
