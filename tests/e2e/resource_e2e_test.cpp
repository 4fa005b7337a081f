// upload-resource end to end against the emulator: the command as a user
// runs it, and the client's polling on the emulator's clock, moved forward
// by the client's pauses instead of sleeping.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "zentrova/ztvclient.h"

namespace e2e {
namespace {

// Portals are seeded straight into the emulator, and the files to upload are written to the test's
// work folder. The requests in the journal then tell how often the client polled and in what order
// it worked.
class ResourceE2E : public EmulatorTest {
 protected:
  // Gives back the bare name, so a call can stand directly in an argument list as a relative path;
  // ResourcePolling::Upload puts the work folder in front itself.
  std::string File(const std::string& name, const std::string& bytes) {
    WriteFile(work_ + "/" + name, bytes);
    return name;
  }
  // The delay decides when a resource's link appears: with 0 at once, with 2000 two seconds later,
  // with -1 never.
  void Portal(const std::string& id, const std::string& slug, int linkDelayMs) {
    emu().Seed(nlohmann::json{{"kind", "portal"}, {"id", id}, {"slug", slug}, {"linkDelayMs", linkDelayMs}}.dump());
  }
};

TEST_F(ResourceE2E, AnEmptyFileInTheMiddleIsReportedAndNothingIsPolled) {
  Portal("12", "p", 0);
  auto r = Ztv({"upload-resource", File("a.csv", "aaa"), File("empty.csv", ""), File("c.csv", "c"), "-portal-id",
                "12"});
  EXPECT_EQ(r.status, 1) << r.out;
  // Only the end of the output is compared, as lines about the two good uploads may stand before
  // the error.
  EXPECT_TRUE(r.out.ends_with("Error: size of file 'empty.csv' is 0 - uploading an empty resource is not allowed\n"))
      << r.out;
  EXPECT_EQ(Requests("PATCH", "/api/v2/files/").size(), 2u) << "the other two are uploaded and closed";
  EXPECT_TRUE(Requests("GET", "/api/v2/data-portals/").empty()) << "no polling";
  EXPECT_FALSE(Contains(r.out, ">> Waiting"));
}

TEST_F(ResourceE2E, PortalBySlugJsonModePrintsOnlyTheNewResources) {
  Portal("31", "dna-sequences-101", 0);
  // Leaves a resource of an earlier command on the portal, so that the list read by the next
  // upload holds one it must not print.
  auto first = Ztv({"upload-resource", File("old.txt", "old"), "-portal-id", "31"});
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(Contains(first.out, ">> Waiting for all resources links to be generated...\n>> Resource URL: https://"))
      << first.out;
  emu().ClearJournal();

  auto r = Ztv({"upload-resource", File("script01.py", "print(1)"), File("results.pdf", "%PDF"), "-portal-id",
                "dna-sequences-101", "-json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The parser throws on text before or after the array, so a stray progress line fails the test
  // here.
  auto list = nlohmann::json::parse(r.out);  // nothing but the array
  ASSERT_TRUE(list.is_array());
  std::vector<std::string> names;
  for (const auto& element : list) {
    // Exactly id, name and url; a further field in the output would fail this.
    EXPECT_EQ(element.size(), 3u) << element.dump();
    EXPECT_TRUE(element["id"].is_number_integer());
    EXPECT_TRUE(element["url"].get<std::string>().starts_with("https://")) << element.dump();
    names.push_back(element["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"script01.py", "results.pdf"}))
      << "the resources of this command, in the order of the paths; not old.txt";
  for (const auto& j : emu().Journal()) {
    if (j.path.starts_with("/api/v2/data-portals/")) {
      EXPECT_EQ(j.path, "/api/v2/data-portals/dna-sequences-101/resources") << "the slug as given";
    }
  }
  EXPECT_EQ(Requests("GET", "/api/v2/data-portals/").size(), 1u) << "links at once: no pause, one list";
}

// A resource left without its link by an earlier, interrupted upload (its
// file never closed) does not hold up, nor fail, a later upload.
TEST_F(ResourceE2E, AStaleResourceWithoutLinkDoesNotDecideTheOutcome) {
  Portal("14", "stale", 0);
  // Sends just the request that creates the resource. No bytes and no close follow, so it stays
  // without a link even though this portal has no delay.
  auto stale = Ztv({"api", "-route", "v2/data-portals/14/resources", "-json-payload", R"({"name":"stale.bin"})"});
  ASSERT_EQ(stale.status, 0) << stale.out;
  emu().ClearJournal();

  // Given as b before a, so that links printed in sorted order would be noticed.
  auto r = Ztv({"upload-resource", File("b.txt", "bb"), File("a.txt", "a"), "-portal-id", "stale"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Requests("GET", "/api/v2/data-portals/").size(), 1u) << "no waiting for the stale one";
  // The pattern runs to the end of the output right after the second link, so a third one, such as
  // that of an earlier resource, fails the match.
  const std::regex lines(">> Waiting for all resources links to be generated...\n"
                         ">> Resource URL: (https://\\S+)\n>> Resource URL: (https://\\S+)\n$");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, lines)) << r.out;
  // In the order of the paths given (the link ends with the file's name).
  EXPECT_TRUE(m[1].str().ends_with("/b.txt")) << r.out;
  EXPECT_TRUE(m[2].str().ends_with("/a.txt")) << r.out;

  auto json = Ztv({"upload-resource", File("c.txt", "c"), "-portal-id", "14", "-json"});
  ASSERT_EQ(json.status, 0) << json.out;
  auto list = nlohmann::json::parse(json.out);
  ASSERT_EQ(list.size(), 1u) << json.out;
  EXPECT_EQ(list[0]["name"], "c.txt");
}

TEST_F(ResourceE2E, AtMostThreeUploadsAtOnce) {
  Portal("5", "five", 0);
  zemu::FaultRule slow;  // every chunk takes a while, so uploads overlap
  slow.method = "PUT";
  slow.pathPrefix = "/storage/upload/";
  slow.delayMs = 300;
  slow.times = -1;
  emu().AddFault(slow);
  std::vector<std::string> args{"upload-resource"};
  // Six files are twice the limit, enough for uploads to have to wait their turn.
  for (int i = 0; i < 6; ++i) args.push_back(File("f" + std::to_string(i), "bytes " + std::to_string(i)));
  args.insert(args.end(), {"-portal-id", "5"});
  auto r = Ztv(args);
  ASSERT_EQ(r.status, 0) << r.out;

  // One upload lasts from its create request to its file's close.
  struct Span {
    int64_t start = 0, end = 0;
  };
  std::map<std::string, Span> spans;  // by resource name
  for (const auto& j : emu().Journal()) {
    if (j.method == "POST" && j.path.ends_with("/resources")) {
      // The create request is known by the resource's name and the close by the file's UID; the
      // emulator's node for that UID supplies the name that joins the two.
      spans[nlohmann::json::parse(j.body)["name"]].start = j.startMicros;
    }
    if (j.method == "PATCH") {
      // The UID lies between the prefix and the last slash: in "/api/v2/files/abc/x" the prefix is
      // 14 long and the last slash is at 17, which leaves the 3 characters "abc".
      const size_t from = std::string("/api/v2/files/").size();
      const std::string uid = j.path.substr(from, j.path.rfind('/') - from);
      spans[emu().Node(uid)->name].end = j.endMicros;
    }
  }
  ASSERT_EQ(spans.size(), 6u);
  size_t most = 0;
  for (const auto& [name, span] : spans) {
    // An upload that was never closed keeps its end at 0 and fails here.
    ASSERT_GT(span.end, span.start) << name;
    // Counts the uploads running at the moment this one starts, itself included. The overlap can
    // only grow at a start, so looking at the starts finds the maximum: for 0-10, 5-15 and 10-20
    // the counts are 1, 2 and 2, as an end at 10 does not overlap a start at 10.
    size_t during = std::count_if(spans.begin(), spans.end(), [&](const auto& other) {
      return other.second.start <= span.start && span.start < other.second.end;
    });
    most = std::max(most, during);
  }
  EXPECT_LE(most, 3u);
  EXPECT_GE(most, 2u) << "uploads do run side by side";
}

// The client in this process, its pauses moving the emulator's clock on.
class ResourcePolling : public ResourceE2E {
 protected:
  void ConfigureEmulator(zemu::EmulatorOptions& options) override {
    // The emulator reads the same counter that the client's pauses move, so a link falls due
    // without real time passing.
    options.clockMicros = [this] { return now_.load(); };
  }
  helpers::Result<void> Upload(const std::vector<std::string>& paths, const std::string& portal, std::string* out) {
    // The client runs in this process, so the emulator's certificate is made known through this
    // process's own environment; it is taken out again once the upload is over.
    setenv("SSL_CERT_FILE", emu().CertPath().c_str(), 1);
    auto client = zentrova::NewZTVClient(emu().Server());
    client->AuthKey = kTestKey;
    // Returns at once and adds the pause in microseconds: 2000 ms moves the clock on by 2,000,000.
    client->Pause = [this](std::chrono::milliseconds d) { now_ += d.count() * 1000; };
    std::vector<std::string> full;
    for (const auto& p : paths) full.push_back(work_ + "/" + p);
    // Capturing has to end before the function returns, on failure as well, which is why the
    // result is kept in a variable first.
    testing::internal::CaptureStdout();
    auto r = client->UploadResources(full, portal);
    *out = testing::internal::GetCapturedStdout();
    unsetenv("SSL_CERT_FILE");
    return r;
  }
  // Seconds between the list requests, by the emulator's clock.
  std::vector<int64_t> ListGaps() {
    // Five list requests give four gaps; one request or none gives an empty list. Parts of a
    // second are cut off.
    auto lists = Requests("GET", "/api/v2/data-portals/");
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < lists.size(); ++i) {
      gaps.push_back((lists[i].startMicros - lists[i - 1].startMicros) / 1000000);
    }
    return gaps;
  }

  // Microseconds, from a fixed start so that runs are alike. Atomic because the emulator may read
  // it while the client's pause changes it.
  std::atomic<int64_t> now_{1'700'000'000'000'000};
};

TEST_F(ResourcePolling, LinksThatAppearAtTheSecondPoll) {
  Portal("12", "p", 2000);
  std::string out;
  auto r = Upload({File("a.csv", "a"), File("b.csv", "b")}, "12", &out);
  ASSERT_TRUE(r) << r.error().message();
  // The first list finds no links at 0 s; the pause of 2 s brings the clock to exactly the
  // portal's delay, and the second list has both.
  EXPECT_EQ(ListGaps(), (std::vector<int64_t>{2}));
  EXPECT_TRUE(Contains(out, ">> Waiting for all resources links to be generated...\n")) << out;
  EXPECT_TRUE(Contains(out, "a.csv\n") && Contains(out, "b.csv\n") && Contains(out, ">> Resource URL: https://")) << out;
}

TEST_F(ResourcePolling, AResourceThatNeverGetsALink) {
  Portal("13", "never", -1);
  std::string out;
  auto r = Upload({File("a.csv", "a")}, "never", &out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to generate URLs for all resources");
  EXPECT_EQ(Requests("GET", "/api/v2/data-portals/").size(), 5u);
  // The pauses double from 2 s, 30 s in all on the emulator's clock, and the client gives up after
  // the fifth list.
  EXPECT_EQ(ListGaps(), (std::vector<int64_t>{2, 4, 8, 16}));
  EXPECT_FALSE(Contains(out, ">> Resource URL"));
}

}  // namespace
}  // namespace e2e
