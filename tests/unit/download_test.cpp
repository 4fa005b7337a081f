// Downloads and viewing: local names, the batch table, the progress text,
// the name search's address, and the streaming to disk and to the console
// on a scripted transport.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "helpers/platform/platform_files.h"
#include "zentrova/download/download.h"
#include "zentrova/download/download_progress.h"
#include "zentrova/download/file_fetch.h"
#include "zentrova/download/local_names.h"
#include "zentrova/download/lookup.h"
#include "zentrova/download/ranged_fetch.h"
#include "zentrova/download/stream_to_disk.h"
#include "zentrova/download/view.h"
#include "zentrova/ztvclient.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeTransport;

// Drives the download code from its small helpers up to whole transfers. Names, batches, ranges
// and progress text are checked by tables, the transfers through a client whose replies are queued
// in advance. ScriptedClient adds a scratch folder: a test queues replies in the order the client
// will ask, runs the download, then looks at the folder and the requests seen. RangeStorage
// answers by the range asked instead, since several streams may ask in any order.
TEST(SanitizeFileName, ReplacesUnsafeRunsAndNeverLeavesTheFolder) {
  // A run of unsafe characters becomes one underscore, so the fourth row's nine shrink to "_".
  // Dots are harmless once no separator stands beside them, but a whole name of "", "." or ".."
  // would mean no file, the folder itself or its parent, and becomes "_" too.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.csv", "report.csv"},
      {"a:b.txt", "a_b.txt"},
      {"x?*y.txt", "x_y.txt"},
      {"<>:\"/\\|?*", "_"},
      {"dir/sub/file", "dir_sub_file"},
      {"a\\..\\b", "a_.._b"},
      {"tab\there", "tab_here"},
      {"esc\x1b[2Jx", "esc_[2Jx"},
      {"csi\xc2\x9b" "31m\xc2\x85x", "csi_31m_x"},  // C1 controls, as UTF-8
      {"caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},  // other two-byte letters stay
      {"rtl\u202egnp.exe", "rtl_gnp.exe"},  // would show as "rtlexe.png"
      {"a\u2066\u2067b\u2069.txt", "a_b_.txt"},
      {"narrow\u202fspace", "narrow\u202fspace"},
      {"a\xd8\x9c" "b\u200e" "c\u200f" "d", "a_b_c_d"},  // the marks U+061C, U+200E and U+200F
      {"\xff\xfe.bin", "\xff\xfe.bin"},               // bytes that are no UTF-8 stay
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"...", "..."},
      {"données été.txt", "données été.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(zentrova::sanitizeFileName(c.in), c.out) << c.in;
}

TEST(UnholdableNameReason, DevicesAndTrailingDotsOrSpacesWhereReserved) {
  // Device names match in either letter case and up to the first dot, so "nul.tar.gz" is refused
  // for its "nul", and a space before the dot does not help "AUX .txt". The superscript digits one
  // to three count as device numbers like plain digits.
  const std::string refused[] = {
      "CON",      "con",       "Con.txt",  "nul.tar.gz", "PRN",     "aux.", "AUX .txt", "COM0",
      "com9.log", "LPT1",      "lpt0.x",   "COM\u00b9",    "LPT\u00b2.txt", "com\u00b3", "CONIN$", "conout$.txt",
      "name.",    "name ",     "a.b. ",    "...",        " ",
  };
  for (const auto& name : refused) {
    const std::string reason = zentrova::unholdableNameReason(name, true);
    EXPECT_FALSE(reason.empty()) << name;
    // The second argument says whether the system reserves such names; without that, the same
    // names are all fine.
    EXPECT_TRUE(zentrova::unholdableNameReason(name, false).empty()) << name;
  }
  // Near misses: "COM10" has a digit too many, "a.con" has the device word after the dot, and
  // U+00B4 lies just past the superscript three.
  const std::string kept[] = {
      "CONSOLE", "icon",  "CON_",   "NULL.txt", "COM",   "COM10", "LPT", "COM\u00b9\u00b9", "COM\u00b4",
      "xCON",    "a.con", ".NUL",   "CONIN",    "CONIN$x", "_",   "report.csv", "données été.txt", " a", ".hidden",
  };
  for (const auto& name : kept) EXPECT_TRUE(zentrova::unholdableNameReason(name, true).empty()) << name;
  // The message tells a device from a name the system would cut.
  EXPECT_NE(zentrova::unholdableNameReason("CON", true), zentrova::unholdableNameReason("a.", true));
}

TEST(LocalNameFromUrl, LastElementDecodedAndSanitized) {
  // The last element is picked before it is decoded. "..%2F..%2Fetc%2Fpasswd" is therefore one
  // element, decodes to "../../etc/passwd" and ends as ".._.._etc_passwd". Query, fragment and a
  // trailing slash are not part of the name, and a malformed escape such as "%zz" leaves the text
  // as it was.
  struct Case {
    std::string url, name;
  } cases[] = {
      {"https://s.example/storage/download/1/sig/file-x/report.csv", "report.csv"},
      {"https://s.example/d/my%20data.csv", "my data.csv"},
      {"https://s.example/d/a%3Ab.txt", "a_b.txt"},
      {"https://s.example/d/..%2F..%2Fetc%2Fpasswd", ".._.._etc_passwd"},
      {"https://s.example/d/%2E%2E", "_"},
      {"https://s.example/d/name.txt/", "name.txt"},
      {"https://s.example/d/name.txt?X-Signature=abc&exp=1", "name.txt"},
      {"https://s.example/d/name.txt#part", "name.txt"},
      {"https://s.example/d/bad%zzname", "bad%zzname"},
      {"", "_"},
      {"///", "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(zentrova::localNameFromUrl(c.url), c.name) << c.url;
}

TEST(DownloadBatches, SizeByCountAndOrder) {
  // The rows stand on both sides of each step: 4 and 5, 9 and 10, 19 and 20, 34 and 35, 49 and 50,
  // 99 and 100. The last one shows that 1000 files still go 25 at a time.
  struct Case {
    size_t count, perBatch;
  } cases[] = {{1, 1},   {4, 1},   {5, 2},   {9, 2},   {10, 4},  {19, 4},   {20, 7},
               {34, 7},  {35, 10}, {49, 10}, {50, 20}, {99, 20}, {100, 25}, {1000, 25}};
  for (const auto& c : cases) EXPECT_EQ(zentrova::downloadBatchSize(c.count), c.perBatch) << c.count;

  std::vector<std::string> uids;
  for (int i = 0; i < 23; ++i) uids.push_back("u" + std::to_string(i));
  auto batches = zentrova::downloadBatches(uids);  // 7 per batch: 7, 7, 7, 2
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[3], (std::vector<std::string>{"u21", "u22"}));
  std::vector<std::string> joined;
  for (const auto& b : batches) joined.insert(joined.end(), b.begin(), b.end());
  // Joined again, the batches give the input back: no id lost, doubled or moved.
  EXPECT_EQ(joined, uids);
  EXPECT_TRUE(zentrova::downloadBatches({}).empty());
}

// The ranges of a file cover it once, in order, at most `streams` of them,
// their lengths apart by one byte at most.
TEST(SplitRanges, CoverTheFileOnceInNearlyEqualParts) {
  // With fewer bytes than streams each range gets one byte, and an empty file has no range at all.
  // 1025 bytes over 4 streams give 257, 256, 256 and 256. The 5 GiB row needs offsets wider than
  // 32 bits.
  struct Case {
    int64_t size;
    int streams;
    size_t count;
  } cases[] = {{0, 4, 0}, {1, 4, 1}, {3, 4, 3}, {4, 4, 4}, {7, 4, 4}, {1025, 4, 4}, {int64_t{5} << 30, 4, 4},
               {10, 1, 1}};
  for (const auto& c : cases) {
    auto ranges = zentrova::splitRanges(c.size, c.streams);
    ASSERT_EQ(ranges.size(), c.count) << c.size;
    // `next` is where the previous range ended. Each offset must equal it, which rules out gaps
    // and overlaps, and after the last range it must equal the size.
    int64_t next = 0;
    for (const auto& r : ranges) {
      EXPECT_EQ(r.offset, next) << c.size;
      EXPECT_GT(r.length, 0) << c.size;
      EXPECT_LE(ranges.front().length - r.length, 1) << c.size;
      next += r.length;
    }
    EXPECT_EQ(next, c.size);
  }
}

// A storage serving ranges of `content`, each labelled as it is; the first
// request for the range starting at `shortAt` is answered with only its
// first `shortBy` bytes, a reply that ends cleanly.
class RangeStorage : public zentrova::HttpTransport {
 public:
  RangeStorage(std::string content, int64_t shortAt, int64_t shortBy)
      : content_(std::move(content)), shortAt_(shortAt), shortBy_(shortBy) {}

  // Answers from the Range header alone; a request without one fails, so a stream that asked for
  // the whole file would not go unnoticed. Both ends of a range are inclusive: "bytes=0-999" asks
  // for 1000 bytes.
  zentrova::TransportResult RoundTrip(const zentrova::HttpRequest& request) override {
    std::string range;
    for (const auto& h : request.headers) {
      if (h.name == "Range") range = h.value;
    }
    long long first = 0, last = 0;
    if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) != 2) {
      return std::unexpected(zentrova::TransportFailure{"no range asked"});
    }
    {
      // Guards the list of requests and the cut flag, which concurrent requests share. The content
      // is const and needs no lock.
      std::lock_guard lock(mu_);
      asked_.push_back(first);
      if (first == shortAt_ && !cut_) {
        cut_ = true;
        // With 2000 and 300 this gives 2299. The headers below are built from the shortened end,
        // so the reply agrees with itself, and the lack shows only against the range that was
        // asked for.
        last = first + shortBy_ - 1;
      }
    }
    zentrova::HttpResponse r;
    r.status = 206;
    r.statusLine = zentrova::StatusLine(206);
    r.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                       std::to_string(content_.size())}};
    const std::string body = content_.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    r.headers.push_back({"Content-Length", std::to_string(body.size())});
    // The receiver sees the head before any byte of the body, so it can refuse a wrong reply
    // before something is written.
    if (request.SinkTakes(206) && request.sinkHead && !request.sinkHead(r)) {
      return std::unexpected(zentrova::TransportFailure{"the reply was refused"});
    }
    if (request.SinkTakes(206) && !request.bodySink(body)) {
      return std::unexpected(zentrova::TransportFailure{"the body was refused"});
    }
    return r;
  }
  // Sorted, because the order in which the streams arrive is not fixed.
  std::vector<int64_t> Asked() {
    std::lock_guard lock(mu_);
    std::vector<int64_t> sorted = asked_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  const std::string content_;
  const int64_t shortAt_, shortBy_;
  std::mutex mu_;
  // Set by the first shortened reply; asking again from the same offset then brings the full
  // range.
  bool cut_ = false;
  std::vector<int64_t> asked_;
};

TEST(FetchRanges, ARangeThatEndsShortIsAskedAgainFromWhereItStopped) {
  std::string content(4000, '\0');
  // The pattern repeats every 26 bytes, and 1000 is no multiple of 26. A block written at another
  // range's place would therefore show up as wrong letters.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  // The ranges start at 0, 1000, 2000 and 3000; the third brings 300 bytes first.
  auto storage = std::make_shared<RangeStorage>(content, 2000, 300);
  // The last argument receives the waits between tries and does nothing, so asking again costs the
  // test no time.
  zentrova::ZTVClient client("api.test", storage, {}, [](std::chrono::milliseconds) {});
  std::string file(content.size(), '-');
  std::mutex mu;
  auto fetch = zentrova::RangeFetch::Whole(static_cast<int64_t>(content.size()));
  auto r = zentrova::fetchRanges(
      client, "https://storage.test/f", static_cast<int64_t>(content.size()), zentrova::Validator{}, "f",
      [&](std::string_view block, int64_t at) {
        // Blocks may come from several streams at once. The string has its full length from the
        // start and each block replaces as many bytes as it brings, so no write shifts another's
        // place.
        std::lock_guard lock(mu);
        file.replace(static_cast<size_t>(at), block.size(), block);
        return true;
      },
      [](std::string_view) {}, fetch);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(file == content) << "every byte in its place";
  // Four first requests and one more at 2000 + 300 = 2300: the bytes that had arrived are not
  // fetched again.
  EXPECT_EQ(storage->Asked(), (std::vector<int64_t>{0, 1000, 2000, 2300, 3000}));
}

TEST(ProgressText, PercentageWithSizesOrBytesWhenSizeUnknown) {
  const std::string indent(18, ' ');
  EXPECT_EQ(zentrova::progressText(524288, 1048576), indent + "50.0% (512KiB of 1MiB)\n");
  // 1023 is one short of a KiB and stays in bytes; 1023 / 1536 is shown as 66.6%.
  EXPECT_EQ(zentrova::progressText(1023, 1536), indent + "66.6% (1023B of 1.5KiB)\n");
  EXPECT_EQ(zentrova::progressText(1048576, 1048576), indent + "100.0% (1MiB of 1MiB)\n");
  // The service reported size 0 for a file that has bytes: no percentage.
  EXPECT_EQ(zentrova::progressText(1536, 0), indent + "1.5KiB received\n");
}

TEST(SearchFilesURL, ParametersByCondition) {
  // "*" turns into the wildcard "%", sent as %25, and "?" into "_". An underscore or percent sign
  // of the name's own gets a backslash, %5C, in front to stay literal. The folder "root" is not
  // sent as a folder_id; the space_id goes out instead.
  struct Case {
    std::string name, folder, space;
    bool pub;
    std::string query;
  } cases[] = {
      {"", "", "", false, ""},
      {"*.txt", "42", "", false, "filters%5Bfilter%5D=%25.txt&folder_id=42"},
      {"a_b", "root", "7", false, "filters%5Bfilter%5D=a%5C_b&space_id=7"},
      {"r?port x", "0", "", true, "filters%5Bfilter%5D=r_port+x&folder_id=0&public_scope=true"},
      // The name's own "%" is literal, not a wildcard.
      {"100%.csv", "", "", false, "filters%5Bfilter%5D=100%5C%25.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zentrova::searchFilesURL("https://h", c.name, c.folder, c.space, c.pub),
              "https://h/api/files/cli?" + c.query)
        << c.name;
  }
}

TEST(ProgressWriter, DrawsFewLinesAndAlwaysTheExactFinalCount) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    helpers::LiveWriter live(out);
    zentrova::ProgressWriter progress = zentrova::NewProgressWriter(10'000'000, live);
    // The odd block size keeps the blocks from ending exactly at the total. 610 blocks of 16391
    // bytes make 9,998,510, so the write after the loop brings the last 1490.
    const std::string block(16 * 1024 + 7, 'x');
    size_t total = 0;
    while (total + block.size() < 10'000'000) total += progress.Write(block);
    progress.Write(std::string_view(block).substr(0, 10'000'000 - total));
    progress.Finish();
    live.Flush();
  }
  std::string text = testing_support::TakeText(out);
  // 10,000,000 / 1,048,576 is 9.537 to three places; the last line must show the full count, not
  // that of the last step drawn before it.
  EXPECT_TRUE(text.ends_with("100.0% (9.537MiB of 9.537MiB)\n")) << text.substr(text.size() - 80);
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 1001);

  // Size unknown: the bytes so far, also after a block smaller than the step.
  std::FILE* out2 = std::tmpfile();
  {
    helpers::LiveWriter live(out2);
    zentrova::ProgressWriter progress = zentrova::NewProgressWriter(0, live);
    progress.Write("abc");
    progress.Finish();
    live.Flush();
  }
  EXPECT_EQ(testing_support::TakeText(out2), std::string(18, ' ') + "3B received\n");
}

// A client on a scripted transport, with a scratch folder for its files.
class ScriptedClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side out of each other's folder. It is
    // emptied first in case an earlier run with the same name was cut off before TearDown.
    dir_ = fs::temp_directory_path() / ("ztv-dl-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The transport is shared with the client, so a test can queue replies and read the requests
    // while the client uses it. The waits between tries do nothing here.
    client_ = std::make_unique<zentrova::ZTVClient>("api.test", transport_, zentrova::RetrySettings{},
                                                    [](std::chrono::milliseconds) {});
    client_->AuthKey = "secret";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that is missing or cannot be opened reads as "", so a test that cares about existence
  // checks Entries() as well.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Hidden names are included, so a temporary file left behind shows up. Folders are named but not
  // entered, and sorting makes up for the iterator's unspecified order.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  std::unique_ptr<zentrova::ZTVClient> client_;
  fs::path dir_;
};

TEST_F(ScriptedClient, FailedTransferLeavesExistingTargetAndNoPartialFile) {
  const fs::path target = dir_ / "data.bin";
  std::ofstream(target) << "old contents";
  // Each row is run twice, once over an existing file and once to a new name, so its script is
  // called before each run to queue a fresh reply.
  struct Case {
    const char* what;
    std::function<void()> script;
    std::string error;
    int64_t size = 0;  // as the service announced it; 0: unknown
    std::string address = "https://storage.test/d/data.bin";
  } cases[] = {
      {"403", [&] { transport_->Reply(403, "<Error>denied</Error>"); }, "error while getting file: 403 Forbidden"},
      // Marked as a certificate failure so the retry layer gives up at once.
      {"transport",
       [&] { transport_->FailWith("Get \"x\": connection reset", zentrova::TransportFault::Certificate); },
       "connection reset"},
      {"short", [&] { transport_->Reply(200, "0123"); }, "error while getting file: got 4 bytes, expected 10", 10},
      {"long", [&] { transport_->Reply(200, "0123456789ab"); }, "error while getting file: got 12 bytes, expected 10",
       10},
      {"no address", [] {}, "cannot build request: parse \"\": ", 10, ""},
  };
  for (const auto& c : cases) {
    c.script();
    auto r = zentrova::DownloadFromUrl(*client_, c.address, target.string(), c.size, false, true);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.what << ": " << r.error().message();
    EXPECT_EQ(Read(target), "old contents") << c.what;
    // The old contents alone would not prove a clean end: a partial file beside the target would
    // show here.
    EXPECT_EQ(Entries(), std::vector<std::string>{"data.bin"}) << c.what;
    // A new file, which replaces nothing, leaves nothing either.
    c.script();
    auto fresh = zentrova::DownloadFromUrl(*client_, c.address, (dir_ / "new.bin").string(), c.size, false, false);
    ASSERT_FALSE(fresh) << c.what;
    EXPECT_NE(fresh.error().message().find(c.error), std::string::npos) << c.what << ": " << fresh.error().message();
    EXPECT_EQ(Entries(), std::vector<std::string>{"data.bin"}) << c.what;
  }
  // Each transfer that got as far as a request used up one reply, and the row without an address
  // queued none.
  EXPECT_EQ(transport_->Remaining(), 0u);
}

// A storage that sends a range more bytes than it asked for would write
// them over the next range: the download fails and the old file stays.
TEST_F(ScriptedClient, ARangeLongerThanAskedFailsTheDownload) {
  const fs::path target = dir_ / "data.bin";
  std::ofstream(target) << "old contents";
  // Lowers the size from which a download is split, so that 10 bytes are enough for ranges.
  client_->RangedDownloadMin = 8;
  // The first request asks for a single byte; the total after the slash, 10, tells that the
  // storage serves ranges and how long the file is.
  transport_->Reply(206, "0", {{"Content-Range", "bytes 0-0/10"}});
  for (int i = 0; i < zentrova::kMaxRangeStreams; ++i) transport_->Reply(206, "0123");  // each range is 2 or 3
  auto r = zentrova::DownloadFromUrl(*client_, "https://storage.test/d/data.bin", target.string(), 10, false, true, {},
                                     nullptr, true);
  ASSERT_FALSE(r);
  // Refused by what it says it brings, before any of its bytes is written.
  EXPECT_NE(r.error().message().find("the reply to the range at "), std::string::npos) << r.error().message();
  const auto seen = transport_->Seen();
  // How many ranges were asked for before the failure depends on timing. Certain are only the
  // one-byte request and one range after it.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Range"), "bytes=0-0");
  EXPECT_EQ(seen[1].Header("Range").rfind("bytes=", 0), 0u) << seen[1].Header("Range");
  EXPECT_EQ(Read(target), "old contents");
  EXPECT_EQ(Entries(), std::vector<std::string>{"data.bin"});
}

TEST_F(ScriptedClient, CompletedTransferReplacesOnlyWhenAllowed) {
  const fs::path target = dir_ / "data.bin";
  transport_->Reply(200, "new bytes");
  ASSERT_TRUE(zentrova::DownloadFromUrl(*client_, "https://storage.test/d/data.bin", target.string(), 9, false, false));
  EXPECT_EQ(Read(target), "new bytes");

  // Refused before anything is fetched.
  auto refused = zentrova::DownloadFromUrl(*client_, "https://storage.test/d/data.bin", target.string(), 0, false, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("already exists"), std::string::npos);
  // A file kept because it exists is a skip, which a BatchOutcome prints without counting it as a
  // failure.
  EXPECT_TRUE(refused.error().isSkip());
  EXPECT_EQ(Read(target), "new bytes");
  // Still the one request of the first download: the refusal came without asking the storage.
  EXPECT_EQ(transport_->Seen().size(), 1u);

  transport_->Reply(200, "newest bytes");
  // Size 0 means unknown, so the 12 bytes are accepted without a length to compare them with.
  ASSERT_TRUE(zentrova::DownloadFromUrl(*client_, "https://storage.test/d/data.bin", target.string(), 0, false, true));
  EXPECT_EQ(Read(target), "newest bytes");
  EXPECT_EQ(Entries(), std::vector<std::string>{"data.bin"});
}

// A file put at a free target while the bytes arrive is another writer's:
// the finished download does not replace it, and leaves nothing behind.
TEST_F(ScriptedClient, FileThatAppearedMeanwhileIsKept) {
  const fs::path target = dir_ / "data.bin";
  // The hook runs once the download has begun but before its bytes arrive. The target was free
  // when the download started and is taken when it wants to finish.
  transport_->BeforeEachReply([&] { std::ofstream(target) << "theirs"; });
  transport_->Reply(200, "new bytes");
  auto r = zentrova::DownloadFromUrl(*client_, "https://storage.test/d/data.bin", target.string(), 9, false, false);
  // The hook refers to this test's local variables and must not outlive them in the transport.
  transport_->BeforeEachReply({});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().isSkip()) << r.error().message();
  EXPECT_NE(r.error().message().find("already exists"), std::string::npos) << r.error().message();
  EXPECT_EQ(Read(target), "theirs");
  EXPECT_EQ(Entries(), std::vector<std::string>{"data.bin"});
}

TEST_F(ScriptedClient, ReplacedFileKeepsItsPermissions) {
  const fs::path target = dir_ / "private.txt";
  std::ofstream(target) << "old";
  // Set outright, so the expected permission does not depend on the umask of whoever runs the
  // test.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  transport_->Reply(200, "new");
  ASSERT_TRUE(zentrova::DownloadFromUrl(*client_, "https://storage.test/d/private.txt", target.string(), 0, false, true));
  EXPECT_EQ(Read(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// While the bytes arrive, the temporary file is readable by its owner only,
// or, for a new file where the system has files without a name, not in the
// folder at all; the file keeps its final permission only once it is in place.
TEST_F(ScriptedClient, TemporaryFileIsPrivateUntilItTakesItsPlace) {
  // The umask can only be read by setting it, so it is changed and put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  auto folder = helpers::OpenFolder(dir_.string());
  ASSERT_TRUE(folder);
  // Tried in the scratch folder itself, because support for files without a name depends on the
  // file system that holds it.
  const bool unnamedFiles = static_cast<bool>(helpers::CreateUnnamedFileIn(*folder));
  struct Case {
    const char* what;
    // A replaced file passes its permission on, except for the set-user-ID bit: 04755 becomes
    // 0755. A new file gets what the umask leaves, for example 0644 under 022.
    int existing;  // permission of the file replaced; -1: none
    unsigned final;
  } cases[] = {
      {"new file", -1, 0666u & ~static_cast<unsigned>(mask)},
      {"replaced file", 0604, 0604},
      {"replaced set-user-ID file", 04755, 0755},
  };
  for (const auto& c : cases) {
    const fs::path target = dir_ / "data.bin";
    fs::remove(target);
    if (c.existing >= 0) {
      std::ofstream(target) << "old";
      // Creating the file applied the umask, so the exact mode has to be set afterwards.
      ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    std::vector<unsigned> seenWhileGrowing;
    // Looks into the folder in the middle of a transfer, the one moment when the temporary file
    // can be seen.
    transport_->BeforeEachReply([&] {
      for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.path().filename() == "data.bin") continue;  // the replaced file
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        seenWhileGrowing.push_back(st.st_mode & 07777);
      }
    });
    transport_->Reply(200, "new bytes");
    ASSERT_TRUE(zentrova::DownloadFromUrl(*client_, "https://storage.test/d/data.bin", target.string(), 0, false,
                                          c.existing >= 0))
        << c.what;
    transport_->BeforeEachReply({});
    const bool nameless = c.existing < 0 && unnamedFiles;
    // Exactly one other file with mode 0600 is expected, or none at all where the new file has no
    // name yet.
    EXPECT_EQ(seenWhileGrowing, nameless ? std::vector<unsigned>{} : std::vector<unsigned>{0600}) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.final) << c.what;
    EXPECT_EQ(Read(target), "new bytes") << c.what;
    EXPECT_EQ(Entries(), std::vector<std::string>{"data.bin"}) << c.what;
  }
}

// A link at the target is followed to its final target, which is replaced
// there; the links stay as they were.
TEST_F(ScriptedClient, LinksAtTheTargetAreFollowedAndKept) {
  fs::create_directories(dir_ / "real" / "deep");
  fs::create_directory_symlink("real/deep", dir_ / "folderlink");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link name, what it holds
    std::string lands;  // where the bytes arrive, relative to the scratch folder; empty: refused
  } cases[] = {
      {"absolute", {{"l", (dir_ / "real" / "a.txt").string()}}, "real/a.txt"},
      {"relative chain", {{"l", "l2"}, {"l2", "real/b.txt"}}, "real/b.txt"},
      // ".." after a linked folder is the parent of where that folder really is.
      {"through a linked folder", {{"l", "folderlink/../c.txt"}}, "real/c.txt"},
      {"to nothing yet", {{"l", "real/new.txt"}}, "real/new.txt"},
      {"loop", {{"l", "l2"}, {"l2", "l"}}, ""},
  };
  for (const auto& c : cases) {
    for (const auto& [name, to] : c.links) {
      // The rows reuse the link names, and creating a link fails where one already stands.
      fs::remove(dir_ / name);
      fs::create_symlink(to, dir_ / name);
    }
    // The row "to nothing yet" must find its target missing, and the loop has no target to fill.
    if (c.lands != "" && c.lands != "real/new.txt") std::ofstream(dir_ / c.lands) << "old";
    // The loop row stands last: a reply it left in the queue would otherwise be handed to the row
    // after it.
    transport_->Reply(200, "fresh");
    auto r = zentrova::DownloadFromUrl(*client_, "https://storage.test/d/x", (dir_ / "l").string(), 0, false, true);
    // Checked before the refused row is left, so the links must survive a failed download as well.
    for (const auto& [name, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir_ / name)) << c.what << " " << name;
      EXPECT_EQ(fs::read_symlink(dir_ / name).string(), to) << c.what;
    }
    if (c.lands.empty()) {
      EXPECT_FALSE(r) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(Read(dir_ / c.lands), "fresh") << c.what;
  }
  // Nothing else was made: no temporary file left, nothing beside the links.
  std::vector<std::string> real;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "real")) real.push_back(e.path().filename().string());
  std::sort(real.begin(), real.end());
  EXPECT_EQ(real, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "deep", "new.txt"}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"folderlink", "l", "l2", "real"}));
}

// A remote folder that lists itself, directly or through a child, is walked
// once; the walk says so and goes on.
TEST_F(ScriptedClient, FolderLoopIsWalkedOnce) {
  auto folder = [](int id, const std::string& name) {
    return R"({"id":)" + std::to_string(id) + R"(,"name":")" + name + R"(","type":"Folder"})";
  };
  auto file = [](const std::string& uid, const std::string& name) {
    return R"({"id":1,"uid":")" + uid + R"(","name":")" + name + R"(","type":"UserFile"})";
  };
  // Two ids of the full form, told apart by their letters, so that each address reply below can be
  // matched to its file.
  const std::string a = "file-AAAAAAAAAAAAAAAAAAAAAAAA-1", b = "file-BBBBBBBBBBBBBBBBBBBBBBBB-1";
  // Folder 5 holds itself, folder 7 and a file; folder 7 holds folder 5 and a file.
  transport_->Reply(200, R"({"files":[)" + folder(5, "self") + "," + folder(7, "child") + "," + file(a, "a.txt") + "]}");
  // The queue follows the walk: listing of 5, listing of 7, address and bytes of b, then address
  // and bytes of a. The child folder is finished before the files of its parent are fetched, and
  // another order would hand replies to the wrong requests.
  transport_->Reply(200, R"({"files":[)" + folder(5, "back") + "," + file(b, "b.txt") + "]}");
  transport_->Reply(200, R"([{"uid":")" + b + R"(","url":"https://storage.test/d/b.txt"}])");
  transport_->Reply(200, "bbb");
  transport_->Reply(200, R"([{"uid":")" + a + R"(","url":"https://storage.test/d/a.txt"}])");
  transport_->Reply(200, "aaa");
  testing::internal::CaptureStdout();
  auto r = client_->Download({}, "5", "", false, true, dir_.string(), "");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(out.find("Error: Skipping folder 'self' (id 5): it was already visited in this download\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Error: Skipping folder 'back' (id 5): it was already visited in this download\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(transport_->Remaining(), 0u);
  // Two listings, two address replies and two files; a second visit to folder 5 would have cost
  // another request.
  EXPECT_EQ(transport_->Seen().size(), 6u);
  EXPECT_EQ(Read(dir_ / "a.txt"), "aaa");
  // The child becomes a local folder of its own name, while the files of the starting folder land
  // directly in the target.
  EXPECT_EQ(Read(dir_ / "child" / "b.txt"), "bbb");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt", "child"}));
}

TEST_F(ScriptedClient, KeyGoesToTheServiceButNotToStorage) {
  transport_->Reply(200, "x");
  transport_->Reply(200, "y");
  // The client was made for api.test, so storage.test is a foreign host and must not receive the
  // key, although the same client fetches from both.
  ASSERT_TRUE(zentrova::DownloadFromUrl(*client_, "https://storage.test/d/a", (dir_ / "a").string(), 0, false));
  ASSERT_TRUE(zentrova::DownloadFromUrl(*client_, "https://api.test/d/b", (dir_ / "b").string(), 0, false));
  auto seen = transport_->Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].HasHeader("Authorization"));
  EXPECT_EQ(seen[1].Header("Authorization"), "Key secret");
}

TEST_F(ScriptedClient, BatchReportsUidMissingFromBulkReply) {
  const std::string a = "file-AAAAAAAAAAAAAAAAAAAAAAAA-1", b = "file-BBBBBBBBBBBBBBBBBBBBBBBB-1";
  // The reply names just one of the two ids asked for; the other has to be noticed by comparing
  // the reply with the request.
  transport_->Reply(200, R"([{"uid":")" + a + R"(","url":"https://storage.test/d/a.txt"}])");
  transport_->Reply(200, "aaa");
  testing::internal::CaptureStdout();
  helpers::BatchOutcome outcome(false);
  zentrova::downloadByChunks(*client_, {a, b}, dir_.string(), "", outcome);
  std::string out = testing::internal::GetCapturedStdout();
  // The missing file is reported after the one that could be fetched, so one gap does not hold up
  // the rest of the batch.
  EXPECT_EQ(out, "Downloaded a.txt to " + (dir_ / "a.txt").string() + "\n>> Unable to download: " + b + "\n");
  EXPECT_EQ(outcome.failures(), 1u) << "no address for a file is a failed transfer";
  EXPECT_EQ(Read(dir_ / "a.txt"), "aaa");
  auto seen = transport_->Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].url, "https://api.test/api/files/bulk_download");
  // Both ids go out in one request, in the order given.
  EXPECT_EQ(seen[0].body, R"({"ids":[")" + a + R"(",")" + b + R"("]})");
}

TEST_F(ScriptedClient, BatchWhoseBulkReplyNestsTooDeepFailsWithTheReason) {
  const std::string a = "file-AAAAAAAAAAAAAAAAAAAAAAAA-1", b = "file-BBBBBBBBBBBBBBBBBBBBBBBB-1";
  // A listing of a's address that also nests past the depth bound.
  transport_->Reply(200, R"([{"uid":")" + a + R"(","url":"https://storage.test/d/a.txt","x":)" +
                             std::string(10001, '[') + std::string(10001, ']') + "}]");
  testing::internal::CaptureStdout();
  helpers::BatchOutcome outcome(false);
  zentrova::downloadByChunks(*client_, {a, b}, dir_.string(), "", outcome);
  std::string out = testing::internal::GetCapturedStdout();
  // The address of a stands in front of the nesting that is too deep, yet the reply is refused as
  // a whole, and the message names each id of the batch.
  EXPECT_EQ(out, "Error: unable to download: " + a + "," + b + " - exceeded max depth\n");
  // Two files are affected, but the batch failed in one step and counts once.
  EXPECT_EQ(outcome.failures(), 1u);
  EXPECT_EQ(transport_->Seen().size(), 1u) << "no address of the refused reply is fetched";
  EXPECT_TRUE(Entries().empty());
}

// The reply that downloads and cat/head both decode.
TEST(FileURL, ReplyMembersAndSize) {
  // Member names match in either letter case. A fractional size is cut, 2.9 to 2, and one that is
  // negative or too large for 64 bits becomes 0, the value for unknown. A missing address is
  // reported before a missing size, as the row with `[1]` shows.
  struct Case {
    std::string body;
    std::string result;  // the address, or the error text
    int64_t size;
  } cases[] = {
      {R"({"fileUrl":"https://s/f.txt","fileSize":1536,"other":1})", "https://s/f.txt", 1536},
      {R"({"FILEURL":"https://s/g","filesize":2.9})", "https://s/g", 2},
      {R"({"fileUrl":"https://s/h","fileSize":-1})", "https://s/h", 0},  // no file has that size
      {R"({"fileUrl":"https://s/h","fileSize":1e30})", "https://s/h", 0},
      {R"({"fileSize":1})", "no fileUrl in response", 0},
      {R"({"fileUrl":7,"fileSize":1})", "no fileUrl in response", 0},
      {R"({"fileUrl":"https://s/f"})", "no fileSize in response", 0},
      {R"({"fileUrl":"https://s/f","fileSize":"1"})", "no fileSize in response", 0},
      {R"([1])", "no fileUrl in response", 0},
  };
  for (const auto& c : cases) {
    testing_support::FakeClient f;
    f.transport->Reply(200, c.body);
    auto file = zentrova::getFileURL(f.client, "file-AAAAAAAAAAAAAAAAAAAAAAAA-1");
    // One column serves both outcomes: the address where decoding worked, the error text where it
    // did not.
    EXPECT_EQ(file ? file->FileUrl : file.error().message(), c.result) << c.body;
    if (file) {
      EXPECT_EQ(file->SizeBytes(), c.size) << c.body;
    }
    EXPECT_EQ(f.transport->Seen().at(0).url,
              "https://api.example.test/api/v2/cli/files/file-AAAAAAAAAAAAAAAAAAAAAAAA-1/download");
  }
  testing_support::FakeClient f;
  f.transport->Reply(404, R"({"error":{"message":"Not found"}})");
  auto missing = zentrova::getFileURL(f.client, "file-AAAAAAAAAAAAAAAAAAAAAAAA-1");
  ASSERT_FALSE(missing);
  // The text comes from the message inside the error body, with the status put in front.
  EXPECT_EQ(missing.error().message(), "API error (status 404): Not found");
}

TEST_F(ScriptedClient, HeadFileNormalisesLinesAndStopsAtTheCount) {
  // A count of 0 or below sets no limit. "\r\n" and a last "\r" are reduced to "\n", and a last
  // line without an end gets one, so "only\r" prints as "only\n". Empty lines are kept, but an
  // empty body prints nothing.
  struct Case {
    std::string body;
    int64_t lines;
    std::string out;
  } cases[] = {
      {"a\r\nb\r\nc", 0, "a\nb\nc\n"},
      {"1\n2\n3\n4\n", 2, "1\n2\n"},
      {"1\n2\n", 10, "1\n2\n"},
      {"only\r", -1, "only\n"},
      {"\n\n", 0, "\n\n"},
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    transport_->Reply(200, c.body);
    testing::internal::CaptureStdout();
    auto r = zentrova::HeadFile(*client_, "https://storage.test/d/f", c.lines);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r) << c.body;
    EXPECT_EQ(out, c.out) << c.body;
  }
  transport_->Reply(404, "gone");
  auto r = zentrova::HeadFile(*client_, "https://storage.test/d/f", 10);
  ASSERT_FALSE(r);
  // An error status ends in its own message; the body "gone" is not taken for the file's text.
  EXPECT_EQ(r.error().message(), "error while getting file: 404 Not Found");
}

TEST_F(ScriptedClient, HeadFileRejectsALineOverOneMebibyte) {
  // The long line has 1,048,576 bytes before its newline, which is already too much. The short
  // lines around it show where the output breaks off.
  transport_->Reply(200, "short\n" + std::string(1 << 20, 'x') + "\nafter\n");
  testing::internal::CaptureStdout();
  auto r = zentrova::HeadFile(*client_, "https://storage.test/d/f", 0);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  // Lines are printed as they are read, so the first one is out before the error, and nothing of
  // the long line or the one after it follows.
  EXPECT_EQ(out, "short\n");
}

}  // namespace
