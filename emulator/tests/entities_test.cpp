// Tests of the emulator, the other entities: asset archives, database cluster
// passwords, discussions.

#include "emulator_fixture.h"

namespace zemu_test {
namespace {

// Takes an archive through create, upload and close, then reads it back from the emulator. The
// name has a parent-directory part on purpose: it must come back as "../sub/a.tar", neither
// cleaned up nor cut to its last part.
TEST_F(EmulatorTest, AssetArchiveIsKeptWhenClosed) {
  StartEmulator();
  auto created = Post("/api/create_asset", R"({"name":"../sub/a.tar","description":"readme","paths":["x"]})");
  ASSERT_EQ(created->status, 200) << created->body;
  std::string uid = JsonOf(created)["id"];
  // The URL is requested for the same bytes that PutChunk then sends, so the two literals have to
  // change together.
  json reply = UploadUrl(uid, 1, "archive bytes");
  ASSERT_EQ(PutChunk(reply["url"], "archive bytes", Prescribed(reply)), 200);
  EXPECT_EQ(Post("/api/close_asset", json{{"id", uid}}.dump())->status, 200);
  EXPECT_EQ(emu_->FileBytes(uid), "archive bytes");
  EXPECT_EQ(emu_->Node(uid)->name, "../sub/a.tar");
  EXPECT_EQ(Post("/api/create_asset", R"({"name":"a.tgz","paths":[]})")->status, 422);
}

// A job of an app seeded with "describes": N moves one state per
// description and shows its outcome from description N on.

TEST_F(EmulatorTest, RotatedPasswordsAreReadBack) {
  StartEmulator();
  std::string cluster = json::parse(emu_->Seed(R"({"kind":"dbcluster","name":"db","password":"first-pw"})"))["uid"];
  const std::string path = "/api/v2/cli/dbclusters/" + cluster + "/password";
  EXPECT_EQ(JsonOf(Get(path, Auth()))["password"], "first-pw");
  // A POST with an empty body replaces the password and returns the new one, while GET only reads.
  // The value is kept because both the read-back and the second rotation are compared with it.
  std::string rotated = JsonOf(Post(path, ""))["password"];
  EXPECT_NE(rotated, "first-pw");
  EXPECT_EQ(JsonOf(Get(path, Auth()))["password"], rotated);
  // A second rotation must differ from the first, so an emulator that handed out one fixed
  // replacement would fail here.
  EXPECT_NE(JsonOf(Post(path, ""))["password"], rotated);
  // The description of a cluster never carries its password.
  EXPECT_FALSE(JsonOf(Get("/api/v2/cli/" + cluster + "/describe", Auth())).contains("password"));
  EXPECT_EQ(Get("/api/v2/cli/dbclusters/dbcluster-none/password", Auth())->status, 404);
}

// Discussions keep their answers and comments; edits append to them.

TEST_F(EmulatorTest, DiscussionsStoreRepliesAndEdits) {
  StartEmulator();
  // Space 12 has to exist before a discussion is posted to it; space 99, used at the end, is never
  // seeded and gives 404.
  emu_->Seed(R"({"kind":"space","id":12,"title":"Lab"})");
  auto put = [&](const std::string& path, const std::string& body) {
    return Client()->Put(path.c_str(), Auth(), body, "application/json");
  };
  json d = JsonOf(Post("/api/v2/cli/spaces/12/discussions", R"({"title":"T","content":"first"})"));
  // The ids are spliced into the raw JSON bodies below as bare numbers, hence the string copies.
  const int64_t id = d["id"];
  const std::string ids = std::to_string(id);
  json answer = JsonOf(Post("/api/v2/cli/discussions/reply",
                            R"({"discussionId":)" + ids + R"(,"replyType":"answer","content":"an answer"})"));
  const std::string answerId = std::to_string(answer["id"].get<int64_t>());
  // An answerId in place of a discussionId hangs the comment under the answer.
  json comment = JsonOf(Post("/api/v2/cli/discussions/reply",
                             R"({"answerId":)" + answerId + R"(,"replyType":"comment","content":"on the answer"})"));
  JsonOf(Post("/api/v2/cli/discussions/reply",
              R"({"discussionId":)" + ids + R"(,"replyType":"comment","content":"on the discussion"})"));

  // The new text is joined to the old after a blank line: "first" edited with "more" reads
  // "first\n\nmore".
  json edited = JsonOf(put("/api/v2/cli/discussions/" + ids, R"({"discussionId":)" + ids +
                                                                  R"(,"content":"more","attachments":["file-1"]})"));
  EXPECT_EQ(edited["content"], "first\n\nmore");
  EXPECT_EQ(edited["attachments"], json::array({"file-1"}));
  EXPECT_EQ(edited["answersCount"], 1);
  // Two comments were posted, but the one under the answer is not counted here, which leaves 1.
  EXPECT_EQ(edited["commentsCount"], 1);
  // Answers and comments are edited through one path; answerId or commentId in the body picks the
  // target.
  json answerEdited = JsonOf(put("/api/v2/cli/discussions/reply", R"({"answerId":)" + answerId + R"(,"content":"+"})"));
  EXPECT_EQ(answerEdited["content"], "an answer\n\n+");
  json commentEdited = JsonOf(put("/api/v2/cli/discussions/reply",
                                  R"({"commentId":)" + std::to_string(comment["id"].get<int64_t>()) +
                                      R"(,"content":"!"})"));
  EXPECT_EQ(commentEdited["content"], "on the answer\n\n!");

  // Reading the list afresh shows that the edits were stored and not merely echoed in the PUT
  // replies.
  json list = JsonOf(Get("/api/v2/cli/spaces/12/discussions", Auth()));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["content"], "first\n\nmore");
  EXPECT_EQ(list[0]["answers"][0]["comments"][0]["content"], "on the answer\n\n!");

  // Unknown discussions and spaces, and an edit whose body names another discussion.
  EXPECT_EQ(put("/api/v2/cli/discussions/0", R"({"content":"x"})")->status, 404);
  EXPECT_EQ(put("/api/v2/cli/discussions/" + ids, R"({"discussionId":999,"content":"x"})")->status, 422);
  EXPECT_EQ(Post("/api/v2/cli/spaces/99/discussions", R"({"content":"x"})")->status, 404);
  // With neither a discussionId nor an answerId the reply has no parent, hence 422.
  EXPECT_EQ(Post("/api/v2/cli/discussions/reply", R"({"replyType":"answer","content":"x"})")->status, 422);
}

}  // namespace
}  // namespace zemu_test
