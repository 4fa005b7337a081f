// ztv through a proxy that refuses the login: the refusal is reported once
// and ends the command, without a retry and without further requests, also
// when several workers transfer at once; the proxy's password shows nowhere.

#include <filesystem>
#include <string>

#include "harness.h"
#include "scripted_servers.h"

namespace e2e {
namespace {

const std::string kProxyPassword = "Wr0ng-Proxy-Pass-4417";

std::string Refusal(int status) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
         "Content-Length: 0\r\n\r\n";
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ProxyLoginE2E : public EmulatorTest {
 protected:
  RunResult ThroughProxy(const TestProxy& proxy, const std::vector<std::string>& args) {
    RunOptions options;
    options.env["HTTPS_PROXY"] = proxy.Address("alice:" + kProxyPassword);
    options.env["ZTV_TEST_RETRY_WAITS"] = home_ + "/waits";
    return Ztv(args, options);
  }
  std::string Waits() { return ReadFile(home_ + "/waits"); }
};

TEST_F(ProxyLoginE2E, ARefusedLoginIsFinalAfterOneAttempt) {
  for (int status : {407, 401}) {
    for (bool jsonMode : {false, true}) {
      SCOPED_TRACE(std::to_string(status) + (jsonMode ? " -json" : ""));
      TestProxy proxy([status](int) { return Refusal(status); });
      ASSERT_EQ(proxy.Start(), "");
      std::vector<std::string> args{"ls"};
      if (jsonMode) args.push_back("-json");
      RunResult r = ThroughProxy(proxy, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(Occurrences(r.out, "proxy authentication failed (status " + std::to_string(status) + ")"), 1u)
          << r.out;
      EXPECT_TRUE(Contains(r.out, "giving up after 1 attempt(s)")) << r.out;
      EXPECT_EQ(proxy.tunnelRequests(), 1);
      EXPECT_EQ(Waits(), "");
      EXPECT_FALSE(Contains(r.out + r.err, kProxyPassword)) << r.out << r.err;
      EXPECT_TRUE(emu().Journal().empty());
    }
  }
}

// Named for the checked runs of the concurrent parts.
using DownloadProxyLoginE2E = ProxyLoginE2E;

TEST_F(DownloadProxyLoginE2E, ARefusedLoginStopsEveryWorkerOfAParallelDownload) {
  const int64_t folder = emu().AddFolder("private", 0, "many");
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    emu().AddFile("private", folder, "f" + std::to_string(i) + ".bin", RandomBytes(4096, static_cast<unsigned>(i)));
  }
  // The first connection gets its tunnel (the listing goes through); every
  // later one is refused, as when the proxy's session runs out.
  TestProxy proxy([](int n) { return n == 0 ? std::string() : Refusal(407); });
  ASSERT_EQ(proxy.Start(), "");
  RunResult r = ThroughProxy(proxy, {"download", "-folder-id", std::to_string(folder), "-output", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Occurrences(r.out, "proxy authentication failed (status 407)"), 1u) << r.out;
  EXPECT_EQ(Waits(), "");
  EXPECT_FALSE(Contains(r.out + r.err, kProxyPassword));
  // At most one refusal for each of the five download batches that run at
  // once: no retry, and no batch starts a request after the first refusal.
  EXPECT_GE(proxy.tunnelRequests(), 2);
  EXPECT_LE(proxy.tunnelRequests(), 1 + 5) << proxy.tunnelRequests() << " tunnel requests";
  EXPECT_LT(Requests("GET", "/storage/").size(), static_cast<size_t>(kFiles));
  // The workers stop and the command returns: no temporary file of a cut download stays.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work_ + "/out", ec)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A failure of the proxy itself says that it is the proxy, by its address
// (its password hidden); a setting that does not parse says what a user
// name or password must look like.
TEST_F(ProxyLoginE2E, MessagesNameTheProxy) {
  const std::string port = std::to_string(ClosedPort());
  struct Case {
    std::string setting;
    std::string message;  // a part of the output
  } cases[] = {
      {"http://127.0.0.1:" + port,
       "proxy http://127.0.0.1:" + port + ": Failed to connect to 127.0.0.1 port " + port},
      {"http://alice:Pa55-word@127.0.0.1:" + port,
       "proxy http://alice:xxxxx@127.0.0.1:" + port + ": Failed to connect to 127.0.0.1 port " + port},
      {"http://alice:Pa@55@127.0.0.1:" + port,
       "(reserved characters in a user name or password must be percent-encoded)"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.env["HTTPS_PROXY"] = c.setting;
    options.env["ZTV_TEST_RETRY_WAITS"] = home_ + "/waits";
    auto r = Ztv({"ls"}, options);
    EXPECT_EQ(r.status, 1) << c.setting;
    EXPECT_TRUE(Contains(r.out, c.message)) << c.setting << "\n" << r.out;
    EXPECT_FALSE(Contains(r.out + r.err, "Pa55-word")) << r.out;
  }
}

}  // namespace
}  // namespace e2e
