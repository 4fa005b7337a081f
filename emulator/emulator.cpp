// The emulator's server: lifecycle, request dispatch, authorization, the
// application of faults, the journal's recording and the in-process API.

#include "emulator.h"

#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/blob.h"
#include "emu_cert.h"
#include "emu_impl.h"

namespace zemu {

namespace fs = std::filesystem;

namespace {

// A request body above this size is journaled by its size and MD5 alone, without its text.
constexpr size_t kJournalBodyLimit = 64 * 1024;
constexpr size_t kJournalMaxEntries = 20000;

// An empty prefix matches any text, so a fault rule without a path prefix applies to every path.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string StatusCodeName(int status) {
  switch (status) {
    case 400: return "BadRequest";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "NotFound";
    case 405: return "MethodNotAllowed";
    case 408: return "RequestTimeout";
    case 409: return "Conflict";
    case 413: return "PayloadTooLarge";
    case 422: return "UnprocessableEntity";
    case 429: return "TooManyRequests";
    case 500: return "InternalServerError";
    case 502: return "BadGateway";
    case 503: return "ServiceUnavailable";
    case 504: return "GatewayTimeout";
    default: return "Error";
  }
}

}  // namespace

// ---------------------------------------------------------------- Ctx

Ctx::Ctx(Emulator::Impl& implRef, const httplib::Request& request, httplib::Response& response,
         const httplib::ContentReader* contentReader)
    : impl(implRef), req(request), res(response), reader(contentReader) {
  // The path comes from the raw target, still percent-encoded, so an encoded slash stays inside
  // its segment: "/api/a%2Fb?x=1" splits into "api" and "a%2Fb", with the query "x=1". The route
  // table decodes what its wildcards captured.
  size_t q = req.target.find('?');
  path = req.target.substr(0, q);
  if (q != std::string::npos) query = req.target.substr(q + 1);
  if (path.empty()) path = req.path;
  segments = util::SplitPath(path);
}

// Streams the request body once through the accounting below and on to `sink`, which may be null.
// A second call returns true without calling its sink, so the first reader of a request decides
// where the bytes go.
bool Ctx::ReadBody(const std::function<bool(const char*, size_t)>& sink) {
  if (bodyRead) return true;
  bodyRead = true;
  bool wanted = true;
  std::string changed;
  auto account = [&](const char* data, size_t size) {
    // Flips one bit in the first byte of the body, turning "{" into "[" for instance, and clears
    // the flag so later chunks pass unchanged. This precedes the accounting, so the size, MD5,
    // journal and handler agree on the altered bytes.
    if (corruptBody && size > 0) {
      changed.assign(data, size);
      changed[0] = static_cast<char>(changed[0] ^ 0x20);
      data = changed.data();
      corruptBody = false;
    }
    bodySize += static_cast<int64_t>(size);
    bodyMd5.Update(data, size);
    // The kept text is all or nothing: the chunk that would pass the limit empties it, and the
    // flag stops later chunks from starting it again in the middle.
    if (!bodyHeadFull) {
      if (bodyHead.size() + size <= kJournalBodyLimit) {
        bodyHead.append(data, size);
      } else {
        bodyHead.clear();
        bodyHeadFull = true;
      }
    }
    // A sink that returns false is not called again, but the body is still read and counted, so
    // the journaled size and digest cover all of it.
    if (wanted && sink) wanted = sink(data, size);
    // Returning false ends the reading. A negative readStopsAt sets no limit; otherwise the check
    // comes after a whole chunk, so bodySize may end somewhat above it.
    return readStopsAt < 0 || bodySize < readStopsAt;
  };
  // Without a content reader httplib has already collected the body in the request, and it goes
  // through the same accounting as one chunk.
  if (reader == nullptr) {
    if (!req.body.empty()) account(req.body.data(), req.body.size());
    return true;
  }
  return (*reader)(account);
}

// Collects the body in memory, at most `cap` bytes. When an earlier call has already consumed it,
// returns what `body` holds, which is empty if that call was a Drain or streamed elsewhere.
const std::string& Ctx::LoadBody(size_t cap) {
  if (bodyRead) return body;
  bool tooLarge = false;
  bool ok = ReadBody([&](const char* data, size_t size) {
    if (body.size() + size > cap) {
      tooLarge = true;
      body.clear();
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (!ok) Fail(400, "BadRequest", "The request body could not be read");
  // Reported only after the rest of the body was read and counted, since the refusing sink does
  // not stop ReadBody.
  if (tooLarge) Fail(413, "PayloadTooLarge", "The request body is too large");
  return body;
}

json Ctx::JsonBody(bool objectRequired) {
  const std::string& text = LoadBody();
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    Fail(400, "MalformedJSON", std::string("The request body is not valid JSON: ") + e.what());
  }
  // Text that does not parse is a 400 above; valid JSON of the wrong kind, such as an array, is a
  // 422.
  if (objectRequired && !value.is_object()) Fail(422, "InvalidBody", "The request body must be a JSON object");
  return value;
}

void Ctx::Drain() {
  // Unread body bytes would be taken for the start of the next request on a kept-alive connection.
  // Reading them also completes the journal's size and digest.
  if (!bodyRead) ReadBody(nullptr);
}

void Ctx::ReadBodyPrefix(int64_t size) {
  // The limit must be set before ReadBody runs. Its result is ignored, because the caller cuts the
  // connection next.
  readStopsAt = size;
  ReadBody(nullptr);
}

void Ctx::ReplyJson(int status, const json& value) {
  res.status = status;
  res.set_content(Dump(value), "application/json");
}

void Ctx::ReplyError(int status, const std::string& code, const std::string& message) {
  ReplyJson(status, json{{"error", {{"code", code}, {"message", message}, {"statusCode", status}}}});
}

// Callers must check for a negative descriptor before they shut the connection down.
int Ctx::SocketFd() const { return req.ssl != nullptr ? SSL_get_fd(req.ssl) : -1; }

// ---------------------------------------------------------------- Impl

namespace {

// A node as the in-process API gives it.
NodeInfo ToInfo(const NodeRec& n) {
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
    // A string property is given bare, without JSON quotes; another value is given as its JSON
    // text, so the number 5 becomes "5".
    info.properties[key] = value.is_string() ? value.get<std::string>() : Dump(value);
  }
  return info;
}

}  // namespace

// Both tables are filled here, before the server exists, so requests look routes up without a
// lock.
Emulator::Impl::Impl(EmulatorOptions options) : opt(std::move(options)) { RegisterRoutes(routes, controlRoutes); }

// Sets up the data folder, the signing secret and the saved state, once. The lock lets a second
// caller wait for the first; `prepared` is set last, so a failed attempt is repeated by the next
// call.
std::expected<void, std::string> Emulator::Impl::Prepare() {
  std::lock_guard<std::mutex> lock(prepareMu);
  if (prepared) return {};
  if (opt.dataDir.empty()) return std::unexpected("a data folder is required");
  std::error_code ec;
  // An absolute path keeps working if the process later changes its working folder.
  opt.dataDir = fs::absolute(opt.dataDir, ec).lexically_normal().string();
  while (opt.dataDir.size() > 1 && opt.dataDir.back() == '/') opt.dataDir.pop_back();
  dataDir = opt.dataDir;
  for (const std::string& dir : {opt.dataDir, opt.dataDir + "/blobs", opt.dataDir + "/chunks", opt.dataDir + "/tls"}) {
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create " + dir + ": " + ec.message());
  }

  // The signing secret survives restarts, so addresses handed out stay valid.
  std::string secretPath = opt.dataDir + "/secret.key";
  {
    std::ifstream in(secretPath);
    std::getline(in, secret);
  }
  // A missing file or a secret under 32 characters leads to a new one of 64 hexadecimal digits.
  // Addresses signed with an earlier secret stop being valid then.
  if (secret.size() < 32) {
    secret = util::RandomHex(32);
    std::string tmp = secretPath + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      // The mode is narrowed to the owner before the secret is written, not after.
      chmod(tmp.c_str(), 0600);
      out << secret << "\n";
      if (!out) return std::unexpected("cannot write " + tmp);
    }
    // The stream was closed at the end of its block, so its buffered bytes are in the file by now.
    // The rename replaces the name in one step: a reader finds the old file or the new one, not
    // half a secret.
    fs::rename(tmp, secretPath, ec);
    if (ec) return std::unexpected("cannot write " + secretPath + ": " + ec.message());
  }

  if (auto loaded = stateFiles.Load(); !loaded) return loaded;
  prepared = true;
  return {};
}

// Checks the options, then creates the server, binds it and starts its thread. The failures after
// the server exists reset it, so a later call can start afresh.
std::expected<void, std::string> Emulator::Impl::StartServer() {
  if (running) return std::unexpected("already running");
  if (opt.key.empty()) return std::unexpected("an authorization key is required");
  // Must come before the certificate step, which writes into the tls folder created there.
  if (auto ready = Prepare(); !ready) return ready;
  std::error_code ec;

  if (opt.certFile.empty() != opt.certKeyFile.empty()) return std::unexpected("a certificate and its key must be given together");
  while (opt.storageUrl.ends_with('/')) opt.storageUrl.pop_back();
  if (!opt.storageUrl.empty()) {
    const size_t hostAt = opt.storageUrl.find("://");
    const std::string scheme = opt.storageUrl.substr(0, hostAt);
    if (hostAt == std::string::npos || (scheme != "https" && scheme != "http") || hostAt + 3 == opt.storageUrl.size() ||
        opt.storageUrl.find_first_of("/?#", hostAt + 3) != std::string::npos) {
      return std::unexpected("the storage address base must be a scheme, a host and a port, as https://HOST:PORT, not " + opt.storageUrl);
    }
  }
  if (opt.certFile.empty()) {
    certPath = opt.dataDir + "/tls/cert.pem";
    certKeyPath = opt.dataDir + "/tls/key.pem";
    std::string err = GenerateSelfSignedCert(certPath, certKeyPath);
    if (!err.empty()) return std::unexpected(err);
  } else {
    certPath = fs::absolute(opt.certFile, ec).string();
    certKeyPath = fs::absolute(opt.certKeyFile, ec).string();
  }

  // Writing to a connection the peer has closed must not end the process.
  struct sigaction current {};
  // Only the default action is replaced, so a program that embeds the emulator keeps its own
  // handler.
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);

  server = std::make_unique<httplib::SSLServer>(certPath.c_str(), certKeyPath.c_str());
  if (!server->is_valid()) {
    server.reset();
    return std::unexpected("cannot load the certificate " + certPath + " and its key " + certKeyPath);
  }
  SSL_CTX_set_min_proto_version(server->ssl_context(), TLS1_2_VERSION);
  int threads = opt.threads > 0 ? opt.threads : 32;
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server->set_keep_alive_max_count(1000);
  // A kept-alive connection occupies a worker thread while it waits, so idle ones are let go after
  // 2 seconds.
  server->set_keep_alive_timeout(2);
  server->set_read_timeout(20);
  server->set_write_timeout(20);
  server->set_tcp_nodelay(true);
  // Lifts httplib's own limit so that large uploads can stream; LoadBody applies its cap to the
  // bodies held in memory.
  server->set_payload_max_length(std::numeric_limits<size_t>::max());

  auto plain = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res, nullptr); };
  auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    Handle(req, res, &reader);
  };
  // Every path, line breaks included ("." stops at them): a name may hold one.
  const std::string any = "[\\s\\S]*";
  // Methods with a body are registered twice: with a content reader, so the body streams to the
  // handler, and plain, for requests that httplib passes on without one. HEAD requests arrive
  // through the Get handler.
  server->Get(any, plain);
  server->Post(any, withBody);
  server->Put(any, withBody);
  server->Patch(any, withBody);
  server->Delete(any, withBody);
  server->Post(any, plain);
  server->Put(any, plain);
  server->Patch(any, plain);
  server->Delete(any, plain);
  server->Options(any, plain);
  server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // httplib also calls this for error replies that Handle has written; those have a body and
    // must stay as they are. Only failures with no body of their own get this JSON.
    if (res.body.empty()) {
      json body{{"error", {{"code", StatusCodeName(res.status)}, {"message", "The request could not be served"},
                           {"statusCode", res.status}}}};
      res.set_content(Dump(body), "application/json");
    }
  });

  if (opt.listenAddress != "127.0.0.1" && opt.listenAddress != "::1") {
    server.reset();
    return std::unexpected("the emulator listens on 127.0.0.1 or ::1, not " + opt.listenAddress);
  }
  // Port 0 lets the system choose; the number it gives is kept for Port() and Server().
  if (opt.port == 0) {
    port = server->bind_to_any_port(opt.listenAddress);
    if (port <= 0) {
      server.reset();
      return std::unexpected("cannot listen on " + opt.listenAddress);
    }
  } else {
    if (!server->bind_to_port(opt.listenAddress, opt.port)) {
      server.reset();
      return std::unexpected("cannot listen on " + util::HostPort(opt.listenAddress, opt.port));
    }
    port = opt.port;
  }
  serverThread = std::thread([this] { server->listen_after_bind(); });
  // The socket already accepts connections; wait until the accept loop runs
  // so that a Stop() right after Start() cannot be missed.
  for (int i = 0; i < 5000 && !server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server->is_running()) {
    // After about 5 seconds without a running loop the start is given up. The thread uses the
    // server object, so it must be joined before the reset.
    server->stop();
    serverThread.join();
    server.reset();
    return std::unexpected("the server did not start");
  }
  running = true;
  stateFiles.StartWriter();
  return {};
}

void Emulator::Impl::StopServer() {
  if (server) {
    running = false;  // ends stalled connections, which would hold up the stop
    server->stop();
    // The thread still runs inside the server object until joined, so the reset comes after.
    if (serverThread.joinable()) serverThread.join();
    server.reset();
  }
  // Runs even when no server was started, because the in-process calls can change state without
  // one. The destructor comes through here, and an exception leaving it would end the process, so
  // a failed write is only reported.
  try {
    stateFiles.StopWriter();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ztv-emulator: %s\n", e.what());
  }
}

bool Emulator::Impl::Authorized(const httplib::Request& req) const {
  std::string value = req.get_header_value("Authorization");
  // The scheme is matched exactly, capital and space included, and "Key " with nothing after it is
  // refused.
  if (!StartsWith(value, "Key ")) return false;
  std::string key = value.substr(4);
  if (key.empty()) return false;
  if (util::ConstantTimeEqual(key, opt.key)) return true;
  // Takes `mu`, so callers must not hold it already. Only a key other than the configured one gets
  // this far.
  std::lock_guard<std::mutex> lock(mu);
  return issuedKeys.count(key) > 0;
}

// Gives the first rule that fits the request, in the order of adding, and counts its use. Empty
// conditions fit anything. With skip 1 and times 2, a rule lets the first fitting request pass,
// applies to the second and third, and is then removed.
bool Emulator::Impl::TakeFault(const std::string& method, const std::string& path, FaultRule& out) {
  std::lock_guard<std::mutex> lock(faultMu);
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!it->method.empty() && util::ToLower(it->method) != util::ToLower(method)) continue;
    if (!StartsWith(path, it->pathPrefix)) continue;
    if (path.find(it->pathContains) == std::string::npos) continue;
    // A rule still skipping uses up one skip, and the search goes on: a later rule may take this
    // same request.
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    // Copied before the erase below destroys the rule; the caller then works on its copy without
    // the lock.
    out = *it;
    // Times of 0 or less never reaches the erase, so such a rule stays until ClearFaults.
    if (it->times > 0 && --it->times == 0) faults.erase(it);
    return true;
  }
  return false;
}

int64_t Emulator::Impl::NowMicros() const {
  if (opt.clockMicros) return opt.clockMicros();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Emulator::Impl::MaskAuthorization(const std::string& value) const {
  // The journal is read without a key, so it never holds one. A short
  // digest under the signing secret still tells keys apart, and cannot be
  // turned back into the key without that secret.
  const std::string scheme = StartsWith(value, "Key ") ? "Key " : "";
  // With another scheme the whole value counts as the key, so "Bearer abc" is hashed including its
  // first word. An empty key has nothing to hide and is returned unchanged.
  const std::string key = value.substr(scheme.size());
  if (key.empty()) return value;
  return scheme + "xxxxx#" + util::HmacSha256Hex(secret, "journal\n" + key).substr(0, 8);
}

void Emulator::Impl::Record(JournalEntry entry) {
  std::lock_guard<std::mutex> lock(journalMu);
  journal.push_back(std::move(entry));
  while (journal.size() > kJournalMaxEntries) journal.pop_front();
}

// Entry point of every request, run on a worker thread. Control requests are answered first, with
// no fault and no journal entry. Others go through the journal entry, a matching fault, Dispatch,
// the reading of any body left over, and Record. Exceptions become JSON error replies here, so
// handlers may simply throw.
void Emulator::Impl::Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
  Ctx ctx(*this, req, res, reader);
  if (ctx.path == "/__emulator" || StartsWith(ctx.path, "/__emulator/")) {
    try {
      HandleControl(ctx);
    } catch (const HttpError& e) {
      ctx.ReplyError(e.status, e.code, e.message);
    } catch (const std::exception& e) {
      ctx.ReplyError(500, "InternalServerError", e.what());
    }
    ctx.Drain();
    return;
  }

  JournalEntry entry;
  // Taken before any fault applies, so an injected delay shows in the entry's duration.
  entry.startMicros = NowMicros();
  entry.method = req.method;
  entry.path = ctx.path;
  entry.query = ctx.query;
  entry.target = req.target;
  for (const auto& [name, value] : req.headers) {
    std::string lower = util::ToLower(name);
    // httplib adds these to the headers itself; the client did not send them.
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
    auto [it, inserted] = entry.headers.emplace(lower, lower == "authorization" ? MaskAuthorization(value) : value);
    if (!inserted) it->second += ", " + value;
  }

  bool dropped = false;
  try {
    FaultRule fault;
    // Faults come before Dispatch and so before authorization: a request with a bad key can use
    // one up too.
    if (TakeFault(req.method, ctx.path, fault)) {
      // faultMu is free again here, so the callback may add or clear faults.
      if (fault.onApply) fault.onApply();
      // Must be set before anything reads the body, since ReadBody alters its first byte.
      ctx.corruptBody = fault.corruptBody;
      if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
      // The order of the branches decides between combined settings: a stall before the reply
      // beats a plain drop, both beat a status, and a status beats dropReply and cuts inside the
      // reply.
      if (fault.stallMs > 0 && fault.dropAfterBytes <= 0) {
        // Silence before any reply byte, then the connection is cut.
        ctx.Drain();
        int fd = ctx.SocketFd();
        util::StallConnection(fd, fault.stallMs, running);
        // shutdown, not close: the descriptor still belongs to httplib, which closes it later.
        // Closing it here could hit another connection that has been given the same number.
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        dropped = true;
        res.status = 500;
      } else if (fault.drop && fault.dropAfterBytes <= 0) {
        // Cut the connection before any reply byte, in the middle of the
        // request body when the rule says how much of it to take first.
        if (fault.dropAfterRequestBytes > 0) ctx.ReadBodyPrefix(fault.dropAfterRequestBytes);
        int fd = ctx.SocketFd();
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        dropped = true;
        res.status = 500;
      } else if (fault.status > 0) {
        ctx.Drain();
        // The content type is passed along with the body; sending it through set_header as well
        // would repeat the header, so the loop below leaves it out.
        std::string type = "application/json";
        for (const auto& [name, value] : fault.headers) {
          if (util::ToLower(name) == "content-type") type = value;
        }
        if (fault.body) {
          res.status = fault.status;
          res.set_content(*fault.body, type);
        } else {
          ctx.ReplyError(fault.status, StatusCodeName(fault.status),
                         "Injected fault: status " + std::to_string(fault.status));
        }
        for (const auto& [name, value] : fault.headers) {
          if (util::ToLower(name) != "content-type") res.set_header(name, value);
        }
        if (!fault.retryAfter.empty()) res.set_header("Retry-After", fault.retryAfter);
      } else if (fault.dropReply) {
        // The handler completes first, so its changes remain although the client gets no reply:
        // the case where a client's retry meets work already done.
        Dispatch(ctx);
        ctx.Drain();
        int fd = ctx.SocketFd();
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        dropped = true;
      } else if (fault.drop || fault.stallMs > 0) {
        // Only noted here. The cut happens while the reply is sent, through the provider below or
        // through one the handler has set itself.
        ctx.dropAfter = fault.dropAfterBytes;
        ctx.stallMs = fault.stallMs;
        Dispatch(ctx);
      } else {
        Dispatch(ctx);
      }
    } else {
      Dispatch(ctx);
    }
  } catch (const HttpError& e) {
    // Drops headers a handler set before it failed. Clearing providerSet as well makes the error
    // an ordinary body, which a pending partial cut then applies to.
    res.headers.clear();
    ctx.providerSet = false;
    ctx.ReplyError(e.status, e.code, e.message);
  } catch (const std::exception& e) {
    res.headers.clear();
    ctx.providerSet = false;
    ctx.ReplyError(500, "InternalServerError", e.what());
  }
  if (!dropped) ctx.Drain();

  if (!dropped && ctx.dropAfter >= 0 && !ctx.providerSet) {
    // Send the first bytes of the reply, then cut the connection.
    auto content = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::string type = res.get_header_value("Content-Type");
    if (type.empty()) type = "application/json";
    // httplib calls the provider after Handle has returned, when ctx is gone, so what it needs is
    // copied out and the text is shared.
    int64_t limit = ctx.dropAfter;
    int stallMs = ctx.stallMs;
    int fd = ctx.SocketFd();
    res.set_content_provider(content->size(), type,
                             [this, content, limit, stallMs, fd](size_t offset, size_t length,
                                                                 httplib::DataSink& sink) {
                               // The announced length is the full size, so the client can tell the
                               // reply is short. With 100 bytes and a limit of 10, the first call
                               // writes 10, reaches the limit and cuts. With 5 bytes the limit is
                               // not reached and the reply goes out whole.
                               size_t allowed = offset < static_cast<size_t>(limit) ? static_cast<size_t>(limit) - offset : 0;
                               size_t n = std::min(length, allowed);
                               if (n > 0) sink.write(content->data() + offset, n);
                               if (offset + n >= static_cast<size_t>(limit)) {
                                 if (stallMs > 0) util::StallConnection(fd, stallMs, running);
                                 if (fd >= 0) shutdown(fd, SHUT_RDWR);
                                 return false;
                               }
                               return true;
                             });
  }

  entry.bodySize = ctx.bodySize;
  // Read after Drain, because HexDigest closes the digest to further bytes. For a dropped
  // connection it covers only what was read before the cut.
  entry.bodyMd5 = ctx.bodyMd5.HexDigest();
  if (!ctx.bodyHeadFull) entry.body = ctx.bodyHead;
  // Status 0 records that the connection was cut without a reply; the 500 set above is not
  // journaled.
  entry.status = dropped ? 0 : res.status;
  entry.endMicros = NowMicros();
  Record(std::move(entry));
}

void Emulator::Impl::Dispatch(Ctx& ctx) {
  // HEAD is served by the GET routes; the error messages below still name the client's own method.
  const std::string& method = ctx.req.method == "HEAD" ? std::string("GET") : ctx.req.method;
  bool api = StartsWith(ctx.path, "/api/");
  // Only paths under /api/ need a key here, except the latest-version route. The check precedes
  // the route lookup, so an unknown API path without a key gives 401, not 404.
  if (api && !(method == "GET" && ctx.path == "/api/v2/cli/version/latest") && !Authorized(ctx.req)) {
    Fail(401, "Unauthorized", "Missing or invalid authorization key");
  }
  bool pathKnown = false;
  if (const Route* route = routes.Find(method, ctx.segments, ctx.captures, pathKnown)) {
    route->handler(*this, ctx);
    return;
  }
  if (pathKnown) Fail(405, "MethodNotAllowed", "Method " + ctx.req.method + " is not allowed on " + ctx.path);
  Fail(404, "NotFound", "No route for " + ctx.req.method + " " + ctx.path);
}

// The control routes answer 404 for any method or path they do not serve.
void Emulator::Impl::HandleControl(Ctx& ctx) {
  bool pathKnown = false;
  if (const Route* route = controlRoutes.Find(ctx.req.method, ctx.segments, ctx.captures, pathKnown)) {
    route->handler(*this, ctx);
    return;
  }
  Fail(404, "NotFound", "No control route " + ctx.req.method + " " + ctx.path);
}

}  // namespace zemu

// ---------------------------------------------------------------- public API

namespace zemu {

namespace {

// Seeding mistakes of a test are programming errors: reported by exception.
template <typename F>
auto Seeding(F&& f) -> decltype(f()) {
  try {
    // Other exceptions pass through unchanged.
    return f();
  } catch (const HttpError& e) {
    throw std::invalid_argument(e.message);
  }
}

}  // namespace

Emulator::Emulator(EmulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Emulator::~Emulator() { Stop(); }

std::string Emulator::Start() {
  auto started = impl_->StartServer();
  // An empty text means success; anything else is the reason for the failure.
  return started ? "" : started.error();
}

void Emulator::Stop() { impl_->StopServer(); }

int Emulator::Port() const { return impl_->port; }

std::string Emulator::Server() const { return util::HostPort(impl_->opt.listenAddress, impl_->port); }

std::string Emulator::CertPath() const { return impl_->certPath; }

const std::string& Emulator::Key() const { return impl_->opt.key; }

std::string Emulator::JournaledAuthorization(const std::string& key) const {
  // The mask depends on the signing secret, which Prepare loads, so this works before Start and
  // gives the text the journal will show.
  impl_->PrepareOrThrow();
  return impl_->MaskAuthorization("Key " + key);
}

int64_t Emulator::AddFolder(const std::string& scope, int64_t parentId, const std::string& name) {
  impl_->PrepareOrThrow();
  int64_t id = Seeding([&] {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->EnsureScope(scope);
    return impl_->AddFolderLocked(scope, parentId, name);
  });
  // Comes after the lock on `mu` has been released at the end of the lambda.
  impl_->stateFiles.Persist();
  return id;
}

std::string Emulator::AddFile(const std::string& scope, int64_t parentId, const std::string& name,
                              const std::string& bytes) {
  impl_->PrepareOrThrow();
  std::string uid = Seeding([&] { return impl_->SeedFile(scope, parentId, name, bytes); });
  impl_->stateFiles.Persist();
  return uid;
}

void Emulator::ReplaceFileContent(const std::string& uid, const std::string& bytes) {
  impl_->PrepareOrThrow();
  Seeding([&] {
    impl_->ReplaceContent(uid, bytes);
    return 0;
  });
  impl_->stateFiles.Persist();
}

std::optional<NodeInfo> Emulator::Node(const std::string& uidOrId) const {
  impl_->PrepareOrThrow();
  std::lock_guard<std::mutex> lock(impl_->mu);
  const zemu::NodeRec* n = impl_->FindNode(uidOrId);
  if (n == nullptr) return std::nullopt;
  // Copied while the lock is held; the node pointer must not be used once it is released.
  return ToInfo(*n);
}

std::vector<NodeInfo> Emulator::Children(const std::string& scope, int64_t parentId) const {
  impl_->PrepareOrThrow();
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<NodeInfo> out;
  for (const zemu::NodeRec* n : impl_->ChildrenOf(scope, parentId)) out.push_back(ToInfo(*n));
  return out;
}

std::optional<std::string> Emulator::FileBytes(const std::string& uid) const {
  impl_->PrepareOrThrow();
  std::string path;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    const zemu::NodeRec* n = impl_->FindFile(uid);
    // A file whose state is not "closed" has no bytes to give yet, the same answer as an unknown
    // uid.
    if (n == nullptr || n->state != "closed") return std::nullopt;
    path = impl_->BlobPath(uid);
  }
  // Opened and read outside the lock, so a large file does not hold up requests. A blob that
  // cannot be opened gives an empty result.
  auto blob = zemu::Blob::Open(path);
  if (!blob) return std::nullopt;
  return blob->ReadAll();
}

std::string Emulator::LocalPath(const std::string& uid) const { return impl_->BlobPath(uid); }

std::string Emulator::SignedDownloadUrl(const std::string& uid) const {
  impl_->PrepareOrThrow();
  std::lock_guard<std::mutex> lock(impl_->mu);
  const zemu::NodeRec* n = impl_->FindFile(uid);
  if (n == nullptr) return "";
  return impl_->SignDownload(*n, impl_->opt.signedUrlTtlSeconds);
}

void Emulator::SetLatestVersion(const std::string& version) {
  impl_->PrepareOrThrow();
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->latestVersion = version;
    impl_->SaveLocked();
  }
  impl_->stateFiles.Persist();
}

void Emulator::AddFault(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(impl_->faultMu);
  // Added at the end, so an earlier rule that also fits a request is used first.
  impl_->faults.push_back(rule);
}

void Emulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(impl_->faultMu);
  impl_->faults.clear();
}

std::vector<JournalEntry> Emulator::Journal() const {
  std::lock_guard<std::mutex> lock(impl_->journalMu);
  // A copy made under the lock, which later requests and ClearJournal do not change.
  return {impl_->journal.begin(), impl_->journal.end()};
}

void Emulator::ClearJournal() {
  std::lock_guard<std::mutex> lock(impl_->journalMu);
  impl_->journal.clear();
}

}  // namespace zemu
