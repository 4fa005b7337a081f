// ztv through nginx as users run it in front of the service: TLS ended by
// nginx, HTTP/2 or HTTP/1.1 with gzip, request buffering off and on, a
// body limit, and the upstream's failures nginx answers as 502 and 504.
// One nginx process (started once for the group) serves one port per set-up,
// on 127.0.0.1 and [::1], each in front of an emulator of its own whose
// storage addresses name that port as "localhost", so the API and the
// storage are two origins behind the same proxy.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "emu_cert.h"
#include "netparts_harness.h"
#include "transfer_suite.h"

namespace e2e::netparts {
namespace {

namespace fs = std::filesystem;

struct Proxying {
  const char* name;
  bool http2;
  bool requestBuffering;
  bool gzip;
  const char* bodyLimit;  // client_max_body_size
  const char* readTimeout;  // proxy_read_timeout
};

// The last one is the set-up of the refusals: a small body limit and a
// short wait for the upstream.
constexpr Proxying kSetups[] = {
    {"http2", true, false, false, "0", "60s"},
    {"http2-buffered", true, true, false, "0", "60s"},
    {"http1-gzip", false, false, true, "0", "60s"},
    {"refusals", true, false, false, "8m", "1s"},
};
enum SetupIndex { kHttp2, kHttp2Buffered, kHttp1Gzip, kRefusals };

class ThroughNginx : public ::testing::Test {
 protected:
  struct Shared {
    Group group{"ztv-nginx"};
    Daemon nginx;
    std::vector<int> ports;  // one per set-up, index 0 first
    std::vector<zemu::Emulator*> emulators;
    std::string skip;  // why the group does not run
    bool ipv6 = HasIpv6Loopback();
  };
  static inline Shared* s_ = nullptr;

  static std::string Config(const Group& g, const std::vector<int>& ports, const std::vector<zemu::Emulator*>& emus) {
    std::ostringstream c;
    c << "worker_processes 2;\n"
      << "events { worker_connections 512; }\n"
      << "http {\n"
      // Whether a request carried a key, not the key itself.
      << "  map $http_authorization $key { \"\" no; default yes; }\n"
      << "  log_format parts '$server_port $server_protocol $request_method $host $uri key=$key $status "
         "$sent_http_content_encoding';\n"
      << "  access_log " << g.dir << "/nginx/access.log parts;\n"
      << "  client_body_temp_path " << g.dir << "/nginx/body;\n"
      << "  proxy_temp_path " << g.dir << "/nginx/proxy;\n"
      << "  fastcgi_temp_path " << g.dir << "/nginx/fastcgi;\n"
      << "  uwsgi_temp_path " << g.dir << "/nginx/uwsgi;\n"
      << "  scgi_temp_path " << g.dir << "/nginx/scgi;\n"
      << "  ssl_certificate " << g.dir << "/nginx/cert.pem;\n"
      << "  ssl_certificate_key " << g.dir << "/nginx/key.pem;\n";
    for (size_t i = 0; i < ports.size(); ++i) {
      const Proxying& s = kSetups[i];
      const char* h2 = s.http2 ? " http2" : "";
      c << "  server {\n"
        << "    listen 127.0.0.1:" << ports[i] << " ssl" << h2 << ";\n";
      if (s_->ipv6) c << "    listen [::1]:" << ports[i] << " ssl" << h2 << ";\n";
      c << "    client_max_body_size " << s.bodyLimit << ";\n"
        << "    proxy_request_buffering " << (s.requestBuffering ? "on" : "off") << ";\n";
      if (s.gzip) {
        c << "    gzip on; gzip_proxied any; gzip_min_length 0;\n"
          << "    gzip_types application/json application/octet-stream;\n";
      }
      c << "    location / {\n"
        << "      proxy_pass https://127.0.0.1:" << emus[i]->Port() << ";\n"
        << "      proxy_http_version 1.1;\n"
        << "      proxy_set_header Host $http_host;\n"
        << "      proxy_ssl_verify on;\n"
        << "      proxy_ssl_name localhost;\n"
        << "      proxy_ssl_trusted_certificate " << g.emuCert << ";\n"
        << "      proxy_read_timeout " << s.readTimeout << ";\n"
        << "    }\n"
        << "  }\n";
    }
    c << "}\n";
    return c.str();
  }

  static void SetUpTestSuite() {
    s_ = new Shared;
    const std::string binary = FindProgram("nginx");
    if (binary.empty()) {
      s_->skip = "nginx is not installed (scripts/install-deps.sh installs it): the tests through nginx are skipped";
      return;
    }
    Group& g = s_->group;
    if (!g.problem.empty()) return;
    const std::string dir = g.dir + "/nginx";
    fs::create_directories(dir);
    // nginx's own certificate, trusted by ztv next to the emulators'.
    g.problem = zemu::GenerateSelfSignedCert(dir + "/cert.pem", dir + "/key.pem");
    if (!g.problem.empty()) return;
    g.trusted = g.dir + "/trusted.pem";
    WriteFile(g.trusted, ReadFile(dir + "/cert.pem") + ReadFile(g.emuCert));
    // One nginx for all set-ups, started once: a restart would give up the
    // ports of the set-ups before for a moment, for any other run to take.
    // Each set-up's emulator names its port in its storage addresses.
    const std::string pidFile = dir + "/nginx.pid";
    std::vector<zemu::Emulator*> emus;
    const std::vector<int> ports = StartOnFreePorts(
        s_->nginx, s_->ipv6 ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{"127.0.0.1"},
        std::size(kSetups), pidFile,
        [&](const std::vector<int>& candidates) {
          for (zemu::Emulator* emu : emus) emu->Stop();
          emus.clear();
          for (int candidate : candidates) {
            zemu::Emulator* emu = g.StartEmulator("https://localhost:" + std::to_string(candidate));
            if (emu == nullptr) return false;
            emus.push_back(emu);
          }
          WriteFile(dir + "/nginx.conf", Config(g, candidates, emus));
          return s_->nginx.Start({binary, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log", "-g",
                                  "daemon off; pid " + pidFile + ";"},
                                 dir + "/output.log");
        },
        g.problem);
    if (ports.empty()) {
      g.problem += "; nginx said: " + ReadFile(dir + "/error.log") + ReadFile(dir + "/output.log");
      return;
    }
    s_->ports = ports;
    s_->emulators = emus;
  }

  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }

  void SetUp() override {
    if (!s_->skip.empty()) GTEST_SKIP() << s_->skip;
    ASSERT_EQ(s_->group.problem, "");
  }

  Group& G() { return s_->group; }
  zemu::Emulator& Emu(int setup) { return *s_->emulators[setup]; }
  std::string Server(int setup, const std::string& host = "127.0.0.1") {
    return host + ":" + std::to_string(s_->ports[setup]);
  }
  // A line of nginx's access log, by its fields.
  struct Entry {
    std::string port, protocol, method, host, uri, key, status, encoding;
  };
  static Entry Parse(const std::string& line) {
    Entry e;
    std::istringstream(line) >> e.port >> e.protocol >> e.method >> e.host >> e.uri >> e.key >> e.status >> e.encoding;
    return e;
  }
  // nginx's access log lines of a set-up's port, from line `from` on.
  std::vector<std::string> Log(int setup, size_t from = 0) {
    std::vector<std::string> out;
    auto lines = Lines(G().dir + "/nginx/access.log");
    const std::string port = std::to_string(s_->ports[setup]) + " ";
    for (size_t i = from; i < lines.size(); ++i) {
      if (lines[i].starts_with(port)) out.push_back(lines[i]);
    }
    return out;
  }
  size_t LogSize() { return Lines(G().dir + "/nginx/access.log").size(); }

  // The suite through one set-up, then what nginx saw of it: the protocol
  // of every request, the key on every API request and on no storage one.
  void Transfer(int setup, const std::string& host, const std::string& protocol) {
    const size_t from = LogSize();
    TransferSuite(G(), Emu(setup), Server(setup, host), Emu(setup).Server(), {}, kSetups[setup].name);
    const auto seen = Log(setup, from);
    int api = 0, storage = 0, gzippedApi = 0, gzippedStorage = 0;
    for (const auto& line : seen) {
      const Entry e = Parse(line);
      EXPECT_EQ(e.protocol, protocol) << line;
      if (e.uri.starts_with("/api/")) {
        ++api;
        gzippedApi += e.encoding == "gzip";
        EXPECT_EQ(e.key, "key=yes") << line;
      } else if (e.uri.starts_with("/storage/")) {
        ++storage;
        gzippedStorage += e.encoding == "gzip";
        EXPECT_EQ(e.key, "key=no") << line;
        EXPECT_EQ(e.host, "localhost") << line;
      }
    }
    EXPECT_GT(api, 0);
    EXPECT_GT(storage, 0);
    if (kSetups[setup].gzip) {
      // ztv asks for gzip: JSON replies and downloaded bytes came compressed.
      EXPECT_GT(gzippedApi, 0);
      EXPECT_GT(gzippedStorage, 0);
    }
  }
};

TEST_F(ThroughNginx, Http2WithoutRequestBuffering) { Transfer(kHttp2, "127.0.0.1", "HTTP/2.0"); }

TEST_F(ThroughNginx, Http2WithRequestBuffering) { Transfer(kHttp2Buffered, "127.0.0.1", "HTTP/2.0"); }

TEST_F(ThroughNginx, Http1WithGzip) { Transfer(kHttp1Gzip, "127.0.0.1", "HTTP/1.1"); }

TEST_F(ThroughNginx, Http2AddressedAsIpv6) {
  if (!s_->ipv6) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1): ztv is not tried through [::1]";
  Transfer(kHttp2, "[::1]", "HTTP/2.0");
}

// A chunk larger than the proxy's body limit: nginx answers 413 before any
// byte reaches the service. One attempt, the status named, the file left open.
TEST_F(ThroughNginx, AChunkOverTheBodyLimitIsRefusedOnce) {
  const std::string work = G().dir + "/limit";
  fs::create_directories(work);
  WriteFile(work + "/large.bin", RandomBytes(17 * MiB, 3));
  const size_t from = LogSize();
  auto r = G().Ztv(Server(kRefusals), {"upload-file", "large.bin", "-chunksize", "16777216"},
                   {{"ZTV_TEST_RETRY_WAITS", work + "/waits"}}, work);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out + r.err, "status 413")) << r.out << r.err;
  EXPECT_EQ(ReadFile(work + "/waits"), "") << "a refusal for size is not retried";
  int refused = 0;
  for (const auto& line : Log(kRefusals, from)) {
    const Entry e = Parse(line);
    refused += e.uri.starts_with("/storage/upload/") && e.status == "413";
  }
  EXPECT_EQ(refused, 1);
  bool open = false;
  for (const auto& n : Emu(kRefusals).Children("private", 0)) open = open || (n.name == "large.bin" && n.state == "open");
  EXPECT_TRUE(open) << "a file with a refused chunk is not closed";
}

// The upstream failing for a while, as nginx reports it: a connection cut
// without a reply (502), then silence longer than proxy_read_timeout (504).
// Both are retried on the retry layer's schedule and the upload completes.
TEST_F(ThroughNginx, BadGatewayAndGatewayTimeoutAreRetried) {
  const std::string work = G().dir + "/gateway";
  fs::create_directories(work);
  const std::string bytes = RandomBytes(2 * MiB, 4);
  WriteFile(work + "/flaky.bin", bytes);
  zemu::FaultRule cut;
  cut.method = "PUT";
  cut.pathPrefix = "/storage/upload/";
  cut.drop = true;
  zemu::FaultRule slow = cut;
  slow.drop = false;
  slow.stallMs = 10000;  // ends when nginx gives up on it
  Emu(kRefusals).AddFault(cut);
  Emu(kRefusals).AddFault(slow);
  const size_t from = LogSize();
  auto r = G().Ztv(Server(kRefusals), {"upload-file", "flaky.bin"}, {{"ZTV_TEST_RETRY_WAITS", work + "/waits"}}, work);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(work + "/waits"), "1000\n2000\n");
  std::vector<std::string> statuses;
  for (const auto& line : Log(kRefusals, from)) {
    const Entry e = Parse(line);
    if (e.uri.starts_with("/storage/upload/")) statuses.push_back(e.status);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"502", "504", "200"}));
  std::string uid;
  for (const auto& n : Emu(kRefusals).Children("private", 0)) {
    if (n.name == "flaky.bin") uid = n.uid;
  }
  EXPECT_EQ(Emu(kRefusals).FileBytes(uid), bytes);
}

}  // namespace
}  // namespace e2e::netparts
