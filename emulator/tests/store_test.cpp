// Tests of the emulator, the store across restarts: what the state files keep.

#include "emulator_fixture.h"

namespace zemu_test {
namespace {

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
  std::string open = CreateFile("half.txt");
  json half = UploadUrl(open, 1, "half");
  ASSERT_EQ(PutChunk(half["url"], "half", Prescribed(half)), 200);
  // The state files (the whole state and the log of changes since) follow
  // the changes while the emulator serves.
  bool written = false;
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
  ASSERT_EQ(removed->body, "1");
  const std::string open = CreateFile("open.bin");
  json reply = UploadUrl(open, 1, "half");
  ASSERT_EQ(PutChunk(reply["url"], "half", Prescribed(reply)), 200);
  const int64_t sub = emu_->AddFolder("private", folder, "sub");  // written at once, with every change before it
  const std::string copy = dir_ + "-copy";
  fs::copy(dir_, copy, fs::copy_options::recursive);
  ASSERT_GT(fs::file_size(copy + "/state.log"), 0u);
  std::ofstream(copy + "/state.log", std::ios::app) << R"({"nextId":)" << sub + 1 << R"(,"nodes":[{"id":)";
  emu_.reset();
  fs::remove_all(dir_);
  fs::rename(copy, dir_);

  StartEmulator();
  std::vector<std::string> names;
  for (const auto& n : emu_->Children("private", folder)) names.push_back(n.name);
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

}  // namespace
}  // namespace zemu_test
