// Tests of the emulator through its HTTPS interface, as a client sees it.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <nlohmann/json.hpp>
#include <set>

#include "emu_util.h"
#include "emulator.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The same value goes into the emulator's options and into Auth()'s default header. The
// authorization and journal tests also spell it out in literal headers, so a change here has to be
// made there too.
constexpr const char* kKey = "secret-key";

// ParseUrl fills every field, so the default port of 0 survives only in a Url that was never
// parsed. Client() reads a port of 0 as "the emulator's own port".
struct Url {
  std::string host;
  int port = 0;
  std::string target;  // path and query
};

Url ParseUrl(const std::string& url) {
  Url u;
  size_t hostStart = url.find("://") + 3;
  size_t pathStart = url.find('/', hostStart);
  std::string hostPort = url.substr(hostStart, pathStart - hostStart);
  u.host = hostPort.substr(0, hostPort.find(':'));
  u.port = std::stoi(hostPort.substr(hostPort.find(':') + 1));
  u.target = url.substr(pathStart);
  return u;
}

// Gives each test its own data folder and at most one running emulator. The helpers talk to it
// over HTTPS as a client would, while tests use emu_ directly to seed data and to look at what was
// stored.
class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal. A failed assertion here also keeps the test body from running.
    char tmpl[] = "/tmp/ztv-emu-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The emulator goes before its folder, since it keeps state files and chunks there while it
    // lives. The error_code overload of remove_all reports a failed removal without throwing out
    // of the teardown.
    emu_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts an emulator on dir_, ending the previous one first so that two never share the folder.
  // A second call in a test is therefore a restart: the new emulator finds what the old one left.
  // configure_ runs after the defaults are set and so can override any of them. The assertion on
  // Start() returns from this helper only; the calling test carries on after a failure.
  void StartEmulator(int ttl = 3600, int stepMs = 2000) {
    emu_.reset();
    zemu::EmulatorOptions o;
    o.dataDir = dir_;
    o.key = kKey;
    o.signedUrlTtlSeconds = ttl;
    o.jobStepMs = stepMs;
    o.resourceLinkDelayMs = stepMs;
    if (configure_) configure_(o);
    emu_ = std::make_unique<zemu::Emulator>(o);
    ASSERT_EQ(emu_->Start(), "");
  }

  // A client that verifies the emulator's certificate for `host`.
  std::unique_ptr<httplib::SSLClient> Client(const std::string& host = "127.0.0.1", int port = 0) {
    // A port of 0 selects the port the running emulator listens on, so StartEmulator must have
    // succeeded. Tests that follow a signed address pass its own host and port instead.
    auto cli = std::make_unique<httplib::SSLClient>(host, port ? port : emu_->Port());
    cli->set_ca_cert_path(emu_->CertPath().c_str());
    cli->enable_server_certificate_verification(true);
    cli->set_read_timeout(30);
    return cli;
  }

  // The argument is the whole header value, scheme included, so a test can send a wrong scheme as
  // well as a wrong key.
  httplib::Headers Auth(const std::string& value = std::string("Key ") + kKey) { return {{"Authorization", value}}; }

  // Opens a new connection for the one request. No key is added here: the caller passes Auth(), or
  // {} to go without. The result converts to false when no reply came, so a test that expects a
  // cut connection checks it before using ->.
  httplib::Result Get(const std::string& target, const httplib::Headers& headers) {
    return Client()->Get(target.c_str(), headers);
  }
  // Unlike Get, this sends the valid key with every call, so a 4xx answer to a Post comes from the
  // request itself and not from authorization.
  httplib::Result Post(const std::string& target, const std::string& body) {
    return Client()->Post(target.c_str(), Auth(), body, "application/json");
  }
  // Needs a result that holds a reply, since it is dereferenced unchecked. A body that is not JSON
  // makes parse throw, which googletest reports as a failure of the test.
  json JsonOf(const httplib::Result& r) { return json::parse(r->body); }

  // Opens a file and returns its UID.
  std::string CreateFile(const std::string& name) {
    auto r = Post("/api/create_file", json{{"name", name}, {"description", ""}, {"folder_id", ""}, {"scope", ""},
                                           {"parent_type", ""}, {"parent_id", ""}}.dump());
    EXPECT_EQ(r->status, 200);
    return JsonOf(r)["id"].get<std::string>();
  }

  // The upload-url reply for one chunk of `bytes`.
  json UploadUrl(const std::string& uid, int index, const std::string& bytes) {
    // The MD5 and size declared here are what the later PUT is held to, so `bytes` has to be the
    // very body that PutChunk sends, unless the test wants a refusal. Chunk indexes count from 1.
    auto r = Get("/api/v2/files/" + uid + "/upload-url?index=" + std::to_string(index) +
                     "&md5=" + zemu::util::Md5Hex(bytes) + "&size=" + std::to_string(bytes.size()),
                 Auth());
    EXPECT_EQ(r->status, 200) << r->body;
    return JsonOf(r);
  }

  // PUTs `body` to a signed address with the prescribed headers (or others).
  int PutChunk(const std::string& url, const std::string& body, httplib::Headers headers) {
    Url u = ParseUrl(url);
    std::string type = "application/octet-stream";
    auto it = headers.find("Content-Type");
    // The HTTP library's Put takes the content type as an argument of its own, so it is moved out
    // of the header map instead of being passed in both places. A test that gives no type gets
    // application/octet-stream.
    if (it != headers.end()) {
      type = it->second;
      headers.erase(it);
    }
    auto r = Client(u.host, u.port)->Put(u.target.c_str(), headers, body, type.c_str());
    // A connection that ends without a reply becomes -1, which no HTTP status can be, so tests can
    // tell a cut upload from a refused one.
    return r ? r->status : -1;
  }
  // Turns the "headers" object of an upload-url reply into request headers. The upload address is
  // refused with 400 when a prescribed header is absent or different, so uploads that should
  // succeed send exactly these.
  httplib::Headers Prescribed(const json& reply) {
    httplib::Headers h;
    for (const auto& [name, value] : reply["headers"].items()) h.emplace(name, value.get<std::string>());
    return h;
  }

  // Stays the same for the whole test, which is what lets a second StartEmulator find the earlier
  // state.
  std::string dir_;
  // Null until StartEmulator, or a test that builds its own emulator, sets it. The helpers
  // dereference it without a check.
  std::unique_ptr<zemu::Emulator> emu_;
  std::function<void(zemu::EmulatorOptions&)> configure_;  // options beyond StartEmulator's
};

TEST_F(EmulatorTest, AuthorizationIsRequiredExceptForTheLatestVersion) {
  StartEmulator();
  struct Case {
    const char* header;
    int status;
  } cases[] = {{nullptr, 401}, {"Key wrong", 401}, {"Bearer secret-key", 401}, {"Key ", 401}, {"Key secret-key", 200}};
  for (const auto& c : cases) {
    httplib::Headers h;
    // A null entry sends no Authorization header at all, which is a different case from "Key ",
    // where the header is there but its key is empty.
    if (c.header) h.emplace("Authorization", c.header);
    auto r = Get("/api/files/cli?", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << (c.header ? c.header : "(none)");
    if (c.status == 401) {
      json err = JsonOf(r)["error"];
      EXPECT_EQ(err["statusCode"], 401);
      EXPECT_FALSE(err["message"].get<std::string>().empty());
    }
  }
  auto version = Get("/api/v2/cli/version/latest", {});
  EXPECT_EQ(version->status, 200);
  EXPECT_EQ(JsonOf(version)["version"], "2.12.0");

  // A refreshed key is accepted, and the old one keeps working.
  auto fresh = Get("/api/auth_key", Auth());
  // Asking for a key issues a new one. Both keys are then tried on the same route, because a
  // client that still holds the old one must not be locked out by the refresh.
  std::string newKey = JsonOf(fresh)["Key"].get<std::string>();
  EXPECT_NE(newKey, kKey);
  EXPECT_EQ(Get("/api/files/cli?", Auth("Key " + newKey))->status, 200);
  EXPECT_EQ(Get("/api/files/cli?", Auth())->status, 200);

  // Sent with a valid key, so the 404 is about the route. The error body repeats the HTTP status
  // as statusCode, as the other refusals do.
  auto unknown = Post("/api/no_such_route", "{}");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(JsonOf(unknown)["error"]["statusCode"], 404);
}

TEST_F(EmulatorTest, BadRequestsGetTheErrorReply) {
  StartEmulator();
  // A folder that exists, so that the last case below is refused for its missing tags and not for
  // an unknown folder.
  int64_t folder = emu_->AddFolder("private", 0, "F");
  struct Case {
    std::string target, body;
    int status;
  } cases[] = {
      {"/api/create_file", "{not json", 400},
      {"/api/create_file", R"({"description":""})", 422},                      // no name
      {"/api/create_file", R"({"name":"x","folder_id":"999999"})", 404},       // unknown folder
      {"/api/create_file", R"({"name":"x","scope":"space-77"})", 404},         // unknown space
      {"/api/close_file", R"({"id":"file-AAAAAAAAAAAAAAAAAAAAAAAA-1"})", 404},  // unknown file
      {"/api/files/create_folder", R"({"name":"G","parent_folder_id":"424242"})", 404},
      {"/api/files/bulk_download", R"({"uids":[]})", 422},
      {"/api/set_tags", R"({"taggable_folder_id":")" + std::to_string(folder) + R"("})", 422},  // no tags
  };
  for (const auto& c : cases) {
    auto r = Post(c.target, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.target << " " << c.body;
    // The status is checked twice, on the HTTP reply and inside the JSON error object, so the two
    // cannot drift apart.
    EXPECT_EQ(JsonOf(r)["error"]["statusCode"], c.status) << r->body;
  }
  EXPECT_EQ(Get("/api/files/cli?folder_id=31337", Auth())->status, 404);
}

TEST_F(EmulatorTest, ChunksSentOutOfOrderAreAssembledByIndex) {
  StartEmulator();
  std::string uid = CreateFile("data.bin");
  // The third chunk starts with three NUL bytes, so any handling of the content as a C string
  // would lose "third". The pieces are 70000, 7 and 8 bytes, which makes a file of 70015.
  std::vector<std::string> chunks = {std::string(70000, 'a'), "second-", std::string(3, '\0') + "third"};
  // Index 3 goes first and 1 second, so assembly in order of arrival would give the wrong bytes.
  // Indexes start at 1 and the vector at 0, hence the index - 1.
  for (int index : {3, 1, 2}) {
    json reply = UploadUrl(uid, index, chunks[index - 1]);
    EXPECT_EQ(ParseUrl(reply["url"]).host, "localhost");
    EXPECT_EQ(PutChunk(reply["url"], chunks[index - 1], Prescribed(reply)), 200);
  }
  EXPECT_EQ(emu_->Node(uid)->state, "open");
  EXPECT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 200);
  std::string whole = chunks[0] + chunks[1] + chunks[2];
  EXPECT_EQ(emu_->FileBytes(uid), whole);
  EXPECT_EQ(emu_->Node(uid)->state, "closed");
  EXPECT_EQ(emu_->Node(uid)->size, static_cast<int64_t>(whole.size()));

  // The download address streams the bytes, authorised by its signature alone.
  auto address = Get("/api/v2/cli/files/" + uid + "/download", Auth());
  Url u = ParseUrl(JsonOf(address)["fileUrl"]);
  EXPECT_EQ(JsonOf(address)["fileSize"], whole.size());
  // The last path segment of a download address is the file's name, which is what a client would
  // save it under.
  EXPECT_EQ(u.target.substr(u.target.rfind('/') + 1), "data.bin");
  auto bytes = Client(u.host, u.port)->Get(u.target.c_str());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->status, 200);
  EXPECT_EQ(bytes->get_header_value("Content-Length"), std::to_string(whole.size()));
  EXPECT_EQ(bytes->body, whole);
}

// Closing a file of several chunks keeps them where they were stored, with a
// manifest, instead of copying them into one file; reads cross their edges.
TEST_F(EmulatorTest, ChunksOfAClosedFileAreServedInPlace) {
  StartEmulator();
  std::string uid = CreateFile("parts.bin");
  std::vector<std::string> chunks = {std::string(700000, 'a'), "b", std::string(600000, 'c')};
  // Marks the first byte of each chunk with '0', '1' or '2', so a range that starts one byte off
  // at an edge shows a different value. The one-byte middle chunk becomes just "1".
  for (size_t i = 0; i < chunks.size(); ++i) chunks[i][0] = static_cast<char>('0' + i);
  for (int index : {1, 2, 3}) {
    json reply = UploadUrl(uid, index, chunks[index - 1]);
    ASSERT_EQ(PutChunk(reply["url"], chunks[index - 1], Prescribed(reply)), 200);
  }
  // The stored chunks, as files on disk (their inode numbers).
  auto inodes = [](const std::string& dir) {
    std::vector<ino_t> out;
    for (const char* name : {"1", "2", "3"}) {
      struct stat st {};
      // A file that cannot be found is recorded as inode 0. The count further down insists that
      // `before` holds no zero, as two lists of missing files would otherwise compare equal and
      // pass.
      out.push_back(::stat((dir + "/" + name).c_str(), &st) == 0 ? st.st_ino : 0);
    }
    return out;
  };
  const std::vector<ino_t> before = inodes(dir_ + "/chunks/" + uid);
  ASSERT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 200);
  const std::string whole = chunks[0] + chunks[1] + chunks[2];
  EXPECT_EQ(emu_->FileBytes(uid), whole);
  EXPECT_TRUE(fs::is_directory(emu_->LocalPath(uid)));
  // Equal inode numbers mean that the closed file's parts are the same files on disk as the
  // uploaded chunks. A copy made while the originals still existed would have numbers of its own.
  EXPECT_EQ(inodes(emu_->LocalPath(uid)), before) << "the chunks are the stored bytes, not copied";
  EXPECT_EQ(std::count(before.begin(), before.end(), ino_t{0}), 0);

  Url u = ParseUrl(emu_->SignedDownloadUrl(uid));
  // The chunks cover offsets 0 to 699999, 700000 alone, and 700001 to 1300000. So 699995-700004
  // and 699999-700001 each span all three, 700000-700000 is exactly the middle one, and
  // 700001-1300000 is exactly the last. Both ends of a range are inclusive, hence the + 1 in the
  // expected length.
  struct Case {
    int64_t first, last;
  } ranges[] = {{0, 9}, {699995, 700004}, {700000, 700000}, {699999, 700001}, {700001, 1300000}};
  for (const auto& c : ranges) {
    auto r = Client(u.host, u.port)->Get(u.target.c_str(), {httplib::make_range_header({{c.first, c.last}})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    // Compared as a bool, so a mismatch prints the range and not up to 600000 bytes of content.
    EXPECT_TRUE(r->body == whole.substr(c.first, c.last - c.first + 1)) << c.first << "-" << c.last;
  }
  StartEmulator();  // a new emulator on the same folder reads the same parts
  EXPECT_EQ(emu_->FileBytes(uid), whole);
}

// A close cut short (the process stopped while the file was "closing") is
// finished on the next start when the bytes were already in place, and
// undone when they were not.
TEST_F(EmulatorTest, ACloseCutShortIsSettledOnTheNextStart) {
  StartEmulator();
  std::string placed = CreateFile("placed.bin");
  std::string pending = CreateFile("pending.bin");
  // The chunk records of `placed` are rebuilt by hand because the state file will be edited to the
  // moment before the close had finished, when the node still listed them.
  json chunksOfPlaced = json::array();
  for (int index : {1, 2}) {
    const std::string bytes = "part" + std::to_string(index);
    for (const std::string& uid : {placed, pending}) {
      json reply = UploadUrl(uid, index, bytes);
      ASSERT_EQ(PutChunk(reply["url"], bytes, Prescribed(reply)), 200);
    }
    chunksOfPlaced.push_back({{"index", index}, {"size", bytes.size()}, {"md5", zemu::util::Md5Hex(bytes)}});
  }
  // Only `placed` is closed for real, so its bytes reach their final place. `pending` has its
  // uploaded chunks and nothing more; that difference is what the next start has to recognise.
  ASSERT_EQ(Post("/api/close_file", json{{"id", placed}}.dump())->status, 200);
  // The emulator must be gone before state.json is edited, or it could write the file again over
  // the edit.
  emu_.reset();
  // As the state file stood while both were being closed.
  const std::string statePath = dir_ + "/state.json";
  std::ifstream in(statePath);
  json state = json::parse(in);
  in.close();
  for (auto& n : state["nodes"]) {
    // Takes `placed` back to mid-close: marked "closing", size not yet known, chunks still listed,
    // while its bytes already lie in place. For `pending` the state alone changes, since nothing
    // of it was moved.
    if (n["uid"] == placed) {
      n["state"] = "closing";
      n["size"] = 0;
      n["chunks"] = chunksOfPlaced;
    }
    if (n["uid"] == pending) n["state"] = "closing";
  }
  std::ofstream(statePath) << state.dump();

  StartEmulator();
  EXPECT_EQ(emu_->Node(placed)->state, "closed");
  // Two chunks of five bytes, "part1" and "part2". The edited state said 0, so the size was worked
  // out again while the close was being finished.
  EXPECT_EQ(emu_->Node(placed)->size, 10);
  EXPECT_EQ(emu_->FileBytes(placed), "part1part2");
  // Undoing the close gives back an open file with its chunks, so the client can simply close it
  // again, as the next lines do.
  EXPECT_EQ(emu_->Node(pending)->state, "open");
  EXPECT_EQ(Post("/api/close_file", json{{"id", pending}}.dump())->status, 200);
  EXPECT_EQ(emu_->FileBytes(pending), "part1part2");
}

// Chunks must run from 1 without a gap. With chunk 2 alone the close is refused just as it is with
// none, and the refusal leaves the file open so that the absent chunk can still be sent.
TEST_F(EmulatorTest, CloseRefusesMissingChunks) {
  StartEmulator();
  std::string uid = CreateFile("gap.bin");
  EXPECT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 422);  // nothing uploaded
  json reply = UploadUrl(uid, 2, "two");
  ASSERT_EQ(PutChunk(reply["url"], "two", Prescribed(reply)), 200);
  EXPECT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 422);  // chunk 1 missing
  EXPECT_EQ(emu_->Node(uid)->state, "open");
}

TEST_F(EmulatorTest, SignedUploadAddressesAreChecked) {
  StartEmulator();
  std::string uid = CreateFile("c.bin");
  const std::string chunk = "0123456789";
  json reply = UploadUrl(uid, 1, chunk);
  std::string url = reply["url"];
  std::string tampered = url;
  // Replaces the last character with one that is sure to differ: '0' becomes '1' and anything else
  // becomes '0'. Writing a fixed character would now and then leave the address unchanged.
  tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
  std::string otherIndex = url;
  // The chunk index is the last path segment, just before the query. Changing it while keeping the
  // signature must give 403, or an address for one chunk could be used to write another.
  otherIndex.replace(otherIndex.find("/1?"), 3, "/2?");
  httplib::Headers ok = Prescribed(reply);
  httplib::Headers noClass = {{"Content-Type", "application/octet-stream"}};
  struct Case {
    const char* what;
    std::string url, body;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"tampered signature", tampered, chunk, ok, 403},
      {"another chunk index", otherIndex, chunk, ok, 403},
      {"wrong size", url, chunk + "x", ok, 400},
      {"wrong MD5", url, "9123456780", ok, 400},
      {"prescribed header missing", url, chunk, noClass, 400},
      {"wrong content type", url, chunk, {{"Content-Type", "text/plain"}, {"x-ztv-storage-class", "STANDARD"}}, 400},
  };
  for (const auto& c : cases) EXPECT_EQ(PutChunk(c.url, c.body, c.headers), c.status) << c.what;
  EXPECT_TRUE(emu_->Node(uid)->state == "open");
  // After seven refused or altered uploads the file must still have no chunk, and a close with no
  // chunk is 422.
  EXPECT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 422);  // nothing was stored
  // The untouched address still works after the refusals, so a failed attempt does not use it up
  // and a client may retry with it.
  EXPECT_EQ(PutChunk(url, chunk, ok), 200);
}

TEST_F(EmulatorTest, ExpiredAddressesAreRefused) {
  StartEmulator(-1);  // every address is born expired
  std::string uid = CreateFile("late.bin");
  json reply = UploadUrl(uid, 1, "abc");
  // Body, headers and signature are as prescribed, so the 403 can come from the expiry alone.
  EXPECT_EQ(PutChunk(reply["url"], "abc", Prescribed(reply)), 403);

  // The same lifetime applies to download addresses. The file is seeded directly because no upload
  // could succeed with expired addresses.
  std::string seeded = emu_->AddFile("private", 0, "seed.txt", "hello");
  Url u = ParseUrl(emu_->SignedDownloadUrl(seeded));
  EXPECT_EQ(Client(u.host, u.port)->Get(u.target.c_str())->status, 403);
}

TEST_F(EmulatorTest, TamperedDownloadAddressesAreRefused) {
  StartEmulator();
  std::string a = emu_->AddFile("private", 0, "a.txt", "AAA");
  std::string b = emu_->AddFile("private", 0, "b.txt", "BBB");
  Url ua = ParseUrl(emu_->SignedDownloadUrl(a));
  std::string otherFile = ua.target;
  // Puts b's UID where a's was and keeps the expiry and signature made for a, so the signature
  // must cover the file.
  otherFile.replace(otherFile.find(a), a.size(), b);
  std::string laterExpiry = ua.target;
  // The expiry follows the path prefix directly. A "9" put in front of it adds a digit, so
  // 1700000000 would become 91700000000: a time far in the future that the signature does not
  // cover.
  size_t expiryAt = std::string("/storage/download/").size();
  laterExpiry.insert(expiryAt, "9");
  for (const std::string& target : {otherFile, laterExpiry}) {
    EXPECT_EQ(Client(ua.host, ua.port)->Get(target.c_str())->status, 403) << target;
  }
  EXPECT_EQ(Client(ua.host, ua.port)->Get(ua.target.c_str())->body, "AAA");
}

// Downloads name their content (a strong ETag and Last-Modified); a range
// whose If-Range names other content gets the whole body; replacing a
// file's content under its UID changes both.
TEST_F(EmulatorTest, DownloadsCarryValidatorsAndHonourIfRange) {
  StartEmulator();
  const std::string uid = emu_->AddFile("private", 0, "a.txt", "0123456789");
  Url u = ParseUrl(emu_->SignedDownloadUrl(uid));
  auto whole = Client(u.host, u.port)->Get(u.target.c_str());
  ASSERT_EQ(whole->status, 200);
  const std::string etag = whole->get_header_value("ETag");
  const std::string date = whole->get_header_value("Last-Modified");
  EXPECT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
  EXPECT_TRUE(date.ends_with(" GMT")) << date;
  // bytes=3-6 of "0123456789" is "3456". Without If-Range, or with the current ETag or date, the
  // range is honoured with 206. The weak form W/ of the same tag gets the whole body, since HTTP
  // requires a strong comparison for If-Range, and so do another tag and another date.
  struct Case {
    std::string ifRange;
    int status;
    std::string body;
  } cases[] = {{"", 206, "3456"}, {etag, 206, "3456"}, {date, 206, "3456"},
               {"W/" + etag, 200, "0123456789"}, {"\"other\"", 200, "0123456789"},
               {"Thu, 01 Jan 1970 00:00:00 GMT", 200, "0123456789"}};
  for (const auto& c : cases) {
    httplib::Headers headers{{"Range", "bytes=3-6"}};
    if (!c.ifRange.empty()) headers.emplace("If-Range", c.ifRange);
    auto r = Client(u.host, u.port)->Get(u.target.c_str(), headers);
    EXPECT_EQ(r->status, c.status) << c.ifRange;
    EXPECT_EQ(r->body, c.body) << c.ifRange;
  }
  // Replaces the content through a control route, which takes no key. The UID stays, so a client
  // that resumes a download can tell the change by the validators alone.
  auto replaced = Client()->Put(("/__emulator/files/" + uid + "/content").c_str(), "abc", "application/octet-stream");
  ASSERT_EQ(replaced->status, 200) << replaced->body;
  u = ParseUrl(emu_->SignedDownloadUrl(uid));
  // The range is sent with the ETag of the old content. The answer has to be the whole "abc" and
  // not its bytes 1-2, which a client would append to a piece of the old file.
  auto after = Client(u.host, u.port)->Get(u.target.c_str(), {{"Range", "bytes=1-2"}, {"If-Range", etag}});
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(after->body, "abc");
  EXPECT_NE(after->get_header_value("ETag"), etag);
  EXPECT_EQ(emu_->Node(uid)->size, 3);
  EXPECT_EQ(Client()->Put("/__emulator/files/nope/content", "x", "text/plain")->status, 404);
}

TEST_F(EmulatorTest, NameSearchFollowsTheServicePatterns) {
  StartEmulator();
  int64_t folder = emu_->AddFolder("private", 0, "dir");
  // The names are picked to separate near misses: "_" as a literal against "_" as a wildcard, one
  // digit against two, a capital D to show that case is ignored, and a literal percent sign.
  for (const char* name : {"a_b.txt", "aXb.txt", "ab.txt", "data1.csv", "data22.csv", "Data3.csv", "100%.txt"}) {
    emu_->AddFile("private", folder, name, "x");
  }
  // Matches two of the data patterns but lies in the root, so it would turn up in the results if
  // the search left the requested folder.
  emu_->AddFile("private", 0, "data9.csv", "outside the folder");
  // "_" takes exactly one character, so data_.csv leaves out data22.csv. "%" takes any run, even
  // an empty one, so a%b.txt finds ab.txt. A backslash makes the next character literal; in the
  // C++ source it is written twice.
  struct Case {
    std::string pattern;
    std::set<std::string> names;
  } cases[] = {
      {"a\\_b.txt", {"a_b.txt"}},
      {"a_b.txt", {"a_b.txt", "aXb.txt"}},
      {"data_.csv", {"data1.csv", "Data3.csv"}},
      {"data%.csv", {"data1.csv", "data22.csv", "Data3.csv"}},
      {"%\\%.txt", {"100%.txt"}},
      {"a%b.txt", {"a_b.txt", "aXb.txt", "ab.txt"}},
      {"zzz%", {}},
  };
  for (const auto& c : cases) {
    httplib::Params params{{"folder_id", std::to_string(folder)}, {"filters[filter]", c.pattern}};
    // Percent-encodes the pattern. Sent raw, its "%" would be read as the start of an escape in
    // the query and the server would see another pattern.
    std::string query = httplib::detail::params_to_query_str(params);
    auto r = Get("/api/files/cli?" + query, Auth());
    ASSERT_EQ(r->status, 200) << r->body;
    std::set<std::string> got;
    json listing = JsonOf(r);
    for (const auto& f : listing["files"]) got.insert(f["name"].get<std::string>());
    EXPECT_EQ(got, c.names) << c.pattern;
  }
  // "_" stands for one character, not one byte.
  EXPECT_TRUE(zemu::util::LikeMatch("caf_", "caf\xC3\xA9", true));
  // The bytes C3 A9 are a single UTF-8 character, so two underscores have one character too few to
  // match. A matcher that counts bytes would accept this one and reject the line above.
  EXPECT_FALSE(zemu::util::LikeMatch("caf__", "caf\xC3\xA9", true));
}

TEST_F(EmulatorTest, ListingNamesTheScopeAndFilters) {
  StartEmulator();
  int64_t spaceFolder = emu_->AddFolder("space-24", 0, "inputs");
  emu_->AddFile("space-24", spaceFolder, "x.csv", "1,2");
  emu_->AddFolder("space-24", spaceFolder, "sub");
  emu_->AddFile("public", 0, "shared.txt", "s");
  // The folder holds a file and a subfolder; files_only leaves just the file, so the expected
  // count is 1.
  auto space = JsonOf(Get("/api/files/cli?files_only=true&folder_id=" + std::to_string(spaceFolder) + "&space_id=24", Auth()));
  EXPECT_NE(space["meta"]["scope"].get<std::string>().find("space"), std::string::npos);
  EXPECT_EQ(space["meta"]["path"], "/inputs");
  ASSERT_EQ(space["files"].size(), 1u);
  EXPECT_EQ(space["files"][0]["type"], "UserFile");
  auto pub = JsonOf(Get("/api/files/cli?public_scope=true", Auth()));
  EXPECT_NE(pub["meta"]["scope"].get<std::string>().find("Public"), std::string::npos);
  EXPECT_EQ(pub["files"].size(), 1u);
  auto root = JsonOf(Get("/api/files/cli?space_id=24", Auth()));
  ASSERT_EQ(root["files"].size(), 1u);
  EXPECT_EQ(root["files"][0]["type"], "Folder");
  // The child count covers x.csv and the folder "sub", so it counts files and folders alike.
  EXPECT_EQ(root["files"][0]["children"], 2);
  // The folder exists, but not in the private area.
  EXPECT_EQ(Get("/api/files/cli?folder_id=" + std::to_string(spaceFolder) + "&space_id=25", Auth())->status, 404);

  // An existing folder name answers "error" with the existing folder's id.
  auto again = JsonOf(Post("/api/files/create_folder", json{{"name", "inputs"}, {"space_id", "24"}}.dump()));
  EXPECT_EQ(again["message"]["type"], "error");
  EXPECT_EQ(again["id"], spaceFolder);
}

TEST_F(EmulatorTest, FaultRuleAppliesNTimesThenExpires) {
  StartEmulator();
  // Matches by method and path prefix and answers 503 twice. The third request then finds the rule
  // used up and is served normally.
  zemu::FaultRule rule;
  rule.method = "GET";
  rule.pathPrefix = "/api/files/cli";
  rule.status = 503;
  rule.retryAfter = "3";
  rule.times = 2;
  emu_->AddFault(rule);
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    auto r = Get("/api/files/cli?", Auth());
    statuses.push_back(r->status);
    if (r->status == 503) {
      EXPECT_EQ(r->get_header_value("Retry-After"), "3");
      EXPECT_EQ(JsonOf(r)["error"]["statusCode"], 503);
    }
  }
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200}));
  // Another method is not matched.
  rule.times = 1;
  emu_->AddFault(rule);
  // The POST fits the path but not the method, so it gets the route's ordinary 405 and does not
  // use up the rule, which is still there for the GET after it.
  EXPECT_EQ(Post("/api/files/cli", "{}")->status, 405);
  EXPECT_EQ(Get("/api/files/cli?", Auth())->status, 503);

  // A dropped connection gives no reply at all.
  zemu::FaultRule drop;
  drop.pathPrefix = "/api/v2/cli/version";
  // No `times` is set here, and the two requests below show the default: the first is dropped and
  // the second is answered.
  drop.drop = true;
  emu_->AddFault(drop);
  EXPECT_FALSE(Get("/api/v2/cli/version/latest", {}));
  EXPECT_TRUE(Get("/api/v2/cli/version/latest", {}));
  // Or cuts it after the first bytes of the reply.
  std::string uid = emu_->AddFile("private", 0, "cut.bin", std::string(100000, 'c'));
  Url u = ParseUrl(emu_->SignedDownloadUrl(uid));
  drop.pathPrefix = "/storage/download/";
  drop.dropAfterBytes = 1000;
  emu_->AddFault(drop);
  auto cut = Client(u.host, u.port)->Get(u.target.c_str());
  // The client may report the short reply as a failure or hand over what arrived, so both are
  // accepted. A complete body is the one wrong outcome.
  EXPECT_TRUE(!cut || cut->body.size() < 100000);

  // The journal saw every API request with its answer, and no control request.
  auto control = Client()->Post("/__emulator/faults", R"({"pathPrefix":"/api/auth_key","status":429,"times":1})",
                                "application/json");
  EXPECT_EQ(control->status, 200);
  EXPECT_EQ(Get("/api/auth_key", Auth())->status, 429);
  std::vector<int> journaled;
  for (const auto& e : emu_->Journal()) journaled.push_back(e.status);
  // In order: the loop's 503, 503 and 200; the POST's 405; the GET's 503; 0 for the dropped
  // request, which got no status; 200 for its repeat; 200 for the download that was cut after its
  // status had gone out; and 429. The POST to the control route is absent.
  EXPECT_EQ(journaled, (std::vector<int>{503, 503, 200, 405, 503, 0, 200, 200, 429}));
  auto entries = emu_->Journal();
  // Header names are stored in lower case, and the key appears in its masked form. Entry 3 is the
  // POST, the one request of these with a body.
  EXPECT_EQ(entries[0].headers.at("authorization"), emu_->JournaledAuthorization(kKey));
  EXPECT_EQ(entries[3].body, "{}");
  EXPECT_EQ(entries[3].bodyMd5, zemu::util::Md5Hex("{}"));
}

TEST_F(EmulatorTest, FaultRuleSkipsItsFirstMatchesAndLeavesThemToLaterRules) {
  StartEmulator();
  // The first rule lets two requests pass, which the second rule then meets.
  auto added = Client()->Post("/__emulator/faults",
                              R"([{"pathPrefix":"/api/files/cli","status":503,"skip":2},)"
                              R"({"pathPrefix":"/api/files/cli","status":429,"times":1}])",
                              "application/json");
  ASSERT_EQ(added->status, 200) << added->body;
  // Request 1 is skipped by the first rule and meets the second, 429, which is then used up.
  // Request 2 is the second skip and finds no other rule, so 200. Request 3 gets the first rule's
  // 503, and request 4 finds no rule left.
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(Get("/api/files/cli?", Auth())->status);
  EXPECT_EQ(statuses, (std::vector<int>{429, 200, 503, 200}));
  EXPECT_EQ(Client()->Post("/__emulator/faults", R"({"status":503,"skip":-1})", "application/json")->status, 422);
}

TEST_F(EmulatorTest, FaultRuleAnswersAGivenBodyAndHeaders) {
  StartEmulator();
  // A reply of the wrong shape with a success status, through the control route.
  auto added = Client()->Post(
      "/__emulator/faults",
      R"({"method":"GET","pathPrefix":"/api/v2/cli/spaces","status":200,"body":"{\"id\":null}",)"
      R"("headers":{"X-Trace":"t1"}})",
      "application/json");
  ASSERT_EQ(added->status, 200) << added->body;
  auto r = Get("/api/v2/cli/spaces?", Auth());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"id":null})");
  // The rule names no content type, so application/json is filled in. The rule further down gives
  // one in lower case and gets that instead, so the name is matched regardless of case.
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->get_header_value("X-Trace"), "t1");
  EXPECT_EQ(Get("/api/v2/cli/spaces?", Auth())->body, "[]");  // the rule is used up

  // Any status, with a content type of the test's choice.
  zemu::FaultRule html;
  html.pathPrefix = "/api/v2/cli/jobs";
  html.status = 502;
  html.body = "<html>bad gateway</html>";
  html.headers = {{"content-type", "text/html"}};
  emu_->AddFault(html);
  auto page = Get("/api/v2/cli/jobs?", Auth());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 502);
  EXPECT_EQ(page->body, "<html>bad gateway</html>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");

  // A body needs a status to go with it.
  auto refused = Client()->Post("/__emulator/faults", R"({"pathPrefix":"/api/","delayMs":5,"body":"x"})",
                                "application/json");
  EXPECT_EQ(refused->status, 422);
}

TEST_F(EmulatorTest, FaultRulesPickOneFileActAndStall) {
  StartEmulator();
  std::string hit = emu_->AddFile("private", 0, "hit.bin", "hit");
  std::string spared = emu_->AddFile("private", 0, "spared.bin", "spared");
  zemu::FaultRule forbid;
  forbid.pathPrefix = "/storage/download/";
  // The slashes on both sides make the text match the UID as a whole path segment.
  forbid.pathContains = "/" + hit + "/";
  forbid.status = 403;
  forbid.times = -1;
  int applied = 0;
  // The callback runs in the emulator when the rule is applied, so a count of 1 shows that the two
  // requests for the spared file passed without touching the rule.
  forbid.onApply = [&applied] { ++applied; };
  emu_->AddFault(forbid);
  for (const auto& [uid, status] : {std::pair{spared, 200}, std::pair{hit, 403}, std::pair{spared, 200}}) {
    Url u = ParseUrl(emu_->SignedDownloadUrl(uid));
    auto r = Client(u.host, u.port)->Get(u.target.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status) << uid;
  }
  EXPECT_EQ(applied, 1);

  // A stall is a rule of its own (here given through the control route);
  // the client giving up ends it, and the connection is cut.
  auto added = Client()->Post("/__emulator/faults", R"({"pathPrefix":"/api/auth_key","stallMs":60000})",
                              "application/json");
  ASSERT_EQ(added->status, 200);
  auto client = Client();
  // One second against a stall of 60 keeps the test short: the client gives up long before the
  // stall would end by itself.
  client->set_read_timeout(1);
  EXPECT_FALSE(client->Get("/api/auth_key", Auth()));
  EXPECT_EQ(Get("/api/auth_key", Auth())->status, 200);
  // No reply to the stalled request. Its entry is written when the stall
  // notices the client has gone, which under load may come after the next
  // request's entry, so look for it rather than at a fixed place.
  auto stalledEntries = [this] {
    int n = 0;
    for (const auto& e : emu_->Journal()) n += e.path == "/api/auth_key" && e.status == 0;
    return n;
  };
  // Waits at most 100 times 50 ms, five seconds, and stops as soon as the entry is there. The
  // check after it demands exactly one, since the answered request to the same path has status
  // 200.
  for (int i = 0; i < 100 && stalledEntries() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stalledEntries(), 1);
}

// A lost reply: the request is served, the client hears nothing.
TEST_F(EmulatorTest, AFaultRuleCanServeARequestAndDropItsReply) {
  StartEmulator();
  auto added = Client()->Post("/__emulator/faults", R"({"pathPrefix":"/api/files/create_folder","dropReply":true})",
                              "application/json");
  ASSERT_EQ(added->status, 200);
  // No reply reaches the client, yet the folder exists afterwards. That sets this rule apart from
  // a plain drop and is the case a client's retry logic has to cope with.
  EXPECT_FALSE(Post("/api/files/create_folder", R"({"name":"made"})"));
  auto children = emu_->Children("private", 0);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].name, "made");
  auto journal = emu_->Journal();
  ASSERT_EQ(journal.size(), 1u);
  // The journal records what the client got, so a request that was carried out but not answered
  // has status 0.
  EXPECT_EQ(journal[0].status, 0);
  // Once: the same request is answered again, as the folder that exists.
  auto again = Post("/api/files/create_folder", R"({"name":"made"})");
  ASSERT_TRUE(again);
  // The repeat returns the id of the first folder, so retrying after a lost reply does not leave
  // two folders of the same name.
  EXPECT_EQ(JsonOf(again)["id"], children[0].id);
}

// Listening on [::1], and signed storage addresses on a base address of
// another origin (a reverse proxy in front of storage).
TEST_F(EmulatorTest, ListeningOnIpv6AndAStorageBaseAddress) {
  // Must be set before StartEmulator, which calls it while filling in the options. The trailing
  // slash of the storage address is deliberate input: the addresses expected below have a single
  // slash after the port.
  configure_ = [](zemu::EmulatorOptions& o) {
    o.listenAddress = "::1";
    o.storageUrl = "https://storage.example:8443/";
  };
  StartEmulator();
  EXPECT_EQ(emu_->Server(), "[::1]:" + std::to_string(emu_->Port()));
  const std::string uid = emu_->AddFile("private", 0, "v6.txt", "six");
  // The certificate names ::1. It is checked here with OpenSSL rather than
  // by the HTTP library's client: that client's host check compares 16
  // bytes with every address entry, reading past the 4-byte entry of
  // 127.0.0.1 when the peer is an IPv6 address.
  {
    // The deleters close the file and free the certificate when the block ends, also when an
    // ASSERT returns early.
    std::unique_ptr<FILE, int (*)(FILE*)> pem(fopen(emu_->CertPath().c_str(), "r"), fclose);
    ASSERT_TRUE(pem);
    std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(pem.get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_TRUE(cert);
    // X509_check_ip_asc returns 1 for a match and 0 for none, with negative values for errors, so
    // the comparison is with 1 and not just with "not zero".
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "::1", 0), 1);
  }
  auto cli = Client("::1");
  // Turned off for this client alone; the certificate has just been checked above.
  cli->enable_server_certificate_verification(false);
  auto listed = cli->Get("/api/files/cli", Auth());
  ASSERT_TRUE(listed) << "no reply over IPv6";
  EXPECT_EQ(JsonOf(listed)["files"][0]["uid"], uid);
  EXPECT_TRUE(emu_->SignedDownloadUrl(uid).starts_with("https://storage.example:8443/storage/download/"));
  const std::string open = JsonOf(cli->Post("/api/create_file", Auth(), R"({"name":"up.bin"})", "application/json"))["id"];
  auto upload = cli->Get(("/api/v2/files/" + open + "/upload-url?index=1&md5=" + zemu::util::Md5Hex("x") + "&size=1").c_str(),
                         Auth());
  EXPECT_TRUE(JsonOf(upload)["url"].get<std::string>().starts_with("https://storage.example:8443/storage/upload/" + open + "/1?"));

  // In turn: no scheme, a scheme other than HTTPS, no host, and a path after the port. A storage
  // base has to be a bare origin, because the signed path is appended to it.
  for (const char* bad : {"storage.example:8443", "ftp://storage.example", "https://", "https://host:1/path"}) {
    zemu::EmulatorOptions o;
    // A folder of its own, because the emulator in emu_ is still running on dir_.
    o.dataDir = dir_ + "/other";
    o.key = kKey;
    o.storageUrl = bad;
    // Start() returns an empty string on success and a message otherwise, so "not empty" means the
    // options were refused.
    EXPECT_NE(zemu::Emulator(o).Start(), "") << bad;
  }
  zemu::EmulatorOptions o;
  o.dataDir = dir_ + "/other";
  o.key = kKey;
  o.listenAddress = "0.0.0.0";
  EXPECT_NE(zemu::Emulator(o).Start(), "") << "only loopback addresses";
}

// A chunk cut in the middle of its body, and one whose bytes change on the
// way: neither is stored, and the file can still be completed.
TEST_F(EmulatorTest, FaultRulesCutOrChangeARequestBody) {
  StartEmulator();
  std::string uid = CreateFile("faulty.bin");
  // 1 MiB, well above the 65536 bytes after which the first rule cuts, so the cut falls inside the
  // body.
  const std::string bytes(1 << 20, 'z');
  json reply = UploadUrl(uid, 1, bytes);

  auto added = Client()->Post(
      "/__emulator/faults",
      R"([{"method":"PUT","pathPrefix":"/storage/upload/","drop":true,"dropAfterRequestBytes":65536},)"
      R"({"method":"PUT","pathPrefix":"/storage/upload/","corruptBody":true}])",
      "application/json");
  ASSERT_EQ(added->status, 200) << added->body;
  EXPECT_EQ(PutChunk(reply["url"], bytes, Prescribed(reply)), -1);  // no reply at all
  Url u = ParseUrl(reply["url"]);
  // Sent without PutChunk because the error code in the reply body is needed, and PutChunk gives
  // back the status alone. The first rule has been used up by the upload before, so this one meets
  // the second.
  auto changed = Client(u.host, u.port)->Put(u.target.c_str(), Prescribed(reply), bytes, "application/octet-stream");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 400);
  EXPECT_EQ(JsonOf(changed)["error"]["code"], "BadDigest");

  // The size check guards the indexing below. The last entry is the changed upload and the one
  // before it the cut upload.
  auto journal = emu_->Journal();
  ASSERT_GE(journal.size(), 3u);
  const auto& cut = journal[journal.size() - 2];
  EXPECT_EQ(cut.status, 0);
  // The journal counts the bytes that were received: at least the 65536 of the rule and fewer than
  // the whole 1048576. For the changed body the size is right and the MD5 is not, so corruption
  // alters bytes and not the length.
  EXPECT_GE(cut.bodySize, 65536);
  EXPECT_LT(cut.bodySize, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(journal.back().bodySize, static_cast<int64_t>(bytes.size()));
  EXPECT_NE(journal.back().bodyMd5, zemu::util::Md5Hex(bytes));
  // Nothing was stored: closing finds no chunk, and the file stays open.
  EXPECT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 422);
  EXPECT_EQ(emu_->Node(uid)->state, "open");
  // The address from before both faults is used once more, as a client retrying the chunk would.
  EXPECT_EQ(PutChunk(reply["url"], bytes, Prescribed(reply)), 200);
  EXPECT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 200);
  EXPECT_EQ(emu_->FileBytes(uid), bytes);

  auto listed = JsonOf(Client()->Get("/__emulator/faults"));
  // Rules that are used up leave the list, so it is empty again. A rule that gives a path but
  // nothing to do is refused with 422.
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(Client()->Post("/__emulator/faults", R"({"pathPrefix":"/api/"})", "application/json")->status, 422);
}

TEST_F(EmulatorTest, RestartKeepsStateKeysAndAddresses) {
  StartEmulator();
  int64_t folder = emu_->AddFolder("space-3", 0, "kept");
  std::string uid = CreateFile("up.txt");
  json reply = UploadUrl(uid, 1, "uploaded");
  ASSERT_EQ(PutChunk(reply["url"], "uploaded", Prescribed(reply)), 200);
  ASSERT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 200);
  ASSERT_EQ(Post("/api/set_tags", json{{"taggable_uid", uid}, {"tags", "CLI_created"}}.dump())->status, 200);
  std::string newKey = JsonOf(Get("/api/auth_key", Auth()))["Key"];
  std::string address = emu_->SignedDownloadUrl(uid);
  // Left open with one stored chunk, to be compared with the file closed above: the one must keep
  // its chunk folder over the restart and the other must not.
  std::string open = CreateFile("half.txt");
  json half = UploadUrl(open, 1, "half");
  ASSERT_EQ(PutChunk(half["url"], "half", Prescribed(half)), 200);
  // The state files (the whole state and the log of changes since) follow
  // the changes while the emulator serves.
  bool written = false;
  // Polls for up to five seconds (500 times 10 ms) until both the tag and the later file's UID are
  // on disk. This comes before Stop(), so the test shows that changes are written while serving
  // and not just at shutdown.
  for (int i = 0; i < 500 && !written; ++i) {
    std::string text;
    for (const char* name : {"/state.json", "/state.log"}) {
      std::ifstream in(dir_ + name);
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    written = text.find("CLI_created") != std::string::npos && text.find(open) != std::string::npos;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(written);
  emu_->Stop();
  // A closed file's chunks are gone once the state file says it is closed; an open one keeps them.
  EXPECT_FALSE(fs::exists(dir_ + "/chunks/" + uid));
  EXPECT_TRUE(fs::exists(dir_ + "/chunks/" + open + "/1"));

  StartEmulator();  // a new emulator on the same folder
  EXPECT_EQ(emu_->Node(std::to_string(folder))->name, "kept");
  EXPECT_EQ(emu_->FileBytes(uid), "uploaded");
  EXPECT_EQ(emu_->Node(uid)->tags, std::vector<std::string>{"CLI_created"});
  EXPECT_EQ(Get("/api/files/cli?", Auth("Key " + newKey))->status, 200);
  Url u = ParseUrl(address);
  // The address was signed before the restart, so the signing key must have been kept. The port is
  // taken from the new emulator, as it may differ from the one in the address.
  EXPECT_EQ(Client(u.host, emu_->Port())->Get(u.target.c_str())->body, "uploaded");
  // The open file keeps its stored chunk and can be closed now.
  EXPECT_EQ(Post("/api/close_file", json{{"id", open}}.dump())->status, 200);
  EXPECT_EQ(emu_->FileBytes(open), "half");
}

// The data folder as an abrupt end leaves it (state.json as last written
// whole, the changes since in state.log, its last line cut short) gives a
// restart everything that was stored, after thousands of changes.
TEST_F(EmulatorTest, ARestartAfterAnAbruptEndFindsWhatWasStored) {
  StartEmulator();
  const int64_t folder = emu_->AddFolder("private", 0, "docs");
  int64_t last = 0;
  for (int i = 0; i < 4000; ++i) last = emu_->AddFolder("private", folder, "many-" + std::to_string(i));
  const std::string log = dir_ + "/state.log", whole = dir_ + "/state.json";
  // However many changes, the log stays within the size of the whole state.
  EXPECT_LE(fs::file_size(log), std::max<uintmax_t>(fs::file_size(whole), 1 << 20));
  const std::string kept = emu_->AddFile("private", folder, "b.txt", "bee");
  const std::string gone = emu_->AddFile("private", folder, "a.txt", "ay");
  ASSERT_EQ(Post("/api/set_tags", json{{"taggable_uid", kept}, {"tags", "x"}}.dump())->status, 200);
  auto removed = Client()->Delete("/api/v2/cli/nodes", Auth(), json{{"uids", {gone}}}.dump(), "application/json");
  // The reply body is the number of nodes removed. This deletion must survive the restart as well,
  // or a.txt would come back.
  ASSERT_EQ(removed->body, "1");
  const std::string open = CreateFile("open.bin");
  json reply = UploadUrl(open, 1, "half");
  ASSERT_EQ(PutChunk(reply["url"], "half", Prescribed(reply)), 200);
  const int64_t sub = emu_->AddFolder("private", folder, "sub");  // written at once, with every change before it
  const std::string copy = dir_ + "-copy";
  // Copied while the emulator is still running, so the copy holds what a killed process would
  // leave. An orderly end could write more first, which is why the original folder is thrown away
  // and the copy put in its place.
  fs::copy(dir_, copy, fs::copy_options::recursive);
  ASSERT_GT(fs::file_size(copy + "/state.log"), 0u);
  // Adds a log line that breaks off inside a JSON object and has no line end, like a write that
  // was interrupted. The start must drop it and keep the lines before it.
  std::ofstream(copy + "/state.log", std::ios::app) << R"({"nextId":)" << sub + 1 << R"(,"nodes":[{"id":)";
  emu_.reset();
  fs::remove_all(dir_);
  fs::rename(copy, dir_);

  StartEmulator();
  std::vector<std::string> names;
  for (const auto& n : emu_->Children("private", folder)) names.push_back(n.name);
  // The 4000 numbered folders, "sub" and b.txt; a.txt was deleted.
  ASSERT_EQ(names.size(), 4002u);
  EXPECT_EQ(names.front(), "many-0");
  // Folders first, by name, then the files.
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), (std::vector<std::string>{"sub", "b.txt"}));
  EXPECT_EQ(emu_->Node(std::to_string(last))->name, "many-3999");
  EXPECT_EQ(emu_->Node(kept)->tags, std::vector<std::string>{"x"});
  EXPECT_EQ(emu_->FileBytes(kept), "bee");
  EXPECT_FALSE(emu_->Node(gone));
  EXPECT_EQ(Post("/api/close_file", json{{"id", open}}.dump())->status, 200);
  EXPECT_EQ(emu_->FileBytes(open), "half");
  const int64_t later = emu_->AddFolder("private", 0, "new");
  EXPECT_GT(later, sub);  // no id is given twice

  // A second abrupt end: the new change is found, after the line cut short before.
  fs::copy(dir_, copy, fs::copy_options::recursive);
  emu_.reset();
  fs::remove_all(dir_);
  fs::rename(copy, dir_);
  StartEmulator();
  EXPECT_EQ(emu_->Node(std::to_string(later))->name, "new");
  EXPECT_EQ(emu_->Children("private", folder).size(), 4002u);
}

// Names with line breaks travel through every route (upload, listing,
// download address, stored bytes); a link valid for the longest duration
// does not wrap around into the past.
TEST_F(EmulatorTest, NamesWithLineBreaksAndTheLongestLinkDuration) {
  StartEmulator();
  // A line feed, a carriage return with line feed, and a tab with a vertical tab. The name doubles
  // as the content, so the stored bytes are checked with the same characters.
  for (const std::string name : {"two\nlines.txt", "cr\r\nlf", "tab\tand\x0b"}) {
    std::string uid = CreateFile(name);
    json reply = UploadUrl(uid, 1, name);
    ASSERT_EQ(PutChunk(reply["url"], name, Prescribed(reply)), 200) << name;
    ASSERT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 200) << name;
    EXPECT_EQ(emu_->Node(uid)->name, name);
    auto address = Get("/api/v2/cli/files/" + uid + "/download", Auth());
    ASSERT_EQ(address->status, 200) << name;
    Url u = ParseUrl(JsonOf(address)["fileUrl"]);
    auto bytes = Client(u.host, u.port)->Get(u.target.c_str());
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(bytes->status, 200) << name << " " << u.target;
    EXPECT_EQ(bytes->body, name);
  }

  std::string uid = emu_->AddFile("private", 0, "forever.txt", "kept for ever");
  // The first value is the largest signed 64-bit number and the second is 807 less. Added to the
  // present time in seconds, both go past the limit, so the expiry in the address must stop at
  // 9223372036854775807 instead of turning negative.
  for (const std::string duration : {"9223372036854775807", "9223372036854775000"}) {
    auto link = Get("/api/files/" + uid + "/download?duration=" + duration +
                        "&format=json&inline=true&preauthenticated=true",
                    Auth());
    ASSERT_EQ(link->status, 200) << duration;
    Url u = ParseUrl(JsonOf(link)["file_url"]);
    EXPECT_NE(u.target.find("/storage/download/9223372036854775807/"), std::string::npos) << u.target;
    EXPECT_EQ(Client(u.host, u.port)->Get(u.target.c_str())->body, "kept for ever") << duration;
  }
}

// The journal can be read without a key, so it never shows one; the masks
// still tell keys apart.
TEST_F(EmulatorTest, JournalMasksTheKey) {
  StartEmulator();
  ASSERT_EQ(Get("/api/files/cli?", Auth())->status, 200);
  // A wrong key, and below it the right key under another scheme: both are refused, and neither
  // may show up in plain text.
  ASSERT_EQ(Get("/api/files/cli?", Auth("Key wrong-key"))->status, 401);
  ASSERT_EQ(Get("/api/files/cli?", Auth("Bearer secret-key"))->status, 401);
  auto entries = emu_->Journal();
  ASSERT_EQ(entries.size(), 3u);
  const std::string mine = emu_->JournaledAuthorization(kKey);
  EXPECT_TRUE(mine.starts_with("Key xxxxx#")) << mine;
  EXPECT_EQ(entries[0].headers.at("authorization"), mine);
  // The mask follows from the key, so the same key gives the same mask and a test can look for its
  // own requests. Another key gives another mask.
  EXPECT_EQ(entries[1].headers.at("authorization"), emu_->JournaledAuthorization("wrong-key"));
  EXPECT_NE(entries[1].headers.at("authorization"), mine);
  // A header that does not use the Key scheme is masked as a whole, without a "Key " in front.
  EXPECT_TRUE(entries[2].headers.at("authorization").starts_with("xxxxx#"));
  auto control = Client()->Get("/__emulator/journal");
  ASSERT_EQ(control->status, 200);
  EXPECT_EQ(control->body.find(kKey), std::string::npos) << control->body;
  EXPECT_NE(control->body.find(mine), std::string::npos);
}

// Jobs move forward over time; a workstation's address and a portal
// resource's link appear after a while.
TEST_F(EmulatorTest, SimulatedWorkMovesForward) {
  StartEmulator(3600, 100);
  std::string app = emu_->AddApp("notebook", "private", true);
  auto run = Post("/api/v2/cli/apps/" + app + "/run", R"({"name":"nb"})");
  ASSERT_EQ(run->status, 200) << run->body;
  std::string job = JsonOf(run)["jobUid"];
  // The states a job may show before its address appears. Polling can miss a short state but must
  // not see an earlier one again, so `last` may stay or rise and never fall. A state outside the
  // list fails at once.
  const std::vector<std::string> order = {"idle", "runnable", "running"};
  size_t last = 0;
  std::string url;
  for (int i = 0; i < 200 && url.empty(); ++i) {
    json d = JsonOf(Get("/api/v2/cli/" + job + "/describe", Auth()));
    auto at = std::find(order.begin(), order.end(), d["state"].get<std::string>());
    ASSERT_NE(at, order.end()) << d.dump();
    ASSERT_GE(static_cast<size_t>(at - order.begin()), last) << "state went back to " << *at;
    last = at - order.begin();
    // The address is published only once both the job and its web app are running, so a client may
    // wait for the address alone.
    if (d["httpsApp"].contains("dns")) {
      EXPECT_EQ(d["state"], "running");
      EXPECT_EQ(d["properties"]["httpsAppState"], "running");
      url = d["httpsApp"]["dns"]["url"];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(url.empty());
  EXPECT_EQ(Client()->Patch(("/api/v2/cli/jobs/" + job + "/terminate").c_str(), Auth(), "", "application/json")->status, 200);
  EXPECT_EQ(Client()->Patch(("/api/v2/cli/jobs/" + job + "/terminate").c_str(), Auth(), "", "application/json")->status, 422);

  // The portal is created with an id and a slug. The resource is posted under the slug and listed
  // under the id, so both must lead to the same portal.
  ASSERT_EQ(Client()->Post("/__emulator/entities", R"({"kind":"portal","id":"3","slug":"dna"})", "application/json")->status, 200);
  json resource = JsonOf(Post("/api/v2/data-portals/dna/resources", R"({"name":"r.txt","description":"d"})"));
  std::string fileUid = resource["fileUid"];
  // A resource is filled like any other file, through the chunk upload and a close; its link is
  // polled for after that.
  json reply = UploadUrl(fileUid, 1, "resource");
  ASSERT_EQ(PutChunk(reply["url"], "resource", Prescribed(reply)), 200);
  ASSERT_EQ(Client()->Patch(("/api/v2/files/" + fileUid + "/close").c_str(), Auth(), "", "application/json")->status, 200);
  std::string link;
  for (int i = 0; i < 200 && link.empty(); ++i) {
    json list = JsonOf(Get("/api/v2/data-portals/3/resources", Auth()));
    ASSERT_EQ(list.size(), 1u);
    link = list[0]["url"];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(link.empty());
  Url u = ParseUrl(link);
  EXPECT_EQ(Client(u.host, u.port)->Get(u.target.c_str())->body, "resource");
}

// On the emulator's clock: a portal's own delay before links appear, a
// portal whose resources never get one, and the journal's times.
TEST_F(EmulatorTest, ResourceLinksAndJournalTimesFollowTheClock) {
  // Atomic because the emulator reads the clock while it serves requests, on other threads than
  // the one on which the test moves it.
  std::atomic<int64_t> now{1'000'000'000'000};
  zemu::EmulatorOptions o;
  o.dataDir = dir_;
  o.key = kKey;
  o.clockMicros = [&now] { return now.load(); };
  emu_ = std::make_unique<zemu::Emulator>(o);
  ASSERT_EQ(emu_->Start(), "");
  emu_->Seed(R"({"kind":"portal","id":"7","slug":"later","linkDelayMs":1000})");
  emu_->Seed(R"({"kind":"portal","id":"8","slug":"never","linkDelayMs":-1})");
  for (const char* portal : {"later", "never"}) {
    std::string uid = JsonOf(Post(std::string("/api/v2/data-portals/") + portal + "/resources",
                                  R"({"name":"r.txt","description":"d"})"))["fileUid"];
    json reply = UploadUrl(uid, 1, "bytes");
    ASSERT_EQ(PutChunk(reply["url"], "bytes", Prescribed(reply)), 200);
    ASSERT_EQ(Client()->Patch(("/api/v2/files/" + uid + "/close").c_str(), Auth(), "", "application/json")->status,
              200);
  }
  auto link = [&](const char* portal) {
    return JsonOf(Get(std::string("/api/v2/data-portals/") + portal + "/resources", Auth()))[0]["url"]
        .get<std::string>();
  };
  EXPECT_EQ(link("later"), "");
  // 999 ms after the close, one short of the portal's 1000. The next step brings it to exactly
  // 1000, where the link must appear, so the limit itself counts as reached.
  now += 999'000;
  EXPECT_EQ(link("later"), "");
  now += 1'000;
  EXPECT_NE(link("later"), "");
  // One more hour, to tell a negative delay apart from one that is merely long.
  now += 3'600'000'000;
  EXPECT_EQ(link("never"), "") << "a portal with a negative delay never links";

  auto journal = emu_->Journal();
  ASSERT_FALSE(journal.empty());
  // The test does not move the clock during a request, so start and end are the same instant. The
  // first entry still has the starting value, so times are taken when requests happen and not when
  // the journal is read.
  EXPECT_EQ(journal.back().startMicros, now.load());
  EXPECT_EQ(journal.back().endMicros, now.load());
  EXPECT_EQ(journal.front().startMicros, 1'000'000'000'000);
  auto control = JsonOf(Client()->Get("/__emulator/journal"));
  EXPECT_EQ(control.back()["startMicros"], now.load());
}

// An asset is kept under its name as given; its archive is the closed file's bytes.
TEST_F(EmulatorTest, AssetArchiveIsKeptWhenClosed) {
  StartEmulator();
  auto created = Post("/api/create_asset", R"({"name":"../sub/a.tar","description":"readme","paths":["x"]})");
  ASSERT_EQ(created->status, 200) << created->body;
  std::string uid = JsonOf(created)["id"];
  // From here on an asset goes the way of a file, with the same upload address and PUT; only the
  // creation and the close have routes of their own.
  json reply = UploadUrl(uid, 1, "archive bytes");
  ASSERT_EQ(PutChunk(reply["url"], "archive bytes", Prescribed(reply)), 200);
  EXPECT_EQ(Post("/api/close_asset", json{{"id", uid}}.dump())->status, 200);
  EXPECT_EQ(emu_->FileBytes(uid), "archive bytes");
  EXPECT_EQ(emu_->Node(uid)->name, "../sub/a.tar");
  EXPECT_EQ(Post("/api/create_asset", R"({"name":"a.tgz","paths":[]})")->status, 422);
}

// A job of an app seeded with "describes": N moves one state per
// description and shows its outcome from description N on.
TEST_F(EmulatorTest, JobsPacedByTheirDescriptions) {
  StartEmulator();
  // The jobs need no clock: with "describes" 4 a workstation shows idle, runnable, running with
  // its app still starting, and from the fourth description on running with its app up. With 2 the
  // middle states are left out. A "stuck" job runs while its app stays at starting, and an app
  // that is no workstation ends as done or failed.
  struct Case {
    std::string seed;
    std::vector<std::string> states;     // what descriptions 1, 2, ... show
    std::vector<std::string> appStates;  // workstation apps: properties.httpsAppState
  } cases[] = {
      {R"({"kind":"app","workstation":true,"describes":4})", {"idle", "runnable", "running", "running", "running"},
       {"idle", "runnable", "starting", "running", "running"}},
      {R"({"kind":"app","workstation":true,"describes":2})", {"idle", "running"}, {"idle", "running"}},
      {R"({"kind":"app","workstation":true,"outcome":"failed","describes":3})", {"idle", "runnable", "failed", "failed"},
       {"idle", "runnable", "failed", "failed"}},
      {R"({"kind":"app","workstation":true,"outcome":"stuck","describes":1})", {"running", "running", "running"},
       {"starting", "starting", "starting"}},
      {R"({"kind":"app","describes":3})", {"idle", "runnable", "done", "done"}, {}},
      {R"({"kind":"app","outcome":"failed","describes":1})", {"failed"}, {}},
  };
  for (const auto& c : cases) {
    std::string app = json::parse(emu_->Seed(c.seed))["uid"];
    auto run = Post("/api/v2/cli/apps/" + app + "/run", "{}");
    ASSERT_EQ(run->status, 200) << run->body;
    std::string job = JsonOf(run)["jobUid"];
    for (size_t i = 0; i < c.states.size(); ++i) {
      // Each description moves the job on, so this must be the only one per round; an extra call,
      // even for a failure message, would shift the states that follow.
      json d = JsonOf(Get("/api/v2/cli/" + job + "/describe", Auth()));
      EXPECT_EQ(d["state"], c.states[i]) << c.seed << " description " << i + 1;
      EXPECT_EQ(d["httpsApp"]["enabled"], !c.appStates.empty());
      if (c.appStates.empty()) continue;
      EXPECT_EQ(d["properties"]["httpsAppState"], c.appStates[i]) << c.seed << " description " << i + 1;
      // The address is present exactly while the app is running, not merely while the job is. The
      // fields that control the pacing must not reach the client.
      EXPECT_EQ(d["httpsApp"].contains("dns"), c.appStates[i] == "running") << c.seed;
      EXPECT_FALSE(d.contains("describes") || d.contains("outcome") || d.contains("paceDescribes")) << d.dump();
    }
  }
}

TEST_F(EmulatorTest, TerminateStopsARunningJob) {
  StartEmulator();
  // A stuck job with "describes" 1 is running from its first description and does not end by
  // itself, so it is still there to be terminated.
  std::string app = json::parse(emu_->Seed(R"({"kind":"app","workstation":true,"outcome":"stuck","describes":1})"))["uid"];
  std::string job = JsonOf(Post("/api/v2/cli/apps/" + app + "/run", "{}"))["jobUid"];
  auto describe = [&] { return JsonOf(Get("/api/v2/cli/" + job + "/describe", Auth()))["state"].get<std::string>(); };
  auto terminate = [&] {
    return Client()->Patch(("/api/v2/cli/jobs/" + job + "/terminate").c_str(), Auth(), "", "application/json");
  };
  EXPECT_EQ(describe(), "running");
  auto t = terminate();
  ASSERT_EQ(t->status, 200);
  EXPECT_EQ(JsonOf(t)["state"], "terminating");
  // Termination takes effect over two descriptions: the first still says terminating, the second
  // terminated, and there it stays.
  EXPECT_EQ(describe(), "terminating");
  EXPECT_EQ(describe(), "terminated");
  EXPECT_EQ(describe(), "terminated");
  auto again = terminate();
  EXPECT_EQ(again->status, 422);
  EXPECT_EQ(JsonOf(again)["error"]["message"], "Job " + job + " has already ended (terminated)");

  // A job that has come to its end cannot be terminated.
  std::string failing = json::parse(emu_->Seed(R"({"kind":"app","outcome":"failed","describes":1})"))["uid"];
  std::string failed = JsonOf(Post("/api/v2/cli/apps/" + failing + "/run", "{}"))["jobUid"];
  // The reply is not needed; the description itself moves the job to failed, the end that makes
  // the terminate below a 422.
  Get("/api/v2/cli/" + failed + "/describe", Auth());
  EXPECT_EQ(Client()->Patch(("/api/v2/cli/jobs/" + failed + "/terminate").c_str(), Auth(), "", "application/json")->status,
            422);
}

TEST_F(EmulatorTest, AppSeedsAreChecked) {
  StartEmulator();
  for (const char* seed : {R"({"kind":"app","outcome":"later"})", R"({"kind":"app","describes":0})",
                           R"({"kind":"app","describes":"x"})"}) {
    // An unknown outcome, a count below 1 and a count that is not a number. Seed is called
    // directly here, so the refusal arrives as an exception and not as a status.
    EXPECT_THROW(emu_->Seed(seed), std::invalid_argument) << seed;
  }
}

// Passwords change on rotation, and a read gives the new one.
TEST_F(EmulatorTest, RotatedPasswordsAreReadBack) {
  StartEmulator();
  std::string cluster = json::parse(emu_->Seed(R"({"kind":"dbcluster","name":"db","password":"first-pw"})"))["uid"];
  const std::string path = "/api/v2/cli/dbclusters/" + cluster + "/password";
  EXPECT_EQ(JsonOf(Get(path, Auth()))["password"], "first-pw");
  // A POST to the path rotates and returns the new password, while a GET reads without changing
  // it. A second rotation must differ from the first, so the new value cannot be a constant.
  std::string rotated = JsonOf(Post(path, ""))["password"];
  EXPECT_NE(rotated, "first-pw");
  EXPECT_EQ(JsonOf(Get(path, Auth()))["password"], rotated);
  EXPECT_NE(JsonOf(Post(path, ""))["password"], rotated);
  // The description of a cluster never carries its password.
  EXPECT_FALSE(JsonOf(Get("/api/v2/cli/" + cluster + "/describe", Auth())).contains("password"));
  EXPECT_EQ(Get("/api/v2/cli/dbclusters/dbcluster-none/password", Auth())->status, 404);
}

// Discussions keep their answers and comments; edits append to them.
TEST_F(EmulatorTest, DiscussionsStoreRepliesAndEdits) {
  StartEmulator();
  emu_->Seed(R"({"kind":"space","id":12,"title":"Lab"})");
  auto put = [&](const std::string& path, const std::string& body) {
    return Client()->Put(path.c_str(), Auth(), body, "application/json");
  };
  json d = JsonOf(Post("/api/v2/cli/spaces/12/discussions", R"({"title":"T","content":"first"})"));
  const int64_t id = d["id"];
  const std::string ids = std::to_string(id);
  // A reply names its parent by the field it uses: discussionId for the discussion itself,
  // answerId for one of its answers. The ids are spliced into the JSON as bare numbers.
  json answer = JsonOf(Post("/api/v2/cli/discussions/reply",
                            R"({"discussionId":)" + ids + R"(,"replyType":"answer","content":"an answer"})"));
  const std::string answerId = std::to_string(answer["id"].get<int64_t>());
  json comment = JsonOf(Post("/api/v2/cli/discussions/reply",
                             R"({"answerId":)" + answerId + R"(,"replyType":"comment","content":"on the answer"})"));
  JsonOf(Post("/api/v2/cli/discussions/reply",
              R"({"discussionId":)" + ids + R"(,"replyType":"comment","content":"on the discussion"})"));

  json edited = JsonOf(put("/api/v2/cli/discussions/" + ids, R"({"discussionId":)" + ids +
                                                                  R"(,"content":"more","attachments":["file-1"]})"));
  // An edit is joined to the old text by a blank line; it does not replace it. The same holds for
  // answers and comments.
  EXPECT_EQ(edited["content"], "first\n\nmore");
  EXPECT_EQ(edited["attachments"], json::array({"file-1"}));
  EXPECT_EQ(edited["answersCount"], 1);
  // Two comments exist, but the one on the answer belongs to the answer, so the discussion counts
  // one.
  EXPECT_EQ(edited["commentsCount"], 1);
  // Answers and comments share one edit route; answerId or commentId in the body says which is
  // meant.
  json answerEdited = JsonOf(put("/api/v2/cli/discussions/reply", R"({"answerId":)" + answerId + R"(,"content":"+"})"));
  EXPECT_EQ(answerEdited["content"], "an answer\n\n+");
  json commentEdited = JsonOf(put("/api/v2/cli/discussions/reply",
                                  R"({"commentId":)" + std::to_string(comment["id"].get<int64_t>()) +
                                      R"(,"content":"!"})"));
  EXPECT_EQ(commentEdited["content"], "on the answer\n\n!");

  json list = JsonOf(Get("/api/v2/cli/spaces/12/discussions", Auth()));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["content"], "first\n\nmore");
  EXPECT_EQ(list[0]["answers"][0]["comments"][0]["content"], "on the answer\n\n!");

  // Unknown discussions and spaces, and an edit whose body names another discussion.
  EXPECT_EQ(put("/api/v2/cli/discussions/0", R"({"content":"x"})")->status, 404);
  // The id in the path exists, but the body names 999. The conflict is refused with 422 instead of
  // one of the two being picked.
  EXPECT_EQ(put("/api/v2/cli/discussions/" + ids, R"({"discussionId":999,"content":"x"})")->status, 422);
  EXPECT_EQ(Post("/api/v2/cli/spaces/99/discussions", R"({"content":"x"})")->status, 404);
  EXPECT_EQ(Post("/api/v2/cli/discussions/reply", R"({"replyType":"answer","content":"x"})")->status, 422);
}

}  // namespace
