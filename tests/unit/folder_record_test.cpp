// The record of a folder or several-path upload: the events read back as
// the state a later run continues from, up to a last line cut short, and
// only for the very command that wrote it.

#include <gtest/gtest.h>

#include "zentrova/upload/folder_record.h"

namespace {

using zentrova::FolderUploadIdentity;

FolderUploadIdentity Command() {
  FolderUploadIdentity id;
  id.server = "https://svc.example";
  id.folderID = "7";
  id.paths = {"/data/tree"};
  return id;
}

TEST(FolderRecord, EventsFoldIntoTheLatestStateOfEachPath) {
  const FolderUploadIdentity id = Command();
  const helpers::FileStamp stamp{40, 5, 1, 2};
  std::string text = zentrova::encodeFolderUploadHeader(id);
  text += zentrova::folderCreatedLine("/data/tree", "70");
  text += zentrova::fileClosedLine("/data/tree/a", {"file-a-1", 10, 3});
  // a changed again: a new copy closed, the old one superseded until removed
  text += zentrova::fileCreatingLine("/data/tree/a", "70");
  text += zentrova::fileOpenedLine("/data/tree/a", "file-a-2", stamp, 16);
  text += zentrova::fileClosedLine("/data/tree/a", {"file-a-2", 40, 5});
  text += zentrova::fileOpenedLine("/data/tree/b", "file-b-1", stamp, 16);
  text += zentrova::chunkStoredLine("/data/tree/b", {2, 16, std::string(32, 'c')});
  text += zentrova::fileCreatingLine("/data/tree/c", "70");

  auto state = zentrova::decodeFolderUploadRecord(text, id);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->folders.at("/data/tree"), "70");
  EXPECT_EQ(state->closed.at("/data/tree/a").fileID, "file-a-2");
  EXPECT_EQ(state->superseded, std::vector<std::string>{"file-a-1"});
  EXPECT_EQ(state->open.count("/data/tree/a"), 0u);
  ASSERT_EQ(state->open.at("/data/tree/b").chunks.size(), 1u);
  EXPECT_EQ(state->open.at("/data/tree/b").chunks[0].index, 2);
  EXPECT_EQ(state->creating.at("/data/tree/c"), "70");
  EXPECT_EQ(state->creating.count("/data/tree/a"), 0u);

  // The old copy removed; a last line cut short and anything after a bad line are not read.
  auto more = zentrova::decodeFolderUploadRecord(text + zentrova::fileRemovedLine("file-a-1") + "{\"closed\":\"/x", id);
  ASSERT_TRUE(more);
  EXPECT_TRUE(more->superseded.empty());
  auto bad = zentrova::decodeFolderUploadRecord(
      text + zentrova::chunkStoredLine("/data/tree/b", {9, 16, std::string(32, 'c')}) +
          zentrova::fileClosedLine("/data/tree/b", {"file-b-1", 40, 5}),
      id);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->closed.count("/data/tree/b"), 0u) << "a chunk the file cannot have ends the reading";
}

TEST(FolderRecord, OnlyTheSameCommandReadsIt) {
  const FolderUploadIdentity id = Command();
  const std::string text = zentrova::encodeFolderUploadHeader(id) + zentrova::folderCreatedLine("/data/tree", "70");
  FolderUploadIdentity other = id;
  other.paths = {"/data/tree", "/data/more"};
  FolderUploadIdentity elsewhere = id;
  elsewhere.folderID = "8";
  for (const auto& changed : {other, elsewhere}) {
    EXPECT_FALSE(zentrova::decodeFolderUploadRecord(text, changed));
    EXPECT_NE(changed.recordName(), id.recordName());
  }
  EXPECT_FALSE(zentrova::decodeFolderUploadRecord("not a record\n", id));
  EXPECT_TRUE(zentrova::decodeFolderUploadRecord(text, id));
}

}  // namespace
