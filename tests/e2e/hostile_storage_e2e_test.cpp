// A ranged download against a storage that lies in its range replies: the
// wrong bytes honestly labelled, a resumed range answered from the range's
// start, a file replaced between the probe and the ranges. Each must fail
// the download at once with the old file kept; an honest storage, with or
// without validators, is served, and the probe's validator goes back as
// If-Range.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "harness.h"
#include "scripted_servers.h"

namespace e2e {
namespace {

constexpr int64_t kSize = 256 * 1024;
constexpr int64_t kThreshold = 64 * 1024;

// The value of header `name` (lower case) in a request head; empty when absent.
std::string HeadValue(const std::string& head, const std::string& name) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    const size_t colon = head.find(':', at);
    const size_t end = head.find("\r\n", at);
    if (colon == std::string::npos || end == std::string::npos || colon > end) break;
    std::string key = head.substr(at, colon - at);
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (key == name) return head.substr(colon + 1 + (head[colon + 1] == ' ' ? 1 : 0), end - colon - 1 -
                                                                                       (head[colon + 1] == ' ' ? 1 : 0));
  }
  return "";
}

// "bytes=FIRST-LAST" of a request head ("bytes=FIRST-": LAST -1); {-1, -1} without one.
std::pair<int64_t, int64_t> AskedRange(const std::string& head) {
  const std::string value = HeadValue(head, "range");
  if (!value.starts_with("bytes=")) return {-1, -1};
  const size_t dash = value.find('-');
  const std::string last = value.substr(dash + 1);
  return {std::stoll(value.substr(6, dash - 6)), last.empty() ? -1 : std::stoll(last)};
}

// One storage reply: its status line, headers and body; `cutAfter` >= 0
// sends only that many body bytes under the full Content-Length.
std::string Reply(const std::string& status, const std::map<std::string, std::string>& headers,
                  const std::string& body, int64_t cutAfter = -1) {
  std::string out = "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  return out + "\r\n" + (cutAfter >= 0 ? body.substr(0, static_cast<size_t>(cutAfter)) : body);
}

// What the storage sends for one range request: the bytes from `from` to
// `to` of `content`, labelled as such with the total `total`.
std::string RangeReply(const std::string& content, int64_t from, int64_t to, int64_t total,
                       const std::map<std::string, std::string>& validators, int64_t cutAfter = -1) {
  auto headers = validators;
  headers["Content-Range"] = "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(total);
  return Reply("206 Partial Content", headers, content.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1)),
               cutAfter);
}

class HostileStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = MakeTempDir("ztv-home");
    work_ = MakeTempDir("ztv-work");
    WriteFile(home_ + "/.ztv_config", std::string("{\"key\":\"") + kTestKey + "\",\"server\":\"\",\"scope\":\"\"}");
    bytes_ = RandomBytes(kSize, 31);
    other_ = RandomBytes(kSize + 1, 32);
  }
  void TearDown() override {
    RemoveTree(home_);
    RemoveTree(work_);
  }

  // `ztv download` of one file of kSize bytes, named `file`, over an old
  // file of that name in the fresh folder `dir_`, against a scripted server:
  // its download route names the storage address /storage/<file>, and
  // `storage` answers every storage request. The heads of the storage
  // requests, in order, land in `heads_`.
  RunResult Download(const std::string& file, const std::function<std::string(const std::string& head)>& storage,
                     std::map<std::string, std::string> env = {}) {
    std::mutex mu;
    heads_.clear();
    int port = 0;
    CannedTlsServer server(work_, [&](const std::string& head) {
      if (head.starts_with("GET /api/v2/cli/files/")) {
        return Reply("200 OK", {{"Content-Type", "application/json"}},
                     "{\"fileUrl\":\"https://127.0.0.1:" + std::to_string(port) + "/storage/" + file +
                         "\",\"fileSize\":" + std::to_string(kSize) + "}");
      }
      {
        std::lock_guard lock(mu);
        heads_.push_back(head);
      }
      return storage(head);
    });
    if (auto problem = server.Start(); !problem.empty()) return RunResult{-1, "", problem};
    port = server.port();
    dir_ = work_ + "/out";
    RemoveTree(dir_);
    std::filesystem::create_directories(dir_);
    WriteFile(dir_ + "/" + file, "old");
    env.insert({{"HOME", home_}, {"SSL_CERT_FILE", server.CertPath()}, {"ZTV_TEST_RETRY_WAITS", home_ + "/waits"}});
    return RunProgram(ZTV_BINARY,
                      {"download", "file-AAAAAAAAAAAAAAAAAAAAAAAA-1", "-output", dir_ + "/", "-overwrite", "true",
                       "-server", "127.0.0.1:" + std::to_string(port)},
                      env, {});
  }

  std::string home_, work_, bytes_, other_, dir_;
  std::vector<std::string> heads_;
};

TEST_F(HostileStorage, EveryRangeReplyIsCheckedAndTheProbesValidatorIsSent) {
  using Validators = std::map<std::string, std::string>;
  const Validators strong{{"ETag", "\"v1\""}, {"Last-Modified", "Sat, 02 Jan 2027 10:00:00 GMT"}};
  const Validators weak{{"ETag", "W/\"v1\""}, {"Last-Modified", "Sat, 02 Jan 2027 10:00:00 GMT"}};
  // The start of each of the four ranges.
  const std::vector<int64_t> starts{0, kSize / 4, kSize / 2, 3 * kSize / 4};
  struct Case {
    const char* what;
    Validators probe;  // the validators of the probe's reply
    // The reply to a range request (not the probe) for bytes `from`-`to`.
    std::function<std::string(int64_t from, int64_t to)> range;
    std::string message;  // empty: the download succeeds
    std::string ifRange;  // the If-Range every range request carries
  };
  const Case cases[] = {
      {"honest, without validators", {},
       [&](int64_t from, int64_t to) { return RangeReply(bytes_, from, to, kSize, {}); }, "", ""},
      {"honest, a strong ETag", strong,
       [&](int64_t from, int64_t to) { return RangeReply(bytes_, from, to, kSize, strong); }, "", "\"v1\""},
      {"honest, a weak ETag: the date instead", weak,
       [&](int64_t from, int64_t to) { return RangeReply(bytes_, from, to, kSize, weak); }, "",
       "Sat, 02 Jan 2027 10:00:00 GMT"},
      {"every range answered with the file's first bytes, honestly labelled", {},
       [&](int64_t from, int64_t to) { return RangeReply(bytes_, 0, to - from, kSize, {}); },
       "came as bytes 0-", ""},
      {"a resumed range answered from the range's start", {},
       [&](int64_t from, int64_t to) {
         bool atStart = false;
         for (int64_t s : starts) atStart = atStart || s == from;
         if (atStart) return RangeReply(bytes_, from, to, kSize, {}, (to - from) / 2);  // cut half-way
         int64_t start = 0;
         for (int64_t s : starts) start = s < from ? s : start;
         // As many bytes as asked for, but from the range's start.
         return RangeReply(bytes_, start, start + (to - from), kSize, {});
       },
       "where bytes ", ""},
      {"the file replaced after the probe: another total", {},
       [&](int64_t from, int64_t to) { return RangeReply(other_, from, to, kSize + 1, {}); }, "/" + std::to_string(kSize + 1),
       ""},
      {"the file replaced after the probe: another ETag", strong,
       [&](int64_t from, int64_t to) {
         return RangeReply(other_, from, to, kSize, {{"ETag", "\"v2\""}, {"Last-Modified", strong.at("Last-Modified")}});
       },
       "ETag \"v2\" where the first reply had \"v1\"", "\"v1\""},
      {"a range without the ETag the probe had", strong,
       [&](int64_t from, int64_t to) {
         return RangeReply(bytes_, from, to, kSize, {{"Last-Modified", strong.at("Last-Modified")}});
       },
       "no ETag", "\"v1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Download(
        "big.bin",
        [&](const std::string& head) {
          const auto [from, to] = AskedRange(head);
          if (from < 0) return Reply("200 OK", {}, bytes_);
          if (from == 0 && to == 0) return RangeReply(bytes_, 0, 0, kSize, c.probe);
          return c.range(from, to);
        },
        {{"ZTV_TEST_RANGED_DOWNLOAD_MIN", std::to_string(kThreshold)}});
    const std::string& dir = dir_;
    std::vector<std::string> ranges;  // the range requests after the probe
    for (const auto& head : heads_) {
      if (AskedRange(head).first >= 0 && AskedRange(head) != std::pair<int64_t, int64_t>{0, 0}) ranges.push_back(head);
    }
    ASSERT_FALSE(ranges.empty()) << r.out << r.err;
    for (const auto& head : ranges) {
      EXPECT_EQ(HeadValue(head, "if-range"), c.ifRange) << head;
      EXPECT_EQ(HeadValue(head, "accept-encoding"), "identity") << head;
    }
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(ReadFile(dir + "/big.bin") == bytes_);
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_TRUE(Contains(r.out + r.err, c.message)) << r.out << r.err;
      EXPECT_EQ(ReadFile(dir + "/big.bin"), "old");
      // At once: no range is asked for again after a reply that was not it
      // (the cut one of the resumed case is asked once more).
      EXPECT_LE(ranges.size(), Contains(c.what, "resumed") ? 2 * starts.size() : starts.size()) << r.out;
    }
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"big.bin"}) << "no temporary file is left";
  }
}

// A stream cut half-way is continued only when its first reply named the
// content: without a validator the download fails as it did, with one the
// rest is asked for with it as If-Range.
TEST_F(HostileStorage, ACutStreamIsContinuedOnlyWithAValidator) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "an ETag" : "no validator");
    const std::map<std::string, std::string> validators =
        named ? std::map<std::string, std::string>{{"ETag", "\"v1\""}} : std::map<std::string, std::string>{};
    auto r = Download("s.bin", [&](const std::string& head) {
      const auto [from, to] = AskedRange(head);
      if (from < 0) return Reply("200 OK", validators, bytes_, kSize / 2);  // cut half-way
      return RangeReply(bytes_, from, kSize - 1, kSize, validators);
    });
    const std::vector<std::string>& storage = heads_;
    const std::string& dir = dir_;
    if (named) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(ReadFile(dir + "/s.bin") == bytes_);
      ASSERT_EQ(storage.size(), 2u);
      EXPECT_EQ(HeadValue(storage[1], "range"), "bytes=" + std::to_string(kSize / 2) + "-");
      EXPECT_EQ(HeadValue(storage[1], "if-range"), "\"v1\"");
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_EQ(ReadFile(dir + "/s.bin"), "old");
      EXPECT_EQ(storage.size(), 1u) << "not asked to continue";
    }
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"s.bin"});
  }
}

}  // namespace
}  // namespace e2e
