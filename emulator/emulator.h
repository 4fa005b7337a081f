#pragma once
// ztv-emulator: a local HTTPS server speaking the Zentrova JSON API, with
// real state and real stored bytes, for tests, benchmarks and offline use.
// Tests start it in-process on an ephemeral port.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemu {

// The version the latest-version route answers until one is set.
inline constexpr std::string_view kDefaultLatestVersion = "2.12.0";

struct EmulatorOptions {
  std::string dataDir;          // state and stored bytes; created when missing
  std::string key;              // the authorization key the API accepts
  int port = 0;                 // 0 picks a free port
  // The loopback address to listen on: "127.0.0.1", or "::1" for IPv6.
  std::string listenAddress = "127.0.0.1";
  std::string certFile;         // PEM certificate; empty: generate a self-signed one in dataDir
  std::string certKeyFile;      // its private key
  // Host name put in signed storage addresses ("localhost" by default, so a
  // client addressing the API as 127.0.0.1 sees storage on another origin).
  // Empty: the API's own host, 127.0.0.1.
  std::string storageHost = "localhost";
  // The base of signed storage addresses, scheme, host and port
  // ("https://localhost:8443"), when not empty; it replaces storageHost and
  // the emulator's own port, so that a reverse proxy in front of the storage
  // routes is named in the addresses the API hands out.
  std::string storageUrl;
  int signedUrlTtlSeconds = 3600;
  int threads = 32;             // worker threads of the server
  // Name search: "%" and "_" patterns compare ASCII letters without regard
  // to case unless this is set.
  bool caseSensitiveSearch = false;
  // Pace of simulated work: a job moves to its next state every
  // `jobStepMs`; a plain job is done `jobRunMs` after it started running;
  // a workstation's address appears one step after its job runs; a portal
  // resource gets its link `resourceLinkDelayMs` after its file is closed.
  int jobStepMs = 2000;
  int jobRunMs = 10000;
  int resourceLinkDelayMs = 2000;
  // The clock of the journal's times, of the jobs and of the resource links, in
  // microseconds since the epoch; empty: the system clock. A test that
  // moves it on pauses instead of sleeping.
  std::function<int64_t()> clockMicros;
};

// One request as received (the control routes are not journaled).
struct JournalEntry {
  std::string method;
  std::string path;
  std::string query;   // raw query text after "?", as sent
  std::string target;  // the request target as sent: the path, then "?" and the query when a "?" was sent
  // Names in lower case; "authorization" with the key masked (see
  // Emulator::JournaledAuthorization).
  std::map<std::string, std::string> headers;
  int64_t bodySize = 0;
  std::string bodyMd5;   // hex
  std::string body;      // the body itself when at most 64 KiB, else empty
  int status = 0;        // status answered
  // When the request arrived and when its reply was ready, in microseconds
  // by the emulator's clock.
  int64_t startMicros = 0;
  int64_t endMicros = 0;
};

// A fault rule: requests whose method matches (empty: any), whose path
// starts with `pathPrefix` and contains `pathContains` are answered `status`
// (with `retryAfter` when not empty) instead of being served, `times` times;
// or delayed by `delayMs` before being served; or the connection is dropped
// (`drop`): before any reply byte, after `dropAfterRequestBytes` bytes of the
// request body when that is positive (a body cut in the middle), or after
// `dropAfterBytes` bytes of the reply body when that is positive; or it goes
// silent for `stallMs` (before the reply, or after `dropAfterBytes` bytes of
// its body) and is then cut; the silence ends early when the client hangs up
// or the emulator stops. With `body`, the status is answered with exactly
// that body (and `headers`) instead of the error reply: a reply of any shape,
// for any status. With `corruptBody`, one byte of the request body is changed
// as it arrives, so the route sees other bytes than were sent (a storage PUT
// then fails its MD5 check).
struct FaultRule {
  std::string method;
  std::string pathPrefix;
  std::string pathContains;
  int status = 0;
  std::string retryAfter;
  std::optional<std::string> body;
  std::map<std::string, std::string> headers;  // set on the answer of `status`
  int times = 1;          // -1: forever
  int delayMs = 0;
  bool drop = false;
  int64_t dropAfterBytes = 0;
  int stallMs = 0;
  // In-process only: called when the rule applies, before the request is
  // answered (a test changing local files at a known moment). A rule may
  // consist of this alone.
  std::function<void()> onApply;
  int64_t dropAfterRequestBytes = 0;
  bool corruptBody = false;
  // The request is served (whatever it does to the state is done), then the
  // connection is cut before any byte of the reply: the service acted and
  // the client never heard of it.
  bool dropReply = false;
  // The first `skip` requests the rule matches pass untouched (and are free
  // for the rules after it): a fault at the third chunk, not the first.
  int skip = 0;
};

// A node as stored: files and folders of an area ("private", "public" or "space-N").
struct NodeInfo {
  int64_t id = 0;
  std::string uid;        // files only: file-<24>-<n>
  std::string name;
  std::string type;       // "UserFile" or "Folder"
  std::string scope;
  int64_t parentId = 0;   // 0: the area's root
  bool locked = false;
  std::string state;      // "closed", "open", ...
  int64_t size = 0;
  std::vector<std::string> tags;
  std::map<std::string, std::string> properties;
};

class Emulator {
 public:
  explicit Emulator(EmulatorOptions options);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Binds the listening address and serves on background threads; returns
  // once listening.
  // Empty on success, otherwise the reason.
  std::string Start();
  void Stop();

  int Port() const;
  std::string Server() const;    // "127.0.0.1:PORT" or "[::1]:PORT", what ztv's -server takes
  std::string CertPath() const;  // PEM to trust (SSL_CERT_FILE)
  const std::string& Key() const;

  // ---- state, for tests to seed and inspect (thread-safe) ----
  int64_t AddFolder(const std::string& scope, int64_t parentId, const std::string& name);
  // Adds a closed file with these bytes; returns its UID.
  std::string AddFile(const std::string& scope, int64_t parentId, const std::string& name, const std::string& bytes);
  // Replaces the content of the closed file `uid` (same UID, new ETag and Last-Modified).
  void ReplaceFileContent(const std::string& uid, const std::string& bytes);
  std::optional<NodeInfo> Node(const std::string& uidOrId) const;
  std::vector<NodeInfo> Children(const std::string& scope, int64_t parentId) const;
  // Stored bytes of a closed file.
  std::optional<std::string> FileBytes(const std::string& uid) const;
  // Where those bytes live on disk: a file, or a folder of chunks with a manifest.
  std::string LocalPath(const std::string& uid) const;

  // A signed storage address for a file's bytes, as the download routes give.
  std::string SignedDownloadUrl(const std::string& uid) const;

  // What GET /api/v2/cli/version/latest answers (kDefaultLatestVersion at first).
  void SetLatestVersion(const std::string& version);

  // Seeds one entity other than files and folders, given as a JSON object
  // with "kind" one of "space", "member", "app", "workflow", "dbcluster",
  // "portal" (fields in README.md); returns the stored record as JSON text
  // (its "uid" or "id" names it). Throws std::invalid_argument on a bad seed.
  std::string Seed(const std::string& seedJson);
  // Shorthands of Seed: the new app's UID, a database cluster's UID.
  std::string AddApp(const std::string& name, const std::string& scope = "private", bool workstation = false);
  std::string AddDbCluster(const std::string& name);

  // ---- faults and the journal ----
  void AddFault(const FaultRule& rule);
  void ClearFaults();
  std::vector<JournalEntry> Journal() const;
  // What the journal shows for "Authorization: Key <key>": "Key xxxxx#"
  // and a short digest of the key under this emulator's secret.
  std::string JournaledAuthorization(const std::string& key) const;
  void ClearJournal();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zemu
