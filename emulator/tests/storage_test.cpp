// Tests of the emulator, storage: chunks and their assembly, signed addresses,
// the storage base address.

#include "emulator_fixture.h"

namespace zemu_test {
namespace {

// Moves file bytes through signed addresses and checks what is stored and served. The usual path
// is to create a file, ask for an upload address for one chunk, put the bytes there with the
// prescribed headers, close the file, and fetch it from a signed download address. The tests vary
// single steps of that path: chunk order, gaps, altered or expired addresses, byte ranges, an
// interrupted close and unusual names. Chunk indexes start at 1, and a file stays open until a
// close finds every chunk.
TEST_F(EmulatorTest, ChunksSentOutOfOrderAreAssembledByIndex) {
  StartEmulator();
  std::string uid = CreateFile("data.bin");
  // The third chunk begins with three zero bytes, so code that treated the content as a C string
  // would lose them and what follows.
  std::vector<std::string> chunks = {std::string(70000, 'a'), "second-", std::string(3, '\0') + "third"};
  // Joining by arrival would put the third chunk first. The indexes start at 1, hence index - 1
  // into the vector.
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
  // The address ends in the file's name, so a client that names its download after the address
  // gets the right one.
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
  // Marks the start of each chunk with its own digit, so a read that is off by one at an edge
  // shows. The middle chunk becomes the single byte "1".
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
      // A file that cannot be found is recorded as 0, which the count further down relies on.
      out.push_back(::stat((dir + "/" + name).c_str(), &st) == 0 ? st.st_ino : 0);
    }
    return out;
  };
  // Has to be read before the close, while the chunks are still in their upload folder. Moving a
  // file within a file system keeps its inode number; a copy would get a new one.
  const std::vector<ino_t> before = inodes(dir_ + "/chunks/" + uid);
  ASSERT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 200);
  const std::string whole = chunks[0] + chunks[1] + chunks[2];
  EXPECT_EQ(emu_->FileBytes(uid), whole);
  EXPECT_TRUE(fs::is_directory(emu_->LocalPath(uid)));
  EXPECT_EQ(inodes(emu_->LocalPath(uid)), before) << "the chunks are the stored bytes, not copied";
  // Without this, two lists of zeros from missing files would also compare as equal.
  EXPECT_EQ(std::count(before.begin(), before.end(), ino_t{0}), 0);

  Url u = ParseUrl(emu_->SignedDownloadUrl(uid));
  struct Case {
    // Both ends are inclusive. The chunks cover 0 to 699999, 700000 alone, and 700001 to 1300000,
    // so 699995-700004 takes five bytes from the first, one from the second and four from the
    // third.
    int64_t first, last;
  } ranges[] = {{0, 9}, {699995, 700004}, {700000, 700000}, {699999, 700001}, {700001, 1300000}};
  for (const auto& c : ranges) {
    auto r = Client(u.host, u.port)->Get(u.target.c_str(), {httplib::make_range_header({{c.first, c.last}})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    // Compared inside EXPECT_TRUE so that a failure does not print hundreds of thousands of bytes.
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
  json chunksOfPlaced = json::array();
  for (int index : {1, 2}) {
    const std::string bytes = "part" + std::to_string(index);
    for (const std::string& uid : {placed, pending}) {
      json reply = UploadUrl(uid, index, bytes);
      ASSERT_EQ(PutChunk(reply["url"], bytes, Prescribed(reply)), 200);
    }
    // Keeps the chunk list in the form the state file uses, because closing the file removes it
    // from there and the edit below must put it back.
    chunksOfPlaced.push_back({{"index", index}, {"size", bytes.size()}, {"md5", zemu::util::Md5Hex(bytes)}});
  }
  ASSERT_EQ(Post("/api/close_file", json{{"id", placed}}.dump())->status, 200);
  // The emulator has to be gone before its state file is edited, or it could write over the
  // change.
  emu_.reset();
  // As the state file stood while both were being closed.
  const std::string statePath = dir_ + "/state.json";
  std::ifstream in(statePath);
  json state = json::parse(in);
  in.close();
  for (auto& n : state["nodes"]) {
    // The bytes of this file are already in their final place, so only the record is set back to
    // the moment before the close was noted: no size yet, chunks still listed.
    if (n["uid"] == placed) {
      n["state"] = "closing";
      n["size"] = 0;
      n["chunks"] = chunksOfPlaced;
    }
    // This file was never closed, so its chunks still lie where they were uploaded and only the
    // state changes.
    if (n["uid"] == pending) n["state"] = "closing";
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next start reads it.
  std::ofstream(statePath) << state.dump();

  StartEmulator();
  EXPECT_EQ(emu_->Node(placed)->state, "closed");
  // The record said 0, so the size was worked out again on the start: "part1" and "part2", five
  // bytes each.
  EXPECT_EQ(emu_->Node(placed)->size, 10);
  EXPECT_EQ(emu_->FileBytes(placed), "part1part2");
  EXPECT_EQ(emu_->Node(pending)->state, "open");
  EXPECT_EQ(Post("/api/close_file", json{{"id", pending}}.dump())->status, 200);
  EXPECT_EQ(emu_->FileBytes(pending), "part1part2");
}

TEST_F(EmulatorTest, CloseRefusesMissingChunks) {
  StartEmulator();
  std::string uid = CreateFile("gap.bin");
  EXPECT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 422);  // nothing uploaded
  json reply = UploadUrl(uid, 2, "two");
  ASSERT_EQ(PutChunk(reply["url"], "two", Prescribed(reply)), 200);
  EXPECT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 422);  // chunk 1 missing
  // A refused close leaves the file open, so the missing chunk can still be sent.
  EXPECT_EQ(emu_->Node(uid)->state, "open");
}

TEST_F(EmulatorTest, SignedUploadAddressesAreChecked) {
  StartEmulator();
  std::string uid = CreateFile("c.bin");
  const std::string chunk = "0123456789";
  json reply = UploadUrl(uid, 1, chunk);
  std::string url = reply["url"];
  std::string tampered = url;
  // Picks a digit that differs from the last character, so the signature is sure to change.
  tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
  std::string otherIndex = url;
  otherIndex.replace(otherIndex.find("/1?"), 3, "/2?");
  httplib::Headers ok = Prescribed(reply);
  httplib::Headers noClass = {{"Content-Type", "application/octet-stream"}};
  // A changed address fails its signature with 403; a valid address with the wrong body or headers
  // gives 400. The body for the wrong MD5 also has ten bytes, so the size check cannot be what
  // refuses it.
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
  EXPECT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 422);  // nothing was stored
  // Refused attempts do not use up the address: the right bytes are still accepted.
  EXPECT_EQ(PutChunk(url, chunk, ok), 200);
}

TEST_F(EmulatorTest, ExpiredAddressesAreRefused) {
  StartEmulator(-1);  // every address is born expired
  std::string uid = CreateFile("late.bin");
  json reply = UploadUrl(uid, 1, "abc");
  EXPECT_EQ(PutChunk(reply["url"], "abc", Prescribed(reply)), 403);

  // Seeded directly, because an upload would already fail on its expired address.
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
  otherFile.replace(otherFile.find(a), a.size(), b);
  std::string laterExpiry = ua.target;
  size_t expiryAt = std::string("/storage/download/").size();
  // A digit in front makes the expiry a larger number, as 123 becomes 9123, so the address has not
  // expired and only the signature can refuse it.
  laterExpiry.insert(expiryAt, "9");
  for (const std::string& target : {otherFile, laterExpiry}) {
    EXPECT_EQ(Client(ua.host, ua.port)->Get(target.c_str())->status, 403) << target;
  }
  // The unchanged address still works, so the refusals above come from the edits.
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
  // An empty value sends no If-Range. The current ETag or date keeps the range, bytes 3 to 6 being
  // "3456"; a weak tag never counts as a match here, so it gets the whole body like any other tag
  // or date.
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
  auto replaced = Client()->Put(("/__emulator/files/" + uid + "/content").c_str(), "abc", "application/octet-stream");
  ASSERT_EQ(replaced->status, 200) << replaced->body;
  u = ParseUrl(emu_->SignedDownloadUrl(uid));
  // The old tag no longer fits the new content, so the reply is all of "abc" and not the range
  // "bc", which a client would otherwise join to its old bytes.
  auto after = Client(u.host, u.port)->Get(u.target.c_str(), {{"Range", "bytes=1-2"}, {"If-Range", etag}});
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(after->body, "abc");
  EXPECT_NE(after->get_header_value("ETag"), etag);
  EXPECT_EQ(emu_->Node(uid)->size, 3);
  EXPECT_EQ(Client()->Put("/__emulator/files/nope/content", "x", "text/plain")->status, 404);
}

TEST_F(EmulatorTest, ListeningOnIpv6AndAStorageBaseAddress) {
  // Must be set before the start, which is when the options take effect.
  configure_ = [](zemu::EmulatorOptions& o) {
    o.listenAddress = "::1";
    // The trailing slash must not be doubled in the addresses built from it, as the prefixes
    // checked below show.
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
    // Both handles have owners, so they are released even when an assertion leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pem(fopen(emu_->CertPath().c_str(), "r"), fclose);
    ASSERT_TRUE(pem);
    std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(pem.get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_TRUE(cert);
    // OpenSSL returns 1 for a match, 0 for none and a negative number for an error, so the result
    // is compared with 1 and not just tested as true.
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "::1", 0), 1);
  }
  auto cli = Client("::1");
  cli->enable_server_certificate_verification(false);
  auto listed = cli->Get("/api/files/cli", Auth());
  ASSERT_TRUE(listed) << "no reply over IPv6";
  EXPECT_EQ(JsonOf(listed)["files"][0]["uid"], uid);
  EXPECT_TRUE(emu_->SignedDownloadUrl(uid).starts_with("https://storage.example:8443/storage/download/"));
  const std::string open = JsonOf(cli->Post("/api/create_file", Auth(), R"({"name":"up.bin"})", "application/json"))["id"];
  auto upload = cli->Get(("/api/v2/files/" + open + "/upload-url?index=1&md5=" + zemu::util::Md5Hex("x") + "&size=1").c_str(),
                         Auth());
  EXPECT_TRUE(JsonOf(upload)["url"].get<std::string>().starts_with("https://storage.example:8443/storage/upload/" + open + "/1?"));

  // In turn: no scheme, a scheme that is not accepted, no host, and a path after the port. Start
  // returns an empty string on success and a message otherwise.
  for (const char* bad : {"storage.example:8443", "ftp://storage.example", "https://", "https://host:1/path"}) {
    zemu::EmulatorOptions o;
    // A folder of its own, because the first emulator is still running on dir_.
    o.dataDir = dir_ + "/other";
    o.key = kKey;
    o.storageUrl = bad;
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

TEST_F(EmulatorTest, NamesWithLineBreaksAndTheLongestLinkDuration) {
  StartEmulator();
  // Each name also serves as the file's content, so one value checks both the record and the
  // stored bytes.
  for (const std::string name : {"two\nlines.txt", "cr\r\nlf", "tab\tand\x0b"}) {
    std::string uid = CreateFile(name);
    json reply = UploadUrl(uid, 1, name);
    ASSERT_EQ(PutChunk(reply["url"], name, Prescribed(reply)), 200) << name;
    ASSERT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 200) << name;
    EXPECT_EQ(emu_->Node(uid)->name, name);
    auto address = Get("/api/v2/cli/files/" + uid + "/download", Auth());
    ASSERT_EQ(address->status, 200) << name;
    // The name is part of the address, so its line breaks have to be encoded there; sent raw, they
    // would split the request line.
    Url u = ParseUrl(JsonOf(address)["fileUrl"]);
    auto bytes = Client(u.host, u.port)->Get(u.target.c_str());
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(bytes->status, 200) << name << " " << u.target;
    EXPECT_EQ(bytes->body, name);
  }

  std::string uid = emu_->AddFile("private", 0, "forever.txt", "kept for ever");
  // The largest 64-bit value and one that is 807 below it. Adding the present time in seconds to
  // either would overflow, so the expiry stops at the maximum and both links carry the same
  // number.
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

}  // namespace
}  // namespace zemu_test
