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
// the service answers that it exists: the upload stops before any file, with
// a failure that names the folder, and leaves that folder empty.
TEST_F(LostReply, AfterCreatingAFolderTheUploadStopsNamingIt) {
  fs::create_directories(work_ + "/tree/sub");
  WriteFile(work_ + "/tree/a.txt", "a\n");
  WriteFile(work_ + "/tree/sub/b.txt", "b\n");
  LoseReplyOnce("POST", "/api/files/create_folder");
  auto r = Upload({"tree/"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out + r.err, "unable to create folder: tree - already exists in target location")) << r.out << r.err;
  EXPECT_EQ(Waits(), "1000\n");
  auto top = emu().Children("private", 0);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, "tree");
  EXPECT_TRUE(emu().Children("private", top[0].id).empty());
}

}  // namespace
}  // namespace e2e
