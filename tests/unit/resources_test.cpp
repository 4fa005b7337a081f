// Portal resources against a small concurrent fake of the service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "fake_transport.h"
#include "scratch_dir.h"
#include "zentrova/upload/resources.h"
#include "zentrova/ztvclient.h"

namespace fs = std::filesystem;
using testing_support::Answer;
using testing_support::SeenRequest;

namespace {

// Threads of this process now.
int ThreadCount() {
  // Linux lists the count in this file as "Threads:", a tab and the number. substr(8) skips the
  // label and stoi skips the tab. The result is -1 if the line is not found.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// The service side: resources are created, their chunks stored and their
// files closed; the list shows a link once the list has been asked for
// `linkAtList` times (0: never).
struct FakePortal {
  // Uploads call Serve from several threads at once; this guards all the fields below while they
  // run.
  std::mutex mu;
  int created = 0;
  std::set<std::string> open;    // created, not closed
  std::vector<std::string> closed;
  // The highest size that open ever reached, which is the number of uploads under way at the same
  // time.
  size_t mostOpen = 0;
  int mostThreads = 0;
  int lists = 0;
  int linkAtList = 1;
  int closeStatus = 200;
  std::string outOfMemoryAt;  // a method whose requests find no memory left
  std::vector<std::string> names;  // in creation order

  // Picks the answer by method and address. One lock covers the whole request, yet uploads still
  // overlap in the counts, because a resource stays in open from its creation until its close.
  zentrova::HttpResponse Serve(const SeenRequest& r) {
    std::lock_guard lock(mu);
    // Thrown before any state changes, so a request that runs out of memory leaves no trace in
    // names or closed.
    if (r.method == outOfMemoryAt) throw std::bad_alloc();
    mostThreads = std::max(mostThreads, ThreadCount());
    // Creating and listing share one address and differ only in the method.
    if (r.method == "POST" && r.url.ends_with("/resources")) {
      auto name = nlohmann::json::parse(r.body)["name"].get<std::string>();
      names.push_back(name);
      std::string uid = "file-" + name;
      open.insert(uid);
      mostOpen = std::max(mostOpen, open.size());
      ++created;
      // The size is taken after the push, so the first resource gets id 1, the same number that
      // the list below computes as i + 1.
      return Answer(200, nlohmann::json{{"id", names.size()}, {"fileUid", uid}}.dump());  // as listed
    }
    if (r.method == "GET" && r.url.find("/upload-url?") != std::string::npos) {
      return Answer(200, R"({"url":"https://storage.example.test/put","headers":{"x-class":"S"}})");
    }
    if (r.method == "PUT") return Answer(200);
    if (r.method == "PATCH") {
      // A refused close leaves the resource in open and out of closed.
      if (closeStatus != 200) return Answer(closeStatus, R"({"error":{"message":"File has missing chunks"}})");
      // "/files/" has 7 characters. From ".../files/file-a.csv/close" this leaves
      // "file-a.csv/close", and the next line cuts it at the slash to "file-a.csv".
      std::string uid = r.url.substr(r.url.find("/files/") + 7);
      uid = uid.substr(0, uid.find('/'));
      open.erase(uid);
      closed.push_back(uid);
      return Answer(200);
    }
    if (r.method == "GET" && r.url.ends_with("/resources")) {
      ++lists;
      nlohmann::json list = nlohmann::json::array();
      for (size_t i = 0; i < names.size(); ++i) {
        // With linkAtList 2 the first list has empty addresses and the second has all of them
        // filled.
        bool linked = linkAtList > 0 && lists >= linkAtList;
        list.push_back({{"id", i + 1}, {"name", names[i]}, {"url", linked ? "https://l.test/" + names[i] : ""}});
      }
      return Answer(200, list.dump());
    }
    // A request the portal does not know gets an error, so a wrong address shows up as a failed
    // upload.
    return Answer(404, R"({"error":{"message":"no route"}})");
  }
};

// Connects a real client to FakePortal through a routed transport and keeps the printed text and
// the recorded pauses for the tests to check.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override { NewClient(); }
  // A client on a new transport; the pauses between polls are recorded, not slept.
  void NewClient() {
    // The lambda reads portal_ anew on each request, so a test may put in another FakePortal
    // without making a new client.
    transport_ = std::make_shared<testing_support::RoutedTransport>(
        [this](const SeenRequest& r) { return portal_->Serve(r); });
    // The callback passed here ignores the milliseconds it gets; only waits made through Pause end
    // up in pauses_.
    client_ = std::make_unique<zentrova::ZTVClient>("api.example.test", transport_, zentrova::RetrySettings{},
                                                    [](std::chrono::milliseconds) {});
    client_->AuthKey = "K1";
    client_->Pause = [this](std::chrono::milliseconds d) { pauses_.push_back(d.count()); };
  }
  std::string File(const std::string& name, const std::string& bytes) {
    // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
    // before the path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  // Uploads with stdout captured into out_, which holds the text of the latest call only.
  helpers::Result<void> Upload(const std::vector<std::string>& paths, const std::string& portal = "12") {
    testing::internal::CaptureStdout();
    auto r = client_->UploadResources(paths, portal);
    out_ = testing::internal::GetCapturedStdout();
    return r;
  }
  std::vector<SeenRequest> Requests(const std::string& method, const std::string& suffix) {
    std::vector<SeenRequest> out;
    for (auto& r : transport_->Seen()) {
      if (r.method == method && r.url.ends_with(suffix)) out.push_back(r);
    }
    return out;
  }

  // Must be declared before dir_, which refers to the path inside it.
  testing_support::ScratchDir scratch_{"ztv-res-test-"};
  const fs::path& dir_ = scratch_.path();
  // Declared before the transport and the client, so it is destroyed after them and outlives the
  // lambda that uses it.
  std::unique_ptr<FakePortal> portal_ = std::make_unique<FakePortal>();
  std::shared_ptr<testing_support::RoutedTransport> transport_;
  std::unique_ptr<zentrova::ZTVClient> client_;
  std::vector<int64_t> pauses_;
  std::string out_;
};

// One refused file does not stop the others, but it fails the command as a whole. Waiting for
// links is skipped then, so no list is requested.
TEST_F(Resources, AnEmptyFileAmongThreeIsReportedAfterTheOthersAndNothingIsPolled) {
  auto r = Upload({File("a.csv", "aaa"), File("empty.csv", ""), File("c.csv", "c")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "size of file '" + (dir_ / "empty.csv").string() + "' is 0 - uploading an empty resource is not allowed");
  EXPECT_EQ(portal_->closed.size(), 2u) << "the other two are uploaded and closed";
  EXPECT_EQ(portal_->lists, 0);
  EXPECT_EQ(out_.find(">> Waiting"), std::string::npos) << out_;
}

TEST_F(Resources, ThreeUploadsAtOnceFromThreeTasksWhateverTheNumberOfPaths) {
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) paths.push_back(File("f" + std::to_string(i), "x"));
  auto r = Upload(paths);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(portal_->closed.size(), 200u);
  EXPECT_LE(portal_->mostOpen, 3u);
  // This thread, three tasks and one worker per one-chunk upload, not one thread per path.
  EXPECT_GE(portal_->mostThreads, 2) << "the count was read";
  // The limit is 9: the 7 threads just named and a margin of 2.
  EXPECT_LE(portal_->mostThreads, 1 + 3 + 3 + 2);
  // Paths are taken in order by three tasks, so when the k-th create request goes out no task
  // can hold a path beyond index k + 2, whatever order the tasks' requests arrive in.
  ASSERT_EQ(portal_->names.size(), 200u);
  for (size_t k = 0; k < portal_->names.size(); ++k) {
    // The name "f17" gives 17. For the first create request, k is 0 and only f0, f1 or f2 can be
    // there, since three tasks hold three paths at most.
    EXPECT_LE(std::stoul(portal_->names[k].substr(1)), k + 2) << "paths are taken in order: " << portal_->names[k];
  }
}

// A file of one chunk takes five requests in this order: create the resource, ask for an upload
// address, store the chunk, close the file, list the resources.
TEST_F(Resources, SendsTheRequestsOfTheServiceWithThePortalAsOneSegment) {
  struct Case {
    std::string portal, segment;
  } cases[] = {{"12", "12"}, {"dna-sequences-101", "dna-sequences-101"}, {"a/../b?c#d", "a%2F..%2Fb%3Fc%23d"},
               {"..", "%2E%2E"}, {"50%", "50%25"}};
  for (const auto& c : cases) {
    NewClient();
    auto r = Upload({File("data.csv", "abc")}, c.portal);
    ASSERT_TRUE(r) << r.error().message();
    // The escaped slash in "a%2F..%2Fb" keeps the portal a single segment, so it cannot lead to
    // another address of the service.
    const std::string list = "https://api.example.test/api/v2/data-portals/" + c.segment + "/resources";
    auto seen = transport_->Seen();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].url, list);
    EXPECT_EQ(seen[0].body, R"({"name":"data.csv","description":"Resource created by Zentrova CLI"})");
    EXPECT_EQ(seen[0].Header("Authorization"), "Key K1");
    // Only the beginning is compared, which leaves later query parameters open.
    EXPECT_TRUE(seen[1].url.starts_with("https://api.example.test/api/v2/files/file-data.csv/upload-url?index=1"));
    EXPECT_EQ(seen[2].method, "PUT");
    EXPECT_EQ(seen[3].method, "PATCH");
    EXPECT_EQ(seen[3].url, "https://api.example.test/api/v2/files/file-data.csv/close");
    EXPECT_EQ(seen[3].body, "");
    EXPECT_EQ(seen[4].method, "GET");
    EXPECT_EQ(seen[4].url, list);
    // The portal lives on across the rows while the client is new. Clearing the names makes the
    // next resource number 1 again and keeps this row's entry out of the next list.
    portal_->names.clear();
  }
}

// The first list is requested without a wait. Links at the fifth list mean four pauses, 2 + 4 + 8
// + 16 = 30 seconds in all. If the links never come, the same four pauses pass and the command
// fails after the fifth list.
TEST_F(Resources, PollingPausesDoubleUntilEveryLinkIsThere) {
  struct Case {
    int linkAtList;
    std::vector<int64_t> pauses;
    bool ok;
  } cases[] = {{1, {}, true}, {2, {2000}, true}, {5, {2000, 4000, 8000, 16000}, true},
               {0, {2000, 4000, 8000, 16000}, false}};
  for (const auto& c : cases) {
    portal_ = std::make_unique<FakePortal>();
    portal_->linkAtList = c.linkAtList;
    pauses_.clear();
    auto r = Upload({File("a.csv", "a"), File("b.csv", "b")});
    EXPECT_EQ(pauses_, c.pauses) << c.linkAtList;
    // Polling stops at the first list in which all links are there, so the number of lists equals
    // linkAtList when it succeeds.
    EXPECT_EQ(portal_->lists, c.ok ? std::max(c.linkAtList, 1) : 5);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message();
      // Text mode: one line per new resource, in the order of the paths
      // whatever the order of their creation.
      EXPECT_TRUE(out_.ends_with(">> Waiting for all resources links to be generated...\n"
                                 ">> Resource URL: https://l.test/a.csv\n>> Resource URL: https://l.test/b.csv\n"))
          << out_;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "failed to generate URLs for all resources");
      EXPECT_EQ(out_.find(">> Resource URL"), std::string::npos);
    }
  }
}

TEST_F(Resources, JsonModePrintsOnlyTheList) {
  client_->JsonResponse = true;
  auto r = Upload({File("a.csv", "a")});
  ASSERT_TRUE(r) << r.error().message();
  // The whole output is compared, so a single progress line on stdout would break this, as it
  // would break a program that parses the JSON.
  EXPECT_EQ(out_, "[\n  {\n    \"id\": 1,\n    \"name\": \"a.csv\",\n    \"url\": \"https://l.test/a.csv\"\n  }\n]\n");
}

// The chunk is stored, but a file that was not closed is not finished. The service's message for
// the refused close becomes the result.
TEST_F(Resources, AFailedCloseIsThatUploadsErrorAndNothingIsPolled) {
  portal_->closeStatus = 422;
  auto r = Upload({File("a.csv", "a")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error (status 422): File has missing chunks");
  EXPECT_EQ(portal_->lists, 0);
}

TEST_F(Resources, MemoryRunningOutInAWorkerIsAnErrorNotAnAbort) {
  // In a chunk's worker: that upload's error, like any other.
  portal_->outOfMemoryAt = "PUT";
  auto r = Upload({File("a.csv", "a")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "out of memory");
  // The chunk was never stored, so the close must not be sent.
  EXPECT_TRUE(portal_->closed.empty());
  EXPECT_EQ(portal_->lists, 0);
  // In the task of a resource: handed to the caller, which reports it.
  portal_ = std::make_unique<FakePortal>();
  portal_->outOfMemoryAt = "POST";
  // Called on the client and not through Upload, whose stdout capture would stay open when the
  // exception passes through it.
  EXPECT_THROW((void)client_->UploadResources({File("b.csv", "b"), File("c.csv", "c")}, "12"), std::bad_alloc);
  // The portal throws before it records a name, so neither of the two resources was created.
  EXPECT_TRUE(portal_->names.empty());
}

// Both paths are refused while the client is still looking at the local files, so no resource is
// left behind on the portal without content.
TEST_F(Resources, AFileThatCannotBeReadIsRefusedBeforeAnythingIsSent) {
  fs::create_directories(dir_ / "folder");
  struct Case {
    std::string path, error;
  } cases[] = {{(dir_ / "folder").string(), "read " + (dir_ / "folder").string() + ": is a directory"},
               {(dir_ / "missing").string(), "open " + (dir_ / "missing").string() + ": No such file or directory"}};
  for (const auto& c : cases) {
    auto r = Upload({c.path});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Both rows share one transport, so this single check covers them both.
  EXPECT_TRUE(transport_->Seen().empty());
}

// The result has a value only when each created resource is matched to a listed entry of its own
// that has a link. Where IDs are known they decide, and the name alone does not. The result
// follows the order of created, not that of the list.
TEST(ResourceRecords, OnlyTheCreatedResourcesAreFoundAndEachOnce) {
  using zentrova::CreatedResource;
  using zentrova::JsonResource;
  struct Case {
    const char* what;
    std::vector<JsonResource> list;
    std::vector<CreatedResource> created;
    std::vector<int64_t> found;  // the IDs; empty: not yet
  } cases[] = {
      // Newest first: an older resource of the same name already has its link.
      {"the new one by its ID, not an older of its name",
       {{9, "a.csv", ""}, {3, "a.csv", "https://l.test/old"}}, {{"a.csv", "file-9", 9}}, {}},
      {"the new one linked", {{9, "a.csv", "https://l.test/9"}, {3, "a.csv", "https://l.test/old"}},
       {{"a.csv", "file-9", 9}}, {9}},
      {"two paths of one base name, by ID",
       {{6, "a.csv", "https://l.test/6"}, {5, "a.csv", "https://l.test/5"}},
       {{"a.csv", "file-5", 5}, {"a.csv", "file-6", 6}}, {5, 6}},
      // Without IDs only one of the two is listed yet: it stands for one of them only.
      {"two of one name without IDs, one listed", {{6, "a.csv", "https://l.test/6"}},
       {{"a.csv", "file-5", std::nullopt}, {"a.csv", "file-6", std::nullopt}}, {}},
      {"two of one name without IDs, both listed", {{5, "a.csv", "https://l.test/5"}, {6, "a.csv", "https://l.test/6"}},
       {{"a.csv", "file-5", std::nullopt}, {"a.csv", "file-6", std::nullopt}}, {6, 5}},
  };
  for (const auto& c : cases) {
    auto found = zentrova::findCreatedResources(c.list, c.created);
    std::vector<int64_t> ids;
    // A result without a value becomes an empty list here, which is how the table writes "not
    // yet". In the last row the first created resource takes the last listed entry of its name,
    // hence 6 before 5.
    for (const auto& r : found.value_or(std::vector<JsonResource>{})) ids.push_back(r.ID);
    EXPECT_EQ(ids, c.found) << c.what;
  }
}

// The upper limit of 5497558138880 bytes, 5 times 2 to the power of 40, is itself allowed; one
// byte more is refused.
TEST(ResourceRecords, SizeLimitsAndTheListsDecoding) {
  EXPECT_TRUE(zentrova::validateFileSize("f", 1));
  EXPECT_TRUE(zentrova::validateFileSize("f", 5497558138880));
  EXPECT_EQ(zentrova::validateFileSize("f", 5497558138881).error().message(),
            "size of file 'f' (5497558138881) exceeds maximum allowed file size (5497558138880)");

  // An empty list counts as complete, since no entry in it lacks an address.
  EXPECT_TRUE(zentrova::allResourcesHaveURLs({}));
  EXPECT_FALSE(zentrova::allResourcesHaveURLs({{1, "a", "u"}, {2, "b", ""}}));

  // The out-of-range id is 2 to the power of 63, one more than the largest signed 64-bit integer.
  // It must be refused and not wrap round to a negative id.
  struct Case {
    const char* reply;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {R"([{"id":3,"name":"n","url":"u"},{"ID":4,"Name":"m","URL":null}])", nullptr},
      {R"({"id":3})", "cannot decode reply: \"(reply)\" must be an array, not object"},
      {R"([{"id":"3"}])", "cannot decode reply: \"id\" must be an integer, not string"},
      {R"([{"id":9223372036854775808}])", "cannot decode reply: \"id\" is out of the 64-bit integer range"},
      {R"([{"url":5}])", "cannot decode reply: \"url\" must be a string, not integer"},
      {R"([7])", "cannot decode reply: \"[]\" must be an object, not integer"},
  };
  for (const auto& c : cases) {
    auto decoded = zentrova::decodeResources(nlohmann::json::parse(c.reply));
    if (!c.error) {
      ASSERT_TRUE(decoded) << c.reply;
      ASSERT_EQ(decoded->size(), 2u);
      // The second entry is the one checked, because it has the member names in other cases and a
      // null address, which decodes as empty and so as not linked yet.
      EXPECT_EQ((*decoded)[1].ID, 4);
      EXPECT_EQ((*decoded)[1].Name, "m");
      EXPECT_EQ((*decoded)[1].URL, "");
    } else {
      ASSERT_FALSE(decoded) << c.reply;
      EXPECT_EQ(decoded.error().message(), c.error);
    }
  }
}

}  // namespace
