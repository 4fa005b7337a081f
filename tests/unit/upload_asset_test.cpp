// Asset uploads against a scripted service, with the real archiver; the
// archiver run, the private temporary folder and the early-exit removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <fstream>

#include "fake_transport.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/platform/platform_process.h"
#include "helpers/platform/temp_folder.h"
#include "scratch_dir.h"
#include "zentrova/upload/upload_asset.h"
#include "zentrova/ztvclient.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so callers can name nested paths directly. The stream is a
// temporary that closes at the end of the statement, so the bytes are in the file before the next
// line of the caller runs. Existing content is replaced.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison rather than as an error of its own.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch folder per test, with TMPDIR and PATH pointed into it on demand
// and restored afterwards.
class AssetTest : public ::testing::Test {
 protected:
  // Runs before each test. TMPDIR is redirected for every test, while PATH is only saved here and
  // changed by Program or by a test itself. The old values are kept as strings because the
  // pointers from getenv may not survive a later setenv.
  void SetUp() override {
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "bin");
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    if (const char* tmp = std::getenv("TMPDIR")) savedTmp_ = tmp;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  // The environment belongs to the whole process, so without this step the next test would inherit
  // a PATH and TMPDIR that point into a scratch folder of this one.
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    // The optional keeps "was not set" apart from "was set to an empty text", so an absent TMPDIR
    // is absent again afterwards.
    if (savedTmp_) {
      ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // A program named `name` first on the search path.
  void Program(const std::string& name, const std::string& script) {
    // The script stays in the bin folder until the scratch folder goes, and a second call with the
    // same name replaces it. The search path is built from the saved value, not the current one,
    // so repeated calls don't pile up entries. The owner needs execute permission for the script
    // to be run by name.
    const fs::path path = dir_ / "bin" / name;
    WriteText(path, "#!/bin/sh\n" + script);
    fs::permissions(path, fs::perms::owner_all);
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + savedPath_).c_str(), 1);
  }
  // What is left in the folder for temporary files.
  std::vector<std::string> LeftInTmp() const {
    std::vector<std::string> names;
    // Looks at one level only: a temporary folder left behind counts as one name, whatever it
    // still holds.
    for (const auto& e : fs::directory_iterator(dir_ / "tmp")) names.push_back(e.path().filename().string());
    return names;
  }
  // A small tree: files at two depths, an empty file and folder, a link to a folder.
  std::string MakeTree() {
    // Call it once per test, since creating the link a second time would throw. The link's target
    // is the relative name "a", one byte long, which is what the link adds to the size of the
    // tree.
    const fs::path root = dir_ / "root";
    WriteText(root / "b.txt", "bbb");
    WriteText(root / "a" / "x.bin", "xxxxx");
    WriteText(root / "a" / "y" / "z", "z");
    WriteText(root / "a.txt", "aa");
    WriteText(root / "0", "");
    fs::create_directories(root / "empty");
    fs::create_directory_symlink("a", root / "link");
    return root.string();
  }

  // Must stay declared before dir_, which is bound to this member's path while the fixture is
  // constructed.
  testing_support::ScratchDir scratch_{"ztv-asset-test-"};
  const fs::path& dir_ = scratch_.path();
  std::string savedPath_;
  std::optional<std::string> savedTmp_;
};

// Names are ordered folder by folder, not as whole paths: "a" sorts before "a.txt", so everything
// under a/ comes first. Comparing whole paths would put "a.txt" before "a/x.bin", because '.' is a
// smaller byte than '/'. The folder "empty" adds no entry.
const std::vector<std::string> kTreePaths = {"0", "a/x.bin", "a/y/z", "a.txt", "b.txt", "link"};

TEST_F(AssetTest, WalkListsFilesDepthFirstInByteOrderWithoutFollowingLinks) {
  const std::string root = MakeTree();
  auto tree = zentrova::listAssetTree(root);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(tree->paths, kTreePaths) << "directories are never listed; the link is an entry of its own";
  // The terms follow the order of kTreePaths: 0, a/x.bin, a/y/z, a.txt, b.txt and the link, 12
  // bytes in all.
  EXPECT_EQ(tree->size, 0 + 5 + 1 + 2 + 3 + 1) << "the link counts the length of its target's name";

  // A root named through a link is entered like the folder itself.
  fs::create_directory_symlink(root, dir_ / "root-link");
  auto viaLink = zentrova::listAssetTree((dir_ / "root-link").string());
  ASSERT_TRUE(viaLink) << viaLink.error().message();
  EXPECT_EQ(viaLink->paths, kTreePaths);

  auto missing = zentrova::listAssetTree((dir_ / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir_ / "nope").string() + ": No such file or directory");
}

TEST_F(AssetTest, ArchiverGetsFiveArgumentsAndARootThatIsNeverAnOption) {
  // The name decides between -cf and -czf. A root that begins with a dash gets "./" in front, so
  // "-rf x" becomes "./-rf x"; "/abs/-x" begins with a slash and stays as it is. The closing "."
  // archives the content of the root, which keeps the root's own name out of the entries.
  struct Case {
    std::string name, root;
    std::vector<std::string> args;
  } cases[] = {
      {"a.tar", "data", {"-cf", "/t/a.tar", "-C", "data", "."}},
      {"a.tar.gz", "data", {"-czf", "/t/a.tar.gz", "-C", "data", "."}},
      {"a.tar", "-rf x", {"-cf", "/t/a.tar", "-C", "./-rf x", "."}},
      {"a.tar", "/abs/-x", {"-cf", "/t/a.tar", "-C", "/abs/-x", "."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zentrova::archiverArguments("/t/" + c.name, c.root, c.name), c.args) << c.name << " " << c.root;
  }
}

TEST_F(AssetTest, ProgramGetsEachArgumentWholeAndNoInput) {
  // The script learns its output file through the environment, so its argument list holds nothing
  // but the values under test.
  const fs::path out = dir_ / "args.txt";
  ::setenv("ARGS_OUT", out.c_str(), 1);
  // The first line of the script empties the output file, the loop writes each argument in
  // brackets on a line of its own, and read succeeds only if a line arrives on standard input.
  Program("argdump",
          ": > \"$ARGS_OUT\"\n"
          "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$ARGS_OUT\"; done\n"
          "if read line; then echo stdin-had-data >> \"$ARGS_OUT\"; fi\n");
  // Spaces, quotes, a semicolon and a command substitution would be split or run if a shell read
  // the line again. The last, empty argument must still arrive, as "[]".
  const std::vector<std::string> args = {"a b", "'q\"", "x;y", "$(touch pwned)", "-rf", ""};
  auto r = helpers::RunProgram("argdump", args);
  ::unsetenv("ARGS_OUT");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ReadText(out), "[a b]\n['q\"]\n[x;y]\n[$(touch pwned)]\n[-rf]\n[]\n");
  EXPECT_FALSE(fs::exists("pwned"));

  // A program that ran and failed is reported by its exit status; one that could not be started,
  // as in the next case, by the system's reason.
  Program("fails", "exit 3\n");
  auto failed = helpers::RunProgram("fails", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "exit status 3");

  auto missing = helpers::RunProgram("ztv-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "exec: \"ztv-no-such-program\": No such file or directory");
}

TEST_F(AssetTest, TempFolderIsPrivateKeepsNamesInsideAndGoesWithItsOwner) {
  std::string folderPath, file;
  {
    // The inner block sets the lifetime of the folder object: the checks after it rely on its
    // destructor having run.
    auto folder = helpers::TempFolder::Create("ztv-asset-");
    ASSERT_TRUE(folder) << folder.error().message();
    folderPath = folder->path();
    // The expected parent is resolved with canonical because the scratch folder may itself be
    // reached through a link, and the two texts would then differ.
    EXPECT_EQ(fs::path(folderPath).parent_path(), fs::canonical(dir_ / "tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(folderPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Only the last component of a name is used, so the first three names, which point above,
    // outside and below the folder, end up as x.tar directly inside it.
    for (const char* name : {"../x.tar", "/home/u/x.tar", "sub/x.tar", "x.tar"}) {
      EXPECT_EQ(folder->File(name), folderPath + "/x.tar") << name;
    }
    file = folder->File("..");
    EXPECT_EQ(fs::path(file).parent_path(), folderPath);
    WriteText(folderPath + "/x.tar", "archive");
    // A nested file that File never handed out: the folder must be removed with all its content,
    // not just the names it knows.
    WriteText(folderPath + "/left/by/the/archiver", "?");
  }
  EXPECT_FALSE(fs::exists(folderPath));
  EXPECT_TRUE(LeftInTmp().empty());
}

TEST_F(AssetTest, EarlyExitRemovesRegisteredFilesThenTheirFolder) {
  const fs::path folder = dir_ / "tmp" / "f";
  fs::create_directories(folder);
  WriteText(folder / "partial.tar", "part");
  WriteText(dir_ / "kept", "not registered");
  // The folder is registered first, so it is removed only after its file.
  int folderSlot = helpers::RegisterInterruptCleanup(folder.string(), true);
  int fileSlot = helpers::RegisterInterruptCleanup((folder / "partial.tar").string());
  // Called directly here, so the process lives on and the result can be checked. The slots are
  // given back only afterwards, because entries no longer registered would not be removed.
  helpers::RunInterruptCleanup();
  helpers::UnregisterInterruptCleanup(fileSlot);
  helpers::UnregisterInterruptCleanup(folderSlot);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(dir_ / "kept"));
}

// ---- the whole operation against a scripted service ----

constexpr const char* kUploadUrl = R"({"url":"https://storage.example.test/up/1","headers":{"x-class":"S"}})";

// Runs a whole asset upload against scripted replies. A test passes Upload a function that queues
// the replies in the order the requests will come, and gets back the result, the captured standard
// output and the requests seen.
class AssetUpload : public AssetTest {
 protected:
  testing_support::OperationRun Upload(const std::string& root, const std::string& name, const std::string& readme, bool json,
             const std::function<void(testing_support::FakeTransport&)>& script) {
    // A new client and transport for each call, so replies left unused and requests already seen
    // don't carry over to the next case.
    testing_support::FakeClient t;
    t.client.JsonResponse = json;
    script(*t.transport);
    // Capturing starts just before the operation and ends right after it. GoogleTest allows one
    // capture of standard output at a time, so nothing may return between the two calls.
    testing::internal::CaptureStdout();
    auto result = t.client.UploadAsset(root, name, readme);
    std::string out = testing::internal::GetCapturedStdout();
    return {result, out, t.transport->Seen()};
  }
  std::string Readme(const std::string& text) {
    WriteText(dir_ / "readme.md", text);
    return (dir_ / "readme.md").string();
  }
};

TEST_F(AssetUpload, RegistersTheTreeSendsTheArchiveAndClosesIt) {
  const std::string root = MakeTree();
  const std::string readme = Readme("# Asset\n");
  for (const std::string name : {"sub/x.tar", "x.tar.gz"}) {
    // One reply per request, in order: the asset is created, an upload address is given, the
    // archive is stored, the asset is closed. The small tree makes an archive of one chunk, so
    // there is one address and one PUT.
    auto run = Upload(root, name, readme, false, [](testing_support::FakeTransport& f) {
      f.Reply(200, R"({"id":"file-A-1"})");
      f.Reply(200, kUploadUrl);
      f.Reply(200);
      f.Reply(200, R"({"id":"file-A-1","state":"closed"})");
    });
    ASSERT_TRUE(run.result) << run.result.error().message();
    ASSERT_EQ(run.seen.size(), 4u) << run.out;
    EXPECT_EQ(run.seen[0].url, "https://api.example.test/api/create_asset");
    // The ordered type keeps the keys as inserted, so comparing the dumped text also fixes their
    // order in the request.
    nlohmann::ordered_json expected;
    expected["name"] = name;  // as given, folders and all
    expected["description"] = "# Asset\n";
    expected["paths"] = kTreePaths;
    EXPECT_EQ(run.seen[0].body, expected.dump());
    EXPECT_EQ(run.seen[1].method, "GET");
    // Only the start is compared, because the rest of the query depends on the bytes of the
    // archive, which the real archiver produces.
    EXPECT_TRUE(run.seen[1].url.starts_with("https://api.example.test/api/v2/files/file-A-1/upload-url?index=1&"));
    EXPECT_EQ(run.seen[2].method, "PUT");
    const std::string& archive = run.seen[2].body;
    if (name.ends_with(".gz")) {
      ASSERT_GE(archive.size(), 2u);
      EXPECT_EQ(archive.substr(0, 2), "\x1f\x8b") << "a .tar.gz name gives a gzip-compressed archive";
    } else {
      // A tar archive is made of 512-byte blocks and holds names and contents uncompressed, so
      // both can be searched for as plain text.
      EXPECT_EQ(archive.size() % 512, 0u);
      EXPECT_NE(archive.find("./a/x.bin"), std::string::npos) << "paths relative to the root";
      EXPECT_NE(archive.find("xxxxx"), std::string::npos);
    }
    EXPECT_EQ(run.seen[3].url, "https://api.example.test/api/close_asset");
    EXPECT_EQ(run.seen[3].body, R"({"id":"file-A-1"})");
    // The workers draw the progress while the archive is read, and the
    // heading follows the reading: the lines drawn before the last, and where
    // the heading falls among them, depend on the scheduler. The last one
    // shows the whole archive against its true size.
    std::string shown = run.out;
    const size_t heading = shown.find(">> Uploading asset |");
    ASSERT_NE(heading, std::string::npos) << run.out;
    // Taken out of the copy only. The position still refers to run.out, where it is compared with
    // the line for 100% below.
    shown.erase(heading, std::string_view(">> Uploading asset |").size());
    // The back reference \2 demands the same size on both sides of the slash, so the last progress
    // line must show everything sent. Group 1 takes any number of earlier progress lines,
    // including none.
    static const std::regex kShape(
        ">> Archiving asset\\.\\.\\.\n(     [^\n]*\n)*     100\\.0% \\((\\S+) / \\2\\)\n"
        ">\\| Uploaded 100%\n>> Finalizing asset\\.\\.\\.\n"
        ">> Done! Access your asset at https://api\\.example\\.test/home/assets/file-A-1\n");
    EXPECT_TRUE(std::regex_match(shown, kShape)) << run.out;
    EXPECT_LT(heading, run.out.find(">| Uploaded 100%")) << run.out;
    EXPECT_TRUE(LeftInTmp().empty()) << "the archive and its folder are gone";
  }
}

TEST_F(AssetUpload, JsonModePrintsOnlyTheRecordAndReadmeBytesStayValidJson) {
  const std::string root = MakeTree();
  // Neither byte is valid UTF-8 here: 0xe9 announces a longer sequence that the space cuts off,
  // and 0xff never occurs. Each becomes one replacement character, EF BF BD, without which the
  // text could not be sent as JSON.
  const std::string readme = Readme("caf\xe9 \xff!");
  auto run = Upload(root, "x.tar", readme, true, [](testing_support::FakeTransport& f) {
    f.Reply(200, R"({"id":"file-A-1"})");
    f.Reply(200, kUploadUrl);
    f.Reply(200);
    f.Reply(200);
  });
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out, "{\n  \"url\": \"https://api.example.test/home/assets/file-A-1\"\n}\n");
  auto body = nlohmann::json::parse(run.seen.at(0).body);
  EXPECT_EQ(body["description"], "caf\xef\xbf\xbd \xef\xbf\xbd!");
}

TEST_F(AssetUpload, EveryFailureIsReportedAndLeavesNoArchive) {
  const std::string root = MakeTree();
  const std::string readme = Readme("r");
  // Holds an empty file and an empty folder: having entries is not enough, the sum of the sizes
  // must be above 0.
  const fs::path emptyRoot = dir_ / "only-empty";
  WriteText(emptyRoot / "e1", "");
  fs::create_directories(emptyRoot / "d");
  // One byte over 5 TiB, in a sparse file.
  const fs::path hugeRoot = dir_ / "huge";
  WriteText(hugeRoot / "a", "a");
  WriteText(hugeRoot / "sparse", "");
  std::error_code sparse;
  // The sparse file is exactly 5497558138880 bytes and the file "a" adds the one that crosses the
  // limit. A file system that refuses such a size sets the error code instead of throwing, and the
  // case is then skipped.
  fs::resize_file(hugeRoot / "sparse", 5497558138880, sparse);
  // The cases depend on their order: "archiver missing" leaves only the bin folder on the search
  // path and needs it to hold no tar yet, while the cases after it put one there. In the error
  // field, "archiving into " and the empty text are not full messages but select a looser check
  // below.
  struct Case {
    std::string what;
    std::string root;
    std::function<void()> setUp;
    std::vector<int> replies;  // statuses of the scripted replies, in order
    std::string error;
    size_t requests;
  } cases[] = {
      {"no data", emptyRoot.string(), [] {}, {},
       "Size of asset folder '" + emptyRoot.string() + "' is 0 - uploading an empty asset is not allowed", 0},
      {"more than 5 TiB", hugeRoot.string(), [] {}, {},
       "Size of asset folder '" + hugeRoot.string() +
           "' (5497558138881) exceeds maximum allowed file size(5497558138880)",
       0},
      {"archiver missing", root, [this] { ::setenv("PATH", (dir_ / "bin").c_str(), 1); }, {200},
       "exec: \"tar\": No such file or directory", 1},
      {"archiver fails after writing part of the archive", root,
       [this] { Program("tar", "printf partial > \"$2\"\nexit 1\n"); }, {200}, "archiving into ", 1},
      {"archiver succeeds without an archive", root, [this] { Program("tar", "exit 0\n"); }, {200},
       "", 1},
      {"close refused", root, [] {}, {200, 200, 200, 404},
       "POST Request to 'https://api.example.test/api/close_asset' failed with status 404 Not Found. For 4xx "
       "status, check that the provided id and auth-key are still valid.\n",
       4},
  };
  for (const auto& c : cases) {
    if (c.what == "more than 5 TiB" && sparse) continue;  // no sparse files of that size here
    c.setUp();
    auto run = Upload(c.root, "x.tar", readme, false, [&](testing_support::FakeTransport& f) {
      // The first reply carries the ID and the second the upload address; later ones have an empty
      // body. The size cases script no replies, as they must fail before any request.
      for (size_t i = 0; i < c.replies.size(); ++i) {
        f.Reply(c.replies[i], i == 0 ? R"({"id":"file-A-1"})" : i == 1 ? kUploadUrl : "");
      }
    });
    ::setenv("PATH", savedPath_.c_str(), 1);
    ASSERT_FALSE(run.result) << c.what;
    if (c.error == "archiving into ") {  // then the private folder's path
      EXPECT_TRUE(std::regex_match(run.result.error().message(),
                                   std::regex("archiving into /.*/ztv-asset-[A-Za-z0-9]{6}: exit status 1")))
          << run.result.error().message();
    } else if (!c.error.empty()) {
      EXPECT_EQ(run.result.error().message(), c.error) << c.what;
    } else {
      // The archiver reported success, so the failure only appears when the archive is opened.
      EXPECT_TRUE(run.result.error().message().starts_with("open ")) << c.what << run.result.error().message();
    }
    // Shows how far each case got: 0 means refused before the asset was created, 1 means created
    // but not archived, 4 means that even the close request was sent.
    EXPECT_EQ(run.seen.size(), c.requests) << c.what;
    EXPECT_EQ(run.out.find(">> Done!"), std::string::npos) << c.what;
    EXPECT_TRUE(LeftInTmp().empty()) << c.what;
  }
}

TEST_F(AssetUpload, AFailedChunkReturnsItsErrorWithoutClosingTheFile) {
  const std::string root = MakeTree();
  testing_support::FakeClient t;
  t.transport->Reply(200, R"({"id":"file-A-1"})");
  t.transport->Reply(200, kUploadUrl);
  // The third reply answers the PUT. Three requests in total show both that the refused chunk is
  // not sent again and that the asset is not closed over missing data.
  t.transport->Reply(403, R"({"error":{"message":"Signature does not match"}})");
  testing::internal::CaptureStdout();
  auto r = t.client.UploadAsset(root, "x.tar", Readme("r"));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error (status 403): Signature does not match");
  EXPECT_EQ(t.transport->Seen().size(), 3u) << "no close request";
  EXPECT_TRUE(LeftInTmp().empty());
}

}  // namespace
