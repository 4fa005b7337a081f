// An upload of one large file that was cut short continues on the next run:
// only the missing chunks are sent, into the file the first run left open.
// Every run keeps its records in the state folder of its own temporary home.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "scripted_servers.h"
#include "zentrova/upload/md5.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Interrupts an upload with injected faults, runs the same command again, then checks which
// requests it sends, what the emulator stores and what becomes of the local record. CutUpload
// builds the interrupted state and returns the open file's UID; Records reads the record folder,
// while PutIndices, NewUid and UploadUrlUid read the emulator's journal. That journal adds up over
// runs, so it is cleared after each cut and at the end of each loop pass; otherwise one run's
// requests would count towards the next. Faults are cleared before the run that is meant to
// succeed.
constexpr size_t kChunk = 16 * MiB;
// Three chunks: two full ones and a short last one.
constexpr size_t kSize = 2 * kChunk + 1000;

class UploadResumeE2E : public EmulatorTest {
 protected:
  std::string Base() { return "https://" + emu().Server(); }
  std::string RecordDir() const { return home_ + "/.local/state/ztv/uploads"; }

  // Returns the full path, for tests that alter the file; the command itself is given only the
  // name, and the record is expected to hold the full path.
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteFile(work_ + "/" + name, bytes);
    return work_ + "/" + name;
  }
  // One thread sends the chunks one after another, so a cut after one chunk leaves chunk 1 stored.
  // `extra` goes last: a second -chunksize in it has to override the first, which the "another
  // chunk size" case relies on.
  static std::vector<std::string> Args(const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"upload-file", name, "-chunksize", std::to_string(kChunk), "-threads", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Every request of `method` whose path starts with `prefix` answered `status`.
  static zemu::FaultRule Always(const std::string& method, const std::string& prefix, int status) {
    zemu::FaultRule rule;
    rule.method = method;
    rule.pathPrefix = prefix;
    rule.status = status;
    // No limit on the count: the refusal must hold until ClearFaults.
    rule.times = -1;
    return rule;
  }

  // An upload of `name` cut short once `stored` chunks are in: the storage
  // refuses every chunk after them. Returns the open file's UID.
  std::string CutUpload(const std::string& name, int stored, std::vector<std::string> extra = {},
                        RunOptions options = {}) {
    // This rule sets no status, so it only counts PUTs. When number `stored` arrives, its callback
    // adds the rule that refuses the rest: with stored = 1, chunk 1 goes in and the next PUT gets
    // 403.
    zemu::FaultRule pass;
    pass.method = "PUT";
    pass.pathPrefix = "/storage/upload/";
    pass.times = stored;
    // Shared, so that copies of the callback count together, and atomic, so that requests served
    // on different threads are counted correctly.
    auto seen = std::make_shared<std::atomic<int>>(0);
    pass.onApply = [this, seen, stored] {
      if (++*seen == stored) emu().AddFault(Always("PUT", "/storage/upload/", 403));
    };
    emu().AddFault(pass);
    auto r = Ztv(Args(name, std::move(extra)), options);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The faults and the
    // journal are therefore cleared even when this check fails.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    emu().ClearFaults();
    // Must come before ClearJournal, as the UID is read from the journal.
    const std::string uid = UploadUrlUid();
    emu().ClearJournal();
    return uid;
  }

  // The file of the first chunk address asked for: /api/v2/files/<uid>/upload-url.
  std::string UploadUrlUid() {
    auto asked = Requests("GET", "/api/v2/files/");
    if (asked.empty()) return "";
    const std::string& p = asked[0].path;
    const size_t start = std::string("/api/v2/files/").size();
    // For /api/v2/files/file-X/upload-url this takes the text from offset 14 up to the next slash,
    // which is file-X. Without a further slash, substr stops at the end of the path.
    return p.substr(start, p.find('/', start) - start);
  }

  // The records in `dir`, by file name (not the lock files beside them).
  static std::map<std::string, json> Records(const std::string& dir) {
    std::map<std::string, json> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().extension() == ".lock") continue;
      out[e.path().filename().string()] = json::parse(ReadFile(e.path().string()), nullptr, false);
    }
    return out;
  }
  std::map<std::string, json> Records() const { return Records(RecordDir()); }

  // The chunk indices of the PUTs journaled (of one file, or all), in order.
  std::vector<int> PutIndices(const std::string& uid = "") {
    std::vector<int> out;
    for (const auto& put : Requests("PUT", "/storage/upload/" + uid)) {
      out.push_back(std::stoi(put.path.substr(put.path.rfind('/') + 1)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The file a run created and closed: the last close names it.
  std::string NewUid() {
    // Empty unless exactly one file was created and at least one close was sent. The last close
    // counts because a run may first try to close the interrupted file and only then create and
    // close a new one.
    auto closes = Requests("POST", "/api/close_file");
    if (Requests("POST", "/api/create_file").size() != 1 || closes.empty()) return "";
    return json::parse(closes.back().body, nullptr, false).value("id", "");
  }
  // Permission bits only. A path that cannot be read gives 0, which fails a comparison with 0700
  // or 0600.
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
};

TEST_F(UploadResumeE2E, ACutUploadSendsOnlyTheMissingChunksIntoTheOpenFile) {
  // Both passes share one home, so finding exactly one record in the second pass also depends on
  // the first pass having removed its own.
  for (bool jsonMode : {false, true}) {
    SCOPED_TRACE(jsonMode ? "JSON mode" : "text mode");
    const std::string name = jsonMode ? "big-json.bin" : "big.bin";
    const std::string bytes = RandomBytes(kSize, jsonMode ? 7 : 8);
    const std::string path = Write(name, bytes);
    const std::string uid = CutUpload(name, 1);
    ASSERT_FALSE(uid.empty());

    // The record while the file is open: private, without the key, the chunk stored.
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    const std::string recordPath = RecordDir() + "/" + records.begin()->first;
    EXPECT_EQ(Mode(home_ + "/.local/state/ztv"), 0700u);
    EXPECT_EQ(Mode(RecordDir()), 0700u);
    EXPECT_EQ(Mode(recordPath), 0600u);
    const json& record = records.begin()->second;
    EXPECT_FALSE(Contains(ReadFile(recordPath), kTestKey));
    EXPECT_EQ(record.value("file_id", ""), uid);
    EXPECT_EQ(record.value("path", ""), fs::path(path).lexically_normal().string());
    EXPECT_EQ(record.value("server", ""), Base());
    // The expected list has one entry: index 1, 16777216 bytes (16 MiB) and the MD5 of exactly
    // those bytes. Indices start at 1.
    EXPECT_EQ(record["chunks"], json::parse(R"([{"index":1,"size":16777216,"md5":")" +
                                            *zentrova::md5Hex(bytes.substr(0, kChunk)) + R"("}])"));

    std::vector<std::string> args = Args(name);
    if (jsonMode) args.push_back("-json");
    auto r = Ztv(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Requests("POST", "/api/create_file").size(), 0u);
    // CutUpload emptied the journal, so these are the PUTs of the second run alone; chunk 1 must
    // not be among them.
    EXPECT_EQ(PutIndices(), (std::vector<int>{2, 3}));
    auto closes = Requests("POST", "/api/close_file");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].body, R"({"id":")" + uid + R"("})");
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(emu().FileBytes(uid) == bytes) << "the stored file differs from the local one";
    EXPECT_EQ(emu().Node(uid)->tags, std::vector<std::string>{"CLI_created"});
    EXPECT_EQ(Records().size(), 0u) << "the record goes with the closed file";

    if (jsonMode) {
      // Standard output must parse as a whole, so a single progress line in it would fail this
      // check.
      EXPECT_EQ(json::parse(r.out, nullptr, false), json({{"url", Base() + "/home/files/" + uid}})) << r.out;
      EXPECT_FALSE(Contains(r.out, ">>")) << r.out;
    } else {
      // The progress starts at the stored chunk.
      EXPECT_TRUE(Contains(r.out, ">> Uploading file big.bin\n"
                                  ">> Resuming upload of big.bin: 1 of 3 chunks already stored\n"
                                  "     50.0% (16MiB / 32MiB)\n"))
          << r.out;
      EXPECT_TRUE(Contains(r.out, ">> Done! Access your file at " + Base() + "/home/files/" + uid + "\n")) << r.out;
    }
    emu().ClearJournal();
  }
}

TEST_F(UploadResumeE2E, AChangedFileOrAnotherDestinationIsUploadedAfresh) {
  emu().AddFolder("space-12", 0, "seed");  // makes space 12 exist
  const std::string folder = std::to_string(emu().AddFolder("private", 0, "other"));
  struct Case {
    std::string what;
    std::function<void(const std::string& path)> change;
    std::vector<std::string> args;
    bool recordKept;  // the first run's record stays for its own destination
    // Printed before the fresh upload; none: the record is not used at all.
    std::string notice = "";
  } cases[] = {
      {"touched", [](const std::string& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); },
       {}, false},
      {"a stored chunk changed, the time put back",
       [](const std::string& p) {
         struct stat st {};
         ::stat(p.c_str(), &st);
         int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "changed", 7, 100), 7);
         ::close(fd);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       {}, false,
       // Found out while the missing chunks go out: the open file is never closed.
       ">> Resuming upload of big.bin: 1 of 3 chunks already stored\n"},
      {"another folder", nullptr, {"-folder-id", folder}, true},
      {"a space", nullptr, {"-space-id", "12"}, true},
      {"another chunk size", nullptr, {"-chunksize", std::to_string(kChunk + 1)}, false},
  };
  unsigned seed = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_ + "/.local");
    const std::string path = Write("big.bin", RandomBytes(kSize, ++seed));
    const std::string oldUid = CutUpload("big.bin", 1);
    ASSERT_FALSE(oldUid.empty());
    if (c.change) c.change(path);

    auto r = Ztv(Args("big.bin", c.args));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (c.notice.empty()) {
      EXPECT_FALSE(Contains(r.out, "Resuming")) << r.out;
    } else {
      EXPECT_TRUE(Contains(r.out, c.notice)) << r.out;
      EXPECT_TRUE(Contains(r.out, ">> big.bin changed since its upload was interrupted: starting afresh\n"
                                  ">> Removed " + oldUid + ", the unfinished upload of big.bin left open on the service\n"
                                  ">> Uploading file big.bin\n"))
          << r.out;
    }
    const std::string uid = NewUid();
    ASSERT_FALSE(uid.empty()) << "a new file is created";
    EXPECT_NE(uid, oldUid);
    EXPECT_EQ(PutIndices(uid), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(emu().FileBytes(uid) == ReadFile(path));
    auto records = Records();
    if (c.recordKept) {
      // Its own record still continues it.
      EXPECT_EQ(emu().Node(oldUid)->state, "open");
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records.begin()->second.value("file_id", ""), oldUid);
    } else {
      // Nobody would ever close the interrupted one: it goes, and the user is told.
      EXPECT_FALSE(emu().Node(oldUid).has_value()) << "the open file of the interrupted upload is removed";
      EXPECT_TRUE(Contains(r.out, ">> Removed " + oldUid +
                                      ", the unfinished upload of big.bin left open on the service\n"))
          << r.out;
      EXPECT_EQ(records.size(), 0u);
    }
    emu().ClearJournal();
  }
}

TEST_F(UploadResumeE2E, AFileTheServiceNoLongerHoldsIsUploadedAfreshInTheSameRun) {
  struct Case {
    std::string what;
    int storedBeforeCut;        // 3: every chunk stored, the close failed
    std::string method, route;  // the request answered `status`
    int status;
    bool afresh;  // else the run fails and the record stays
  } cases[] = {
      {"unknown file", 1, "GET", "/upload-url", 404, true},
      {"file not open", 1, "GET", "/upload-url", 409, true},
      {"close refused", 3, "POST", "/api/close_file", 422, true},
      {"the key refused", 1, "GET", "/upload-url", 401, false},
  };
  unsigned seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_ + "/.local");
    const std::string bytes = RandomBytes(kSize, ++seed);
    Write("big.bin", bytes);
    std::string oldUid;
    // CutUpload cannot make this state: after three stored chunks there is no further PUT to
    // refuse, so the run would close the file and succeed. The close is made to fail instead.
    if (c.storedBeforeCut == 3) {
      emu().AddFault(Always("POST", "/api/close_file", 500));
      RunOptions noWaits;
      noWaits.env["ZTV_TEST_RETRY_WAITS"] = work_ + "/waits";
      auto cut = Ztv(Args("big.bin"), noWaits);
      ASSERT_EQ(cut.status, 1) << cut.out;
      emu().ClearFaults();
      // Read before the journal is cleared, as in CutUpload.
      oldUid = UploadUrlUid();
      emu().ClearJournal();
    } else {
      oldUid = CutUpload("big.bin", c.storedBeforeCut);
    }
    ASSERT_FALSE(oldUid.empty());
    ASSERT_EQ(Records().size(), 1u);

    zemu::FaultRule refuse;
    refuse.method = c.method;
    // The GET rule names the old UID, so address requests for the new file pass. The close route
    // carries no UID; there the refusal has to be used up by the first close, because the new
    // file's close in the same run must succeed.
    refuse.pathPrefix = c.method == "GET" ? "/api/v2/files/" + oldUid + c.route : c.route;
    refuse.status = c.status;
    emu().AddFault(refuse);
    auto r = Ztv(Args("big.bin"));
    emu().ClearFaults();
    // A refused key says nothing about the file itself, so the run must neither create another
    // file nor drop the record.
    if (!c.afresh) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(Requests("POST", "/api/create_file").size(), 0u);
      auto records = Records();
      ASSERT_EQ(records.size(), 1u) << "kept for a later run";
      EXPECT_EQ(records.begin()->second.value("file_id", ""), oldUid);
      // The `continue` skips the clearing at the end of the loop, so it is done here.
      emu().ClearJournal();
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, ">> The service no longer accepts the interrupted upload of big.bin: starting afresh\n"
                                ">> Uploading file big.bin\n"))
        << r.out;
    const std::string uid = NewUid();
    ASSERT_FALSE(uid.empty());
    EXPECT_NE(uid, oldUid);
    EXPECT_TRUE(emu().FileBytes(uid) == bytes);
    EXPECT_EQ(Records().size(), 0u);
    emu().ClearJournal();
  }
}

TEST_F(UploadResumeE2E, WhereRecordsAreKeptAndWhenNone) {
  const std::string bytes = RandomBytes(kSize, 60);
  Write("big.bin", bytes);

  // XDG_STATE_HOME names the state folder.
  RunOptions xdg;
  xdg.env["XDG_STATE_HOME"] = work_ + "/state";
  ASSERT_FALSE(CutUpload("big.bin", 1, {}, xdg).empty());
  EXPECT_EQ(Records(work_ + "/state/ztv/uploads").size(), 1u);
  // With the variable set, the default folder under the home must not be created either.
  EXPECT_FALSE(fs::exists(home_ + "/.local"));
  fs::remove_all(work_ + "/state");

  // ZTV_NO_RESUME=1: nothing written...
  RunOptions off;
  off.env["ZTV_NO_RESUME"] = "1";
  // The upload is still cut and its UID still found; only the record is missing.
  ASSERT_FALSE(CutUpload("big.bin", 1, {}, off).empty());
  EXPECT_FALSE(fs::exists(home_ + "/.local"));

  // ...and nothing read: a record of the same upload is left as it is.
  const std::string uid = CutUpload("big.bin", 1);
  ASSERT_EQ(Records().size(), 1u);
  // Kept as raw text, so that the comparison at the end notices any rewrite, even one with equal
  // JSON.
  const std::string record = ReadFile(RecordDir() + "/" + Records().begin()->first);
  auto r = Ztv(Args("big.bin"), off);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "Resuming")) << r.out;
  EXPECT_EQ(PutIndices(), (std::vector<int>{1, 2, 3}));
  EXPECT_NE(NewUid(), uid);
  // The completed upload of the same file must neither update this record nor delete it.
  EXPECT_EQ(ReadFile(RecordDir() + "/" + Records().begin()->first), record);
}

TEST_F(UploadResumeE2E, ARecordThatCannotBeTrustedIsNotUsed) {
  struct Case {
    std::string what;
    // Changes the record file at `path` (its JSON is `record`).
    std::function<void(const std::string& path, json record)> spoil;
    bool probed;  // the spoilt record is read, and its file asked for
  } cases[] = {
      {"a link to a record elsewhere",
       [this](const std::string& p, json) {
         fs::rename(p, work_ + "/elsewhere.json");
         fs::create_symlink(work_ + "/elsewhere.json", p);
       },
       false},
      {"not JSON", [](const std::string& p, json) { WriteFile(p, "{\"version\":1,"); }, false},
      // Both would take far more memory to decode than a real record.
      {"nested too deep",
       [](const std::string& p, json r) {
         std::string text = r.dump();
         text.pop_back();
         WriteFile(p, text + R"(,"x":)" + std::string(10001, '[') + std::string(10001, ']') + "}");
       },
       false},
      {"larger than a record of its chunks",
       [](const std::string& p, json r) { WriteFile(p, r.dump() + std::string(size_t{70} << 10, ' ')); }, false},
      {"a chunk that is not the file's",
       [](const std::string& p, json r) {
         r["chunks"][0]["size"] = 5;
         WriteFile(p, r.dump());
       },
       false},
      {"a file ID that is a path",
       [](const std::string& p, json r) {
         r["file_id"] = "../../close_file?id=x";
         WriteFile(p, r.dump());
       },
       true},
  };
  unsigned seed = 80;
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_ + "/.local");
    fs::remove(work_ + "/elsewhere.json");
    const std::string bytes = RandomBytes(kSize, ++seed);
    Write("big.bin", bytes);
    ASSERT_FALSE(CutUpload("big.bin", 1).empty());
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    const std::string recordPath = RecordDir() + "/" + records.begin()->first;
    c.spoil(recordPath, records.begin()->second);
    const std::string elsewhere = fs::exists(work_ + "/elsewhere.json") ? ReadFile(work_ + "/elsewhere.json") : "";

    auto r = Ztv(Args("big.bin"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Contains(r.out, "Resuming")) << r.out;
    EXPECT_EQ(PutIndices(), (std::vector<int>{1, 2, 3}));
    const std::string uid = NewUid();
    ASSERT_FALSE(uid.empty());
    EXPECT_TRUE(emu().FileBytes(uid) == bytes);
    // No request leaves the file routes; an identifier from the record is one path segment.
    for (const auto& j : emu().Journal()) {
      EXPECT_TRUE(j.path == "/api/create_file" || j.path == "/api/set_tags" || j.path == "/api/close_file" ||
                  j.path.starts_with("/storage/upload/") ||
                  (j.path.starts_with("/api/v2/files/") && j.path.ends_with("/upload-url")))
          << j.method << " " << j.target;
    }
    auto probes = Requests("GET", "/api/v2/files/..%2F..%2Fclose_file%3Fid%3Dx/upload-url");
    EXPECT_EQ(probes.size(), c.probed ? 1u : 0u);
    if (!elsewhere.empty()) {
      EXPECT_EQ(ReadFile(work_ + "/elsewhere.json"), elsewhere) << "a link is never written through";
    }
    emu().ClearJournal();
  };
  for (const auto& c : cases) check(c);
  if (::geteuid() == 0) {
    // Only the superuser can give a file away.
    check({"not the user's own", [](const std::string& p, json) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); },
           false});
  }
}

TEST_F(UploadResumeE2E, AnInterruptedFileLeftClosedIsKeptAndOneThatCannotBeRemovedIsNamed) {
  RunOptions noWaits;
  noWaits.env["ZTV_TEST_RETRY_WAITS"] = work_ + "/waits";
  auto touch = [](const std::string& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); };

  // The service closed the file and every reply to the close was lost: the record stays.
  const std::string path = Write("big.bin", RandomBytes(kSize, 70));
  zemu::FaultRule lost;
  lost.method = "POST";
  lost.pathPrefix = "/api/close_file";
  lost.dropReply = true;
  lost.times = -1;
  emu().AddFault(lost);
  auto cut = Ztv(Args("big.bin"), noWaits);
  ASSERT_EQ(cut.status, 1) << cut.out << cut.err;
  emu().ClearFaults();
  const std::string closedUid = UploadUrlUid();
  ASSERT_EQ(emu().Node(closedUid)->state, "closed");
  ASSERT_EQ(Records().size(), 1u);
  emu().ClearJournal();
  touch(path);
  auto r = Ztv(Args("big.bin"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(emu().FileBytes(closedUid) == ReadFile(path)) << "a finished upload is never removed";
  EXPECT_TRUE(Requests("DELETE", "/api/v2/cli/nodes").empty());
  EXPECT_FALSE(Contains(r.out, "Removed")) << r.out;
  EXPECT_EQ(Records().size(), 0u);
  emu().ClearJournal();

  // An open one whose removal the service refuses: its UID and the command.
  const std::string openUid = CutUpload("big.bin", 1);
  ASSERT_FALSE(openUid.empty());
  touch(path);
  emu().AddFault(Always("DELETE", "/api/v2/cli/nodes", 403));
  r = Ztv(Args("big.bin"), noWaits);
  emu().ClearFaults();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(emu().Node(openUid)->state, "open");
  EXPECT_TRUE(Contains(r.err, ">> Could not remove " + openUid + ", the unfinished upload of big.bin left open on the "
                                                                 "service ("))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "): remove it with \"ztv rm " + openUid + "\"\n")) << r.err;
  EXPECT_EQ(Records().size(), 0u);
}

// Killed while the service makes its file: the service made it, the run
// never heard its UID. The next run finds it by its name, removes it and
// uploads afresh: one closed copy, nothing left open.
TEST_F(UploadResumeE2E, AFileMadeAfterTheKillIsFoundByItsNameAndRemoved) {
  const std::string bytes = RandomBytes(kSize, 130);
  Write("big.bin", bytes);
  emu().AddFile("private", 0, "other.bin", "an open file of another name stays");
  RunOptions options;
  options.pid = std::make_shared<std::atomic<int>>(0);
  zemu::FaultRule kill;
  kill.method = "POST";
  kill.pathPrefix = "/api/create_file";
  kill.onApply = [pid = options.pid] {
    int target = 0;
    while ((target = pid->load()) == 0) std::this_thread::yield();
    ::kill(target, SIGKILL);
    WaitUntilEnded(target);  // the reply never reaches it
  };
  emu().AddFault(kill);
  auto first = Ztv(Args("big.bin"), options);
  ASSERT_EQ(first.status, 128 + SIGKILL) << first.out << first.err;
  // The service goes on with the request once the kill is done.
  auto leftover = emu().Children("private", 0);
  for (int i = 0; i < 1000 && leftover.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    leftover = emu().Children("private", 0);
  }
  ASSERT_EQ(leftover.size(), 2u);
  const std::string openUid = leftover[0].name == "big.bin" ? leftover[0].uid : leftover[1].uid;

  auto r = Ztv(Args("big.bin"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, ">> Removed " + openUid + ", the unfinished upload of big.bin left open on the service\n"))
      << r.out;
  std::vector<std::string> states;
  for (const auto& n : emu().Children("private", 0)) {
    if (n.name == "big.bin") {
      states.push_back(n.state);
      EXPECT_TRUE(emu().FileBytes(n.uid) == bytes);
    }
  }
  EXPECT_EQ(states, std::vector<std::string>{"closed"});
  EXPECT_EQ(Records().size(), 0u);
}

TEST_F(UploadResumeE2E, ASecondRunOfTheSameUploadIsRefusedWhileTheFirstRuns) {
  const std::string bytes = RandomBytes(kSize, 90);
  Write("big.bin", bytes);
  for (bool jsonMode : {false, true}) {
    SCOPED_TRACE(jsonMode ? "JSON mode" : "text mode");
    std::vector<std::string> args = Args("big.bin");
    if (jsonMode) args.push_back("-json");
    // The second run starts while the first waits for its first chunk's reply.
    RunResult second;
    size_t journaledBefore = 0, journaledAfter = 0;
    zemu::FaultRule during;
    during.method = "PUT";
    during.pathPrefix = "/storage/upload/";
    during.onApply = [&] {
      journaledBefore = emu().Journal().size();
      second = Ztv(args);
      journaledAfter = emu().Journal().size();
    };
    emu().AddFault(during);
    auto first = Ztv(args);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    if (jsonMode) {
      EXPECT_EQ(json::parse(second.out, nullptr, false),
                json({{"error", "another ztv is already transferring big.bin"}}))
          << second.out;
    } else {
      EXPECT_EQ(second.out, "Error: another ztv is already transferring big.bin\n") << second.err;
    }
    EXPECT_EQ(journaledAfter, journaledBefore) << "the second run sends nothing";
    EXPECT_EQ(Requests("POST", "/api/create_file").size(), 1u);
    EXPECT_TRUE(emu().FileBytes(NewUid()) == bytes);
    EXPECT_EQ(Records().size(), 0u) << "the record goes with the closed file, and so does its lock";
    EXPECT_TRUE(fs::is_empty(RecordDir()));
    emu().ClearJournal();
  }
}

TEST_F(UploadResumeE2E, AnUploadEndedEarlySaysHowToContinueAndAKilledOneHoldsNoLock) {
  struct Case {
    std::string what;
    int signal;  // sent while chunk 2 is being stored; 0: the storage refuses it
    bool jsonMode;
    int status;
  } cases[] = {
      {"a failed chunk", 0, false, 1},
      {"SIGTERM", SIGTERM, false, 128 + SIGTERM},
      {"Ctrl-C", SIGINT, false, 128 + SIGINT},
      {"SIGKILL", SIGKILL, false, 128 + SIGKILL},
      {"a failed chunk, JSON", 0, true, 1},
      {"SIGTERM, JSON", SIGTERM, true, 128 + SIGTERM},
  };
  unsigned seed = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_ + "/.local");
    const std::string bytes = RandomBytes(kSize, ++seed);
    Write("big.bin", bytes);
    std::vector<std::string> args = Args("big.bin");
    if (c.jsonMode) args.push_back("-json");
    RunOptions options;
    options.pid = std::make_shared<std::atomic<int>>(0);
    zemu::FaultRule pass;  // chunk 1 is stored
    pass.method = "PUT";
    pass.pathPrefix = "/storage/upload/";
    emu().AddFault(pass);
    zemu::FaultRule second;
    second.method = "PUT";
    second.pathPrefix = "/storage/upload/";
    if (c.signal == 0) {
      second.status = 403;
      second.times = -1;
    } else {
      second.onApply = [pid = options.pid, sig = c.signal] {
        int target = 0;
        while ((target = pid->load()) == 0) std::this_thread::yield();
        ::kill(target, sig);
        WaitUntilEnded(target);  // the reply never reaches it
      };
    }
    emu().AddFault(second);
    auto r = Ztv(args, options);
    emu().ClearFaults();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string hint = ">> Run the same command again to continue: 1 of 3 chunks are stored\n";
    if (c.jsonMode || c.signal == SIGKILL) {
      EXPECT_FALSE(Contains(r.err, ">>")) << r.err;
    } else {
      EXPECT_EQ(r.err, hint);
      if (c.signal == 0) {
        EXPECT_TRUE(Contains(r.out, "Error: ")) << r.out;
      }
    }
    // Written before the end: the stored chunk is in the record. A SIGKILL
    // leaves what the last periodic write held.
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    if (c.signal != SIGKILL) {
      EXPECT_EQ(records.begin()->second["chunks"].size(), 1u) << records.begin()->second.dump();
    }
    const std::string uid = UploadUrlUid();
    emu().ClearJournal();
    auto again = Ztv(Args("big.bin"));
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(Requests("POST", "/api/create_file").empty()) << "the same open file continues";
    if (c.signal != SIGKILL) {
      const auto puts = PutIndices();
      EXPECT_EQ(std::count(puts.begin(), puts.end(), 1), 0) << "the stored chunk is not sent again";
    }
    EXPECT_TRUE(emu().FileBytes(uid) == bytes);
    emu().ClearJournal();
  }
}

// A refusal of the proxy ends the command at once, from the worker that met
// it: the record is written and the hint printed all the same.
TEST_F(UploadResumeE2E, AnUploadEndedByAProxyRefusalSaysHowToContinue) {
  const std::string bytes = RandomBytes(kSize, 120);
  Write("big.bin", bytes);
  // The first tunnel (to the service) is made; the one to the storage is refused.
  TestProxy proxy([](int n) {
    return n == 0 ? std::string()
                  : std::string("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                "Proxy-Authenticate: Basic realm=\"corp\"\r\nContent-Length: 0\r\n\r\n");
  });
  ASSERT_EQ(proxy.Start(), "");
  RunOptions options;
  options.env["HTTPS_PROXY"] = proxy.Address("alice:secret");
  auto r = Ztv(Args("big.bin"), options);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "proxy authentication failed (status 407)")) << r.out;
  EXPECT_EQ(r.err, ">> Run the same command again to continue: 0 of 3 chunks are stored\n");
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  const std::string uid = records.begin()->second.value("file_id", "");
  ASSERT_FALSE(uid.empty());
  emu().ClearJournal();

  auto again = Ztv(Args("big.bin"));
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(Requests("POST", "/api/create_file").empty()) << "the open file continues";
  EXPECT_TRUE(emu().FileBytes(uid) == bytes);
}

}  // namespace
}  // namespace e2e
