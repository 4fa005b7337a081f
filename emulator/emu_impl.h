#pragma once
// Inner parts of the emulator shared by its source files: the refusal a
// handler throws, the per-request context and the implementation object,
// which holds the lifecycle and the wiring over the store (store/store.h).

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "emu_util.h"
#include "emulator.h"
#include "routes/table.h"
#include "store/state_files.h"
#include "store/store.h"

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

// The store is the implementation's base: the routes reach the state
// through it. The state files write it to disk.
struct Emulator::Impl : Store {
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

  // ---- journal and faults ----
  mutable std::mutex journalMu;
  std::deque<JournalEntry> journal;
  mutable std::mutex faultMu;
  std::vector<FaultRule> faults;

  StateFiles stateFiles{*this};

  RouteTable routes;         // /api/ and /storage/
  RouteTable controlRoutes;  // /__emulator/

  // lifecycle (emulator.cpp)
  std::mutex prepareMu;
  bool prepared = false;
  // Creates the data folder and loads the state, once.
  std::expected<void, std::string> Prepare();
  void PrepareOrThrow() {
    if (auto ready = Prepare(); !ready) throw std::runtime_error(ready.error());
  }
  std::expected<void, std::string> StartServer();
  void StopServer();
  void Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  void Dispatch(Ctx& ctx);
  void HandleControl(Ctx& ctx);
  bool TakeFault(const std::string& method, const std::string& path, FaultRule& out);
  void Record(JournalEntry entry);
  // An "Authorization" value as the journal keeps it: the key masked.
  std::string MaskAuthorization(const std::string& value) const;
  bool Authorized(const httplib::Request& req) const;

  // storage (routes/storage.cpp)
  std::string StorageBase() const;
  std::string SignUpload(const std::string& uid, int64_t index, int64_t size, const std::string& md5) const;
  std::string SignDownload(const NodeRec& n, int64_t ttlSeconds) const;
  std::expected<void, std::string> AssembleFile(const std::string& uid);  // without the lock
  // The strong ETag of a closed file's stored content.
  std::string ContentTag(const NodeRec& n) const;
  // Stores `bytes` as the content of the closed file `uid`, which keeps its
  // UID and gets a new ETag and Last-Modified.
  void ReplaceContent(const std::string& uid, const std::string& bytes);
  // Assembles the chunks and closes the file (the close routes of files and assets).
  void CloseFileCommon(Ctx& c, const std::string& uid);

  // ---- what the route families share beyond the store ----
  // jobs.cpp
  json JobView(const json& job) const;  // the job with its state brought up to now
};

// Seeding of the entities other than files and folders (routes/entities.cpp;
// the control routes and the in-process API); takes the lock.
json SeedEntityInStore(Store& store, const json& seed);
// A portal by id or slug, and a portal's seeding (routes/portals.cpp; the
// lock held).
json* FindPortal(Store& store, const std::string& idOrSlug);
json SeedPortalLocked(Store& store, const json& seed);

// Shared by the entity families (routes/entities.cpp).
// The entities of one kind in one scope.
json EntitiesIn(const Store& store, const std::string& kind, const std::string& scope);
// A scope text given by the client ("private", "public", "space-N"; empty
// means private): 422 when malformed, 404 when unknown.
std::string CheckScope(const std::string& scope, const Store& store);
Space* FindSpace(std::map<int64_t, Space>& spaces, const std::string& idText);
// A discussion with the counts of its answers and comments.
json DiscussionSummary(const json& discussion);

}  // namespace zemu
