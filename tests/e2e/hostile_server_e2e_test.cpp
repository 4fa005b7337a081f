// ztv against a hostile local server: replies that would take all memory,
// a redirect from https to plain http, certificates that name the host only
// in their common name.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "emu_cert.h"
#include "harness.h"

namespace e2e {
namespace {

// A server on 127.0.0.1 that the test gives its routes; TLS with a new
// self-signed certificate of the given names, or plain HTTP.
class LocalServer {
 public:
  // Plain HTTP.
  LocalServer() : server_(std::make_unique<httplib::Server>()) {}
  // TLS; the certificate is written to `dir`.
  LocalServer(const std::string& dir, const std::string& commonName, const std::string& altNames)
      : cert_(dir + "/cert.pem") {
    const std::string key = dir + "/key.pem";
    problem_ = zemu::GenerateSelfSignedCert(cert_, key, commonName, altNames);
    if (problem_.empty()) server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key.c_str());
  }
  ~LocalServer() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  httplib::Server& routes() { return *server_; }
  // Empty once the server accepts connections, otherwise why it does not.
  std::string Start() {
    if (!problem_.empty()) return problem_;
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return "cannot listen on 127.0.0.1";
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server_->is_running() ? "" : "the server did not start";
  }
  int port() const { return port_; }
  const std::string& CertPath() const { return cert_; }

 private:
  std::string cert_;
  std::string problem_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

class HostileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = MakeTempDir("ztv-home");
    work_ = MakeTempDir("ztv-work");
    WriteFile(home_ + "/.ztv_config", std::string("{\"key\":\"") + kTestKey + "\",\"server\":\"\",\"scope\":\"\"}");
  }
  void TearDown() override {
    RemoveTree(home_);
    RemoveTree(work_);
  }

  // `ztv <args>` against `server` named as `host`.
  RunResult Ztv(const LocalServer& server, const std::string& host, std::vector<std::string> args,
                RunOptions options = {}) {
    options.cwd = work_;
    args.insert(args.end(), {"-server", host + ":" + std::to_string(server.port())});
    return RunProgram(ZTV_BINARY, args, {{"HOME", home_}, {"SSL_CERT_FILE", server.CertPath()}}, options);
  }
  // `ztv api -route <route>` against `server` named as `host`.
  RunResult Api(const LocalServer& server, const std::string& host, const std::string& route,
                RunOptions options = {}) {
    return Ztv(server, host, {"api", "-route", route}, options);
  }

  std::string home_, work_;
};

TEST_F(HostileServer, CertificatesMustNameTheHostInASubjectAltName) {
  struct Case {
    const char* what;
    std::string host;  // as ztv names the server
    std::string commonName;
    std::string altNames;
    bool accepted;
  } cases[] = {
      {"host name in an alt name", "localhost", "localhost", "DNS:localhost", true},
      {"host name as the common name only", "localhost", "localhost", "", false},
      {"alt names of another host", "localhost", "localhost", "DNS:elsewhere.example", false},
      {"address in an alt name", "127.0.0.1", "elsewhere.example", "IP:127.0.0.1", true},
      {"address as the common name only", "127.0.0.1", "127.0.0.1", "", false},
  };
  for (const auto& c : cases) {
    const std::string dir = MakeTempDir("ztv-cert");
    LocalServer server(dir, c.commonName, c.altNames);
    std::atomic<int> served{0};
    server.routes().Post("/api/ping", [&](const httplib::Request&, httplib::Response& res) {
      ++served;
      res.set_content("{\"pong\":true}", "application/json");
    });
    ASSERT_EQ(server.Start(), "") << c.what;
    auto r = Api(server, c.host, "ping");
    RemoveTree(dir);
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.out;
      EXPECT_EQ(r.out, "Return response data for API call 'ping:\n{\"pong\":true}\n") << c.what;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
    EXPECT_TRUE(Contains(r.out, "giving up after 1 attempt(s)")) << c.what << ": " << r.out;
    EXPECT_TRUE(Contains(r.out, "certificate")) << c.what << ": " << r.out;
    EXPECT_EQ(served, 0) << c.what;
  }
}

TEST_F(HostileServer, RedirectFromHttpsToHttpIsRefused) {
  LocalServer plain;
  std::atomic<int> plainRequests{0};
  plain.routes().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++plainRequests;
    res.set_content("{}", "application/json");
  });
  plain.routes().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++plainRequests;
    res.set_content("{}", "application/json");
  });
  ASSERT_EQ(plain.Start(), "");

  const std::string dir = MakeTempDir("ztv-cert");
  LocalServer server(dir, "localhost", "IP:127.0.0.1,DNS:localhost");
  const std::string secure = "https://127.0.0.1:";
  server.routes().Post("/api/to-http", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(plain.port()) + "/api/landed", 302);
  });
  server.routes().Post("/api/to-https", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(secure + std::to_string(server.port()) + "/api/landed", 307);
  });
  server.routes().Post("/api/landed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"landed\":true}", "application/json");
  });
  ASSERT_EQ(server.Start(), "");

  auto refused = Api(server, "127.0.0.1", "to-http");
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_TRUE(Contains(refused.out, "giving up after 1 attempt(s)")) << refused.out;
  EXPECT_TRUE(Contains(refused.out, "redirect from https to http refused")) << refused.out;
  EXPECT_EQ(plainRequests, 0);

  // A redirect that keeps to https is followed.
  auto followed = Api(server, "127.0.0.1", "to-https");
  EXPECT_EQ(followed.status, 0) << followed.out;
  EXPECT_TRUE(Contains(followed.out, "{\"landed\":true}")) << followed.out;
  RemoveTree(dir);
}

// 100 MiB sent in blocks, with no length announced, so the client learns
// the size only by reading.
void ServeHugeBody(httplib::Response& res, int status) {
  res.status = status;
  res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
    static const std::string block(1 << 20, ' ');
    if (offset >= (size_t{100} << 20)) {
      sink.done();
      return true;
    }
    return sink.write(block.data(), block.size());
  });
}

TEST_F(HostileServer, RepliesAreBoundedInMemory) {
  const std::string dir = MakeTempDir("ztv-cert");
  LocalServer server(dir, "localhost", "IP:127.0.0.1,DNS:localhost");
  server.routes().Post("/api/huge", [](const httplib::Request&, httplib::Response& res) { ServeHugeBody(res, 200); });
  server.routes().Post("/api/huge-error", [](const httplib::Request&, httplib::Response& res) {
    ServeHugeBody(res, 404);
  });
  ASSERT_EQ(server.Start(), "");

  // Without the bound the program would hold 100 MiB and more; with it, it
  // holds at most the 64 MiB of the bound besides its own few MiB.
  constexpr long kBoundKiB = (64 + 24) * 1024;
  auto huge = Api(server, "127.0.0.1", "huge");
  EXPECT_EQ(huge.status, 1) << huge.out;
  EXPECT_TRUE(Contains(huge.out, "giving up after 1 attempt(s)")) << huge.out;
  EXPECT_TRUE(huge.out.ends_with(": reply too large\n")) << huge.out;
  if (!kSanitizedBuild) {
    EXPECT_LT(huge.maxRssKiB, kBoundKiB);
  }

  // An error reply is read only as far as its message needs.
  auto error = Api(server, "127.0.0.1", "huge-error");
  EXPECT_EQ(error.status, 1) << error.out;
  EXPECT_TRUE(Contains(error.out, "failed with status 404 Not Found")) << error.out;
  if (!kSanitizedBuild) {
    EXPECT_LT(error.maxRssKiB, 32 * 1024);
  }
  RemoveTree(dir);
}

TEST_F(HostileServer, MemoryRunningOutIsAnErrorNotAnAbort) {
  if (kSanitizedBuild) GTEST_SKIP() << "the address space limit leaves no room for the sanitizer's shadow memory";
  const std::string dir = MakeTempDir("ztv-cert");
  LocalServer server(dir, "localhost", "IP:127.0.0.1,DNS:localhost");
  // 60 MiB: within the bound, but more than the memory the program is given.
  server.routes().Post("/api/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      static const std::string block(1 << 20, ' ');
      if (offset >= (size_t{60} << 20)) {
        sink.write("[]", 2);
        sink.done();
        return true;
      }
      return sink.write(block.data(), block.size());
    });
  });
  ASSERT_EQ(server.Start(), "");
  // With the least memory the reply itself does not fit; with more, the
  // copy that is printed does not. How much the program needs besides
  // depends on the machine, so the largest limit may also be enough.
  int failures = 0;
  for (size_t mib : {100, 150, 200, 250, 300}) {
    RunOptions limited;
    limited.addressSpaceLimit = mib << 20;
    auto r = Api(server, "127.0.0.1", "big", limited);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << mib << " MiB: ended by signal " << r.status - 128;
    if (r.status != 1) continue;
    ++failures;
    EXPECT_TRUE(r.out.ends_with(": not enough memory for the reply\n") || r.out == "Error: out of memory\n")
        << mib << " MiB: " << r.out;
  }
  EXPECT_GE(failures, 1);
  RemoveTree(dir);
}

TEST_F(HostileServer, MemoryRunningOutInAnUploadWorkerIsAnErrorNotAnAbort) {
  if (kSanitizedBuild) GTEST_SKIP() << "the address space limit leaves no room for the sanitizer's shadow memory";
  const std::string dir = MakeTempDir("ztv-cert");
  LocalServer server(dir, "localhost", "IP:127.0.0.1,DNS:localhost");
  server.routes().Post("/api/create_file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"f1"})", "application/json");
  });
  // The chunk's address comes with a 40 MiB text, decoded by the worker
  // that sends the chunk: the reply, the decoder's copy and the text do not
  // all fit.
  const std::string padded = R"({"url":"","pad":")" + std::string(size_t{40} << 20, 'x') + R"("})";
  server.routes().Get("/api/v2/files/f1/upload-url", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(padded, "application/json");
  });
  ASSERT_EQ(server.Start(), "");
  WriteFile(work_ + "/data.txt", "some data");
  // With the least memory the reply itself does not fit; how much the
  // program needs besides depends on the machine.
  int inWorker = 0;
  for (size_t mib : {100, 150, 200, 250, 300}) {
    RunOptions limited;
    limited.addressSpaceLimit = mib << 20;
    auto r = Ztv(server, "127.0.0.1", {"upload-file", "data.txt"}, limited);
    EXPECT_EQ(r.status, 1) << mib << " MiB: " << r.out << r.err;
    if (r.out.ends_with("\nError: out of memory\n")) {
      ++inWorker;
      continue;
    }
    EXPECT_TRUE(r.out.ends_with(": not enough memory for the reply\n")) << mib << " MiB: " << r.out;
  }
  EXPECT_GE(inWorker, 1);
  RemoveTree(dir);
}

TEST_F(HostileServer, ServiceTextReachesTheTerminalWithItsControlsReplaced) {
  const std::string dir = MakeTempDir("ztv-cert");
  LocalServer server(dir, "localhost", "IP:127.0.0.1,DNS:localhost");
  // A title change, a screen wipe, a bell and a right-to-left override.
  const std::string hostile = "https://storage.example/\x1b]0;owned\x07\x1b[2J\u202egnp.exe";
  server.routes().Get(R"(/api/files/([^/]+)/download)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"file_url", hostile}}.dump(), "application/json");
  });
  server.routes().Get("/api/v2/cli/version/latest", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"9.9\u001b[2J\u202e"})", "application/json");
  });
  ASSERT_EQ(server.Start(), "");
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"-server", "127.0.0.1:" + std::to_string(server.port())});
    RunOptions options;
    options.cwd = work_;
    return RunProgram(ZTV_BINARY, args, {{"HOME", home_}, {"SSL_CERT_FILE", server.CertPath()}}, options);
  };
  const std::string uid = "file-A1b2C3d4E5f6G7h8I9j0K1l2-1";
  auto link = run({"view-link", uid});
  EXPECT_EQ(link.status, 0) << link.out;
  EXPECT_EQ(link.out, "Url to view file: https://storage.example/?]0;owned??[2J?gnp.exe\n");
  // In JSON the text stays whole, its controls escaped.
  auto json = run({"view-link", uid, "-json"});
  EXPECT_EQ(json.status, 0) << json.out;
  EXPECT_EQ(nlohmann::json::parse(json.out)["url"], hostile);
  EXPECT_FALSE(Contains(json.out, "\x1b")) << json.out;

  auto version = run({"-version"});
  EXPECT_EQ(version.status, 0) << version.out;
  EXPECT_TRUE(Contains(version.out, "newer version available for you to download - v9.9?[2J? \n")) << version.out;
  RemoveTree(dir);
}

}  // namespace
}  // namespace e2e
