// Lost replies: the service did what a request asked, and the connection
// was cut before ztv heard of it. ztv sends the request again; these tests
// show what the user then has, on the service and on the screen.

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class LostReply : public EmulatorTest {
 protected:
  void LoseReplyOnce(const std::string& method, const std::string& pathPrefix) {
    zemu::FaultRule rule;
    rule.method = method;
    rule.pathPrefix = pathPrefix;
    rule.dropReply = true;
    emu().AddFault(rule);
  }
  RunResult Upload(const std::vector<std::string>& paths) {
    std::vector<std::string> args{"upload-file"};
    args.insert(args.end(), paths.begin(), paths.end());
    RunOptions options;
    options.env["ZTV_TEST_RETRY_WAITS"] = work_ + "/waits";
    return Ztv(args, options);
  }
  std::string Waits() { return ReadFile(work_ + "/waits"); }
};

// The file the lost reply made stays open and empty next to the uploaded
// one; nothing else is left over.
TEST_F(LostReply, AfterCreatingAFileTheRetriedUploadSucceeds) {
  const std::string bytes = RandomBytes(100000, 2);
  WriteFile(work_ + "/data.bin", bytes);
  LoseReplyOnce("POST", "/api/create_file");
  auto r = Upload({"data.bin"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Waits(), "1000\n");
  auto files = emu().Children("private", 0);
  ASSERT_EQ(files.size(), 2u);
  int closed = 0, leftOpen = 0;
  for (const auto& f : files) {
    EXPECT_EQ(f.name, "data.bin");
    if (f.state == "closed") {
      ++closed;
      EXPECT_EQ(emu().FileBytes(f.uid), bytes);
    } else {
      ++leftOpen;
      EXPECT_EQ(f.state, "open");
      EXPECT_EQ(f.size, 0);
    }
  }
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(leftOpen, 1);
}

// Closing again a file that is closed succeeds: the upload completes.
TEST_F(LostReply, AfterClosingAFileTheUploadCompletes) {
  WriteFile(work_ + "/data.bin", "closed once\n");
  LoseReplyOnce("POST", "/api/close_file");
  auto r = Upload({"data.bin"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto files = emu().Children("private", 0);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].state, "closed");
  EXPECT_EQ(emu().FileBytes(files[0].uid), "closed once\n");
}

// The folder the lost reply made is there when the request comes again, and
// the service answers that it exists, with its ID: that folder is the one
// ztv made, so the upload goes on into it as if the reply had arrived.
TEST_F(LostReply, AfterCreatingAFolderTheUploadGoesOnInIt) {
  fs::create_directories(work_ + "/tree/sub");
  WriteFile(work_ + "/tree/a.txt", "a\n");
  WriteFile(work_ + "/tree/sub/b.txt", "b\n");
  LoseReplyOnce("POST", "/api/files/create_folder");
  auto r = Upload({"tree/"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out + r.err, "already exists")) << r.out << r.err;
  EXPECT_EQ(Waits(), "1000\n");
  auto top = emu().Children("private", 0);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, "tree");
  EXPECT_EQ(top[0].tags, std::vector<std::string>{"CLI_created"});
  auto inTree = emu().Children("private", top[0].id);
  ASSERT_EQ(inTree.size(), 2u);
  const zemu::NodeInfo* a = nullptr;
  const zemu::NodeInfo* sub = nullptr;
  for (const auto& n : inTree) {
    if (n.name == "a.txt") a = &n;
    if (n.name == "sub") sub = &n;
  }
  ASSERT_TRUE(a && sub) << inTree[0].name << " " << inTree[1].name;
  EXPECT_EQ(emu().FileBytes(a->uid).value_or("<not closed>"), "a\n");
  auto inSub = emu().Children("private", sub->id);
  ASSERT_EQ(inSub.size(), 1u);
  EXPECT_EQ(inSub[0].name, "b.txt");
  EXPECT_EQ(emu().FileBytes(inSub[0].uid).value_or("<not closed>"), "b\n");
}

// mkdir likewise reports the folder its lost reply made as created.
TEST_F(LostReply, AfterCreatingAFolderMkdirReportsItCreated) {
  LoseReplyOnce("POST", "/api/files/create_folder");
  auto r = Ztv({"mkdir", "made"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto top = emu().Children("private", 0);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, "made");
  EXPECT_EQ(r.out, "Created folder made (id: " + std::to_string(top[0].id) + ") \n");
}

// A folder that was there before the command is no folder of ztv's, even
// when the answer that names it comes to a repeated request: without an
// attempt that went out unanswered, the upload stops before any file.
TEST_F(LostReply, AFolderThereBeforeStopsTheUpload) {
  struct Case {
    const char* what;
    int firstStatus;  // 0: no fault, the first answer is "already exists"
  } cases[] = {{"first answer", 0}, {"after a server error", 503}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = std::string("tree") + std::to_string(c.firstStatus);
    fs::create_directories(work_ + "/" + dir);
    WriteFile(work_ + "/" + dir + "/a.txt", "a\n");
    const int64_t existing = emu().AddFolder("private", 0, dir);
    if (c.firstStatus) {
      zemu::FaultRule rule;
      rule.method = "POST";
      rule.pathPrefix = "/api/files/create_folder";
      rule.status = c.firstStatus;
      emu().AddFault(rule);
    }
    emu().ClearJournal();
    auto r = Upload({dir});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, ">> Uploading content of: " + dir + "\nError: unable to create folder: " + dir +
                         " - already exists in target location\n");
    EXPECT_EQ(Requests("POST", "/api/files/create_folder").size(), c.firstStatus ? 2u : 1u);
    EXPECT_TRUE(Requests("POST", "/api/create_file").empty());
    EXPECT_TRUE(emu().Children("private", existing).empty());
  }
  EXPECT_EQ(emu().Children("private", 0).size(), 2u);
}

}  // namespace
}  // namespace e2e
