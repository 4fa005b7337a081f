// The record of an upload in progress: its text, what a later run refuses
// to read from it, its name, and the writer that keeps it on disk while
// workers note their chunks.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers/platform/platform_private_folder.h"
#include "scratch_dir.h"
#include "zentrova/upload/upload_record.h"
#include "zentrova/upload/upload_record_writer.h"
#include "zentrova/upload/upload_resume.h"

namespace {

using nlohmann::json;
using zentrova::RecordedChunk;
using zentrova::UploadRecord;

const std::string kMd5A(32, 'a');
const std::string kMd5B = "0123456789abcdef0123456789abcdef";

// Three chunks of 16 bytes, 16 bytes and 8 bytes, the first two stored.
UploadRecord Sample() {
  UploadRecord r;
  r.identity.server = "https://svc.example:8443";
  r.identity.scope = "space-12";
  r.identity.spaceID = "12";
  r.identity.folderID = "55";
  r.identity.parentJob = "job-1";
  r.identity.path = "/data/big.bin";
  // The first value is the file's size: 40 bytes in chunks of 16 make three, the last of 40 - 32 =
  // 8 bytes. The negative value must survive the trip through text as well.
  r.identity.stamp = {40, -1500000000, 2049, 131077};
  r.identity.chunkSize = 16;
  r.fileID = "file-abc-1";
  r.chunks = {{1, 16, kMd5A}, {2, 16, kMd5B}};
  return r;
}

TEST(UploadRecord, ReadsBackWhatItWrote) {
  UploadRecord r = Sample();
  auto back = zentrova::decodeUploadRecord(zentrova::encodeUploadRecord(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->identity, r.identity);
  EXPECT_EQ(back->fileID, r.fileID);
  EXPECT_EQ(back->chunks, r.chunks);

  // The second trip covers a record without a parent job whose one stored chunk is the short last
  // one: index 3 may stand there without 1 and 2.
  r.identity.parentJob.reset();
  r.chunks = {{3, 8, kMd5A}};
  back = zentrova::decodeUploadRecord(zentrova::encodeUploadRecord(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->identity, r.identity);
  EXPECT_EQ(back->chunks, r.chunks);
}

TEST(UploadRecord, EveryRealRecordFitsItsBound) {
  // The widest one: the longest path a system takes, every byte escaped,
  // and chunks with the largest indices and sizes, all stored.
  UploadRecord r = Sample();
  r.identity.path = "/" + std::string(4095, '\x01');
  r.identity.server = "https://" + std::string(2000, '\x01');
  r.identity.chunkSize = int64_t{1} << 32;
  for (const int64_t chunks : {int64_t{1}, int64_t{3}, int64_t{100000}}) {
    r.identity.stamp.size = chunks * r.identity.chunkSize;
    r.chunks.clear();
    for (int64_t i = 1; i <= chunks; ++i) r.chunks.push_back({i, r.identity.chunkSize, kMd5B});
    EXPECT_LE(zentrova::encodeUploadRecord(r).size(), zentrova::maxRecordSize(r.identity)) << chunks;
  }
  // A record of a few chunks is read only up to some tens of KiB.
  r.identity.stamp.size = 3 * r.identity.chunkSize;
  EXPECT_LT(zentrova::maxRecordSize(r.identity), size_t{128} << 10);
}

// Each case damages one field of a record that otherwise decodes, so a refusal points at that
// field. The limits follow from the sample: with three chunks index 4 is out of range, and chunk 2
// must hold 16 bytes, since a length of 8 fits only chunk 3.
TEST(UploadRecord, RefusesWhatCannotBeItsOwn) {
  const json good = json::parse(zentrova::encodeUploadRecord(Sample()));
  struct Case {
    std::string what;
    std::function<void(json&)> spoil;
  } cases[] = {
      {"another version", [](json& j) { j["version"] = 2; }},
      {"no file ID", [](json& j) { j.erase("file_id"); }},
      {"an empty file ID", [](json& j) { j["file_id"] = ""; }},
      {"a path that is no text", [](json& j) { j["path"] = 7; }},
      {"a negative size", [](json& j) { j["size"] = -40; }},
      {"no chunk size", [](json& j) { j["chunk_size"] = 0; }},
      {"a parent that is a number", [](json& j) { j["parent_job"] = 1; }},
      {"an index past the last chunk", [](json& j) { j["chunks"][0]["index"] = 4; }},
      {"index 0", [](json& j) { j["chunks"][0]["index"] = 0; }},
      {"an index twice", [](json& j) { j["chunks"][1]["index"] = 1; }},
      {"a length that is not the chunk's", [](json& j) { j["chunks"][1]["size"] = 8; }},
      {"a digest in capitals", [](json& j) { j["chunks"][0]["md5"] = std::string(32, 'A'); }},
      {"a short digest", [](json& j) { j["chunks"][0]["md5"] = "abc"; }},
      {"chunks that are no list", [](json& j) { j["chunks"] = json::object(); }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps earlier damage from causing a later refusal.
    json spoilt = good;
    c.spoil(spoilt);
    EXPECT_FALSE(zentrova::decodeUploadRecord(spoilt.dump())) << c.what;
  }
  // Text that is empty, cut off, of the wrong JSON type or short of fields must give an empty
  // result; an exception would fail the test too.
  for (const char* text : {"", "{", "[]", "null", "{\"version\":1}"}) {
    EXPECT_FALSE(zentrova::decodeUploadRecord(text)) << text;
  }
}

TEST(UploadRecord, KeptUnlessTurnedOff) {
  struct Case {
    const char* value;  // of ZTV_NO_RESUME; nullptr: unset
    bool kept;
  } cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}};
  const char* old = std::getenv("ZTV_NO_RESUME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const auto& c : cases) {
    c.value ? ::setenv("ZTV_NO_RESUME", c.value, 1) : ::unsetenv("ZTV_NO_RESUME");
    EXPECT_EQ(zentrova::resumeEnabled(), c.kept) << (c.value ? c.value : "(unset)");
  }
  saved ? ::setenv("ZTV_NO_RESUME", saved->c_str(), 1) : ::unsetenv("ZTV_NO_RESUME");
}

TEST(UploadRecord, OneNamePerPathAndDestination) {
  const auto base = Sample().identity;
  const std::string name = base.recordName();
  EXPECT_TRUE(zentrova::isRecordFileName(name)) << name;
  EXPECT_TRUE(zentrova::isRecordFileName(helpers::PrivateTempPrefix(name) + "Ab12Cd34"));

  // The same upload of a file written since, or in chunks of another size: the same name, replaced.
  auto changed = base;
  changed.stamp.modifiedNs += 1;
  changed.chunkSize = 32;
  EXPECT_EQ(changed.recordName(), name);
  // Elsewhere: a name of its own.
  for (auto field : {&zentrova::UploadIdentity::server, &zentrova::UploadIdentity::spaceID,
                     &zentrova::UploadIdentity::folderID, &zentrova::UploadIdentity::path}) {
    // One field changes at a time, so a field that did not enter the name would leave the two
    // names equal.
    auto other = base;
    other.*field += "x";
    EXPECT_NE(other.recordName(), name);
  }
  // Hex digits in capitals are refused even at the full 32, and four digits are too few.
  for (const char* other : {"notes.json", "0123.json", ".tmp-x", "ABCDEF0123456789ABCDEF0123456789.json"}) {
    EXPECT_FALSE(zentrova::isRecordFileName(other)) << other;
  }
}

class UploadRecordWriterTest : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch_{"ztv-record-writer-"};
  // Opening the folder needs the scratch path, so scratch_ must stay declared above folder_:
  // members are built in that order and destroyed in reverse.
  helpers::PrivateFolder folder_ = *helpers::PrivateFolder::Open(scratch_.path().string(), {"uploads"});

  // Gives nothing both when the read fails and when the decoder refuses the text.
  std::optional<UploadRecord> OnDisk(const UploadRecord& r) {
    auto text = folder_.Read(r.identity.recordName(), 1 << 20);
    if (!text) return std::nullopt;
    return zentrova::decodeUploadRecord(*text);
  }
  // Waits for the writer's task to write the record for the first time.
  std::optional<UploadRecord> FirstWrite(const UploadRecord& r) {
    // The write happens on another thread of control, so the test polls: 2,000 tries with pauses
    // of 5 ms, at least 10 seconds in all before it gives up.
    for (int i = 0; i < 2000; ++i) {
      if (auto onDisk = OnDisk(r)) return onDisk;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
};

TEST_F(UploadRecordWriterTest, NotesOfManyWorkersAreGatheredIntoFewWrites) {
  UploadRecord r = Sample();
  // The size has to match the notes, because the decoder refuses an index past the last chunk:
  // 64,000 bytes at 16 each allow indexes up to 4,000.
  r.identity.stamp.size = 16 * 4000;  // 4,000 chunks
  r.chunks.clear();
  r.fileID.clear();
  {
    // An interval no test run reaches: every write but the first and the last is gathered.
    zentrova::UploadRecordWriter writer(folder_, r, std::chrono::hours(1));
    EXPECT_FALSE(OnDisk(r)) << "nothing to write before the file exists";
    writer.Created("file-new-2");
    auto first = FirstWrite(r);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fileID, "file-new-2");
    EXPECT_TRUE(first->chunks.empty());

    std::vector<std::jthread> workers;
    for (int w = 0; w < 8; ++w) {
      workers.emplace_back([&writer, w] {
        // Worker w notes 1 + w, 9 + w and so on, 500 chunks each; together the eight cover every
        // index from 1 to 4,000 once.
        for (int64_t i = 1 + w; i <= 4000; i += 8) writer.Stored(i, 16, kMd5B);
      });
    }
    workers.clear();  // joined
    EXPECT_TRUE(OnDisk(r)->chunks.empty()) << "the notes wait for the interval";
  }
  // Ending the writer writes what was noted.
  auto last = OnDisk(r);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->chunks.size(), 4000u);
  // The notes came interleaved from eight threads, yet the record lists them by rising index, with
  // no gap and no repeat.
  for (size_t i = 0; i < last->chunks.size(); ++i) EXPECT_EQ(last->chunks[i].index, static_cast<int64_t>(i + 1));
}

TEST_F(UploadRecordWriterTest, RemovedForGoodOnceTheUploadIsOver) {
  UploadRecord r = Sample();
  zentrova::UploadRecordWriter writer(folder_, r, std::chrono::milliseconds(0));
  ASSERT_TRUE(FirstWrite(r)) << "a record with a file is written at once";
  writer.Stored(3, 8, kMd5A);
  // The note just made may still be waiting to be written; it must not bring the file back after
  // the removal.
  writer.Remove();
  EXPECT_FALSE(OnDisk(r));
  writer.Stored(3, 8, kMd5A);  // a worker late with its note
  EXPECT_FALSE(OnDisk(r));
}

}  // namespace
