#pragma once
// The store on disk: the state files, their writer thread and the loading
// at start.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "store/store.h"

namespace zemu {

// A node as the state files hold it.
json NodeToJson(const NodeRec& n);

// The state lives in two files: state.json, the whole state as of some
// moment, and state.log, one line per write since then with what changed
// (the nodes changed or removed, and the rest of the state when it
// changed). A write appends one line, so its cost follows the changes, not
// the number of files; once the log has grown as large as the whole state,
// state.json is written again from the texts kept here and the log starts
// over, which keeps that work at a constant share per change.
class StateFiles {
 public:
  explicit StateFiles(Store& store) : store_(store) {}

  std::string StatePath() const { return store_.dataDir + "/state.json"; }
  std::string StateLogPath() const { return store_.dataDir + "/state.log"; }
  // Reads the state files into the store, before serving; the message of
  // what cannot be read else.
  std::expected<void, std::string> Load();
  // Writes what changed since the last write to the state files, then
  // removes what waited for that; without the store's lock. With `compact`,
  // or when the log has grown as large as the whole state, state.json is
  // written whole and the log emptied. Throws std::runtime_error when a file
  // cannot be written.
  void Persist(bool compact = false);
  // The whole state as state.json holds it, from what the files hold
  // (saveMu held).
  std::string SnapshotText() const;
  void StartWriter();
  void StopWriter();

  std::mutex saveMu;  // taken before the store's lock

 private:
  // Writes state.json whole and empties the log (saveMu held); throws
  // std::runtime_error when it cannot.
  void WriteSnapshot();
  bool AppendToLog(const std::string& line);
  // The state other than the nodes, as stored.
  json OtherStateToJson() const;
  void OtherStateFromJson(const json& state);

  Store& store_;
  uint64_t savedVersion = 0;  // the changes the files hold
  std::map<int64_t, std::string> savedNodes;  // each node's text as the files have it
  std::string savedOther;  // the rest of the state as the files have it: a JSON object's text
  int64_t savedNextId = 1;
  int logFd = -1;
  int64_t logBytes = 0;       // the log's size
  int64_t snapshotBytes = 0;  // state.json's size
  bool snapshotDue = false;   // a write to the log failed: state.json must take everything
  bool writerStop = false;
  std::thread writer;
};

}  // namespace zemu
