/*
 * Accepts loopback connections on one thread and serves each on another; the proxy and the TLS
 * server supply just the function that handles a descriptor. The listener owns the accepted
 * descriptors: a handler may shut its connection down but leaves the closing to Stop, so that the
 * number cannot pass to another socket while it is still listed. Stop therefore goes in a fixed
 * order: end the accepting, shut the connections down to wake their handlers, join these, then
 * close.
 */
#include "scripted_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "emu_cert.h"

namespace e2e {

std::string LoopbackListener::Start() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return "socket: " + std::string(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is 0, so the system picks a free one, and getsockname writes it back for
  // port_. After a failure the descriptor stays in listenFd_ for Stop to close.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return "cannot listen on 127.0.0.1: " + std::string(std::strerror(errno));
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return "";
}

void LoopbackListener::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    // The timeout bounds how long Stop waits for this thread: the flag is read again at least
    // every 50 ms or so.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard lock(mu_);
    open_.push_back(fd);
    served_.emplace_back([this, fd] { serve_(fd); });
  }
}

void LoopbackListener::Stop() {
  // Makes a second call do nothing, which the destructor relies on after an explicit Stop.
  if (stopping_.exchange(true)) return;
  // Once the acceptor has ended, nothing adds to served_ or open_, so the loops below can walk
  // them without the lock.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);  // ends every read and poll
  }
  for (auto& t : served_) t.join();
  for (int fd : open_) ::close(fd);
  if (listenFd_ >= 0) ::close(listenFd_);
}

namespace {

// Reads a request head (up to its empty line) from `fd`, byte by byte so
// that nothing after it is taken; empty when the peer hung up first.
std::string ReadHead(int fd) {
  std::string head;
  char c = 0;
  // A head that reaches 65536 bytes without its empty line also comes back empty, as after a
  // hang-up.
  while (head.size() < 65536 && ::read(fd, &c, 1) == 1) {
    head += c;
    if (head.ends_with("\r\n\r\n")) return head;
  }
  return "";
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. A send may take part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Copies bytes both ways until either side hangs up or the proxy stops;
// nothing while `frozen`.
void Pump(int a, int b, const LoopbackListener& listener, const std::function<bool()>& frozen) {
  char buffer[16384];
  while (!listener.stopping()) {
    if (frozen()) {
      ::usleep(20000);
      continue;
    }
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // The timeout lets a quiet tunnel notice a stop or a freeze.
    if (::poll(p, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error is passed to read as well, whose result of 0 or less then ends the
      // tunnel.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
      if (n <= 0 || !WriteAll(p[1 - i].fd, std::string_view(buffer, static_cast<size_t>(n)))) return;
    }
  }
}

}  // namespace

TestProxy::TestProxy(Answer answer) : answer_(std::move(answer)), listener_([this](int fd) { Serve(fd); }) {}

std::string TestProxy::Address(const std::string& userInfo) const {
  return "http://" + (userInfo.empty() ? "" : userInfo + "@") + "127.0.0.1:" + std::to_string(listener_.port());
}

std::vector<std::string> TestProxy::requestLines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void TestProxy::Serve(int fd) {
  const std::string head = ReadHead(fd);
  if (head.empty()) return;
  const int n = requests_++;
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  const std::string answer = answer_(n);
  if (!answer.empty()) {
    WriteAll(fd, answer);
    ::shutdown(fd, SHUT_WR);
    return;
  }
  // "CONNECT host:port HTTP/1.1": the port after the last ":" of the target.
  const size_t targetEnd = line.rfind(' ');
  // In "CONNECT localhost:8443 HTTP/1.1" the last space is at 22 and the last colon before it at
  // 17; atoi reads 8443 and stops at the space. The host is ignored, as the connection goes to the
  // loopback.
  const size_t colon = line.rfind(':', targetEnd);
  const int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  const int upstream = line.starts_with("CONNECT ") ? ConnectLoopback(port) : -1;
  if (upstream < 0) {
    WriteAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // Numbered from 0 and counted before the 200 goes out, so a client holding that reply is already
  // in the count. With two tunnels open, Freeze stores 2: tunnels 0 and 1 stand still and number 2
  // carries on.
  const int tunnel = opened_++;
  auto frozen = [this, tunnel] { return tunnel < frozenBelow_.load(); };
  if (WriteAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) Pump(fd, upstream, listener_, frozen);
  ::close(upstream);
  ::shutdown(fd, SHUT_RDWR);
}

CannedTlsServer::CannedTlsServer(const std::string& dir, std::string reply)
    : CannedTlsServer(dir, [reply = std::move(reply)](const std::string&) { return reply; }) {}

CannedTlsServer::CannedTlsServer(const std::string& dir, Script script)
    : script_(std::move(script)), cert_(dir + "/cert.pem"), key_(dir + "/key.pem"),
      listener_([this](int fd) { Serve(fd); }) {
  // A failure here is kept in problem_ and reported by Start, which then does not listen.
  problem_ = zemu::GenerateSelfSignedCert(cert_, key_);
  if (!problem_.empty()) return;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert_.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) != 1) {
    problem_ = "cannot set up TLS";
  }
  ctx_ = ctx;
}

CannedTlsServer::~CannedTlsServer() {
  // Handlers create their sessions from the context, so they must have ended before it is freed;
  // the listener's own destructor would run too late.
  listener_.Stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string CannedTlsServer::Start() { return problem_.empty() ? listener_.Start() : problem_; }

void CannedTlsServer::Serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  if (!ssl) return;
  // SSL_free leaves a descriptor set this way open, so closing it remains the listener's task.
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string head;
    char c = 0;
    while (head.size() < 65536 && !head.ends_with("\r\n\r\n") && SSL_read(ssl, &c, 1) == 1) head += c;
    if (head.ends_with("\r\n\r\n")) {
      ++requests_;
      const std::string reply = script_(head);
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      // Sends the TLS closing alert, by which the client can tell the end of the reply from a cut
      // connection.
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace e2e
