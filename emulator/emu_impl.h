#pragma once
// Inner parts of the emulator shared by its source files: the stored state,
// the per-request context and the implementation object.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "emu_routes.h"
#include "emu_util.h"
#include "emulator.h"

namespace zemu {

using json = nlohmann::json;

// A refusal raised by a handler; answered as the service's error reply.
struct HttpError {
  int status;
  std::string code;
  std::string message;
};

// A text member of a JSON object, or `fallback` when absent or not a text.
inline std::string Str(const json& j, const char* key, const std::string& fallback = "") {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The compact text of a value; invalid UTF-8 in its strings becomes U+FFFD.
inline std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

[[noreturn]] inline void Fail(int status, std::string code, std::string message) {
  throw HttpError{status, std::move(code), std::move(message)};
}

// An integer member given as a number or as a decimal text; nullopt when
// absent or null; 422 for anything else.
inline std::optional<int64_t> IntMember(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    if (auto v = util::ParseInt(it->get<std::string>())) return v;
  }
  Fail(422, "InvalidBody", std::string("\"") + key + "\" must be an integer");
}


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



// One request being served.
struct Ctx {
  Ctx(Emulator::Impl& impl, const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);

  Emulator::Impl& impl;
  const httplib::Request& req;
  httplib::Response& res;
  const httplib::ContentReader* reader;

  std::string path;   // raw path, without the query
  std::string query;  // raw query text
  std::vector<std::string> segments;  // raw path segments
  std::vector<std::string> captures;  // decoded segments matched by "*" in the route

  // Body accounting, for the journal.
  bool bodyRead = false;
  int64_t bodySize = 0;
  util::Md5 bodyMd5;
  std::string bodyHead;  // the body when it is at most 64 KiB
  bool bodyHeadFull = false;
  std::string body;      // the whole body, for API routes

  int64_t dropAfter = -1;     // >= 0: cut the connection after that many reply bytes
  int stallMs = 0;            // > 0: and before that, keep it silent this long
  int64_t readStopsAt = -1;   // >= 0: the body is read only up to about that many bytes
  bool corruptBody = false;   // the first byte of the body is changed as it arrives
  bool providerSet = false;   // the reply streams from a content provider

  bool HasParam(const std::string& name) const { return req.has_param(name); }
  std::string Param(const std::string& name) const { return req.has_param(name) ? req.get_param_value(name) : ""; }

  // Reads the body once, giving each piece to `sink` (which may stop the
  // reading by returning false). Returns false when the transfer broke.
  bool ReadBody(const std::function<bool(const char*, size_t)>& sink);
  // Reads the body into `body` (at most `cap` bytes, else 413).
  const std::string& LoadBody(size_t cap = 64 << 20);
  // The body as JSON: 400 when it does not parse, 422 when it is not an object
  // and `objectRequired`.
  json JsonBody(bool objectRequired = true);
  // Reads and discards what is left of the body.
  void Drain();
  // Reads the first `size` bytes of the body (or a little more) and stops,
  // leaving the rest unread: the connection is then cut in the middle of it.
  void ReadBodyPrefix(int64_t size);

  void ReplyJson(int status, const json& value);
  void ReplyError(int status, const std::string& code, const std::string& message);
  // The socket under the TLS session, for cutting the connection.
  int SocketFd() const;
};

struct Emulator::Impl {
  explicit Impl(EmulatorOptions options);

  EmulatorOptions opt;
  std::string certPath, certKeyPath;
  std::string secret;  // signs storage addresses
  int port = 0;

  std::unique_ptr<httplib::SSLServer> server;
  std::thread serverThread;
  std::atomic<bool> running{false};

  // Microseconds since the epoch by the emulator's clock (opt.clockMicros,
  // else the system clock).
  int64_t NowMicros() const;

  // ---- state, guarded by mu ----
  mutable std::mutex mu;
  // Every node by id. Changed only through InsertNodeLocked, EditNodeLocked
  // and RemoveNodeLocked, which keep the index of the tree and the record of
  // what the state file has yet to take up to date.
  std::map<int64_t, NodeRec> nodes;
  // The entries of each folder and of each area's root, keyed by area and
  // folder id (0: the root), in listing order: folders first, then by name.
  // Asset archives and portal resources live outside the tree and are not
  // here. A node's name, type, area and folder never change once stored.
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
  bool stateWriterStop = false;
  std::thread stateWriter;
  std::unordered_map<std::string, int64_t> uidIndex;
  std::map<int64_t, Space> spaces;
  std::map<std::string, json> entities;  // apps, workflows, jobs, assets, dbclusters, by UID
  std::map<int64_t, json> discussions;   // with their answers and comments
  std::map<std::string, json> portals;   // by id text; resources inside
  int64_t nextId = 1;        // nodes
  int64_t nextSmallId = 1;   // discussions, answers, comments, resources, members
  std::string latestVersion = "2.12.0";
  std::set<std::string> issuedKeys;
  std::string userName = "emulator.user";

  // ---- the state file's writing, guarded by saveMu (taken before mu) ----
  // The state lives in two files: state.json, the whole state as of some
  // moment, and state.log, one line per write since then with what changed
  // (the nodes changed or removed, and the rest of the state when it
  // changed). A write appends one line, so its cost follows the changes, not
  // the number of files; once the log has grown as large as the whole state,
  // state.json is written again from the texts kept here and the log starts
  // over, which keeps that work at a constant share per change.
  std::mutex saveMu;
  uint64_t savedVersion = 0;  // the changes the files hold
  std::map<int64_t, std::string> savedNodes;  // each node's text as the files have it
  std::string savedOther;  // the rest of the state as the files have it: a JSON object's text
  int64_t savedNextId = 1;
  int logFd = -1;
  int64_t logBytes = 0;       // the log's size
  int64_t snapshotBytes = 0;  // state.json's size
  bool snapshotDue = false;   // a write to the log failed: state.json must take everything

  // ---- journal and faults ----
  mutable std::mutex journalMu;
  std::deque<JournalEntry> journal;
  mutable std::mutex faultMu;
  std::vector<FaultRule> faults;

  RouteTable routes;         // /api/ and /storage/
  RouteTable controlRoutes;  // /__emulator/

  // lifecycle (emulator.cpp)
  std::mutex prepareMu;
  bool prepared = false;
  // Creates the data folder and loads the state, once. Empty on success.
  std::string Prepare();
  void PrepareOrThrow() {
    std::string err = Prepare();
    if (!err.empty()) throw std::runtime_error(err);
  }
  std::string StartServer();
  void StopServer();
  void Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  void Dispatch(Ctx& ctx);
  void HandleControl(Ctx& ctx);
  bool TakeFault(const std::string& method, const std::string& path, FaultRule& out);
  void Record(JournalEntry entry);
  // An "Authorization" value as the journal keeps it: the key masked.
  std::string MaskAuthorization(const std::string& value) const;
  bool Authorized(const httplib::Request& req) const;

  // state (emu_state.cpp); callers hold mu unless noted
  std::string StatePath() const { return opt.dataDir + "/state.json"; }
  std::string StateLogPath() const { return opt.dataDir + "/state.log"; }
  std::string BlobPath(const std::string& uid) const { return opt.dataDir + "/blobs/" + uid; }
  std::string ChunkDir(const std::string& uid) const { return opt.dataDir + "/chunks/" + uid; }
  std::string LoadState();  // without the lock, before serving
  // Marks the state other than the nodes changed and wakes the state writer,
  // which writes the change at once, taking together the changes that came
  // meanwhile; a request does not wait for it. Stopping writes a last time.
  // Node changes need no call: EditNodeLocked and its kin record them.
  void SaveLocked();
  void NodeChangedLocked(int64_t id);
  // Removes `path` (a folder of chunks) once the state file no longer names
  // what it holds: after the state file is next written.
  void RemoveWhenSavedLocked(const std::string& path);
  // Writes what changed since the last write to the state files, then
  // removes what waited for that; without the lock. With `compact`, or when
  // the log has grown as large as the whole state, state.json is written
  // whole and the log emptied. Throws std::runtime_error when a file cannot
  // be written.
  void PersistState(bool compact = false);
  // The whole state as state.json holds it, from what the files hold
  // (saveMu held).
  std::string SnapshotText() const;
  // Writes state.json whole and empties the log (saveMu held); throws
  // std::runtime_error when it cannot.
  void WriteSnapshot();
  bool AppendToLog(const std::string& line);
  // The state other than the nodes, as stored.
  json OtherStateToJson() const;
  void OtherStateFromJson(const json& state);
  void StartStateWriter();
  void StopStateWriter();
  json NodeToJson(const NodeRec& n) const;
  NodeRec NodeFromJson(const json& j) const;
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
  std::string ScopeText(const std::string& scope) const;
  json ListingEntry(const NodeRec& n) const;
  NodeInfo ToInfo(const NodeRec& n) const;
  int64_t AddFolderLocked(const std::string& scope, int64_t parentId, const std::string& name);
  // A new open file node ("file", "asset" or "resource"), indexed by its UID.
  NodeRec& AddOpenFileLocked(const std::string& name, const std::string& scope, int64_t parentId,
                             const std::string& kind);
  // Removes a node and its stored bytes.
  void RemoveNodeLocked(int64_t id);
  void EraseNodeLocked(int64_t id);  // the node alone, not its bytes
  // Adds a closed file with these bytes (takes the lock); throws HttpError.
  std::string SeedFile(const std::string& scope, int64_t parentId, const std::string& name, const std::string& bytes);

  // storage (emu_storage.cpp)
  std::string StorageBase() const;
  std::string SignUpload(const std::string& uid, int64_t index, int64_t size, const std::string& md5) const;
  std::string SignDownload(const NodeRec& n, int64_t ttlSeconds) const;
  std::string AssembleFile(const std::string& uid);  // without the lock; empty on success
  void ApiUploadUrl(Ctx& c);
  void StoragePut(Ctx& c);
  void StorageGet(Ctx& c);
  // The strong ETag of a closed file's stored content.
  std::string ContentTag(const NodeRec& n) const;
  // Stores `bytes` as the content of the closed file `uid`, which keeps its
  // UID and gets a new ETag and Last-Modified.
  void ReplaceContent(const std::string& uid, const std::string& bytes);
  // Assembles the chunks and closes the file (the close routes of files and assets).
  void CloseFileCommon(Ctx& c, const std::string& uid);

  // ---- files and folders (emu_files.cpp) ----
  void ApiVersion(Ctx& c);
  void ApiAuthKey(Ctx& c);
  void ApiListFiles(Ctx& c);
  void ApiCreateFile(Ctx& c);
  void ApiCloseFile(Ctx& c);
  void ApiCloseFileV2(Ctx& c);
  void ApiCreateFolder(Ctx& c);
  void ApiFileDownloadV2(Ctx& c);
  void ApiBulkDownload(Ctx& c);
  void ApiFileDownloadLink(Ctx& c);
  void ApiSetTags(Ctx& c);
  void ApiSetProperties(Ctx& c);
  void ApiNodesSearch(Ctx& c);
  void ApiNodesDelete(Ctx& c);

  // ---- the other entities (emu_entities.cpp) ----
  void ApiCreateAsset(Ctx& c);
  void ApiCloseAsset(Ctx& c);
  void ApiListAssets(Ctx& c);
  void ApiListApps(Ctx& c);
  void ApiListWorkflows(Ctx& c);
  void ApiListJobs(Ctx& c);
  void ApiListSpaces(Ctx& c);
  void ApiListMembers(Ctx& c);
  void ApiListDiscussions(Ctx& c);
  void ApiDescribe(Ctx& c);
  void ApiJobScope(Ctx& c);
  void ApiPortalCreateResource(Ctx& c);
  void ApiPortalListResources(Ctx& c);
  json* FindPortal(const std::string& idOrSlug);
  json SeedPortalLocked(const json& seed);  // emu_portals.cpp
  // ---- running and terminating jobs (emu_jobs.cpp) ----
  void ApiRunApp(Ctx& c);
  void ApiTerminateJob(Ctx& c);
  json JobView(const json& job) const;  // the job with its state brought up to now
  // ---- writing discussions (emu_discussions.cpp) ----
  void ApiCreateDiscussion(Ctx& c);
  void ApiCreateReply(Ctx& c);
  void ApiEditReply(Ctx& c);
  void ApiEditDiscussion(Ctx& c);
  // ---- database cluster passwords (emu_dbclusters.cpp) ----
  void ApiDbPasswordGet(Ctx& c);
  void ApiDbPasswordRotate(Ctx& c);
  // Seeding of the other entities (control routes and the in-process API).
  json SeedEntity(const json& seed);
};

// Shared by the entity families (emu_entities.cpp).
// A scope text given by the client ("private", "public", "space-N"; empty
// means private): 422 when malformed, 404 when unknown.
std::string CheckScope(const std::string& scope, Emulator::Impl& impl);
Space* FindSpace(std::map<int64_t, Space>& spaces, const std::string& idText);
// A discussion with the counts of its answers and comments.
json DiscussionSummary(const json& discussion);

}  // namespace zemu
