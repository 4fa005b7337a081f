// The emulator's stored state: nodes and their areas, persistence to the
// state file, and the seeding helpers.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "emu_impl.h"

namespace zemu {

namespace fs = std::filesystem;

namespace {

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return false;
  return ::rename(tmp.c_str(), path.c_str()) == 0;
}

json SpaceToJson(const Space& s) {
  return json{{"id", s.id},           {"title", s.title},         {"type", s.type},
              {"state", s.state},     {"protected", s.isProtected}, {"role", s.role},
              {"side", s.side},       {"createdAt", s.createdAt}, {"members", s.members}};
}

Space SpaceFromJson(const json& j) {
  Space s;
  s.id = j.value("id", int64_t{0});
  s.title = j.value("title", std::string());
  s.type = j.value("type", std::string("groups"));
  s.state = j.value("state", std::string("active"));
  s.isProtected = j.value("protected", false);
  s.role = j.value("role", std::string());
  s.side = j.value("side", std::string());
  s.createdAt = j.value("createdAt", int64_t{0});
  if (j.contains("members") && j["members"].is_array()) s.members = j["members"];
  return s;
}

}  // namespace

json Emulator::Impl::NodeToJson(const NodeRec& n) const {
  json chunks = json::array();
  for (const auto& [index, chunk] : n.chunks) chunks.push_back({{"index", index}, {"size", chunk.size}, {"md5", chunk.md5}});
  return json{{"id", n.id},
              {"uid", n.uid},
              {"name", n.name},
              {"type", n.type},
              {"scope", n.scope},
              {"parentId", n.parentId},
              {"locked", n.locked},
              {"state", n.state},
              {"size", n.size},
              {"tags", n.tags},
              {"properties", n.properties},
              {"createdAt", n.createdAt},
              {"closedAt", n.closedAt},
              {"closedAtMs", n.closedAtMs},
              {"addedBy", n.addedBy},
              {"description", n.description},
              {"kind", n.kind},
              {"parentType", n.parentType},
              {"parentRef", n.parentRef},
              {"chunks", chunks}};
}

NodeRec Emulator::Impl::NodeFromJson(const json& j) const {
  NodeRec n;
  n.id = j.value("id", int64_t{0});
  n.uid = j.value("uid", std::string());
  n.name = j.value("name", std::string());
  n.type = j.value("type", std::string("UserFile"));
  n.scope = j.value("scope", std::string("private"));
  n.parentId = j.value("parentId", int64_t{0});
  n.locked = j.value("locked", false);
  n.state = j.value("state", std::string());
  n.size = j.value("size", int64_t{0});
  if (j.contains("tags") && j["tags"].is_array()) {
    for (const auto& t : j["tags"]) {
      if (t.is_string()) n.tags.push_back(t.get<std::string>());
    }
  }
  if (j.contains("properties") && j["properties"].is_object()) n.properties = j["properties"];
  n.createdAt = j.value("createdAt", int64_t{0});
  n.closedAt = j.value("closedAt", int64_t{0});
  n.closedAtMs = j.value("closedAtMs", int64_t{0});
  n.addedBy = j.value("addedBy", std::string());
  n.description = j.value("description", std::string());
  n.kind = j.value("kind", std::string(n.type == "UserFile" ? "file" : ""));
  n.parentType = j.value("parentType", std::string());
  n.parentRef = j.value("parentRef", std::string());
  if (j.contains("chunks") && j["chunks"].is_array()) {
    for (const auto& c : j["chunks"]) {
      n.chunks[c.value("index", int64_t{0})] = Chunk{c.value("size", int64_t{0}), c.value("md5", std::string())};
    }
  }
  return n;
}

namespace {

// The log is folded into state.json once it outgrows state.json, and not
// before it holds this much.
constexpr int64_t kSmallestLogToCompact = 1 << 20;

bool InTree(const NodeRec& n) { return n.kind != "asset" && n.kind != "resource"; }

}  // namespace

json Emulator::Impl::OtherStateToJson() const {
  json state;
  state["format"] = 1;
  state["nextSmallId"] = nextSmallId;
  state["latestVersion"] = latestVersion;
  state["userName"] = userName;
  state["issuedKeys"] = issuedKeys;
  json spaceList = json::array();
  for (const auto& [id, s] : spaces) spaceList.push_back(SpaceToJson(s));
  state["spaces"] = std::move(spaceList);
  json ents = json::object();
  for (const auto& [uid, e] : entities) ents[uid] = e;
  state["entities"] = std::move(ents);
  json discs = json::array();
  for (const auto& [id, d] : discussions) discs.push_back(d);
  state["discussions"] = std::move(discs);
  json ports = json::object();
  for (const auto& [id, p] : portals) ports[id] = p;
  state["portals"] = std::move(ports);
  return state;
}

void Emulator::Impl::OtherStateFromJson(const json& state) {
  spaces.clear();
  entities.clear();
  discussions.clear();
  portals.clear();
  issuedKeys.clear();
  nextSmallId = state.value("nextSmallId", int64_t{1});
  latestVersion = state.value("latestVersion", std::string(kDefaultLatestVersion));
  userName = state.value("userName", userName);
  if (state.contains("issuedKeys")) {
    for (const auto& k : state["issuedKeys"]) issuedKeys.insert(k.get<std::string>());
  }
  if (state.contains("spaces")) {
    for (const auto& j : state["spaces"]) {
      Space s = SpaceFromJson(j);
      spaces[s.id] = s;
    }
  }
  if (state.contains("entities") && state["entities"].is_object()) {
    for (const auto& [uid, value] : state["entities"].items()) entities[uid] = value;
  }
  if (state.contains("discussions")) {
    for (const auto& d : state["discussions"]) discussions[d.value("id", int64_t{0})] = d;
  }
  if (state.contains("portals") && state["portals"].is_object()) {
    for (const auto& [id, value] : state["portals"].items()) portals[id] = value;
  }
}

std::string Emulator::Impl::LoadState() {
  std::lock_guard<std::mutex> writing(saveMu);
  std::lock_guard<std::mutex> lock(mu);
  nodes.clear();
  tree.clear();
  savedNodes.clear();
  uidIndex.clear();
  changedNodes.clear();
  OtherStateFromJson(json::object());
  nextId = 1;
  std::error_code ec;
  snapshotBytes = 0;
  logBytes = 0;
  bool rewrite = false;
  try {
    // A node read back replaces what an earlier line said of it.
    auto put = [&](const json& j) {
      NodeRec n = NodeFromJson(j);
      EraseNodeLocked(n.id);
      nextId = std::max(nextId, n.id + 1);
      InsertNodeLocked(std::move(n));
    };
    if (std::ifstream in(StatePath()); in) {
      std::stringstream ss;
      ss << in.rdbuf();
      snapshotBytes = static_cast<int64_t>(ss.str().size());
      json state = json::parse(ss.str());
      OtherStateFromJson(state);
      nextId = state.value("nextId", int64_t{1});
      if (state.contains("nodes")) {
        for (const auto& j : state["nodes"]) put(j);
      }
    }
    if (std::ifstream in(StateLogPath()); in) {
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) {
        logBytes += static_cast<int64_t>(line.size()) + 1;
        lines.push_back(std::move(line));
      }
      for (size_t i = 0; i < lines.size(); ++i) {
        json change;
        try {
          change = json::parse(lines[i]);
        } catch (const json::exception&) {
          // The last write was cut short: what it held is lost, as it would
          // be by a stop just before it.
          if (i + 1 == lines.size()) break;
          throw std::runtime_error("line " + std::to_string(i + 1) + " of " + StateLogPath() + " is not whole");
        }
        rewrite = true;
        nextId = std::max(nextId, change.value("nextId", int64_t{1}));
        if (change.contains("other")) OtherStateFromJson(change["other"]);
        if (change.contains("nodes")) {
          for (const auto& j : change["nodes"]) put(j);
        }
        if (change.contains("removed")) {
          for (const auto& id : change["removed"]) EraseNodeLocked(id.get<int64_t>());
        }
      }
    }
  } catch (const std::exception& e) {
    return "the state file " + StatePath() + " cannot be read: " + e.what();
  }
  for (auto& [id, n] : nodes) {
    if (n.state != "closing") continue;
    rewrite = true;
    if (fs::exists(BlobPath(n.uid), ec)) {
      // The close had put the chunks in place as the stored bytes: it is done.
      n.state = "closed";
      n.size = 0;
      for (const auto& [index, chunk] : n.chunks) n.size += chunk.size;
      n.chunks.clear();
    } else {
      n.state = "open";  // the chunks are where they were: the file is open again
    }
  }
  changedNodes.clear();
  otherStateChanged = false;
  for (const auto& [id, n] : nodes) savedNodes.emplace_hint(savedNodes.end(), id, Dump(NodeToJson(n)));
  savedOther = Dump(OtherStateToJson());
  savedNextId = nextId;
  savedVersion = stateVersion;
  snapshotDue = false;
  // What the log added goes into state.json at once and the log is removed,
  // so that no restart reads the same lines again, and no later line is
  // written after one that was cut short.
  if (rewrite || logBytes > 0) {
    try {
      WriteSnapshot();
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  return "";
}

void Emulator::Impl::SaveLocked() {
  otherStateChanged = true;
  ++stateVersion;
  stateChanged.notify_one();
}

void Emulator::Impl::NodeChangedLocked(int64_t id) {
  changedNodes.insert(id);
  ++stateVersion;
  stateChanged.notify_one();
}

void Emulator::Impl::RemoveWhenSavedLocked(const std::string& path) {
  removeWhenSaved.emplace_back(stateVersion, path);
}

void Emulator::Impl::StartStateWriter() {
  {
    std::lock_guard<std::mutex> lock(mu);
    stateWriterStop = false;
  }
  stateWriter = std::thread([this] {
    std::unique_lock<std::mutex> lock(mu);
    uint64_t seen = 0;
    for (;;) {
      stateChanged.wait(lock, [&] { return stateWriterStop || stateVersion != seen; });
      if (stateWriterStop) return;
      seen = stateVersion;
      lock.unlock();
      try {
        PersistState();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ztv-emulator: %s\n", e.what());
      }
      lock.lock();
    }
  });
}

void Emulator::Impl::StopStateWriter() {
  if (stateWriter.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu);
      stateWriterStop = true;
    }
    stateChanged.notify_one();
    stateWriter.join();
  }
  // After a stop state.json holds everything and there is no log.
  PersistState(true);
  std::lock_guard<std::mutex> writing(saveMu);
  if (logFd >= 0) {
    ::close(logFd);
    logFd = -1;
  }
  std::error_code ec;
  if (logBytes == 0) fs::remove(StateLogPath(), ec);
}

std::string Emulator::Impl::SnapshotText() const {
  std::string text = savedOther;
  text.pop_back();  // the object's closing brace
  text += ",\"nextId\":" + std::to_string(savedNextId) + ",\"nodes\":[";
  size_t size = text.size() + 2;
  for (const auto& [id, node] : savedNodes) size += node.size() + 1;
  text.reserve(size);
  bool first = true;
  for (const auto& [id, node] : savedNodes) {
    if (!first) text += ',';
    first = false;
    text += node;
  }
  text += "]}";
  return text;
}

void Emulator::Impl::WriteSnapshot() {
  const std::string text = SnapshotText();
  if (!WriteFileAtomically(StatePath(), text)) {
    snapshotDue = true;
    throw std::runtime_error("cannot write the state file " + StatePath());
  }
  snapshotBytes = static_cast<int64_t>(text.size());
  snapshotDue = false;
  // state.json now holds what the log said; a restart reading the log on top
  // of it (a stop between the two steps) comes to the same state.
  if (logBytes > 0) {
    if (logFd >= 0 && ::ftruncate(logFd, 0) == 0) {
      logBytes = 0;
    } else {
      std::error_code ec;
      if (logFd >= 0) ::close(logFd);
      logFd = -1;
      fs::remove(StateLogPath(), ec);
      if (!ec) logBytes = 0;
    }
  }
}

bool Emulator::Impl::AppendToLog(const std::string& line) {
  if (logFd < 0) {
    logFd = ::open(StateLogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) return false;
  }
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(logFd, line.data() + done, line.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  logBytes += static_cast<int64_t>(line.size());
  return true;
}

void Emulator::Impl::PersistState(bool compact) {
  std::lock_guard<std::mutex> writing(saveMu);
  std::unique_lock<std::mutex> lock(mu);
  const bool changed = savedVersion != stateVersion;
  if (!changed && !snapshotDue && !(compact && logBytes > 0)) return;
  const uint64_t version = stateVersion;
  std::string line;
  if (changed) {
    std::string changedText, removedText;
    for (int64_t id : changedNodes) {
      auto it = nodes.find(id);
      if (it == nodes.end()) {
        savedNodes.erase(id);
        if (!removedText.empty()) removedText += ',';
        removedText += std::to_string(id);
        continue;
      }
      std::string text = Dump(NodeToJson(it->second));
      if (!changedText.empty()) changedText += ',';
      changedText += text;
      savedNodes[id] = std::move(text);
    }
    changedNodes.clear();
    savedNextId = nextId;
    line = "{\"nextId\":" + std::to_string(nextId);
    if (otherStateChanged) {
      savedOther = Dump(OtherStateToJson());
      otherStateChanged = false;
      line += ",\"other\":" + savedOther;
    }
    line += ",\"nodes\":[" + changedText + "],\"removed\":[" + removedText + "]}\n";
  }
  lock.unlock();
  const bool whole = compact || snapshotDue ||
                     logBytes + static_cast<int64_t>(line.size()) > std::max(snapshotBytes, kSmallestLogToCompact);
  if (whole) {
    WriteSnapshot();
  } else if (!AppendToLog(line)) {
    snapshotDue = true;  // what the line held is kept above, for state.json to take
    throw std::runtime_error("cannot write the state file " + StateLogPath());
  }
  savedVersion = version;
  std::vector<std::string> freed;
  lock.lock();
  std::erase_if(removeWhenSaved, [&](const auto& entry) {
    if (entry.first > version) return false;
    freed.push_back(entry.second);
    return true;
  });
  lock.unlock();
  std::error_code ec;
  for (const auto& path : freed) fs::remove_all(path, ec);
}

std::string Emulator::Impl::NewUid(const std::string& kind) {
  for (;;) {
    std::string uid = kind + "-" + util::RandomAlnum(24) + "-1";
    if (uidIndex.count(uid) == 0 && entities.count(uid) == 0) return uid;
  }
}

std::string Emulator::Impl::NewFileUid() { return NewUid("file"); }

const NodeRec* Emulator::Impl::FindNode(const std::string& uidOrId) const {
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

const NodeRec* Emulator::Impl::FindFolder(int64_t id) const {
  auto it = nodes.find(id);
  if (it == nodes.end() || it->second.type != "Folder") return nullptr;
  return &it->second;
}

const NodeRec* Emulator::Impl::FindFile(const std::string& uid) const {
  auto it = uidIndex.find(uid);
  if (it == uidIndex.end()) return nullptr;
  auto n = nodes.find(it->second);
  if (n == nodes.end() || !n->second.IsFile()) return nullptr;
  return &n->second;
}

NodeRec& Emulator::Impl::EditNodeLocked(const NodeRec& n) {
  NodeChangedLocked(n.id);
  return nodes.at(n.id);
}

NodeRec& Emulator::Impl::InsertNodeLocked(NodeRec n) {
  const int64_t id = n.id;
  if (!n.uid.empty()) uidIndex[n.uid] = id;
  if (InTree(n)) tree[{n.scope, n.parentId}].insert(TreeEntry{n.IsFile(), n.name, id});
  NodeChangedLocked(id);
  return nodes[id] = std::move(n);
}

void Emulator::Impl::EraseNodeLocked(int64_t id) {
  auto it = nodes.find(id);
  if (it == nodes.end()) return;
  const NodeRec& n = it->second;
  if (!n.uid.empty()) uidIndex.erase(n.uid);
  if (InTree(n)) {
    auto folder = tree.find({n.scope, n.parentId});
    if (folder != tree.end()) {
      folder->second.erase(TreeEntry{n.IsFile(), n.name, id});
      if (folder->second.empty()) tree.erase(folder);
    }
  }
  nodes.erase(it);
  NodeChangedLocked(id);
}

bool Emulator::Impl::ScopeExists(const std::string& scope) const {
  if (scope == "private" || scope == "public") return true;
  if (scope.rfind("space-", 0) != 0) return false;
  auto id = util::ParseInt(scope.substr(6));
  return id && spaces.count(*id) > 0;
}

void Emulator::Impl::EnsureScope(const std::string& scope) {
  if (scope == "private" || scope == "public") return;
  if (scope.rfind("space-", 0) == 0) {
    auto id = util::ParseInt(scope.substr(6));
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

std::vector<const NodeRec*> Emulator::Impl::ChildrenOf(const std::string& scope, int64_t parentId) const {
  std::vector<const NodeRec*> out;
  auto folder = tree.find({scope, parentId});
  if (folder == tree.end()) return out;
  out.reserve(folder->second.size());
  for (const TreeEntry& entry : folder->second) out.push_back(&nodes.at(entry.id));
  return out;
}

int64_t Emulator::Impl::ChildCount(int64_t folderId) const {
  // Only tree nodes have a folder: archives and resources sit at a root.
  const NodeRec* folder = FindFolder(folderId);
  if (folder == nullptr) return 0;
  auto entries = tree.find({folder->scope, folderId});
  return entries == tree.end() ? 0 : static_cast<int64_t>(entries->second.size());
}

std::string Emulator::Impl::FolderPath(const NodeRec* folder) const {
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

std::string Emulator::Impl::ScopeText(const std::string& scope) const {
  if (scope == "public") return "Public";
  return scope;
}

json Emulator::Impl::ListingEntry(const NodeRec& n) const {
  json e{{"id", n.id},
         {"uid", n.uid},
         {"name", n.name},
         {"type", n.type},
         {"locked", n.locked},
         {"state", n.state},
         {"added_by", n.addedBy},
         {"created_at", util::FormatUtc(n.createdAt)},
         {"file_size", n.IsFile() ? n.size : 0},
         {"children", n.IsFile() ? 0 : ChildCount(n.id)}};
  return e;
}

NodeInfo Emulator::Impl::ToInfo(const NodeRec& n) const {
  NodeInfo info;
  info.id = n.id;
  info.uid = n.uid;
  info.name = n.name;
  info.type = n.type;
  info.scope = n.scope;
  info.parentId = n.parentId;
  info.locked = n.locked;
  info.state = n.state;
  info.size = n.size;
  info.tags = n.tags;
  for (const auto& [key, value] : n.properties.items()) {
    info.properties[key] = value.is_string() ? value.get<std::string>() : Dump(value);
  }
  return info;
}

int64_t Emulator::Impl::AddFolderLocked(const std::string& scope, int64_t parentId, const std::string& name) {
  if (name.empty()) Fail(422, "InvalidName", "A folder name is required");
  if (name.find('/') != std::string::npos) Fail(422, "InvalidName", "A folder name cannot contain '/'");
  if (!ScopeExists(scope)) Fail(404, "NotFound", "Unknown scope " + scope);
  if (parentId != 0) {
    const NodeRec* parent = FindFolder(parentId);
    if (parent == nullptr || parent->scope != scope) {
      Fail(404, "NotFound", "Folder " + std::to_string(parentId) + " not found in " + scope);
    }
  }
  NodeRec n;
  n.id = nextId++;
  n.name = name;
  n.type = "Folder";
  n.scope = scope;
  n.parentId = parentId;
  n.createdAt = util::NowSeconds();
  n.addedBy = userName;
  return InsertNodeLocked(std::move(n)).id;
}

NodeRec& Emulator::Impl::AddOpenFileLocked(const std::string& name, const std::string& scope, int64_t parentId,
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

void Emulator::Impl::RemoveNodeLocked(int64_t id) {
  auto it = nodes.find(id);
  if (it == nodes.end()) return;
  if (it->second.IsFile()) {
    std::error_code ec;
    fs::remove_all(BlobPath(it->second.uid), ec);  // a file, or a folder of parts
    fs::remove_all(ChunkDir(it->second.uid), ec);
  }
  EraseNodeLocked(id);
}

std::string Emulator::Impl::SeedFile(const std::string& scope, int64_t parentId, const std::string& name,
                                     const std::string& bytes) {
  if (name.empty()) Fail(422, "InvalidName", "A file name is required");
  std::string uid;
  {
    std::lock_guard<std::mutex> lock(mu);
    uid = NewFileUid();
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
  InsertNodeLocked(std::move(n));
  return uid;
}

}  // namespace zemu
