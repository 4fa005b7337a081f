#pragma once
// Small servers on 127.0.0.1 that a transport test scripts: an HTTP proxy
// that opens tunnels or refuses them, and a TLS server that answers every
// request with one reply of any shape (a status line the emulator's server
// library would not send).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// Accepts connections on a loopback port and hands each one to `serve` on
// a thread of its own; Stop (or the destructor) ends them all.
class LoopbackListener {
 public:
  using Serve = std::function<void(int fd)>;
  explicit LoopbackListener(Serve serve) : serve_(std::move(serve)) {}
  ~LoopbackListener() { Stop(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Empty once listening, otherwise why not.
  std::string Start();
  void Stop();
  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }
  bool stopping() const { return stopping_.load(); }

 private:
  void AcceptLoop();

  Serve serve_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> served_;
  std::vector<int> open_;  // descriptors of the connections, shut down on Stop
};

// An HTTP proxy for https addresses: it reads each tunnel request
// ("CONNECT host:port") and either opens the tunnel to that port on
// 127.0.0.1 or answers with a reply of the test's and hangs up.
class TestProxy {
 public:
  // The answer to the n-th tunnel request (from 0): empty opens the tunnel.
  using Answer = std::function<std::string(int n)>;
  explicit TestProxy(Answer answer);

  std::string Start() { return listener_.Start(); }
  // "http://" + userInfo + "@127.0.0.1:PORT" (no "@" without user information).
  std::string Address(const std::string& userInfo = "") const;
  int tunnelRequests() const { return requests_.load(); }
  int tunnelsOpened() const { return opened_.load(); }
  // From now on the tunnels opened so far carry nothing more (their
  // connections stay open): a request sent into one gets no answer, as on a
  // connection that died silently. Tunnels opened later carry on.
  void Freeze() { frozenBelow_ = opened_.load(); }
  // The first line of each tunnel request, in the order received.
  std::vector<std::string> requestLines() const;

 private:
  void Serve(int fd);

  Answer answer_;
  std::atomic<int> requests_{0};
  std::atomic<int> opened_{0};
  std::atomic<int> frozenBelow_{0};  // tunnels of a lower number are frozen
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  LoopbackListener listener_;  // last: its threads use the members above
};

// A TLS server (a new self-signed certificate for 127.0.0.1 and localhost,
// written to `dir`) answering every request with `reply`, bytes as given,
// then closing the connection; or with what `script` makes of the
// request's head (its request line and headers).
class CannedTlsServer {
 public:
  using Script = std::function<std::string(const std::string& head)>;
  CannedTlsServer(const std::string& dir, std::string reply);
  CannedTlsServer(const std::string& dir, Script script);
  ~CannedTlsServer();

  std::string Start();
  int port() const { return listener_.port(); }
  const std::string& CertPath() const { return cert_; }
  int requests() const { return requests_.load(); }

 private:
  void Serve(int fd);

  Script script_;
  std::string cert_, key_;
  std::string problem_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<int> requests_{0};
  LoopbackListener listener_;
};

}  // namespace e2e
