// The upload-asset and upload-resource branches: every check speaks before
// anything is sent, and the operation gets the values as given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helpers/config.h"
#include "helpers/json/json_text.h"
#include "scratch_dir.h"
#include "ztv/command_table.h"
#include "recording_client.h"

namespace fs = std::filesystem;

namespace {

// Supplies a scratch directory with one folder, "root", and two files, "readme.txt" and "file", so
// a test can name a directory, a regular file or something absent. Run calls a branch directly
// with a new recording client and keeps its output and calls.
class UploadBranches : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir() / "root");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // test body starts.
    std::ofstream(dir() / "readme.txt") << "r";
    std::ofstream(dir() / "file") << "f";
  }
  const fs::path& dir() const { return scratch_.path(); }
  // Gives the full path as text, the same form in the options and in the expected messages.
  std::string P(const std::string& name) const { return (dir() / name).string(); }

  ztv::Outcome Run(ztv::Branch branch, std::vector<std::string> args, std::string* out) {
    testing_support::RecordingClient client;
    ztv::CommandContext ctx{"upload", std::move(args), options, client, "", config_};
    testing::internal::CaptureStdout();
    auto outcome = branch(ctx);
    *out = testing::internal::GetCapturedStdout();
    // Copied because the client ends with this function. The operation names are kept, so tests
    // can check which operations ran and in what order.
    calls_ = client.calls;
    return outcome;
  }

  ztv::Options options;
  std::vector<testing_support::RecordedCall> calls_;

 private:
  testing_support::ScratchDir scratch_{"ztv-branch-test-"};
  helpers::jsonConfig config_;
};

// The checks run in this order: root given, root a directory, name given, name's ending, readme
// given, readme a file. The "nope" case lacks a name and a readme too, yet only the root is
// reported. The ending is matched with regard to case, so "a.TAR" fails.
TEST_F(UploadBranches, AssetChecksComeInOrderBeforeAnythingIsSent) {
  struct Case {
    std::string root, name, readme, message;
  } cases[] = {
      {"", "a.tar", P("readme.txt"), "Root directory for the asset is required - provide it as [-root <ASSET_ROOT>]"},
      {P("file"), "a.tar", P("readme.txt"),
       "Input asset folder path '" + P("file") + "' does not exist or is not a directory"},
      {P("nope"), "", "", "Input asset folder path '" + P("nope") + "' does not exist or is not a directory"},
      {P("root"), "", P("readme.txt"),
       "Asset name (ending with .tar or .tar.gz) is required - provide it as [-name <ASSET_NAME>]"},
      {P("root"), "a.tgz", P("readme.txt"), "input asset name 'a.tgz' does not end with '.tar' or '.tar.gz'."},
      {P("root"), "a.TAR", P("readme.txt"), "input asset name 'a.TAR' does not end with '.tar' or '.tar.gz'."},
      {P("root"), "a.tar.bz2", P("readme.txt"),
       "input asset name 'a.tar.bz2' does not end with '.tar' or '.tar.gz'."},
      {P("root"), "a.tar", "",
       "Readme file for the asset (ending with .txt or .md) is required - provide it as [-readme <ASSET_README>]"},
      {P("root"), "a.tar", P("root"),
       "Input readme file path '" + P("root") + "' does not exist or is a directory"},
      {P("root"), "a.tar", P("missing.md"),
       "Input readme file path '" + P("missing.md") + "' does not exist or is a directory"},
  };
  for (const auto& c : cases) {
    options.root = c.root;
    options.name = c.name;
    options.readme = c.readme;
    // Both output forms must carry the same message and status. The JSON one is built with
    // EncodeJSON because the messages contain paths, which may need escaping.
    for (bool json : {false, true}) {
      options.json = json;
      std::string out;
      auto outcome = Run(ztv::RunUploadAsset, {}, &out);
      EXPECT_EQ(outcome.status, 1) << c.message;
      EXPECT_EQ(out, json ? helpers::EncodeJSON(nlohmann::ordered_json{{"error", c.message}}) + "\n"
                          : "Error: " + c.message + "\n");
    }
  }
  EXPECT_TRUE(calls_.empty());
}

// The name is checked for its ending alone, so "../x.tar.gz" reaches the operation with its path
// part intact, and the stray positional argument is dropped. The numbers are recorded as decimal
// text.
TEST_F(UploadBranches, AssetGoesToItsOperationWithTheValuesAsGiven) {
  options.root = P("root");
  options.name = "../x.tar.gz";
  options.readme = P("file");  // any ending serves for a readme
  options.chunkSize = 16777216;
  options.threads = 3;
  std::string out;
  auto outcome = Run(ztv::RunUploadAsset, {"ignored"}, &out);
  EXPECT_TRUE(outcome.succeeded) << out;
  // The chunk size and the workers first, in that order, then the upload.
  EXPECT_EQ(calls_, (std::vector<testing_support::RecordedCall>{{"SetChunkSize", {"16777216"}},
                                                                {"SetNumRoutines", {"3"}},
                                                                {"UploadAsset", {P("root"), "../x.tar.gz", P("file")}}}));
}

// Each of the first two runs lacks just one of the two values, so each message can come from only
// one check.
TEST_F(UploadBranches, ResourceNeedsPathsAndAPortal) {
  std::string out;
  options.portalId = "12";
  EXPECT_EQ(Run(ztv::RunUploadResource, {}, &out).status, 1);
  EXPECT_EQ(out, "Error: Path to the resource(s) is required\n");
  options.portalId = "";
  EXPECT_EQ(Run(ztv::RunUploadResource, {"a"}, &out).status, 1);
  EXPECT_EQ(out, "Error: Portal ID is required\n");
  EXPECT_TRUE(calls_.empty());

  // A portal id need not be a number; this one is passed on as text. Both paths go into a single
  // call, recorded as one list, and the exact comparison shows that no chunk size or worker count
  // is set before it.
  options.portalId = "dna-sequences-101";
  auto outcome = Run(ztv::RunUploadResource, {"a.csv", "b.pdf"}, &out);
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(calls_, (std::vector<testing_support::RecordedCall>{{"UploadResources", {"[a.csv,b.pdf]",
                                                                                   "dna-sequences-101"}}}));
}

}  // namespace
