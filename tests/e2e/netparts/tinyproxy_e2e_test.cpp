// ztv through a forward proxy as corporate networks have it: tinyproxy,
// open and with a password, named by HTTPS_PROXY, https_proxy or ALL_PROXY;
// TLS goes through its CONNECT tunnel, so the proxy sees hosts and ports,
// never a request or the key. Two tinyproxy processes (started once for the
// group) in front of emulators of the group.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "netparts_harness.h"
#include "transfer_suite.h"

namespace e2e::netparts {
namespace {

namespace fs = std::filesystem;

// tinyproxy takes only letters, digits, ".", "_" and "-" in a password of
// its configuration; the proxy address gives some of them percent-encoded.
constexpr const char* kUser = "ztv";
constexpr const char* kPassword = "pa.ss_w-rd";
constexpr const char* kPasswordEncoded = "pa%2Ess%5Fw%2Drd";

class ThroughTinyproxy : public ::testing::Test {
 protected:
  struct Proxy {
    Daemon daemon;
    int port = 0;
    std::string log;
  };
  struct Shared {
    Group group{"ztv-tinyproxy"};
    Proxy open, locked;
    zemu::Emulator* emu = nullptr;        // storage on "localhost", another origin than the API
    zemu::Emulator* sameHost = nullptr;   // storage on 127.0.0.1, the API's host
    std::string skip;
  };
  static inline Shared* s_ = nullptr;

  static bool StartProxy(Group& g, Proxy& p, const std::string& name, bool withPassword, const std::string& binary) {
    const std::string conf = g.dir + "/" + name + ".conf";
    p.log = g.dir + "/" + name + ".log";
    const std::string pidFile = g.dir + "/" + name + ".pid";
    const std::vector<int> ports = StartOnFreePorts(
        p.daemon, {"127.0.0.1"}, 1, pidFile,
        [&](const std::vector<int>& candidates) {
          std::ostringstream c;
          c << "Port " << candidates[0]
            << "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nMaxClients 64\nAllow 127.0.0.1\n"
            << "LogFile \"" << p.log << "\"\nPidFile \"" << pidFile << "\"\n";
          if (withPassword) c << "BasicAuth " << kUser << " " << kPassword << "\n";
          // Started by root, it must be told which user to become.
          if (geteuid() == 0) c << "User nobody\nGroup nogroup\n";
          WriteFile(conf, c.str());
          WriteFile(p.log, "");
          chmod(p.log.c_str(), 0666);
          return p.daemon.Start({binary, "-d", "-c", conf}, g.dir + "/" + name + ".out");
        },
        g.problem);
    if (ports.empty()) {
      g.problem += "; tinyproxy said: " + ReadFile(g.dir + "/" + name + ".out");
      return false;
    }
    p.port = ports[0];
    return true;
  }

  static void SetUpTestSuite() {
    s_ = new Shared;
    const std::string binary = FindProgram("tinyproxy");
    if (binary.empty()) {
      s_->skip = "tinyproxy is not installed (scripts/install-deps.sh installs it): the tests through it are skipped";
      return;
    }
    Group& g = s_->group;
    if (!g.problem.empty()) return;
    if (!StartProxy(g, s_->open, "open", false, binary) || !StartProxy(g, s_->locked, "locked", true, binary)) return;
    s_->emu = g.StartEmulator();
    if (s_->emu != nullptr) s_->sameHost = g.StartEmulator("", "");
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
  static std::string Address(const Proxy& p, const std::string& userInfo = "") {
    return "http://" + (userInfo.empty() ? "" : userInfo + "@") + "127.0.0.1:" + std::to_string(p.port);
  }
  // The tunnels asked of a proxy since its log had `from` lines: the
  // "host:port" of each CONNECT.
  static std::vector<std::string> Tunnels(const Proxy& p, size_t from) {
    std::vector<std::string> out;
    auto lines = Lines(p.log);
    for (size_t i = from; i < lines.size(); ++i) {
      // "Request (file descriptor 5): CONNECT 127.0.0.1:443 HTTP/1.1"
      const std::string request = "): CONNECT ";
      const size_t at = lines[i].find(request);
      if (at == std::string::npos) continue;
      std::istringstream words(lines[i].substr(at + request.size()));
      std::string target;
      words >> target;
      out.push_back(target);
    }
    return out;
  }
  static size_t LogSize(const Proxy& p) { return Lines(p.log).size(); }
  // Connections the proxy took since its log had `from` lines. (Lines on
  // the end of earlier tunnels may still come in meanwhile.)
  static int Arrivals(const Proxy& p, size_t from) {
    auto lines = Lines(p.log);
    int n = 0;
    for (size_t i = from; i < lines.size(); ++i) n += Contains(lines[i], "]: Connect (file descriptor");
    return n;
  }
};

TEST_F(ThroughTinyproxy, TheTransferSuiteGoesThroughTheTunnel) {
  const size_t from = LogSize(s_->open);
  TransferSuite(G(), *s_->emu, s_->emu->Server(), s_->emu->Server(), {{"HTTPS_PROXY", Address(s_->open)}},
                "open proxy");
  const auto tunnels = Tunnels(s_->open, from);
  const std::string port = std::to_string(s_->emu->Port());
  EXPECT_GT(std::count(tunnels.begin(), tunnels.end(), "127.0.0.1:" + port), 0) << "no tunnel to the API";
  EXPECT_GT(std::count(tunnels.begin(), tunnels.end(), "localhost:" + port), 0) << "no tunnel to storage";
  EXPECT_FALSE(Contains(ReadFile(s_->open.log), kTestKey)) << "the key is in the proxy's log";
}

// A proxy that asks for a password, named by ALL_PROXY, the password with
// percent-encoded characters in the address; https_proxy in lower case too.
TEST_F(ThroughTinyproxy, APasswordInTheProxyAddressIsDecoded) {
  const size_t from = LogSize(s_->locked);
  const std::string address = Address(s_->locked, std::string(kUser) + ":" + kPasswordEncoded);
  TransferSuite(G(), *s_->emu, s_->emu->Server(), s_->emu->Server(), {{"ALL_PROXY", address}}, "proxy with a password");
  auto listed = G().Ztv(s_->emu->Server(), {"ls"}, {{"https_proxy", address}}, G().dir);
  EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_FALSE(Tunnels(s_->locked, from).empty());
  const std::string log = ReadFile(s_->locked.log);
  EXPECT_FALSE(Contains(log, kTestKey) || Contains(log, kPassword)) << log;
}

// A refused proxy login is final: one attempt per command, "proxy
// authentication failed" in the error, and the password in no output. tinyproxy refuses the tunnel with 401 (not 407):
// an answer to CONNECT comes from the proxy all the same.
TEST_F(ThroughTinyproxy, AWrongProxyPasswordFailsAtOnce) {
  const std::string wrong = "not-the-password-7";
  const std::string waits = G().dir + "/wrong-password-waits";
  for (const auto& [variable, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"HTTPS_PROXY", {"ls"}}, {"ALL_PROXY", {"cat", "file-000000000000000000000000-1"}}}) {
    SCOPED_TRACE(variable);
    const size_t from = LogSize(s_->locked);
    auto r = G().Ztv(s_->emu->Server(), args,
                     {{variable, Address(s_->locked, std::string(kUser) + ":" + wrong)}, {"ZTV_TEST_RETRY_WAITS", waits}},
                     G().dir);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out + r.err, "proxy authentication failed")) << r.out << r.err;
    EXPECT_FALSE(Contains(r.out + r.err, wrong)) << r.out << r.err;
    EXPECT_EQ(Tunnels(s_->locked, from).size(), 1u) << "one attempt, no retry";
  }
  EXPECT_EQ(ReadFile(waits), "");
}

// NO_PROXY naming the service's host, "*", or a block of addresses (CIDR):
// neither the API nor the storage requests reach the proxy.
TEST_F(ThroughTinyproxy, NoProxyKeepsEverythingAway) {
  zemu::Emulator& emu = *s_->sameHost;
  emu.AddFile("private", 0, "near.txt", "near\n");
  for (const std::string noProxy : {"127.0.0.1", "*", "127.0.0.0/8"}) {
    SCOPED_TRACE(noProxy);
    const std::string out = G().dir + "/near-" + std::to_string(std::hash<std::string>{}(noProxy));
    fs::create_directories(out);
    const size_t from = LogSize(s_->open);
    const std::map<std::string, std::string> env{{"HTTPS_PROXY", Address(s_->open)}, {"NO_PROXY", noProxy}};
    auto listed = G().Ztv(emu.Server(), {"ls"}, env, out);
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    auto fetched = G().Ztv(emu.Server(), {"download", "near.txt", "-output", out + "/"}, env, out);
    EXPECT_EQ(fetched.status, 0) << fetched.out << fetched.err;
    EXPECT_EQ(ReadFile(out + "/near.txt"), "near\n");
    EXPECT_EQ(Arrivals(s_->open, from), 0) << "the proxy was reached";
  }
}

}  // namespace
}  // namespace e2e::netparts
