// The record of a download kept for a later run: it reads back as written,
// and a record whose ranges cannot describe the file is not used.
#include <gtest/gtest.h>

#include <string>

#include "zentrova/download/download_record.h"

namespace {

// Builds the valid record that the tests encode, decode and alter. Its 100 bytes are split into
// ranges of offset, length and bytes done: 50 of 50, 10 of 30 and 0 of 20, so bytesHere() gives
// 60. The tests change one part of it at a time, the ranges or the target path.
zentrova::DownloadRecord Sample() {
  return {{"https://h:1", "file-A-1", "/tmp/x/big.bin", 100}, "\"t\"", "Sat, 02 Jan 2027 10:00:00 GMT", 7, 9,
          {{0, 50, 50}, {50, 30, 10}, {80, 20, 0}}};
}

TEST(DownloadRecord, ReadsBackAsWrittenAndRefusesRangesThatDoNotCoverTheFileOnce) {
  const auto back = zentrova::decodeDownloadRecord(zentrova::encodeDownloadRecord(Sample()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->identity, Sample().identity);
  EXPECT_EQ(back->ranges, Sample().ranges);
  EXPECT_EQ(back->etag, "\"t\"");
  EXPECT_EQ(back->partInode, 9u);
  EXPECT_EQ(back->bytesHere(), 60);

  // The size stays 100 in each row. The second gap has lengths of 50 + 50 = 100, so a check of the
  // sum alone would accept it although bytes 50 to 59 belong to no range.
  struct Case {
    const char* what;
    std::vector<zentrova::RecordedRange> ranges;
  } cases[] = {
      {"a gap", {{0, 50, 0}, {60, 40, 0}}},
      {"a gap, the lengths adding up to the size", {{0, 50, 0}, {60, 50, 0}}},
      {"an overlap", {{0, 50, 0}, {40, 60, 0}}},
      {"more done than the range", {{0, 50, 51}, {50, 50, 0}}},
      {"short of the size", {{0, 50, 0}, {50, 40, 0}}},
      {"beyond the size", {{0, 50, 0}, {50, 60, 0}}},
      {"none", {}},
  };
  for (const auto& c : cases) {
    zentrova::DownloadRecord record = Sample();
    record.ranges = c.ranges;
    EXPECT_FALSE(zentrova::decodeDownloadRecord(zentrova::encodeDownloadRecord(record))) << c.what;
  }
  EXPECT_FALSE(zentrova::decodeDownloadRecord("{\"version\":2}"));
}

TEST(DownloadRecord, NamesAreOnePerFileServiceAndTargetAndThePartIsHidden) {
  const auto id = Sample().identity;
  auto other = id;
  // The file name stays the same, so the names can differ only through the folder.
  other.path = "/tmp/y/big.bin";
  EXPECT_NE(id.recordName(), other.recordName());
  EXPECT_TRUE(zentrova::isDownloadRecordName(id.recordName()));
  // A record's temporary name counts as a record too, its lock does not.
  EXPECT_TRUE(zentrova::isDownloadRecordName("." + id.recordName() + ".tmp-abc"));
  EXPECT_FALSE(zentrova::isDownloadRecordName(id.recordName() + ".lock"));
  const std::string part = id.partName();
  EXPECT_TRUE(part.starts_with(".big.bin.") && part.ends_with(".partial")) << part;
  EXPECT_NE(part, other.partName());
}

}  // namespace
