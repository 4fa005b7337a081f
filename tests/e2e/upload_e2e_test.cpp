// upload-file end to end against the emulator.

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "harness.h"
#include "helpers/platform/io.h"
#include "zentrova/upload/upload_chunks.h"
#include "zentrova/ztvclient.h"

namespace e2e {
namespace {

// Hashes with the client's own md5Hex, so a digest compared against this shows which bytes were
// hashed, not that the hash is right. StandardInput pins the algorithm itself with a literal
// digest, that of no bytes at all.
std::string Md5(std::string_view bytes) { return *zentrova::md5Hex(bytes); }

// Helpers for tests that share one pattern: put files below the work folder, run ztv on them by
// relative path, then compare its output with what the emulator stored and with the requests in
// its journal.
class UploadE2E : public EmulatorTest {
 protected:
  std::string Base() { return "https://" + emu().Server(); }
  // Missing parent folders are made first, so "tree/sub/deeper/c.txt" needs no setup of its own.
  // The relative path is returned, as that is what ztv is given; a test that touches the file
  // itself puts work_ in front.
  std::string Write(const std::string& rel, const std::string& bytes) {
    std::string path = work_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, bytes);
    return rel;
  }
  // The node called `name` among the children of a folder.
  std::optional<zemu::NodeInfo> Child(int64_t parent, const std::string& name, const std::string& scope = "private") {
    // The first match wins, so a name used twice in one folder cannot be told apart here; tests
    // that upload the same name again look the file up by uid instead. Parent 0 is the top level
    // of the scope.
    for (auto& n : emu().Children(scope, parent)) {
      if (n.name == name) return n;
    }
    return std::nullopt;
  }
  // The tests pass times -1 for a refusal that lasts until ClearFaults and 1 for a single one. A
  // retryAfter of "0" lets the client's retries follow without a wait.
  static zemu::FaultRule CloseFault(int status, int times, std::string retryAfter = "") {
    zemu::FaultRule rule;
    rule.method = "POST";
    rule.pathPrefix = "/api/close_file";
    rule.status = status;
    rule.times = times;
    rule.retryAfter = std::move(retryAfter);
    return rule;
  }
  // Returns the text from the end of the marker to the end of its line, or an empty string when
  // the marker is missing. Without a newline after it, find gives npos, and npos - at is still
  // longer than what is left, so substr takes the whole rest.
  static std::string UidAfter(const std::string& out, const std::string& marker) {
    size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    return out.substr(at, out.find('\n', at) - at);
  }
};

// The two sizes sit on either side of the boundary: 16 MiB must go as one chunk with no empty one
// after it, and one byte more must add a second chunk of size 1.
TEST_F(UploadE2E, FilesAtTheChunkBoundaryArriveWholeAndClosed) {
  struct Case {
    size_t size;
    std::vector<size_t> chunks;
  } cases[] = {{16 * MiB, {16 * MiB}}, {16 * MiB + 1, {16 * MiB, 1}}};
  for (const auto& c : cases) {
    // The journal is emptied for each case, as the counts below (one create, one close) are those
    // of a single upload.
    emu().ClearJournal();
    const std::string bytes = RandomBytes(c.size, static_cast<unsigned>(c.size));
    Write("big.bin", bytes);
    auto r = Ztv({"upload-file", "big.bin"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The uid comes from the link that ztv prints, so the lookups below also prove that the link
    // leads to the file just uploaded, although both cases use the name big.bin.
    const std::string uid = UidAfter(r.out, ">> Done! Access your file at " + Base() + "/home/files/");
    ASSERT_FALSE(uid.empty()) << r.out;
    EXPECT_TRUE(r.out.starts_with(">> Uploading file big.bin\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "100.0% (")) << r.out;
    EXPECT_TRUE(Contains(r.out, ">> Finalizing file...\n>> Uploaded:  big.bin\n>> Done!")) << r.out;

    auto stored = emu().FileBytes(uid);
    ASSERT_TRUE(stored.has_value()) << "the file must be closed";
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both operands on a mismatch, here
    // 16 MiB each.
    EXPECT_TRUE(*stored == bytes) << "stored bytes differ";
    auto node = emu().Node(uid);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->state, "closed");
    EXPECT_EQ(node->tags, std::vector<std::string>{"CLI_created"});

    auto creates = Requests("POST", "/api/create_file");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].body,
              R"({"name":"big.bin","description":"","folder_id":"","scope":"","parent_type":"","parent_id":""})");
    // One upload address per chunk, keys sorted, the MD5 of exactly that chunk.
    std::vector<std::string> expectedQueries, queries;
    size_t offset = 0;
    // Indexes count from 1. For 16 MiB + 1 this expects index=1 with size=16777216 and index=2
    // with size=1, each with the digest of its own slice of the bytes.
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      expectedQueries.push_back("index=" + std::to_string(i + 1) + "&md5=" + Md5(bytes.substr(offset, c.chunks[i])) +
                                "&size=" + std::to_string(c.chunks[i]));
      offset += c.chunks[i];
    }
    for (auto& j : Requests("GET", "/api/v2/files/" + uid + "/upload-url")) {
      queries.push_back(j.query);
      EXPECT_EQ(j.headers["authorization"], emu().JournaledAuthorization(kTestKey));
    }
    // Several workers may ask for addresses in any order, so the queries are sorted before the
    // comparison. Sorting as text agrees with the order of the chunks only up to nine of them:
    // "index=10" would come before "index=2".
    std::sort(queries.begin(), queries.end());
    EXPECT_EQ(queries, expectedQueries);
    auto puts = Requests("PUT", "/storage/");
    ASSERT_EQ(puts.size(), c.chunks.size());
    for (auto& put : puts) {
      EXPECT_EQ(put.headers.count("authorization"), 0u) << "the key must not go to storage";
      EXPECT_EQ(put.status, 200);
    }
    auto tags = Requests("POST", "/api/set_tags");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].body, R"({"taggable_uid":")" + uid + R"(","tags":"CLI_created"})");
    auto closes = Requests("POST", "/api/close_file");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].body, R"({"id":")" + uid + R"("})");
  }
}

TEST_F(UploadE2E, JobAndSpaceGoIntoTheCreateRequest) {
  emu().AddFolder("space-12", 0, "seed");  // makes space 12 exist
  emu().ClearJournal();
  Write("f.txt", "content");
  RunOptions job;
  // Set for this run alone. With the variable present the create request carries parent_type
  // "Job"; the plain uploads of the test above send that field empty.
  job.env["QX_JOB_ID"] = "";
  auto r = Ztv({"upload-file", "f.txt", "-space-id", "12"}, job);
  ASSERT_EQ(r.status, 0) << r.out;
  auto creates = Requests("POST", "/api/create_file");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].body,
            R"({"name":"f.txt","description":"","folder_id":"","scope":"space-12","parent_type":"Job","parent_id":""})");
  EXPECT_TRUE(Contains(r.out, ">> Done! Access your file at " + Base() + "/spaces/12/files/file-")) << r.out;

  // Space 999 was not set up, unlike 12 above. The whole output is compared: the user gets the
  // hint about the space-id and nothing else, on standard output and with status 1.
  auto missing = Ztv({"upload-file", "f.txt", "-space-id", "999"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out,
            "Error: uploading file - Please check that the space-id is correct and that you have access to that "
            "Space\n");
}

TEST_F(UploadE2E, StandardInput) {
  RunOptions piped;
  piped.stdinData = "hello from a pipe\n";
  // The service gets only the last part of the name, data.csv, while the messages repeat it as it
  // was given, dir/data.csv. Asking for 50 threads must do no harm to an input far smaller than
  // one chunk.
  auto r = Ztv({"upload-file", "-name", "dir/data.csv", "-threads", "50"}, piped);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string uid = UidAfter(r.out, "/home/files/");
  auto node = emu().Node(uid);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->name, "data.csv");
  EXPECT_EQ(emu().FileBytes(uid).value_or("<none>"), "hello from a pipe\n");
  EXPECT_TRUE(Contains(r.out, ">> Uploaded:  dir/data.csv\n")) << r.out;

  emu().ClearJournal();
  RunOptions empty;
  // A pipe that ends at once, which differs from leaving stdinData unset as the refusals below do.
  // An empty standard input is uploaded, whereas an empty file given by its path is refused.
  empty.stdinData = "";
  r = Ztv({"upload-file", "-name", "empty.txt"}, empty);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string emptyUid = UidAfter(r.out, "/home/files/");
  EXPECT_EQ(emu().FileBytes(emptyUid).value_or("<none>"), "");
  auto urls = Requests("GET", "/api/v2/files/");
  ASSERT_EQ(urls.size(), 1u) << "an empty input is one empty chunk";
  // The literal is the MD5 of zero bytes, so the empty chunk still goes through the usual address
  // request, with index 1 and size 0.
  EXPECT_EQ(urls[0].query, "index=1&md5=d41d8cd98f00b204e9800998ecf8427e&size=0");
  EXPECT_EQ(Requests("POST", "/api/close_file").size(), 1u);
}

TEST_F(UploadE2E, StandardInputProgressEndsAtTheTrueTotal) {
  // Exactly one chunk, and the end of the input comes only after that chunk
  // is stored: the last progress line must still show the whole total.
  RunOptions options;
  options.cwd = work_;
  // The sleep holds the pipe open after the last byte, so the reader has a full chunk before it
  // can learn that no more will come. In "sh -c" the first argument after the script becomes $0,
  // so the path of the binary needs no quoting within the script text.
  const std::string script = "(head -c 16777216 /dev/zero; sleep 1) | \"$0\" upload-file -name z.bin -chunksize 16777216";
  auto r = RunProgram("/bin/sh", {"-c", script, ZTV_BINARY}, BaseEnv(), options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "     100.0% (16MiB / 16MiB)\n>> Finalizing file...\n")) << r.out;
}

TEST_F(UploadE2E, RefusalsSendNothing) {
  Write("empty.txt", "");
  Write("f.txt", "x");
  // In the rows, an unset stdinData means that nothing is piped. 16777215 is one byte below 16 MiB
  // and comes together with a bad thread count, which pins that the chunk size is reported first;
  // 101 is one above the highest thread count. "nope//x/" shows that a path is tidied before it is
  // printed.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> stdinData;
    std::string out;
  } cases[] = {
      {{"upload-file"}, "piped", "Error: Filename for stdin input is required - provide it as [-name <FILE_NAME>]\n"},
      {{"upload-file"}, std::nullopt, "Error: Path for upload is required - provide it as an argument or stdin\n"},
      {{"upload-file", "f.txt", "-name", "x"}, "piped",
       "Error: Cannot combine multiple file sources - use either args or stdin\n"},
      {{"upload-file", "nope//x/"}, std::nullopt, "Error: Input path 'nope/x' does not exist\n"},
      {{"upload-file", "empty.txt"}, std::nullopt,
       "Error: Size of file 'empty.txt' is 0 - uploading an empty file is not allowed\n"},
      {{"upload-file", "f.txt", "-chunksize", "16777215", "-threads", "0"}, std::nullopt,
       "Error: chunk size must be between 16MB and 5GB\n"},
      {{"upload-file", "f.txt", "-threads", "101"}, std::nullopt,
       "Error: maximum number of threads must be an integer within the range of [1-100]\n"},
      {{"upload-file", "-name", "x", "-chunksize", "4294967297"}, "piped",
       "Error: chunk size must be between 16MB and 5GB\n"},
      {{"upload-file", "f.txt", "-space-id", "12a"}, std::nullopt,
       "Error: invalid space ID \"12a\": not a decimal integer\n"},
      {{"upload-file", "-json"}, std::nullopt,
       "{\"error\":\"Path for upload is required - provide it as an argument or stdin\"}\n"},
  };
  for (const auto& c : cases) {
    emu().ClearJournal();
    RunOptions options;
    options.stdinData = c.stdinData;
    auto r = Ztv(c.args, options);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, c.out);
    // An empty journal shows that arguments and local files are checked before the first request.
    // This relies on the journal being cleared for each row.
    EXPECT_TRUE(emu().Journal().empty()) << "requests were sent for " << c.out;
  }
}

TEST_F(UploadE2E, FolderTreeWithNestedFoldersAnEmptyFileAndALink) {
  Write("tree/a.txt", "alpha");
  Write("tree/empty.txt", "");
  Write("tree/sub/b.txt", "bravo");
  Write("tree/sub/deeper/c.txt", "charlie");
  // Write makes folders only on the way to a file, so a folder without any has to be made
  // directly.
  std::filesystem::create_directories(work_ + "/tree/emptydir");
  // A link's target is resolved from the folder that holds the link, so "a.txt" here means
  // tree/a.txt and "sub" below means tree/sub.
  ASSERT_EQ(symlink("a.txt", (work_ + "/tree/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("sub", (work_ + "/tree/linkdir").c_str()), 0);

  // The empty file and the link to a folder are skipped: no failed transfer.
  auto r = Ztv({"upload-file", "tree/"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with(">> Uploading content of: tree\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Error: Size of file 'tree/empty.txt' is 0 - uploading an empty file is not allowed\n"));
  EXPECT_TRUE(Contains(r.out, "Error: read tree/linkdir: is a directory\n")) << r.out;
  // Files of a folder may finish in any order, so each line is looked for on its own instead of
  // comparing the output as a whole.
  for (const char* f : {"tree/a.txt", "tree/link.txt", "tree/sub/b.txt", "tree/sub/deeper/c.txt"}) {
    EXPECT_TRUE(Contains(r.out, std::string(">> Uploaded:  ") + f + "\n")) << f << "\n" << r.out;
  }
  EXPECT_FALSE(Contains(r.out, "Uploading file")) << "no progress for files of a folder";

  auto tree = Child(0, "tree");
  ASSERT_TRUE(tree);
  EXPECT_TRUE(r.out.ends_with(">> Done! Access your files at " + Base() +
                              "/home/files?folder_id=" + std::to_string(tree->id) + "\n"))
      << r.out;
  EXPECT_EQ(tree->tags, std::vector<std::string>{"CLI_created"});
  auto sub = Child(tree->id, "sub");
  auto emptydir = Child(tree->id, "emptydir");
  // Checked before the ids are used, as reading through an empty optional is undefined behaviour.
  // The same holds for the other ASSERT_TRUE checks on what Child returns.
  ASSERT_TRUE(sub && emptydir);
  EXPECT_EQ(sub->type, "Folder");
  EXPECT_TRUE(emu().Children("private", emptydir->id).empty());
  auto deeper = Child(sub->id, "deeper");
  ASSERT_TRUE(deeper);
  // Files are looked up by the id of their parent folder and not by a path, which proves that each
  // one landed at the right level of the tree.
  struct Expect {
    int64_t parent;
    const char* name;
    const char* bytes;
  } files[] = {{tree->id, "a.txt", "alpha"},
               {tree->id, "link.txt", "alpha"},  // the link's own name, the target's content
               {sub->id, "b.txt", "bravo"},
               {deeper->id, "c.txt", "charlie"}};
  for (const auto& f : files) {
    auto node = Child(f.parent, f.name);
    ASSERT_TRUE(node) << f.name;
    EXPECT_EQ(emu().FileBytes(node->uid).value_or("<not closed>"), f.bytes) << f.name;
  }
  // The skipped file leaves no node behind, not even an open one: it is turned down before the
  // service is asked to create it.
  EXPECT_FALSE(Child(tree->id, "empty.txt"));

  // The top folder exists now: nothing more is uploaded.
  emu().ClearJournal();
  auto again = Ztv({"upload-file", "tree"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(Contains(again.out, "Error: unable to create folder: tree - already exists in target location\n"))
      << again.out;
  // The clash is found when the top folder is to be made, so no file is created either. The
  // journal was cleared after the first run, whose own creates would be counted otherwise.
  EXPECT_TRUE(Requests("POST", "/api/create_file").empty());
}

// "." and ".." stand for the directories they name: the service gets a
// folder of that name (never one called "." or ".."), the files inside it.
TEST_F(UploadE2E, DotAndDotDotUploadTheFolderUnderItsOwnName) {
  Write("alpha/a.txt", "in alpha");
  Write("beta/b.txt", "in beta");
  Write("beta/inner/c.txt", "in inner");
  // The argument is taken relative to cwd: from beta/inner, ".." is beta, and from beta,
  // "inner/.." is beta again. Only files directly inside the made folder are listed, so
  // beta/inner/c.txt is not looked for in the two beta rows.
  struct Case {
    std::string cwd;  // below the work folder
    std::string arg;
    std::string name;  // of the folder made on the service
    std::map<std::string, std::string> files;
  } cases[] = {
      {"alpha", ".", "alpha", {{"a.txt", "in alpha"}}},
      {"beta/inner", "..", "beta", {{"b.txt", "in beta"}}},
      {"beta", "inner/..", "beta", {{"b.txt", "in beta"}}},
      {"beta/inner", "./", "inner", {{"c.txt", "in inner"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd + " " + c.arg);
    // Each into a folder of its own, so the same name is no clash.
    const int64_t target = emu().AddFolder("private", 0, "into-" + std::to_string(&c - cases));
    RunOptions options;
    options.cwd = work_ + "/" + c.cwd;
    auto r = Ztv({"upload-file", c.arg, "-folder-id", std::to_string(target)}, options);
    ASSERT_EQ(r.status, 0) << r.out;
    auto made = emu().Children("private", target);
    // A single child shows that the upload made one folder in the target and put the files inside
    // it, not beside it.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].name, c.name);
    EXPECT_EQ(made[0].type, "Folder");
    EXPECT_TRUE(r.out.ends_with("/home/files?folder_id=" + std::to_string(made[0].id) + "\n")) << r.out;
    for (const auto& [name, bytes] : c.files) {
      auto file = Child(made[0].id, name);
      ASSERT_TRUE(file) << name;
      EXPECT_EQ(emu().FileBytes(file->uid).value_or("<not closed>"), bytes);
    }
  }
}

// The exact JSON of a folder upload: one record per file, in the order the
// files finish, then the folder's record; nothing else.
TEST_F(UploadE2E, JsonOfAFolderUploadIsTheFilesRecordsThenTheFolders) {
  Write("tree/a.txt", "alpha");
  Write("tree/sub/b.txt", "bravo");
  auto r = Ztv({"upload-file", "tree", "-json"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto tree = Child(0, "tree");
  ASSERT_TRUE(tree);
  auto sub = Child(tree->id, "sub");
  ASSERT_TRUE(sub);
  auto a = Child(tree->id, "a.txt");
  auto b = Child(sub->id, "b.txt");
  ASSERT_TRUE(a && b);
  // The layout is part of what is tested: two spaces of indent and a newline after the closing
  // brace, as the output is compared byte for byte.
  auto record = [](const std::string& url) { return "{\n  \"url\": \"" + url + "\"\n}\n"; };
  const std::string first = record(Base() + "/home/files/" + a->uid);
  const std::string second = record(Base() + "/home/files/" + b->uid);
  const std::string folder = record(Base() + "/home/files?folder_id=" + std::to_string(tree->id));
  // The two files may finish in either order, so both are accepted, but the folder's record has to
  // come last. Comparing the whole output also rules out any progress or status text among the
  // records.
  EXPECT_TRUE(r.out == first + second + folder || r.out == second + first + folder) << r.out;
  EXPECT_EQ(r.err, "");
}

// With one worker, a chunk refused by the storage ends the upload: the
// chunks after it are not sent, and the file is not closed.
TEST_F(UploadE2E, NoChunkIsSentAfterARefusedOne) {
  // 32 MiB + 1 makes three chunks of 16 MiB, 16 MiB and 1 byte, so two are still waiting when the
  // first is refused.
  Write("three.bin", RandomBytes(32 * MiB + 1, 5));
  // With times left as it is, the rule refuses a single PUT. A client that carried on would have
  // its next PUT accepted, and the count of one below would show it.
  zemu::FaultRule refuse;
  refuse.method = "PUT";
  refuse.pathPrefix = "/storage/upload/";
  refuse.status = 400;
  emu().AddFault(refuse);
  // One worker makes the outcome definite: with more, later chunks could be under way before the
  // refusal of the first arrives.
  auto r = Ztv({"upload-file", "three.bin", "-chunksize", std::to_string(16 * MiB), "-threads", "1"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "Error: API error (status 400)")) << r.out;
  EXPECT_FALSE(Contains(r.out, ">> Done!")) << r.out;
  auto puts = Requests("PUT", "/storage/upload/");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].status, 400);
  EXPECT_EQ(Requests("GET", "/api/v2/files/").size(), 1u) << "no address asked for a later chunk";
  EXPECT_TRUE(Requests("POST", "/api/close_file").empty());
}

// Permission bits bind only a user without the power to override them: as
// root the run goes through setpriv as "nobody", with a home, a
// certificate and a tree that this user can reach.
TEST_F(UploadE2E, FolderWithUnreadableEntriesFailsButUploadsTheRest) {
  // The entry lies in storage owned by the C library, which a later getpw call may overwrite; its
  // ids are read further down, when the arguments are put together.
  const passwd* nobody = getpwnam("nobody");
  const bool root = geteuid() == 0;
  if (root && (nobody == nullptr || access("/usr/bin/setpriv", X_OK) != 0)) {
    GTEST_SKIP() << "running as root without setpriv and a user \"nobody\": permissions cannot be tested";
  }
  namespace fs = std::filesystem;
  const std::string dir = MakeTempDir("ztv-unprivileged");
  // These bits are mode 0755: the other user can enter and list the folders but not change them.
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir, open);
  fs::create_directories(dir + "/home");
  fs::create_directories(dir + "/tree/locked");
  fs::permissions(dir + "/home", open);
  // This run has a HOME of its own, so it needs its own configuration with the key and the
  // emulator's address.
  WriteFile(dir + "/home/.ztv_config",
            std::string("{\"key\":\"") + kTestKey + "\",\"server\":\"" + emu().Server() + "\",\"scope\":\"\"}");
  fs::copy_file(emu().CertPath(), dir + "/cert.pem");
  WriteFile(dir + "/tree/a.txt", "readable");
  WriteFile(dir + "/tree/locked/inner.txt", "behind a locked door");
  WriteFile(dir + "/tree/secret.txt", "unreadable");
  for (const char* f : {"/home/.ztv_config", "/cert.pem", "/tree/a.txt"}) {
    fs::permissions(dir + f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
  }
  fs::permissions(dir + "/tree", open);
  // The bits are taken away only now that inner.txt is in place: a user without root's powers
  // could no longer write into the folder.
  fs::permissions(dir + "/tree/locked", fs::perms::none);
  fs::permissions(dir + "/tree/secret.txt", fs::perms::none);

  std::vector<std::string> args{ZTV_BINARY, "upload-file", "tree"};
  std::string program = ZTV_BINARY;
  if (root) {
    program = "/usr/bin/setpriv";
    // Everything up to "--" belongs to setpriv, and the path of ztv follows as the command it
    // starts. Without root, ztv is the program itself, so its path is dropped from the arguments
    // instead.
    args.insert(args.begin(), {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                               "--clear-groups", "--"});
  } else {
    args.erase(args.begin());
  }
  RunOptions options;
  options.cwd = dir;
  // The environment is spelled out here in place of BaseEnv, so that home and certificate are the
  // ones this user can reach.
  auto r = RunProgram(program, args, {{"HOME", dir + "/home"}, {"SSL_CERT_FILE", dir + "/cert.pem"}}, options);
  // Access is given back before the removal, since an ordinary user cannot empty a folder with no
  // permissions. secret.txt needs no such step: deleting a file depends on the bits of its folder.
  // Both calls come before the skip and the assertions, which may leave the test early.
  fs::permissions(dir + "/tree/locked", fs::perms::owner_all);
  RemoveTree(dir);
  // 126 and 127 are the usual statuses for a command that cannot be run or is not found, so they
  // say nothing about the upload itself.
  if (r.status == 126 || r.status == 127 || r.err.find("setpriv") != std::string::npos) {
    GTEST_SKIP() << "ztv cannot run as an unprivileged user here: " << r.err;
  }

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Error: open tree/locked: Permission denied\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Error: open tree/secret.txt: Permission denied\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, ">> Uploaded:  tree/a.txt\n")) << r.out;
  auto tree = Child(0, "tree");
  ASSERT_TRUE(tree);
  // The closing line with the folder's link is printed although the status is 1, because the
  // folder was made and part of it was stored.
  EXPECT_TRUE(r.out.ends_with(">> Done! Access your files at " + Base() + "/home/files?folder_id=" +
                              std::to_string(tree->id) + "\n"))
      << r.out;
  auto a = Child(tree->id, "a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(emu().FileBytes(a->uid).value_or("<not closed>"), "readable");
  auto locked = Child(tree->id, "locked");
  ASSERT_TRUE(locked) << "a folder that cannot be listed still gets its service folder";
  EXPECT_TRUE(emu().Children("private", locked->id).empty());
  EXPECT_FALSE(Child(tree->id, "secret.txt"));
}

TEST_F(UploadE2E, LocalNamesAreShownWithTheirControlsReplaced) {
  // A newline, a tab, an escape sequence for colour and U+202E, which reverses the direction of
  // text on a terminal. The last takes three bytes in UTF-8 but is shown as one question mark, so
  // characters are replaced, not bytes.
  const std::string names[] = {"line\nbreak.txt", "tab\there.txt", "esc\x1b[31mred.txt", "rtl\u202egnp.exe"};
  for (const auto& n : names) Write("odd/" + n, "x");
  auto r = Ztv({"upload-file", "odd"});
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* shown : {"odd/esc?[31mred.txt", "odd/line?break.txt", "odd/rtl?gnp.exe", "odd/tab?here.txt"}) {
    EXPECT_TRUE(Contains(r.out, std::string(">> Uploaded:  ") + shown + "\n")) << shown << "\n" << r.out;
  }
  // The newline is left out of this list because the output has line ends of its own; the expected
  // "odd/line?break.txt" above covers it.
  for (const char* raw : {"\t", "\x1b", "\u202e"}) EXPECT_FALSE(Contains(r.out, raw)) << r.out;
  // The service gets the names as they are.
  auto odd = Child(0, "odd");
  ASSERT_TRUE(odd);
  for (const auto& n : names) EXPECT_TRUE(Child(odd->id, n)) << n;

  // A file named directly also gets the ">> Uploading file" line, which files of a folder do not,
  // so the replacement is checked there too.
  auto single = Ztv({"upload-file", "odd/esc\x1b[31mred.txt"});
  ASSERT_EQ(single.status, 0) << single.out;
  EXPECT_TRUE(single.out.starts_with(">> Uploading file odd/esc?[31mred.txt\n")) << single.out;
  EXPECT_TRUE(Contains(single.out, ">> Uploaded:  odd/esc?[31mred.txt\n")) << single.out;
}

TEST_F(UploadE2E, SeveralPathsWithAMissingOne) {
  Write("one.txt", "first");
  Write("dir2/two.txt", "second");
  // A missing path among several is reported and skipped, and the status stays 0. "./dir2/" is
  // shown as "dir2" in the messages.
  auto r = Ztv({"upload-file", "one.txt", "missing.txt", "./dir2/"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with(">> Uploading multiple files...\n>> Uploaded:  one.txt\n")) << r.out;
  // The two messages are matched as one piece, which pins that the paths are handled in the order
  // given.
  EXPECT_TRUE(Contains(r.out, "Error: Input path 'missing.txt' does not exist - skipping\n>> Uploading content of: dir2\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, ">> Uploaded:  dir2/two.txt\n")) << r.out;
  auto one = Child(0, "one.txt");
  auto dir2 = Child(0, "dir2");
  ASSERT_TRUE(one && dir2);
  EXPECT_EQ(emu().FileBytes(one->uid).value_or(""), "first");
  auto two = Child(dir2->id, "two.txt");
  ASSERT_TRUE(two);
  EXPECT_EQ(emu().FileBytes(two->uid).value_or(""), "second");
}

TEST_F(UploadE2E, SeveralPathsWithAFailedOneEndWithStatusOne) {
  Write("bad.txt", "refused by storage");
  Write("good.txt", "stored");
  zemu::FaultRule refuse;  // the paths go one after another: the first chunk is bad.txt's
  refuse.method = "PUT";
  refuse.pathPrefix = "/storage/upload/";
  refuse.status = 400;
  emu().AddFault(refuse);
  auto r = Ztv({"upload-file", "bad.txt", "missing.txt", "good.txt"});
  EXPECT_EQ(r.status, 1) << r.out;
  // The whole output is compared: the refused file is named, the paths after it are still handled,
  // and no closing ">> Done!" follows. What makes the status 1 is the refused upload, as a missing
  // path alone leaves it at 0.
  EXPECT_EQ(r.out,
            ">> Uploading multiple files...\n"
            "Error: bad.txt: API error (status 400): Injected fault: status 400\n"
            "Error: Input path 'missing.txt' does not exist - skipping\n"
            ">> Uploaded:  good.txt\n");
  auto bad = Child(0, "bad.txt");
  auto good = Child(0, "good.txt");
  ASSERT_TRUE(bad && good);
  // The file was created before its chunk was refused, so it remains on the service, but open.
  EXPECT_EQ(bad->state, "open");
  EXPECT_EQ(emu().FileBytes(good->uid).value_or("<not closed>"), "stored");
}

// Each failed file of a folder is named in its message, in text and in JSON
// mode, so two failures with the same service message are told apart.
TEST_F(UploadE2E, FailedFilesOfAFolderAreNamed) {
  for (bool json : {false, true}) {
    // Each mode has a folder name of its own, since a folder that already exists in the target
    // would end the second round before any file is tried.
    const std::string folder = json ? "files/json" : "files/text";
    Write(folder + "/f1.bin", "one");
    Write(folder + "/f2.bin", "two");
    zemu::FaultRule tooLarge;
    tooLarge.method = "POST";
    tooLarge.pathPrefix = "/api/create_file";
    tooLarge.status = 413;
    // Two refusals, one for each file of the folder.
    tooLarge.times = 2;
    emu().AddFault(tooLarge);
    std::vector<std::string> args{"upload-file", folder};
    if (json) args.push_back("-json");
    auto r = Ztv(args);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& f : {folder + "/f1.bin", folder + "/f2.bin"}) {
      const std::string message = f + ": POST Request to '" + Base() + "/api/create_file' failed with status 413";
      // The leading newline requires the message to start a line of its own, so that the file's
      // name comes directly after "Error: ".
      EXPECT_TRUE(Contains(r.out, (json ? "{\"error\":\"" : "\nError: ") + message)) << r.out;
    }
    emu().ClearFaults();
  }
}

TEST_F(UploadE2E, AFileThatChangesWhileItIsReadIsNotClosed) {
  // The file changes when the service is asked to create it: after its size
  // was taken, before its bytes are read.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"shrinks", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 400), 0); }},
      {"grows", [](const std::string& path) { WriteFile(path, RandomBytes(1500)); }},
  };
  for (const auto& c : cases) {
    emu().ClearJournal();
    // 1000 bytes is the size ztv takes at the start; the two changes leave 400 and 1500, so one
    // read falls short of it and the other would go beyond it.
    const std::string path = work_ + "/" + Write("changing.bin", RandomBytes(1000));
    zemu::FaultRule change;
    change.method = "POST";
    change.pathPrefix = "/api/create_file";
    // The callback holds references to this round's c and path, so the rule must be gone before
    // the round ends; ClearFaults at the bottom sees to that. No error status is set, so the
    // create request itself succeeds.
    change.onApply = [&] { c.change(path); };
    emu().AddFault(change);
    auto r = Ztv({"upload-file", "changing.bin"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(Contains(r.out, "Error: file changing.bin changed while being read\n")) << c.name << "\n" << r.out;
    EXPECT_FALSE(Contains(r.out, ">> Done!")) << c.name << "\n" << r.out;
    EXPECT_TRUE(Requests("POST", "/api/close_file").empty()) << c.name;
    // Tags are set only once the bytes are through, so a failed read must leave no tag request
    // either.
    EXPECT_TRUE(Requests("POST", "/api/set_tags").empty()) << c.name;
    auto node = Child(0, "changing.bin");
    ASSERT_TRUE(node) << c.name;
    EXPECT_EQ(node->state, "open") << c.name;
    emu().ClearFaults();
  }
}

// A file edited in place, its size kept, after one chunk was sent and
// before the next is read would be stored as a mix that never existed: what
// stat shows of it (here its modification time) is no longer what it
// showed at the start, so it is not closed.
TEST_F(UploadE2E, AFileEditedInPlaceBetweenItsChunksIsNotClosed) {
  // 17 MiB in chunks of 16 MiB makes two, the second of 1 MiB.
  const std::string path = work_ + "/" + Write("live.bin", RandomBytes(17 * MiB, 5));
  int chunkAddresses = 0;
  zemu::FaultRule edit;
  edit.method = "GET";
  edit.pathPrefix = "/api/v2/files/";
  // The rule must match both address requests, as the callback counts them and acts on the second.
  // With one worker, that request comes after the first chunk's PUT.
  edit.times = 2;
  edit.onApply = [&] {
    if (++chunkAddresses != 2) return;  // the first chunk is stored, the second not yet read
    // Opening for both reading and writing keeps the content; an output stream alone would cut the
    // file to nothing and change its size.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // The seven bytes go to the start of the file, inside the chunk already sent. The second chunk
    // is read unchanged and its digest matches, so neither digest nor size can reveal this edit.
    f.write("CHANGED", 7);
    f.close();
    // An edit within the clock's tick would keep the time: it is set apart,
    // as the edit of another moment would be.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  emu().AddFault(edit);
  auto r = Ztv({"upload-file", "live.bin", "-chunksize", std::to_string(16 * MiB), "-threads", "1"});
  // Makes sure that the edit did take place, so the failure below is not due to something else.
  EXPECT_EQ(chunkAddresses, 2);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "Error: file live.bin changed while being read\n")) << r.out;
  EXPECT_FALSE(Contains(r.out, ">> Uploaded")) << r.out;
  EXPECT_TRUE(Requests("POST", "/api/close_file").empty());
  auto node = Child(0, "live.bin");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->state, "open");
}

TEST_F(UploadE2E, ALongRetryAfterIsNotWaitedFor) {
  Write("f.txt", "payload");
  zemu::FaultRule busy;
  busy.method = "POST";
  busy.pathPrefix = "/api/create_file";
  busy.status = 429;
  // Seconds, so a whole day. Status 429 would otherwise call for another attempt; here the client
  // gives up after the first and names the wait the server asked for.
  busy.retryAfter = "86400";
  emu().AddFault(busy);
  auto r = Ztv({"upload-file", "f.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: request failed: POST " + Base() +
                       "/api/create_file giving up after 1 attempt(s): server asked to retry after 86400\n");
  EXPECT_EQ(Requests("POST", "/api/create_file").size(), 1u);
}

TEST_F(UploadE2E, JsonModePrintsExactlyOneRecord) {
  Write("f.bin", RandomBytes(1000));
  auto r = Ztv({"upload-file", "f.bin", "-json"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto doc = nlohmann::json::parse(r.out);  // throws on anything but one JSON document
  ASSERT_TRUE(doc.is_object());
  ASSERT_EQ(doc.size(), 1u);
  // The conversion throws if the value is not a string, which fails the test just as a wrong key
  // would.
  const std::string url = doc["url"];
  ASSERT_TRUE(url.starts_with(Base() + "/home/files/file-")) << url;
  EXPECT_TRUE(emu().FileBytes(url.substr(url.rfind('/') + 1)).has_value());
}

TEST_F(UploadE2E, AFailingCloseIsAFailedUpload) {
  Write("f.txt", "payload");
  // Refused at once.
  emu().AddFault(CloseFault(400, -1));
  auto r = Ztv({"upload-file", "f.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "Error: POST Request to '" + Base() + "/api/close_file' failed with status 400 Bad Request."))
      << r.out;
  EXPECT_FALSE(Contains(r.out, ">> Uploaded:")) << r.out;
  EXPECT_FALSE(Contains(r.out, ">> Done!")) << r.out;

  // Unavailable on every attempt (Retry-After 0 keeps the test quick): six attempts, then the error.
  emu().ClearFaults();
  emu().ClearJournal();
  emu().AddFault(CloseFault(503, -1, "0"));
  r = Ztv({"upload-file", "f.txt", "-json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"error\":\"request failed: POST " + Base() +
                       "/api/close_file giving up after 6 attempt(s): unexpected HTTP status 503 Service "
                       "Unavailable\"}\n");
  EXPECT_EQ(Requests("POST", "/api/close_file").size(), 6u);

  // Unavailable once: the retry closes the file.
  emu().ClearFaults();
  emu().ClearJournal();
  emu().AddFault(CloseFault(503, 1, "0"));
  r = Ztv({"upload-file", "f.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The refused request and the one that succeeded. The file's content then shows that the second
  // attempt did close it.
  EXPECT_EQ(Requests("POST", "/api/close_file").size(), 2u);
  EXPECT_EQ(emu().FileBytes(UidAfter(r.out, "/home/files/")).value_or(""), "payload");
}

TEST_F(UploadE2E, ARetriedPutSendsItsRangeAgain) {
  // Larger than libcurl's upload buffer, so the body is read in several pieces each time.
  const std::string bytes = RandomBytes(3 * MiB + 5, 7);
  Write("again.bin", bytes);
  zemu::FaultRule busy;
  busy.method = "PUT";
  busy.pathPrefix = "/storage/upload/";
  busy.status = 503;
  busy.retryAfter = "0";
  emu().AddFault(busy);
  auto r = Ztv({"upload-file", "again.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto puts = Requests("PUT", "/storage/upload/");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].status, 503);
  EXPECT_EQ(puts[1].status, 200);
  // Had the second attempt gone on where the first stopped reading, the stored bytes would differ
  // from the file.
  EXPECT_TRUE(emu().FileBytes(UidAfter(r.out, "/home/files/")) == bytes) << "stored bytes differ";
}

// A file on disk whose bytes are changed by `change` when its chunk is read
// the second time: after the digest, as the PUT body begins.
class ChangingFile : public helpers::ReadCloser {
 public:
  // Takes over the file; the callback is kept and runs from ReadAt.
  ChangingFile(std::unique_ptr<helpers::ReadCloser> file, std::function<void()> change)
      : file_(std::move(file)), change_(std::move(change)) {}
  helpers::Result<size_t> Read(char* buffer, size_t size) override { return file_->Read(buffer, size); }
  void Close() override { file_->Close(); }
  helpers::Result<int64_t> Size() override { return file_->Size(); }
  // Answered by the wrapped file, so the upload reads this one the way it would read that. The
  // change is tied to ReadAt alone; Read passes straight through.
  bool CanReadAt() const override { return file_->CanReadAt(); }
  std::string Name() const override { return file_->Name(); }
  helpers::Result<size_t> ReadAt(char* buffer, size_t size, int64_t offset) override {
    // Counts the reads that start at offset 0, that is, passes over the file and not calls. The
    // first pass computes the digest, the second sends the body. The change runs before the read
    // is handed on, so the second pass sees the new content from its first byte. This fits a file
    // of one chunk, as later chunks do not start at 0.
    if (offset == 0 && ++starts_ == 2) change_();
    return file_->ReadAt(buffer, size, offset);
  }

 private:
  std::unique_ptr<helpers::ReadCloser> file_;
  std::function<void()> change_;
  int starts_ = 0;
};

TEST_F(UploadE2E, AFileChangedWhileSentIsNeverStored) {
  const std::string path = work_ + "/" + Write("changing.bin", RandomBytes(2 * MiB, 3));
  // The rows differ in who notices. With the size kept, the service finds that the body does not
  // match the announced MD5; a cut file fails while it is read; a grown one is noticed only by
  // comparing it with its state at the start.
  struct Case {
    std::string what;
    std::function<void()> change;
    std::string message;  // the start of the upload's error
  } cases[] = {
      {"same size, other bytes",
       [&] {
         // Opened for reading and writing so that the six bytes overwrite the start and the length
         // stays at 2 MiB.
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.write("edited", 6);
       },
       "API error (status 400): The chunk's MD5 "},
      {"cut short", [&] { std::filesystem::resize_file(path, MiB); },
       "file " + path + " changed while being read"},
      // Every range is read whole, but the file is no longer the one whose size was taken.
      {"grown", [&] { std::ofstream(path, std::ios::app | std::ios::binary) << "more"; },
       "file changing-2.bin changed while being read"},
  };
  // The client runs inside the test process here, not as a ztv run with an environment of its own,
  // so the emulator's certificate has to be named in this process and is taken back after the
  // loop.
  setenv("SSL_CERT_FILE", emu().CertPath().c_str(), 1);
  for (const auto& c : cases) {
    // Each case leaves the file changed, so it is written anew with the same seed before it is
    // opened.
    WriteFile(path, RandomBytes(2 * MiB, 3));
    emu().ClearJournal();
    auto opened = helpers::OpenFile(path);
    ASSERT_TRUE(opened);
    ChangingFile file(std::move(*opened), c.change);
    auto client = zentrova::NewZTVClient(emu().Server());
    client->AuthKey = kTestKey;
    // The name carries the row's index, so that Child finds the file of this case and not an
    // earlier one. The expected message of the last row spells out "changing-2.bin", so moving or
    // adding rows means changing that text too.
    auto r = client->Upload(file, "changing-" + std::to_string(&c - cases) + ".bin", "", "", 2 * MiB, false);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.what << ": " << r.error().message();
    auto node = Child(0, "changing-" + std::to_string(&c - cases) + ".bin");
    ASSERT_TRUE(node) << c.what;
    EXPECT_EQ(node->state, "open") << c.what;
    EXPECT_TRUE(Requests("POST", "/api/close_file").empty()) << c.what;
  }
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace e2e
