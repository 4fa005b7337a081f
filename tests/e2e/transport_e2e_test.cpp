// The libcurl transport against the emulator and small scripted servers:
// a connection that stops delivering ends instead of waiting for ever;
// connections are reused, but only for their own origin and route, and
// never after they broke; status lines are quoted as the server sent them.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emu_cert.h"
#include "harness.h"
#include "scripted_servers.h"
#include "zentrova/transport/curl_transport.h"
#include "zentrova/ztvclient.h"

namespace e2e {
namespace {

zemu::FaultRule Stall(const std::string& pathPrefix, int64_t afterBytes) {
  zemu::FaultRule rule;
  rule.pathPrefix = pathPrefix;
  rule.dropAfterBytes = afterBytes;
  rule.stallMs = 60000;
  return rule;
}

class TransportE2E : public EmulatorTest {};

TEST_F(TransportE2E, ASilentConnectionFailsAsABrokenOne) {
  const std::string uid = emu().AddFile("private", 0, "big.bin", RandomBytes(1 << 20));
  struct Case {
    const char* where;
    std::string url;
    zemu::FaultRule stall;
    bool bodyStarted;  // decides whether the retry layer tries again
  } cases[] = {
      {"before the reply", "https://" + emu().Server() + "/api/v2/cli/version/latest",
       Stall("/api/v2/cli/version/latest", 0), false},
      // One byte: libcurl averages the speed over a few seconds, so a larger
      // first burst would only make the test longer.
      {"in the middle of a body", emu().SignedDownloadUrl(uid), Stall("/storage/download/", 1), true},
  };
  for (auto& c : cases) {
    emu().AddFault(c.stall);
    // A stall limit of one second instead of two minutes.
    zentrova::CurlTransport transport(std::chrono::seconds(1));
    zentrova::TlsSettings tls;
    tls.skipVerify = true;
    transport.SetTls(tls);
    zentrova::HttpRequest request;
    request.url = c.url;
    size_t received = 0;
    request.bodySink = [&](std::string_view block) {
      received += block.size();
      return true;
    };
    auto attempt = transport.RoundTrip(request);
    ASSERT_FALSE(attempt) << c.where;
    EXPECT_EQ(attempt.error().kind, zentrova::TransportFault::Connection) << c.where;
    EXPECT_EQ(attempt.error().bodyStarted, c.bodyStarted) << c.where;
    EXPECT_EQ(received, c.bodyStarted ? 1u : 0u) << c.where;
  }
}

// HTTPS_PROXY for the requests of this process while it lives.
class ProxySetting {
 public:
  explicit ProxySetting(const std::string& address) { setenv("HTTPS_PROXY", address.c_str(), 1); }
  ~ProxySetting() { unsetenv("HTTPS_PROXY"); }
};

zentrova::TlsSettings NoVerification() {
  zentrova::TlsSettings tls;
  tls.skipVerify = true;
  return tls;
}

// A client of the emulator on a transport of its own whose retries do not wait.
std::unique_ptr<zentrova::ZTVClient> QuickClient(const std::string& server) {
  auto transport = std::make_shared<zentrova::CurlTransport>();
  transport->SetTls(NoVerification());
  return std::make_unique<zentrova::ZTVClient>(server, transport, zentrova::RetrySettings{},
                                               [](std::chrono::milliseconds) {});
}

TEST_F(TransportE2E, ABrokenConnectionIsNotReusedForTheRetry) {
  // Every connection the client opens is one tunnel through this proxy.
  TestProxy proxy([](int) { return std::string(); });
  ASSERT_EQ(proxy.Start(), "");
  ProxySetting viaProxy(proxy.Address());
  auto client = QuickClient(emu().Server());
  const std::string url = client->BaseURL + "/api/v2/cli/version/latest";

  ASSERT_TRUE(client->makeRequest("GET", url, {}));
  EXPECT_EQ(proxy.tunnelsOpened(), 1);
  // The next reply is cut after its first byte, on the connection just used.
  zemu::FaultRule cut;
  cut.pathPrefix = "/api/v2/cli/version/latest";
  cut.drop = true;
  cut.dropAfterBytes = 1;
  emu().AddFault(cut);
  auto retried = client->makeRequest("GET", url, {});
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_EQ(Requests("GET", "/api/v2/cli/version/latest").size(), 3u);
  EXPECT_EQ(proxy.tunnelsOpened(), 2) << "the retry went on a new connection";
  // That new connection is kept in turn.
  ASSERT_TRUE(client->makeRequest("GET", url, {}));
  EXPECT_EQ(proxy.tunnelsOpened(), 2);
}

TEST_F(TransportE2E, AFailedTransferLeavesItsHandleOutOfThePool) {
  const std::string url = "https://" + emu().Server() + "/api/v2/cli/version/latest";
  struct Case {
    const char* what;
    bool cut;  // the reply is cut after its first byte; else the body is refused
  } cases[] = {{"a cut reply", true}, {"a refused body", false}};
  for (const auto& c : cases) {
    zentrova::CurlTransport transport;
    transport.SetTls(NoVerification());
    zentrova::HttpRequest request;
    request.url = url;
    ASSERT_TRUE(transport.RoundTrip(request)) << c.what;
    EXPECT_EQ(transport.IdleHandles(), 1u) << c.what;
    zentrova::HttpRequest failing = request;
    if (c.cut) {
      zemu::FaultRule cut;
      cut.pathPrefix = "/api/v2/cli/version/latest";
      cut.drop = true;
      cut.dropAfterBytes = 1;
      emu().AddFault(cut);
    } else {
      failing.bodySink = [](std::string_view) { return false; };
    }
    ASSERT_FALSE(transport.RoundTrip(failing)) << c.what;
    EXPECT_EQ(transport.IdleHandles(), 0u) << c.what;
    emu().ClearFaults();
  }
}

// Connections kept in the pool that died silently (a NAT box forgot them):
// the first one found dead costs one stall limit, and the retry then opens
// a new connection instead of trying the next dead one.
TEST_F(TransportE2E, AfterAStallTheRetryOpensANewConnection) {
  // The first tunnel is opened only once the second is asked for, so the
  // two requests below are in flight together and keep a connection each.
  std::promise<void> secondAsked;
  std::shared_future<void> second = secondAsked.get_future().share();
  TestProxy proxy([&](int n) {
    if (n == 1) secondAsked.set_value();
    if (n == 0) second.wait_for(std::chrono::seconds(60));
    return std::string();
  });
  ASSERT_EQ(proxy.Start(), "");
  ProxySetting viaProxy(proxy.Address());
  auto transport = std::make_shared<zentrova::CurlTransport>(std::chrono::seconds(2));
  transport->SetTls(NoVerification());
  std::mutex mu;
  std::vector<long> waits;
  zentrova::ZTVClient client(emu().Server(), transport, zentrova::RetrySettings{}, [&](std::chrono::milliseconds d) {
    std::lock_guard lock(mu);
    waits.push_back(static_cast<long>(d.count()));
  });
  const std::string url = client.BaseURL + "/api/v2/cli/version/latest";
  {
    std::jthread a([&] { EXPECT_TRUE(client.makeRequest("GET", url, {})); });
    std::jthread b([&] { EXPECT_TRUE(client.makeRequest("GET", url, {})); });
  }
  ASSERT_EQ(proxy.tunnelsOpened(), 2);
  ASSERT_EQ(transport->IdleHandles(), 2u);
  ASSERT_TRUE(waits.empty());

  proxy.Freeze();
  auto r = client.makeRequest("GET", url, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(waits.size(), 1u) << "one stall, then a new connection";
  EXPECT_EQ(proxy.tunnelsOpened(), 3);
}

TEST_F(TransportE2E, AProxyTunnelAndADirectRouteNeverShareAConnection) {
  const std::string url = "https://" + emu().Server() + "/api/v2/cli/version/latest";
  zentrova::HttpRequest request;
  request.url = url;
  TestProxy proxy([](int) { return std::string(); });
  ASSERT_EQ(proxy.Start(), "");
  {
    // Through the tunnel, then directly: the direct request must not travel
    // in the tunnel, which answers nothing any more (a request sent into
    // it would stall for the limit of two seconds and fail).
    zentrova::CurlTransport transport(std::chrono::seconds(2));
    transport.SetTls(NoVerification());
    {
      ProxySetting viaProxy(proxy.Address());
      ASSERT_TRUE(transport.RoundTrip(request));
    }
    proxy.Freeze();
    auto direct = transport.RoundTrip(request);
    EXPECT_TRUE(direct) << "the direct request went into the tunnel: " << direct.error().text;
    EXPECT_EQ(proxy.tunnelRequests(), 1);
  }
  TestProxy second([](int) { return std::string(); });
  ASSERT_EQ(second.Start(), "");
  {
    // Directly, then through a proxy: the proxied request must ask for its tunnel.
    zentrova::CurlTransport transport;
    transport.SetTls(NoVerification());
    ASSERT_TRUE(transport.RoundTrip(request));
    ProxySetting viaProxy(second.Address());
    ASSERT_TRUE(transport.RoundTrip(request));
    EXPECT_EQ(second.tunnelRequests(), 1) << "the proxied request went on the direct connection";
  }
  EXPECT_EQ(Requests("GET", "/api/v2/cli/version/latest").size(), 4u);
}

// The service and its storage on one server and port under two names: what
// each connection (the client's port) carried, and where the key went.
TEST(TransportOrigins, AConnectionCarriesRequestsForItsOwnOriginOnly) {
  const std::string dir = MakeTempDir("ztv-origin");
  ASSERT_EQ(zemu::GenerateSelfSignedCert(dir + "/cert.pem", dir + "/key.pem"), "");
  httplib::SSLServer server((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
  struct Seen {
    std::string host;
    bool key;
  };
  std::mutex mu;
  std::map<int, std::vector<Seen>> byConnection;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    byConnection[req.remote_port].push_back({req.get_header_value("Host"), req.has_header("Authorization")});
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string service = "127.0.0.1:" + std::to_string(port);
  const std::string storage = "localhost:" + std::to_string(port);
  auto client = QuickClient(service);
  client->AuthKey = "origin-test-key";
  for (const char* path : {"/api/one", "/storage/two", "/api/three", "/storage/four", "/api/five"}) {
    const std::string host = std::string_view(path).starts_with("/api/") ? service : storage;
    auto reply = client->makeRequest("GET", "https://" + host + path, {});
    EXPECT_TRUE(reply) << path << ": " << (reply ? "" : reply.error().message());
  }
  client.reset();  // its kept connections would hold the server's stop up
  server.stop();
  serving.join();
  RemoveTree(dir);

  EXPECT_EQ(byConnection.size(), 2u) << "one connection for each origin, kept for its later requests";
  size_t requests = 0;
  for (const auto& [clientPort, seen] : byConnection) {
    std::set<std::string> hosts;
    for (const Seen& s : seen) {
      hosts.insert(s.host);
      EXPECT_EQ(s.key, s.host == service) << "the key to " << s.host;
    }
    EXPECT_EQ(hosts.size(), 1u) << "connection from port " << clientPort << " carried requests for several hosts";
    requests += seen.size();
  }
  EXPECT_EQ(requests, 5u);
}

// Replies whose status line the emulator's server library would never
// send: the failure texts quote it as received, made safe for the terminal.
TEST(TransportStatusLines, FailureTextsQuoteTheStatusLineAsReceived) {
  const std::string longReason(300, 'r');
  struct Case {
    const char* what;
    std::string statusLine;
    std::vector<std::string> args;
    std::string shown;  // the status line as the output must quote it
  } cases[] = {
      {"503 with its own reason, retried", "503 Slow Down", {"ls"}, "unexpected HTTP status 503 Slow Down"},
      {"403 with its own reason", "403 Nope", {"api", "-route", "x"}, "failed with status 403 Nope."},
      {"a reason with control characters", "500 Bad\x1b]0;owned\x07 Day", {"ls"},
       "unexpected HTTP status 500 Bad?]0;owned? Day"},
      {"no reason at all", "502", {"ls"}, "unexpected HTTP status 502 Bad Gateway"},
      {"a reason too long", "500 " + longReason, {"ls"},
       "unexpected HTTP status 500 " + longReason.substr(0, zentrova::kMaxReasonBytes) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeTempDir("ztv-status");
    CannedTlsServer server(dir, "HTTP/1.1 " + c.statusLine +
                                    "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                    "Connection: close\r\n\r\n{}");
    ASSERT_EQ(server.Start(), "");
    const std::string home = MakeTempDir("ztv-home");
    WriteFile(home + "/.ztv_config", std::string("{\"key\":\"") + kTestKey + "\",\"server\":\"127.0.0.1:" +
                                         std::to_string(server.port()) + "\",\"scope\":\"\"}");
    RunResult r = RunProgram(ZTV_BINARY, c.args,
                             {{"HOME", home},
                              {"SSL_CERT_FILE", server.CertPath()},
                              {"ZTV_TEST_RETRY_WAITS", home + "/waits"}},
                             RunOptions{});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, c.shown)) << r.out;
    RemoveTree(home);
    RemoveTree(dir);
  }
}

// A plain HTTP server on the loopback that answers each connection with the
// next scripted reply and keeps each request's head and body. Each reply
// says that it ends its connection: a client that took the connection for
// kept would send its next request into it, and whether that request
// arrived before the close would depend on the scheduler.
class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedHttpServer() { Finish(); }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Stops serving; the requests received.
  std::vector<std::string> Finish() {
    if (fd_ >= 0) {
      shutdown(fd_, SHUT_RDWR);
      close(fd_);
      fd_ = -1;
      thread_.join();
    }
    return requests_;
  }

 private:
  void Serve() {
    for (const std::string& reply : replies_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      size_t headEnd = std::string::npos;
      size_t want = 0;
      while (true) {
        if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
          size_t cl = in.find("Content-Length: ");
          want = headEnd + 4 + (cl != std::string::npos && cl < headEnd ? std::stoul(in.substr(cl + 16)) : 0);
        }
        if (headEnd != std::string::npos && in.size() >= want) break;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      requests_.push_back(in);
      std::string closing = reply;
      closing.insert(closing.find("\r\n") + 2, "Connection: close\r\n");
      (void)!write(c, closing.data(), closing.size());
      close(c);
    }
  }
  std::vector<std::string> replies_;
  std::vector<std::string> requests_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(CurlTransportScripted, PostAnsweredWithSeeOtherIsFollowedWithAGet) {
  ScriptedHttpServer server({"HTTP/1.1 303 See Other\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
                             "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  auto client = zentrova::NewZTVClient("127.0.0.1");
  auto reply = client->makeRequestFail("POST", server.Base() + "/api/x", R"({"a":1})");
  EXPECT_FALSE(reply.error) << reply.error->message();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ok");
  std::vector<std::string> requests = server.Finish();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST /api/x HTTP/1.1\r\n")) << requests[0];
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n{\"a\":1}")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("GET /next HTTP/1.1\r\n")) << requests[1];
}

// A body streamed from its source goes out exactly as the same bytes from
// memory do, and is sent whole again when a redirect keeps the method.
TEST(CurlTransportScripted, AStreamedBodyIsTheSameRequestAsOneInMemory) {
  std::string bytes(200000, '\0');  // several pieces of the upload buffer, below the size that asks to continue
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  zentrova::BodySource source;
  source.size = static_cast<int64_t>(bytes.size());
  source.read = [&](char* buffer, size_t length, int64_t offset) -> std::optional<size_t> {
    return bytes.copy(buffer, std::min<size_t>(length, 1000), static_cast<size_t>(offset));  // short pieces
  };
  const std::string redirect = "HTTP/1.1 307 Temporary Redirect\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  ScriptedHttpServer server({ok, ok, redirect, ok});
  // One attempt per request, given up once the connection stays silent: a
  // body that is not sent again fails the request instead of leaving it
  // waiting for a reply that never comes.
  zentrova::RetrySettings once;
  once.maxRetries = 0;
  zentrova::ZTVClient client("127.0.0.1", std::make_shared<zentrova::CurlTransport>(std::chrono::seconds(10)), once);
  const std::vector<zentrova::HttpHeader> headers{{"content-type", "application/octet-stream"}, {"x-class", "S"}};
  for (const bool streamed : {false, true, true}) {
    auto sent = streamed ? client.makeRequestWithHeaders("PUT", server.Base() + "/up/1", &headers, source)
                         : client.makeRequestWithHeaders("PUT", server.Base() + "/up/1", &headers, bytes);
    ASSERT_TRUE(sent) << sent.error().message();
  }
  std::vector<std::string> requests = server.Finish();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(requests[1] == requests[0]) << requests[1].substr(0, 300) << "\n--\n" << requests[0].substr(0, 300);
  EXPECT_TRUE(requests[2] == requests[0]) << requests[2].substr(0, 300);
  EXPECT_TRUE(requests[3].starts_with("PUT /moved HTTP/1.1\r\n")) << requests[3].substr(0, 300);
  EXPECT_TRUE(requests[3].ends_with("\r\n\r\n" + bytes)) << "the redirected request carries the whole body";
}

// The kind libcurl's failures are given decides whether they are retried.
TEST(CurlTransportScripted, FailureKindsOfTheCurlTransport) {
  using zentrova::TransportFault;
  const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n";
  ScriptedHttpServer loop(std::vector<std::string>(11, redirect));  // the first answer and 10 redirects
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";

  struct Case {
    std::string what;
    std::string url;
    std::vector<zentrova::HttpHeader> headers;
    TransportFault kind;
    std::string cause;  // the end of the failure's text
  } cases[] = {
      {"redirect loop", loop.Base() + "/x", {}, TransportFault::TooManyRedirects, ": stopped after 10 redirects"},
      {"scheme", "ftp://127.0.0.1/x", {}, TransportFault::UnsupportedScheme, ""},
      {"header", closed, {{"X-Bad", "a\r\nInjected: 1"}}, TransportFault::InvalidHeader, ""},
      {"refused", closed, {}, TransportFault::Connection, ""},
  };
  zentrova::CurlTransport transport;
  for (const auto& c : cases) {
    zentrova::HttpRequest request;
    request.url = c.url;
    request.headers = c.headers;
    auto result = transport.RoundTrip(request);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what << ": " << result.error().text;
    EXPECT_TRUE(result.error().text.starts_with("Get \"" + c.url + "\": ")) << result.error().text;
    EXPECT_TRUE(result.error().text.ends_with(c.cause)) << result.error().text;
  }
  EXPECT_EQ(loop.Finish().size(), 11u);
}

}  // namespace
}  // namespace e2e
