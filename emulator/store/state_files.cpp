// The store on disk: state.json and state.log, read at start and written
// by a thread of their own as the store changes.

#include "store/state_files.h"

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

json NodeToJson(const NodeRec& n) {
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

NodeRec NodeFromJson(const json& j) {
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

// The log is folded into state.json once it outgrows state.json, and not
// before it holds this much.
constexpr int64_t kSmallestLogToCompact = 1 << 20;

}  // namespace

json StateFiles::OtherStateToJson() const {
  json state;
  state["format"] = 1;
  state["nextSmallId"] = store_.nextSmallId;
  state["latestVersion"] = store_.latestVersion;
  state["userName"] = store_.userName;
  state["issuedKeys"] = store_.issuedKeys;
  json spaceList = json::array();
  for (const auto& [id, s] : store_.spaces) spaceList.push_back(SpaceToJson(s));
  state["spaces"] = std::move(spaceList);
  json ents = json::object();
  for (const auto& [uid, e] : store_.entities) ents[uid] = e;
  state["entities"] = std::move(ents);
  json discs = json::array();
  for (const auto& [id, d] : store_.discussions) discs.push_back(d);
  state["discussions"] = std::move(discs);
  json ports = json::object();
  for (const auto& [id, p] : store_.portals) ports[id] = p;
  state["portals"] = std::move(ports);
  return state;
}

void StateFiles::OtherStateFromJson(const json& state) {
  store_.spaces.clear();
  store_.entities.clear();
  store_.discussions.clear();
  store_.portals.clear();
  store_.issuedKeys.clear();
  store_.nextSmallId = state.value("nextSmallId", int64_t{1});
  store_.latestVersion = state.value("latestVersion", std::string(kDefaultLatestVersion));
  store_.userName = state.value("userName", store_.userName);
  if (state.contains("issuedKeys")) {
    for (const auto& k : state["issuedKeys"]) store_.issuedKeys.insert(k.get<std::string>());
  }
  if (state.contains("spaces")) {
    for (const auto& j : state["spaces"]) {
      Space s = SpaceFromJson(j);
      store_.spaces[s.id] = s;
    }
  }
  if (state.contains("entities") && state["entities"].is_object()) {
    for (const auto& [uid, value] : state["entities"].items()) store_.entities[uid] = value;
  }
  if (state.contains("discussions")) {
    for (const auto& d : state["discussions"]) store_.discussions[d.value("id", int64_t{0})] = d;
  }
  if (state.contains("portals") && state["portals"].is_object()) {
    for (const auto& [id, value] : state["portals"].items()) store_.portals[id] = value;
  }
}

std::expected<void, std::string> StateFiles::Load() {
  std::lock_guard<std::mutex> writing(saveMu);
  std::lock_guard<std::mutex> lock(store_.mu);
  store_.nodes.clear();
  store_.tree.clear();
  savedNodes.clear();
  store_.uidIndex.clear();
  store_.changedNodes.clear();
  OtherStateFromJson(json::object());
  store_.nextId = 1;
  std::error_code ec;
  snapshotBytes = 0;
  logBytes = 0;
  bool rewrite = false;
  try {
    // A node read back replaces what an earlier line said of it.
    auto put = [&](const json& j) {
      NodeRec n = NodeFromJson(j);
      store_.EraseNodeLocked(n.id);
      store_.nextId = std::max(store_.nextId, n.id + 1);
      store_.InsertNodeLocked(std::move(n));
    };
    if (std::ifstream in(StatePath()); in) {
      std::stringstream ss;
      ss << in.rdbuf();
      snapshotBytes = static_cast<int64_t>(ss.str().size());
      json state = json::parse(ss.str());
      OtherStateFromJson(state);
      store_.nextId = state.value("nextId", int64_t{1});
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
        store_.nextId = std::max(store_.nextId, change.value("nextId", int64_t{1}));
        if (change.contains("other")) OtherStateFromJson(change["other"]);
        if (change.contains("nodes")) {
          for (const auto& j : change["nodes"]) put(j);
        }
        if (change.contains("removed")) {
          for (const auto& id : change["removed"]) store_.EraseNodeLocked(id.get<int64_t>());
        }
      }
    }
  } catch (const std::exception& e) {
    return std::unexpected("the state file " + StatePath() + " cannot be read: " + e.what());
  }
  for (auto& [id, n] : store_.nodes) {
    if (n.state != "closing") continue;
    rewrite = true;
    if (fs::exists(store_.BlobPath(n.uid), ec)) {
      // The close had put the chunks in place as the stored bytes: it is done.
      n.state = "closed";
      n.size = 0;
      for (const auto& [index, chunk] : n.chunks) n.size += chunk.size;
      n.chunks.clear();
    } else {
      n.state = "open";  // the chunks are where they were: the file is open again
    }
  }
  store_.changedNodes.clear();
  store_.otherStateChanged = false;
  for (const auto& [id, n] : store_.nodes) savedNodes.emplace_hint(savedNodes.end(), id, Dump(NodeToJson(n)));
  savedOther = Dump(OtherStateToJson());
  savedNextId = store_.nextId;
  savedVersion = store_.stateVersion;
  snapshotDue = false;
  // What the log added goes into state.json at once and the log is removed,
  // so that no restart reads the same lines again, and no later line is
  // written after one that was cut short.
  if (rewrite || logBytes > 0) {
    try {
      WriteSnapshot();
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
  return {};
}

void StateFiles::StartWriter() {
  {
    std::lock_guard<std::mutex> lock(store_.mu);
    writerStop = false;
  }
  writer = std::thread([this] {
    std::unique_lock<std::mutex> lock(store_.mu);
    uint64_t seen = 0;
    for (;;) {
      store_.stateChanged.wait(lock, [&] { return writerStop || store_.stateVersion != seen; });
      if (writerStop) return;
      seen = store_.stateVersion;
      lock.unlock();
      try {
        Persist();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ztv-emulator: %s\n", e.what());
      }
      lock.lock();
    }
  });
}

void StateFiles::StopWriter() {
  if (writer.joinable()) {
    {
      std::lock_guard<std::mutex> lock(store_.mu);
      writerStop = true;
    }
    store_.stateChanged.notify_one();
    writer.join();
  }
  // After a stop state.json holds everything and there is no log.
  Persist(true);
  std::lock_guard<std::mutex> writing(saveMu);
  if (logFd >= 0) {
    ::close(logFd);
    logFd = -1;
  }
  std::error_code ec;
  if (logBytes == 0) fs::remove(StateLogPath(), ec);
}

std::string StateFiles::SnapshotText() const {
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

void StateFiles::WriteSnapshot() {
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

bool StateFiles::AppendToLog(const std::string& line) {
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

void StateFiles::Persist(bool compact) {
  std::lock_guard<std::mutex> writing(saveMu);
  std::unique_lock<std::mutex> lock(store_.mu);
  const bool changed = savedVersion != store_.stateVersion;
  if (!changed && !snapshotDue && !(compact && logBytes > 0)) return;
  const uint64_t version = store_.stateVersion;
  std::string line;
  if (changed) {
    std::string changedText, removedText;
    for (int64_t id : store_.changedNodes) {
      auto it = store_.nodes.find(id);
      if (it == store_.nodes.end()) {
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
    store_.changedNodes.clear();
    savedNextId = store_.nextId;
    line = "{\"nextId\":" + std::to_string(store_.nextId);
    if (store_.otherStateChanged) {
      savedOther = Dump(OtherStateToJson());
      store_.otherStateChanged = false;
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
  std::erase_if(store_.removeWhenSaved, [&](const auto& entry) {
    if (entry.first > version) return false;
    freed.push_back(entry.second);
    return true;
  });
  lock.unlock();
  std::error_code ec;
  for (const auto& path : freed) fs::remove_all(path, ec);
}

}  // namespace zemu
