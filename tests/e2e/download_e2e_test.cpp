// download end to end against the emulator: the single and the parallel
// ways, the output and overwrite rules, the prompts driven on a
// pseudo-terminal, and transfers that fail.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "pty_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// No test adds a file under this UID, so a download that names it meets a service with no address
// to give. Put beside a real UID it also turns the command into one with two arguments, which
// takes the batch way even though only one file can arrive.
constexpr const char* kUnknownUid = "file-ZZZZZZZZZZZZZZZZZZZZZZZZ-9";

// Every file and folder below `root`, relative to it, sorted; folders end in "/".
std::vector<std::string> Tree(const std::string& root) {
  // The root has to exist, since the iterator throws on a missing folder. An empty result
  // therefore means a folder that is there and holds nothing, which is what the tests of refused
  // downloads rely on.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out.push_back(e.is_directory() ? rel + "/" : rel);
  }
  // Directory iteration has no fixed order, so the list is sorted to be comparable with a literal
  // one. The order is by byte and includes the trailing slash: "tree/" comes before "tree/_/", and
  // "tree/_/" before "tree/docs/", because '_' is lower than 'd'.
  std::sort(out.begin(), out.end());
  return out;
}

// Sets the child's working folder alone; a caller that needs more, such as a stack limit, an
// environment variable or a redirected output, adds it to the returned options.
RunOptions InDir(const std::string& dir) {
  RunOptions options;
  options.cwd = dir;
  return options;
}

// A fault on every storage GET: a status, or a connection cut after `dropAfter` bytes.
zemu::FaultRule StorageFault(int status, int64_t dropAfter = 0) {
  zemu::FaultRule rule;
  rule.method = "GET";
  rule.pathPrefix = "/storage/";
  // The rule is not used up by one request, so a retry or a second run within the same test meets
  // the same fault until ClearFaults is called.
  rule.times = -1;
  rule.status = status;
  // A positive byte count is what selects the cut connection. StorageFault(403) leaves drop false
  // and answers with the status, while StorageFault(0, 1 << 20) sets it and cuts after 1,048,576
  // bytes.
  rule.drop = dropAfter > 0;
  rule.dropAfterBytes = dropAfter;
  return rule;
}

// Each test starts with one private file in the root folder, report.csv, whose bytes and UID are
// kept in the fixture. Tests compare what the command saved with bytes_, and whatever they add to
// the emulator comes on top of this file, so a listing of the root or a "*" includes it too.
class DownloadE2E : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    // 300 * 1024 is 307,200 bytes, which the progress output shows as exactly "300KiB"; a
    // different size here would change the texts that the first test expects.
    bytes_ = RandomBytes(300 * 1024, 7);
    uid_ = emu().AddFile("private", 0, "report.csv", bytes_);
  }

  // A fresh working folder below the fixture's.
  std::string Dir(const std::string& name) {
    std::string dir = work_ + "/" + name;
    // Creating a folder that already exists is no error and keeps its contents. A test can thus
    // prepare something inside beforehand, but it must use a new name for each round that expects
    // an empty folder.
    fs::create_directories(dir);
    return dir;
  }

  // When the storage is asked for the fixture's file, a file `bytes` appears at `path`.
  void AppearsWhenFetched(const std::string& path, const std::string& bytes) {
    zemu::FaultRule appear;
    appear.method = "GET";
    appear.pathPrefix = "/storage/download/";
    appear.pathContains = uid_;
    // The path and the bytes are captured by value because the rule runs later, when the request
    // comes in, long after this function and its arguments are gone. By that time the command has
    // already looked at the target and begun the transfer, which is the moment these tests are
    // after.
    appear.onApply = [path, bytes] { WriteFile(path, bytes); };
    emu().AddFault(appear);
  }

  // The storage requests received so far.
  size_t StorageGets() {
    // Counts from the journal, so the number covers everything since the test began or since the
    // last ClearJournal, not just the latest run. Only the path is compared, and requests that a
    // fault answered are meant to be counted as well.
    size_t n = 0;
    for (const auto& j : emu().Journal()) n += j.path.starts_with("/storage/download/") ? 1 : 0;
    return n;
  }

  std::string bytes_;
  std::string uid_;
};

TEST_F(DownloadE2E, OneFileByUidOrNameWithEachOutputForm) {
  // The folder must be there before the run, because the "c2" case checks that an -output naming
  // an existing folder puts the file inside it under its own name. The later Dir("c2") leaves it
  // in place.
  fs::create_directories(work_ + "/c2/existing");
  // The cases differ in what -output names: nothing, an existing folder, a path with a trailing
  // slash whose folders are created, or a new file name. Without the trailing slash a missing
  // parent is an error, as "missing/x.bin" shows, while "newdir/sub/" is made on the way.
  struct Case {
    std::string dir;
    std::string arg;  // "uid" or a name
    std::string output;
    std::string saved;  // relative to dir; empty: the download fails
    std::string message;
  } cases[] = {
      {"c0", "uid", "", "report.csv", ""},
      {"c1", "report.csv", "", "report.csv", ""},
      {"c2", "uid", "existing", "existing/report.csv", ""},
      {"c3", "report.csv", "newdir/sub/", "newdir/sub/report.csv", ""},
      {"c4", "uid", "renamed.bin", "renamed.bin", ""},
      {"c5", "uid", "missing/x.bin", "",
       "Error: The parent directory missing of the specified output doesn't exist\n"},
  };
  for (const auto& c : cases) {
    std::string dir = Dir(c.dir);
    std::vector<std::string> args{"download", c.arg == "uid" ? uid_ : c.arg};
    // An empty output leaves the flag out altogether, which is a different case from passing it
    // with an empty value.
    if (!c.output.empty()) args.insert(args.end(), {"-output", c.output});
    auto r = Ztv(args, InDir(dir));
    if (c.saved.empty()) {
      EXPECT_EQ(r.status, 1) << c.dir;
      EXPECT_TRUE(Contains(r.out, c.message)) << c.dir << r.out;
      // The refusal must come before anything is made: neither the missing parent folder nor a
      // temporary file may remain.
      EXPECT_TRUE(Tree(dir).empty()) << c.dir;
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.dir << r.out;
    EXPECT_EQ(ReadFile(dir + "/" + c.saved), bytes_) << c.dir;
    EXPECT_TRUE(Contains(r.out, "   Downloading :  report.csv\n     File Size :  300KiB\n")) << c.dir << r.out;
    EXPECT_TRUE(Contains(r.out, "100.0% (300KiB of 300KiB)")) << c.dir << r.out;
    EXPECT_TRUE(Contains(r.out, ">> Done!\n\n")) << c.dir;
    // Only the file itself is left: no temporary file beside it.
    EXPECT_EQ(fs::directory_iterator(fs::path(dir + "/" + c.saved).parent_path())->path().filename(),
              fs::path(c.saved).filename())
        << c.dir;
  }
}

// Covers the target that already exists when standard input is no terminal. An explicit true or
// false settles the matter without a question; with no flag the command tries to ask, cannot, and
// must then keep the old file and fail.
TEST_F(DownloadE2E, ExistingTargetWithoutATerminal) {
  struct Case {
    std::vector<std::string> flags;
    int status;
    std::string contents;
    std::string out, err;
  } cases[] = {
      {{"-overwrite", "false"}, 1, "old",
       "Error: Path " + work_ + "/report.csv already exists but -overwrite flag not set to true - skipping download\n",
       ""},
      {{"-overwrite", "true"}, 0, "<new>", ">> Done!", ""},
      // No terminal to ask on: the prompt fails at end of input.
      {{}, 1, "old", ">> File " + work_ + "/report.csv already exists\n", "Prompt failed ^D\n"},
      {{"-json"}, 1, "old", ">> File " + work_ + "/report.csv already exists\n", "Prompt failed ^D\n"},
  };
  for (const auto& c : cases) {
    // Written anew for each case, since the case with -overwrite true replaces it and the next one
    // has to start from the old contents again.
    WriteFile(work_ + "/report.csv", "old");
    std::vector<std::string> args{"download", uid_};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Ztv(args);
    std::string what = c.flags.empty() ? "(none)" : c.flags[0];
    EXPECT_EQ(r.status, c.status) << what << r.out << r.err;
    // "<new>" in the table stands for the fixture's bytes, which are random and too long to spell
    // out there; any other value is compared as it is.
    EXPECT_EQ(ReadFile(work_ + "/report.csv"), c.contents == "<new>" ? bytes_ : c.contents) << what;
    EXPECT_TRUE(Contains(r.out, c.out)) << what << r.out;
    EXPECT_TRUE(Contains(r.err, c.err)) << what << r.err;
    EXPECT_EQ(Tree(work_), std::vector<std::string>{"report.csv"}) << what;
  }
  // The runs above left requests in the journal. Clearing it makes the last check speak for the
  // bad flag value alone, which has to be refused before the service is contacted.
  emu().ClearJournal();
  auto bad = Ztv({"download", uid_, "-overwrite", "yes"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out,
            "Error: Invalid value for -overwrite flag - acceptable values are true, false, or omit it completely\n");
  EXPECT_TRUE(emu().Journal().empty());
}

// The prompt opens with Yes highlighted, so Enter alone replaces the file. One Down moves to No
// and cancels, Down followed by Up is back on Yes, and Ctrl-C or Ctrl-D ends the prompt with the
// old file kept and status 1.
TEST_F(DownloadE2E, OverwritePromptOnATerminal) {
  struct Case {
    std::string keys;
    int status;
    bool replaced;
    std::string shown;
  } cases[] = {
      {keys::kEnter, 0, true, "\u2714 Yes"},
      {std::string(keys::kDown) + keys::kEnter, 1, false, "Error: Download cancelled"},
      {std::string(keys::kDown) + keys::kUp + keys::kEnter, 0, true, "\u2714 Yes"},
      {keys::kCtrlC, 1, false, "Prompt failed ^C"},
      {keys::kCtrlD, 1, false, "Prompt failed ^D"},
  };
  for (const auto& c : cases) {
    WriteFile(work_ + "/report.csv", "old");
    PtySession s(ZTV_BINARY, {"download", uid_}, BaseEnv(), work_);
    ASSERT_TRUE(s.Started());
    // Keys are sent only once the question is on the screen; sent earlier, they could reach the
    // terminal before the program has set it up for the prompt.
    ASSERT_TRUE(s.WaitFor("?   Overwrite already existing path?  [Yes/No]: ")) << s.Output();
    EXPECT_TRUE(Contains(s.Output(), "Use the arrow keys to navigate: \u2193 \u2191 \u2192 \u2190"));
    s.Send(c.keys);
    EXPECT_EQ(s.Wait(), c.status) << s.Output();
    EXPECT_TRUE(Contains(s.Output(), c.shown)) << s.Output();
    EXPECT_EQ(ReadFile(work_ + "/report.csv"), c.replaced ? bytes_ : std::string("old")) << s.Output();
    // One name in the folder means that neither a replaced nor a cancelled download left a
    // temporary file behind.
    EXPECT_EQ(Tree(work_), std::vector<std::string>{"report.csv"});
  }
}

TEST_F(DownloadE2E, NameMatchingTwoFilesIsChosenWithTheArrowKeys) {
  int64_t folder = emu().AddFolder("private", 0, "twins");
  std::string first = emu().AddFile("private", folder, "same.txt", "first");
  std::string second = emu().AddFile("private", folder, "same.txt", "second");
  emu().AddFolder("private", folder, "same.txt");  // a folder is never offered
  PtySession s(ZTV_BINARY, {"download", "same.txt", "-folder-id", std::to_string(folder)}, BaseEnv(), work_);
  ASSERT_TRUE(s.WaitFor("? Multiple files found matching the given name, select which to download: ")) << s.Output();
  // The UID of the second file is awaited as well as the question, since the question is drawn
  // first and the choices might not all be in the output yet when it appears.
  ASSERT_TRUE(s.WaitFor("(" + second + ")")) << s.Output();
  EXPECT_TRUE(Contains(s.Output(), " - 5 B - same.txt (" + first + ")")) << s.Output();
  // With two files the first Down reaches the second one and the next Down must change nothing. If
  // the highlight wrapped round, Enter would take "first"; if the folder were offered as a third
  // choice, it would be selected instead. Only "second" in the saved file rules out both.
  s.Send(std::string(keys::kDown) + keys::kDown + keys::kEnter);  // the highlight stops on the last file
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  EXPECT_TRUE(Contains(s.Output(), "\u2714 created ")) << s.Output();
  EXPECT_EQ(ReadFile(work_ + "/same.txt"), "second");

  // Ctrl-C in the choice ends the run: nothing is downloaded.
  std::string dir = Dir("interrupted-choice");
  // Run in a folder of its own, because same.txt already lies in the main one from the first half
  // and would hide whether this run saved anything.
  PtySession c(ZTV_BINARY, {"download", "same.txt", "-folder-id", std::to_string(folder)}, BaseEnv(), dir);
  ASSERT_TRUE(c.WaitFor("(" + second + ")")) << c.Output();
  c.Send(keys::kCtrlC);
  EXPECT_EQ(c.Wait(), 1) << c.Output();
  EXPECT_TRUE(Contains(c.Output(), "Prompt failed ^C")) << c.Output();
  EXPECT_TRUE(Tree(dir).empty());
}

// If '%' in a name were taken as "any characters", "a%b" would match both files and the command
// would have to ask which one. It must count as an ordinary character, so that only the file
// really called a%b is found.
TEST_F(DownloadE2E, NamesOwnPercentFindsOnlyThatFile) {
  emu().AddFile("private", 0, "a%b", "named");
  emu().AddFile("private", 0, "axb", "lookalike");
  auto r = Ztv({"download", "a%b"});  // one match: no prompt, whatever standard input is
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(work_ + "/a%b"), "named");
  EXPECT_EQ(Tree(work_), std::vector<std::string>{"a%b"});
}

TEST_F(DownloadE2E, WildcardTakesTheParallelWayForSeveralFiles) {
  // Each file's content is derived from its own name, so two files swapped by the parallel
  // transfers would show up in the comparison below.
  for (const char* n : {"data1.csv", "data2.csv", "data3.csv"}) emu().AddFile("private", 0, n, std::string("x") + n);
  emu().AddFile("private", 0, "other.txt", "other");
  auto r = Ztv({"download", "data*.csv", "-output", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with(">> Preparing to download: 3 files \n")) << r.out;
  for (const char* n : {"data1.csv", "data2.csv", "data3.csv"}) {
    EXPECT_TRUE(Contains(r.out, std::string("Downloaded ") + n + " to out/" + n + "\n")) << r.out;
    EXPECT_EQ(ReadFile(work_ + "/out/" + n), std::string("x") + n);
  }
  // The percentage is the mark of the progress line of the single way; none of the names here
  // contains the character, so its absence is proof enough.
  EXPECT_FALSE(Contains(r.out, "%")) << "no progress line on the parallel way";
  EXPECT_EQ(Tree(work_ + "/out"), (std::vector<std::string>{"data1.csv", "data2.csv", "data3.csv"}));

  // Matching exactly one file: the single way, with its progress line.
  auto one = Ztv({"download", "oth?r.*", "-output", "single/"});
  EXPECT_EQ(one.status, 0) << one.out;
  EXPECT_TRUE(Contains(one.out, "100.0% (5B of 5B)")) << one.out;
  EXPECT_EQ(ReadFile(work_ + "/single/other.txt"), "other");
}

TEST_F(DownloadE2E, RecursiveTreeWithEmptyFolderAndUnsafeNames) {
  // The tree has a folder with nothing in it, which must still be created, and names that are
  // unfit for a local path. The expected tree shows the replacements: "b:1.txt" becomes "b_1.txt",
  // and the two characters in "x?*y.txt" together become one underscore, "x_y.txt".
  int64_t docs = emu().AddFolder("private", 0, "docs");
  emu().AddFolder("private", docs, "empty");
  int64_t deep = emu().AddFolder("private", docs, "deep");
  emu().AddFile("private", deep, "c.txt", "c");
  emu().AddFile("private", docs, "b:1.txt", "b");
  emu().AddFile("private", 0, "x?*y.txt", "xy");
  // Used as it stands, this folder name would lead out of the output folder and put z.txt beside
  // "tree". It is saved as "_" instead, so everything stays below the folder that was asked for.
  int64_t dots = emu().AddFolder("private", 0, "..");
  emu().AddFile("private", dots, "z.txt", "z");

  auto r = Ztv({"download", "-folder-id", "root", "-recursive", "-output", "tree"}, InDir(Dir("w")));
  EXPECT_EQ(r.status, 0) << r.out;
  // The whole tree of the working folder is compared, not just the files expected, so a file
  // written outside "tree" or a leftover temporary one fails the test too.
  EXPECT_EQ(Tree(work_ + "/w"), (std::vector<std::string>{"tree/", "tree/_/", "tree/_/z.txt", "tree/docs/",
                                                          "tree/docs/b_1.txt", "tree/docs/deep/",
                                                          "tree/docs/deep/c.txt", "tree/docs/empty/",
                                                          "tree/report.csv", "tree/x_y.txt"}));
  EXPECT_EQ(ReadFile(work_ + "/w/tree/docs/deep/c.txt"), "c");
  // Sub-folders first, the folder holding them last.
  EXPECT_EQ(r.out.rfind(">> Preparing to download: "), r.out.find(">> Preparing to download: 2 files \n")) << r.out;
  // The saved paths appear in the output in the order of the transfers, so their positions give
  // the order in which the folders were handled: docs/deep, then docs, then the root.
  size_t deepLine = r.out.find("tree/docs/deep/c.txt");
  size_t docsLine = r.out.find("tree/docs/b_1.txt");
  size_t rootLine = r.out.find("tree/report.csv");
  EXPECT_LT(deepLine, docsLine);
  EXPECT_LT(docsLine, rootLine);
}

// A tree deeper than any real one (a service that hands out a new folder at
// every level): the walk keeps no stack of calls, stops going deeper at
// 1,000 levels, names the folder past the bound and downloads the rest;
// status 1. A small stack shows that the depth costs the stack nothing.
TEST_F(DownloadE2E, RecursiveTreeDeeperThanTheBound) {
  // Three levels more than the bound, so that there are folders below the first refused one; these
  // must be neither walked nor reported.
  constexpr int kLevels = 1003;
  std::vector<int64_t> ids;
  int64_t parent = 0;
  for (int level = 1; level <= kLevels; ++level) {
    parent = emu().AddFolder("private", parent, level == 1 ? "deep" : "d");
    // The index is one less than the level: ids[0] is the folder "deep" at level 1, ids[999] is at
    // level 1000, the last one downloaded, and ids[1000] is at level 1001, the first one refused.
    ids.push_back(parent);
  }
  emu().AddFile("private", ids[0], "top.txt", "top");
  emu().AddFile("private", ids[999], "last.txt", "last");  // level 1000
  emu().AddFile("private", ids[1000], "past.txt", "past");  // level 1001
  RunOptions smallStack = InDir(Dir("w"));
  // 512 KiB would not last for a walk that spends a sizeable stack frame on each of a thousand
  // levels, so a return to recursion is likely to show here as a crash.
  smallStack.stackLimit = 512 * 1024;
  auto r = Ztv({"download", "deep", "-recursive", "-output", "out"}, smallStack);
  EXPECT_EQ(r.status, 1) << r.out.substr(0, 2000);
  std::string path = work_ + "/w/out/deep";
  EXPECT_EQ(ReadFile(path + "/top.txt"), "top");
  // "deep" is level 1 already, so the 999 rounds from 2 to 1000 bring the path to level 1000,
  // where last.txt lies.
  for (int level = 2; level <= 1000; ++level) path += "/d";
  EXPECT_EQ(ReadFile(path + "/last.txt"), "last");
  EXPECT_EQ(Listing(path), std::vector<std::string>{"last.txt"}) << "nothing made past the bound";
  size_t reported = 0;
  // Counts the occurrences of the phrase in the output. Levels 1001 to 1003 all lie past the
  // bound, but only the first of them may be named, so the count is 1 and not 3.
  for (size_t at = r.out.find("levels deep"); at != std::string::npos; at = r.out.find("levels deep", at + 1)) {
    ++reported;
  }
  EXPECT_EQ(reported, 1u) << r.out.substr(0, 2000);
  EXPECT_TRUE(Contains(r.out, "Error: Folder 'd' (id " + std::to_string(ids[1000]) +
                                  ") is not downloaded: it lies more than 1000 levels deep\n"))
      << r.out.substr(0, 2000);
  // One search for the name and one listing for each of the levels 1 to 1000 make 1,001 requests.
  // The folder at level 1001 is refused without being listed, and a folder listed twice would push
  // the count higher.
  EXPECT_EQ(Requests("GET", "/api/files/cli").size(), 1001u) << "the search, then each folder listed once";
}

// A folder selected by its name, or by a wildcard, is downloaded whole; a
// folder of another name beside it is not.
TEST_F(DownloadE2E, RecursiveDownloadOfAFolderByName) {
  int64_t proj = emu().AddFolder("private", 0, "proj");
  emu().AddFile("private", proj, "a.txt", "a");
  int64_t nested = emu().AddFolder("private", proj, "nested");
  emu().AddFile("private", nested, "b.txt", "bb");
  emu().AddFolder("private", nested, "empty");
  // Matches neither "proj" nor "pr*"; if the selection were ignored and the whole root taken, this
  // folder and report.csv would appear in the tree.
  emu().AddFolder("private", 0, "other");

  for (const std::string name : {"proj", "pr*"}) {
    // Each form of the name gets its own folder, labelled in words to keep the '*' out of a local
    // path. A shared one would already hold the files of the first run.
    std::string dir = Dir("by-" + std::string(name == "proj" ? "name" : "wildcard"));
    auto r = Ztv({"download", name, "-recursive"}, InDir(dir));
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
    EXPECT_EQ(Tree(dir), (std::vector<std::string>{"proj/", "proj/a.txt", "proj/nested/", "proj/nested/b.txt",
                                                   "proj/nested/empty/"}))
        << name << "\n" << r.out;
    EXPECT_EQ(ReadFile(dir + "/proj/a.txt"), "a") << name;
    EXPECT_EQ(ReadFile(dir + "/proj/nested/b.txt"), "bb") << name;
  }
}

TEST_F(DownloadE2E, SeveralArgumentsMissingUidsAndExistingTargets) {
  // An existing target is a skip, a name that matches nothing a failure:
  // every argument is tried, then the command fails.
  WriteFile(work_ + "/report.csv", "old");
  std::string other = emu().AddFile("private", 0, "other.txt", "other");
  // One argument for each outcome: a file whose target exists, a name that matches nothing and a
  // file that can be saved. The last one stands after the other two, so its arrival shows that
  // neither of them ended the run.
  auto r = Ztv({"download", uid_ + ",nope.txt," + other});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "Error: Unable to find any files matching 'nope.txt' - verify it exists and you have "
                              "access to it\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "Error: Path " + work_ +
                                  "/report.csv already exists but -overwrite flag not set to true - skipping download\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "Downloaded other.txt to " + work_ + "/other.txt\n")) << r.out;
  EXPECT_EQ(ReadFile(work_ + "/report.csv"), "old");
  EXPECT_EQ(ReadFile(work_ + "/other.txt"), "other");

  // A file the service gives no address for is not downloaded: status 1,
  // once the others are saved.
  fs::remove(work_ + "/other.txt");
  auto missing = Ztv({"download", std::string(kUnknownUid) + "," + other});
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_TRUE(Contains(missing.out, std::string(">> Unable to download: ") + kUnknownUid + "\n")) << missing.out;
  EXPECT_EQ(ReadFile(work_ + "/other.txt"), "other");

  // Here other.txt is still in place from the run before, so -overwrite true is needed for it to
  // be downloaded and reported with its name and path again.
  auto json = Ztv({"download", std::string(kUnknownUid) + "," + other, "-overwrite", "true", "-json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_TRUE(Contains(json.out, std::string("{\"error\":\"unable to download: ") + kUnknownUid + "\"}\n")) << json.out;
  EXPECT_TRUE(Contains(json.out, "{\n  \"file_name\": \"other.txt\",\n  \"path\": \"" + work_ + "/other.txt\"\n}\n"))
      << json.out;

  auto alone = Ztv({"download", "nope.txt"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.out,
            "Error: Unable to find any files matching 'nope.txt' - verify it exists and you have access to it\n");

  // A folder's name without -recursive: the same message, then what to add.
  emu().AddFolder("private", 0, "results");
  // The first line repeats the argument as typed, wildcard included, while the hint gives the real
  // name of the folder: for "res*" the output mentions both 'res*' and "results".
  for (const std::string& arg : {std::string("results"), std::string("res*")}) {
    auto folder = Ztv({"download", arg});
    EXPECT_EQ(folder.status, 1) << arg;
    EXPECT_EQ(folder.out, "Error: Unable to find any files matching '" + arg +
                              "' - verify it exists and you have access to it\nresults is a folder: add -recursive "
                              "to download it\n")
        << arg;
  }
  // With -json the output is the error object alone; the hint about -recursive is left out, so the
  // output remains a single JSON line.
  auto folderJson = Ztv({"download", "results", "-json"});
  EXPECT_EQ(folderJson.out, "{\"error\":\"Unable to find any files matching 'results' - verify it exists and you "
                            "have access to it\"}\n");
}

TEST_F(DownloadE2E, TargetAppearingDuringABatchIsSkippedLikeAnExistingOne) {
  // Missing when the batch looks, there once the bytes have arrived (another
  // batch saved a file of the same name, say): kept, reported as a skip.
  const std::string other = emu().AddFile("private", 0, "other.txt", "other");
  const std::string skipped =
      "Path " + work_ + "/report.csv already exists but -overwrite flag not set to true - skipping download";
  struct Case {
    std::vector<std::string> flags;
    std::string line;
  } cases[] = {
      {{}, "Error: " + skipped + "\n"},
      {{"-json"}, "{\"error\":\"" + skipped + "\"}\n"},
  };
  for (const auto& c : cases) {
    // Both targets must be missing when the batch checks them. A report.csv left from the round
    // before would be skipped at that first check, and the later one, made once the bytes are
    // there, would not be reached.
    fs::remove(work_ + "/report.csv");
    fs::remove(work_ + "/other.txt");
    AppearsWhenFetched(work_ + "/report.csv", "old");
    std::vector<std::string> args{"download", uid_ + "," + other};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Ztv(args);
    // A skipped file does not count as a failure in a batch, so the status is 0. The line about
    // the skip must be the one for an existing target, not the "Download of ... failed" that a
    // broken transfer gives.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, c.line)) << r.out;
    EXPECT_FALSE(Contains(r.out, "Download of")) << r.out;
    EXPECT_EQ(ReadFile(work_ + "/report.csv"), "old");
    EXPECT_EQ(ReadFile(work_ + "/other.txt"), "other");
    // Rules are removed between the rounds so that the next one starts with just its own, whether
    // or not this one was used up.
    emu().ClearFaults();
  }
}

// With -overwrite true the finished download replaces what is there by
// then, also a file that appeared while the bytes arrived; without it (or
// with false) what appeared is kept and reported.
// The temporary files that a killed download left (nothing holds them) go
// when the next download makes its own in that folder; one that a running
// download holds, one still being set up and the user's own files stay.
TEST_F(DownloadE2E, TemporaryFilesOfKilledDownloadsAreRemovedByTheNext) {
  const std::string out = Dir("out");
  // The shape that is cleaned up is a dot, the name of the target, another dot, twelve lowercase
  // hexadecimal digits and ".part". This one has it, and no process holds it.
  const std::string left = ".report.csv.0123456789ab.part";
  const std::string heldName = ".other.csv.abcdef012345.part";
  const std::string settingUp = ".b.csv.00000000000f.part";
  // Each name misses the shape in one respect: no digits at all, no leading dot, capital letters
  // among the digits, and ".partial" as the ending. A looser match would delete files that belong
  // to the user.
  const std::vector<std::string> own{".report.csv.part", "report.csv.0123456789ab.part", ".x.0123456789AB.part",
                                     ".y.0123456789ab.partial"};
  WriteFile(out + "/" + left, "left by a killed run");
  WriteFile(out + "/" + heldName, "being written");
  WriteFile(out + "/" + settingUp, "");
  // Empty and without permissions is the state of a temporary file between its creation and its
  // lock. Nothing holds it at that point, so it has to be told from a leftover by its state, or
  // one download could remove the file of another that is just starting.
  ASSERT_EQ(::chmod((out + "/" + settingUp).c_str(), 0), 0);
  for (const auto& name : own) WriteFile(out + "/" + name, "the user's");
  const int held = ::open((out + "/" + heldName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock belongs to this open descriptor and lasts until it is closed after the run, so the
  // command, being another process, finds the file held all the while. Closing it earlier would
  // make the file look like a leftover.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  auto r = Ztv({"download", uid_, "-output", out + "/"});
  ::close(held);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(out + "/report.csv"), bytes_);
  // Everything written above is expected again except the leftover, with the finished report.csv
  // added. The new download's own temporary file must be gone as well.
  std::vector<std::string> want{".other.csv.abcdef012345.part", settingUp, "report.csv"};
  want.insert(want.end(), own.begin(), own.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Listing(out), want);
}

TEST_F(DownloadE2E, TargetAppearingDuringTheDownloadIsReplacedWithOverwrite) {
  const std::string other = emu().AddFile("private", 0, "other.txt", "other");
  const std::string kept =
      "Error: Path " + work_ + "/report.csv already exists but -overwrite flag not set to true - skipping download\n";
  struct Case {
    std::vector<std::string> args;  // after "download"
    int status;
    bool replaced;
  } cases[] = {
      {{uid_, "-overwrite", "true"}, 0, true},
      {{uid_ + "," + other, "-overwrite", "true"}, 0, true},
      {{uid_, "-overwrite", "false"}, 1, false},
      {{uid_ + "," + other, "-overwrite", "false"}, 0, false},
  };
  for (const auto& c : cases) {
    const std::string what = c.args.front() + " " + c.args.back();
    fs::remove(work_ + "/report.csv");
    fs::remove(work_ + "/other.txt");
    // The content differs in length and bytes from the download, so the file afterwards tells
    // clearly whether it was replaced or kept.
    AppearsWhenFetched(work_ + "/report.csv", "OTHER");
    std::vector<std::string> args{"download"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Ztv(args);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
    EXPECT_EQ(ReadFile(work_ + "/report.csv") == bytes_, c.replaced) << what;
    if (!c.replaced) {
      EXPECT_EQ(ReadFile(work_ + "/report.csv"), "OTHER") << what;
      EXPECT_TRUE(Contains(r.out, kept)) << what << "\n" << r.out;
    } else {
      EXPECT_FALSE(Contains(r.out, "Error")) << what << "\n" << r.out;
    }
    // One UID leaves report.csv alone, two leave report.csv and other.txt; one entry more would be
    // a temporary file that was not removed.
    EXPECT_EQ(Listing(work_).size(), c.args.front() == uid_ ? 1u : 2u) << what << ": no temporary file left";
    emu().ClearFaults();
  }
}

// Several files of one name in a batch would land on one local path: the
// newest (latest creation time, then the larger ID) is downloaded before any
// transfer begins, and each other is reported once as skipped, by its UID.
TEST_F(DownloadE2E, FilesOfOneNameInABatchAreReducedToTheNewest) {
  using nlohmann::json;
  std::vector<std::string> uids;
  // The files go into four folders of the emulator, each with a different content, so the text in
  // the saved big.bin tells which copy was chosen.
  for (int i = 0; i < 4; ++i) {
    const int64_t folder = emu().AddFolder("private", 0, "f" + std::to_string(i));
    uids.push_back(emu().AddFile("private", folder, "big.bin", "copy " + std::to_string(i)));
  }
  const std::string lone = emu().AddFile("private", 0, "lone.txt", "lone");
  // Builds one entry of a file listing. The IDs and creation times are made up to force the order,
  // while the UIDs are those the emulator gave out, so that the address and the bytes can still be
  // fetched for them.
  auto file = [](int64_t id, const std::string& uid, const std::string& name, const std::string& created) {
    return json{{"id", id}, {"uid", uid}, {"name", name}, {"type", "UserFile"}, {"created_at", created},
                {"file_size", 6}};
  };
  // Copy 2 is as new as copy 0 and has the larger ID; copy 3 has the largest
  // ID but is older; copy 1 is older still.
  const json listing = {{"meta", {{"scope", "private"}, {"path", "/"}}},
                        {"files", {file(10, uids[0], "big.bin", "2027-01-02T10:00:00Z"),
                                   file(30, uids[1], "big.bin", "2026-12-30T10:00:00Z"),
                                   file(20, uids[2], "big.bin", "2027-01-02T10:00:00Z"),
                                   file(40, uids[3], "big.bin", "2027-01-01T10:00:00Z"),
                                   file(50, lone, "lone.txt", "2026-01-01T10:00:00Z")}}};
  for (bool jsonMode : {false, true}) {
    fs::remove(work_ + "/big.bin");
    fs::remove(work_ + "/lone.txt");
    // The prepared listing serves a single request, so it is set up again for each mode; otherwise
    // the second run would see the emulator's real listing.
    ReplyOnce("GET", "/api/files/cli", listing.dump());
    // Without this the second round would count the storage requests of the first one too, and the
    // check for two below would find four.
    emu().ClearJournal();
    std::vector<std::string> args{"download", "*"};
    if (jsonMode) args.push_back("-json");
    auto r = Ztv(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(work_ + "/big.bin"), "copy 2") << r.out;
    EXPECT_EQ(ReadFile(work_ + "/lone.txt"), "lone");
    // Indexes of the three copies that lose. Each has to be named once, along with the UID of the
    // copy kept, and the same sentence is expected in text and in JSON.
    for (int i : {0, 1, 3}) {
      const std::string line = "Skipping " + uids[i] + ": a newer file of the name big.bin, " + uids[2] +
                               ", is downloaded to the same path";
      size_t seen = 0;
      for (size_t at = r.out.find(line); at != std::string::npos; at = r.out.find(line, at + 1)) ++seen;
      EXPECT_EQ(seen, 1u) << i << "\n" << r.out;
    }
    EXPECT_FALSE(Contains(r.out, "already exists")) << r.out;
    // Only the two files to keep were asked for.
    EXPECT_EQ(StorageGets(), 2u) << r.out;
  }
  // In a folder of a recursive download too: the later one added is the
  // newer, by its time or, within one second, by its larger ID.
  const int64_t dup = emu().AddFolder("private", 0, "dup");
  const std::string first = emu().AddFile("private", dup, "x.txt", "first");
  const std::string second = emu().AddFile("private", dup, "x.txt", "second");
  auto r = Ztv({"download", "dup", "-recursive", "-output", "rec"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(work_ + "/rec/dup/x.txt"), "second");
  EXPECT_TRUE(Contains(r.out, "Error: Skipping " + first + ": a newer file of the name x.txt, " + second +
                                  ", is downloaded to the same path\n"))
      << r.out;
}

TEST_F(DownloadE2E, StorageRefusalOrDropLeavesTheExistingTargetIntact) {
  // 3 << 20 is 3 MiB and the cut comes after 1 MiB, so a third of the file has arrived when the
  // connection breaks. A file smaller than the limit would be through before the fault took
  // effect.
  const std::string big = RandomBytes(3 << 20, 3);
  const std::string bigUid = emu().AddFile("private", 0, "big.bin", big);
  struct Case {
    const char* what;
    zemu::FaultRule fault;
    std::string message;
  } cases[] = {
      {"403", StorageFault(403),
       "Error: error while getting file: 403 Forbidden\n"},
      {"drop", StorageFault(0, 1 << 20),
       "Error: "},
  };
  for (const auto& c : cases) {
    emu().ClearFaults();
    emu().AddFault(c.fault);
    std::string dir = Dir(c.what);
    // The old content must survive even though -overwrite true allows its replacement: the target
    // may be touched only once the new bytes are complete.
    WriteFile(dir + "/big.bin", "old");
    auto single = Ztv({"download", bigUid, "-overwrite", "true"}, InDir(dir));
    EXPECT_EQ(single.status, 1) << c.what << single.out;
    EXPECT_TRUE(Contains(single.out, c.message)) << c.what << single.out;
    EXPECT_FALSE(Contains(single.out, ">> Done!")) << c.what;
    EXPECT_EQ(ReadFile(dir + "/big.bin"), "old") << c.what;
    EXPECT_EQ(Tree(dir), std::vector<std::string>{"big.bin"}) << c.what;

    // The unknown UID is there to force the batch way for a single real file. It would make the
    // status 1 by itself, so the line about big.bin is what shows that its transfer failed.
    auto batch = Ztv({"download", bigUid + "," + kUnknownUid, "-overwrite", "true"}, InDir(dir));
    EXPECT_EQ(batch.status, 1) << c.what << batch.out;
    EXPECT_TRUE(Contains(batch.out, "Error: Download of big.bin failed - ")) << c.what << batch.out;
    EXPECT_EQ(ReadFile(dir + "/big.bin"), "old") << c.what;
    EXPECT_EQ(Tree(dir), std::vector<std::string>{"big.bin"}) << c.what;
  }
  emu().ClearFaults();
  // Makes sure that the failures came from the transfers: had the command given up earlier, no
  // storage request would be in the journal and the checks above would have proved little.
  EXPECT_GT(StorageGets(), 0u);
}

TEST_F(DownloadE2E, ABatchWithOneRefusedFileSavesTheOthersAndFails) {
  const std::string other = emu().AddFile("private", 0, "other.txt", "other");
  zemu::FaultRule refuse = StorageFault(403);
  // The slashes on both sides tie the rule to this UID as a whole path segment, so other.txt is
  // still served. The rule does not run out and so covers both rounds.
  refuse.pathContains = "/" + uid_ + "/";  // only this file's address
  emu().AddFault(refuse);
  for (const bool recursive : {false, true}) {
    std::string dir = Dir(recursive ? "recursive" : "batch");
    // Both ways must treat a refused file alike: the recursive run finds the same two files in the
    // root, saves one and fails for the other.
    auto r = recursive ? Ztv({"download", "-folder-id", "root", "-recursive"}, InDir(dir))
                       : Ztv({"download", uid_ + "," + other}, InDir(dir));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "Error: Download of report.csv failed - error while getting file: 403 Forbidden.\n"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "Downloaded other.txt to " + dir + "/other.txt\n")) << r.out;
    EXPECT_EQ(Tree(dir), std::vector<std::string>{"other.txt"});
  }
}

// The bulk request for the batches' addresses fails: refused, or a server
// error on every attempt (retried on the usual schedule, the waits recorded
// instead of waited). Two files take a batch each: each UID is named,
// nothing is written, and the run fails.
TEST_F(DownloadE2E, BatchesWhoseAddressRequestFailsFailTheRun) {
  const std::string other = emu().AddFile("private", 0, "other.txt", "other");
  const std::string waitsPath = home_ + "/retry-waits";
  const std::vector<long> schedule{1000, 2000, 4000, 8000, 16000};
  struct Case {
    int status;
    std::vector<long> waits;  // of both batches, sorted
  } cases[] = {{400, {}}, {500, {}}};
  // Both batches go through all five waits before giving up, so each wait is expected twice: 1000,
  // 1000, 2000, 2000 and so on up to 16000, ten in all. Status 400 is not retried and keeps an
  // empty list.
  for (long w : schedule) cases[1].waits.insert(cases[1].waits.end(), {w, w});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    emu().ClearFaults();
    zemu::FaultRule bulk;
    bulk.method = "POST";
    bulk.pathPrefix = "/api/files/bulk_download";
    bulk.status = c.status;
    bulk.times = -1;
    emu().AddFault(bulk);
    for (const bool json : {false, true}) {
      SCOPED_TRACE(json ? "json" : "text");
      // The record is removed before each run, so that waits noted by the text run are not counted
      // again for the JSON run.
      std::remove(waitsPath.c_str());
      const std::string dir = Dir(std::to_string(c.status) + (json ? "-json" : ""));
      RunOptions options = InDir(dir);
      options.env["ZTV_TEST_RETRY_WAITS"] = waitsPath;
      std::vector<std::string> args{"download", uid_ + "," + other};
      if (json) args.push_back("-json");
      auto r = Ztv(args, options);
      EXPECT_EQ(r.status, 1) << r.out;
      for (const auto& uid : {uid_, other}) {
        const std::string line = json ? "{\"error\":\"unable to download: " + uid + "\"}\n"
                                      : "Error: unable to download: " + uid + "\n";
        EXPECT_TRUE(Contains(r.out, line)) << r.out;
      }
      EXPECT_FALSE(Contains(r.out, "Downloaded")) << r.out;
      std::vector<long> waits;
      std::istringstream in(ReadFile(waitsPath));
      for (long ms; in >> ms;) waits.push_back(ms);
      // The two batches may write their waits in any interleaving; sorted, the list no longer
      // depends on which of them was quicker.
      std::sort(waits.begin(), waits.end());
      EXPECT_EQ(waits, c.waits);
      EXPECT_TRUE(Tree(dir).empty());
    }
  }
  // Taken over all four runs: without an address there is nothing to fetch, so the storage must
  // never have been asked.
  EXPECT_EQ(StorageGets(), 0u);
}

// Nothing named, or the file named with the deprecated flag: refused before
// any request (without the check, the whole root folder was downloaded).
TEST_F(DownloadE2E, NothingNamedOrTheDeprecatedFlagIsRefusedBeforeAnyRequest) {
  const std::string required =
      "File ID or name of the file to be downloaded is required. Use -help flag to print help section.";
  const std::string deprecated =
      "The '-file-id' flag is deprecated. Please provide the file ID as a positional argument instead. Use -help "
      "flag to print help section.";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"download"}, required},
      {{"download", "-recursive", "-overwrite", "true"}, required},
      {{"download", "-file-id", uid_}, deprecated},
      {{"download", uid_, "-file-id", uid_}, deprecated},
  };
  const std::string dir = Dir("refused");
  for (const auto& c : cases) {
    for (const bool json : {false, true}) {
      std::vector<std::string> args = c.args;
      if (json) args.push_back("-json");
      SCOPED_TRACE(::testing::PrintToString(args));
      auto r = Ztv(args, InDir(dir));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, json ? "{\"error\":\"" + c.message + "\"}\n" : "Error: " + c.message + "\n");
      // The requests are not cleared between the runs, so a single one sent by any case would make
      // this fail from then on.
      EXPECT_EQ(Targets(), std::vector<std::string>{});
      EXPECT_TRUE(Tree(dir).empty());
    }
  }
}

TEST_F(DownloadE2E, ABodyOfAnotherSizeThanAnnouncedIsNotSaved) {
  struct Case {
    const char* what;
    // One body ends after 1,000 of the 307,200 bytes, the other has four too many, 307,204. Too
    // long must be refused just like too short, though every byte of the real file is in it.
    std::string body;
  } cases[] = {{"short", bytes_.substr(0, 1000)}, {"long", bytes_ + "tail"}};
  for (const auto& c : cases) {
    zemu::FaultRule other;
    other.method = "GET";
    other.pathPrefix = "/storage/download/";
    // The reply is a success by its status, so the size is the one thing that gives it away; the
    // message states both numbers.
    other.status = 200;
    other.body = c.body;
    other.headers = {{"Content-Type", "application/octet-stream"}};
    emu().AddFault(other);
    std::string dir = Dir(c.what);
    WriteFile(dir + "/report.csv", "old");
    auto r = Ztv({"download", uid_, "-overwrite", "true"}, InDir(dir));
    EXPECT_EQ(r.status, 1) << c.what << r.out;
    EXPECT_TRUE(Contains(r.out, "Error: error while getting file: got " + std::to_string(c.body.size()) +
                                    " bytes, expected " + std::to_string(bytes_.size()) + "\n"))
        << c.what << r.out;
    EXPECT_FALSE(Contains(r.out, ">> Done!")) << c.what << r.out;
    EXPECT_EQ(ReadFile(dir + "/report.csv"), "old") << c.what;
    EXPECT_EQ(Tree(dir), std::vector<std::string>{"report.csv"}) << c.what << ": no temporary file is left";
  }
}

TEST_F(DownloadE2E, AnAddressThatCannotBeUsedFailsAtOnce) {
  zemu::FaultRule empty;
  empty.method = "GET";
  empty.pathPrefix = "/api/v2/cli/files/" + uid_ + "/download";
  empty.status = 200;
  // The reply succeeds and parses, but the address in it cannot be made into a request. The
  // command has to stop with an error there, before any storage request and without leaving a
  // file.
  empty.body = R"({"fileUrl":"","fileSize":3})";
  emu().AddFault(empty);
  std::string dir = Dir("empty");
  auto r = Ztv({"download", uid_}, InDir(dir));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "Error: cannot build request: parse \"\": ")) << r.out;
  EXPECT_EQ(StorageGets(), 0u);
  EXPECT_TRUE(Tree(dir).empty());
}

TEST_F(DownloadE2E, InterruptDuringTransferLeavesNoPartialFile) {
  zemu::FaultRule slow;
  slow.pathPrefix = "/storage/";
  // Holds the reply back for five seconds, which leaves a window in which the temporary file
  // exists and the transfer is not finished.
  slow.delayMs = 5000;
  emu().AddFault(slow);
  std::string dir = Dir("interrupted");
  WriteFile(dir + "/report.csv", "old");
  PtySession s(ZTV_BINARY, {"download", uid_, "-overwrite", "true"}, BaseEnv(), dir);
  ASSERT_TRUE(s.WaitFor(">> Output File")) << s.Output();
  // The temporary file appears before the storage request is sent.
  bool partial = false;
  // Looks up to 100 times with 20 ms between, about two seconds at most and well within the five
  // seconds of delay. Two entries mean that the temporary file has joined the old report.csv.
  for (int i = 0; i < 100 && !partial; ++i) {
    partial = Tree(dir).size() == 2;
    if (!partial) usleep(20000);
  }
  ASSERT_TRUE(partial);
  s.Send(keys::kCtrlC);
  // No prompt is open here, so Ctrl-C arrives as the signal and the status is 128 + 2 = 130,
  // unlike the 1 of an interrupted prompt. The handler still has to remove the temporary file.
  EXPECT_EQ(s.Wait(), 128 + SIGINT) << s.Output();
  EXPECT_EQ(Tree(dir), std::vector<std::string>{"report.csv"});
  EXPECT_EQ(ReadFile(dir + "/report.csv"), "old");
}

TEST_F(DownloadE2E, AReaderThatGoesAwayLeavesNoPartialFile) {
  // ztv download A B | head -1: the pipe closes while B is still on its way,
  // under a shell (SIGPIPE at its default) or a parent that ignores SIGPIPE.
  const std::string other = emu().AddFile("private", 0, "other.txt", "other");
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE at its default");
    // Set by the reader thread and by the emulator when it applies a rule, and read from another
    // thread, hence atomic. They are new for each round, so the second cannot pass on what the
    // first one saw.
    std::atomic<bool> readerGone{false}, otherUnderway{false};
    zemu::FaultRule stalled;
    stalled.pathPrefix = "/storage/download/";
    stalled.pathContains = "/" + other + "/";
    stalled.stallMs = 60000;  // ends when ztv hangs up
    stalled.onApply = [&] { otherUnderway = true; };
    zemu::FaultRule first;
    first.pathPrefix = "/storage/download/";
    first.pathContains = "/" + uid_ + "/";
    // Served once B's temporary file exists and the reader has gone.
    first.onApply = [&] {
      for (int i = 0; i < 1000 && !(readerGone && otherUnderway); ++i) usleep(10000);
    };
    // The rules of the round before refer to flags that no longer exist, so they must go before
    // the new ones are added.
    emu().ClearFaults();
    emu().AddFault(stalled);
    emu().AddFault(first);
    const std::string dir = Dir(ignored ? "ignored" : "default");
    // Placed beside the working folder and not in it, so that it does not turn up in the tree
    // checked at the end.
    const std::string fifo = dir + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string firstLine;
    // Opening a FIFO blocks until the other end is opened too, so the reading end needs a thread
    // of its own while the command runs. It reads byte by byte up to the first newline and then
    // closes, like head -1.
    std::thread reader([&] {
      int fd = open(fifo.c_str(), O_RDONLY);
      char c = 0;
      while (fd >= 0 && read(fd, &c, 1) == 1 && c != '\n') firstLine += c;
      if (fd >= 0) close(fd);
      readerGone = true;
    });
    RunOptions options = InDir(dir);
    options.stdoutPath = fifo;
    options.sigpipeIgnored = ignored;
    auto r = Ztv({"download", uid_ + "," + other}, options);
    // Must come before firstLine is looked at, since the thread writes to that string without a
    // lock.
    reader.join();
    EXPECT_EQ(firstLine, ">> Preparing to download: 2 files ");
    EXPECT_TRUE(otherUnderway);
    // 128 + 13 = 141 in both rounds: with SIGPIPE ignored the write fails with an error instead of
    // a signal, and the command has to end with the same status and the same clean-up.
    EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_EQ(Tree(dir), std::vector<std::string>{"report.csv"}) << "the finished file stays, no temporary one";
  }
}

}  // namespace
}  // namespace e2e
