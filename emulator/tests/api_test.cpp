// Tests of the emulator, the API as a whole: which requests need the key, the
// error reply, the journal.

#include "emulator_fixture.h"

namespace zemu_test {
namespace {

// Varies one part of the header at a time: none at all, a wrong key, the right key under another
// scheme, an empty key, and finally the correct pair, which alone gets 200.
TEST_F(EmulatorTest, AuthorizationIsRequiredExceptForTheLatestVersion) {
  StartEmulator();
  struct Case {
    const char* header;
    int status;
  } cases[] = {{nullptr, 401}, {"Key wrong", 401}, {"Bearer secret-key", 401}, {"Key ", 401}, {"Key secret-key", 200}};
  for (const auto& c : cases) {
    httplib::Headers h;
    if (c.header) h.emplace("Authorization", c.header);
    auto r = Get("/api/files/cli?", h);
    ASSERT_TRUE(r);
    // The cases share this one check, so the message names the header that failed.
    EXPECT_EQ(r->status, c.status) << (c.header ? c.header : "(none)");
    if (c.status == 401) {
      json err = JsonOf(r)["error"];
      EXPECT_EQ(err["statusCode"], 401);
      EXPECT_FALSE(err["message"].get<std::string>().empty());
    }
  }
  // Sent with no headers at all, unlike the requests around it.
  auto version = Get("/api/v2/cli/version/latest", {});
  EXPECT_EQ(version->status, 200);
  EXPECT_EQ(JsonOf(version)["version"], "2.12.0");

  // A refreshed key is accepted, and the old one keeps working.
  auto fresh = Get("/api/auth_key", Auth());
  std::string newKey = JsonOf(fresh)["Key"].get<std::string>();
  EXPECT_NE(newKey, kKey);
  // The new key is tried first, then the original through Auth()'s default, to show that issuing
  // one does not cancel the other.
  EXPECT_EQ(Get("/api/files/cli?", Auth("Key " + newKey))->status, 200);
  EXPECT_EQ(Get("/api/files/cli?", Auth())->status, 200);

  // Post sends the valid key, so the 404 comes from the missing route and not from authorization.
  auto unknown = Post("/api/no_such_route", "{}");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(JsonOf(unknown)["error"]["statusCode"], 404);
}

// The table separates three kinds of refusal: 400 for a body that is not JSON, 422 for JSON that
// lacks a needed value, and 404 for a well-formed request naming something that does not exist.
TEST_F(EmulatorTest, BadRequestsGetTheErrorReply) {
  StartEmulator();
  // A real folder, so that the set_tags case can only fail for its missing tags and not for an
  // unknown folder.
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
    // The status must also appear in the JSON body, where it has to match the HTTP one.
    EXPECT_EQ(JsonOf(r)["error"]["statusCode"], c.status) << r->body;
  }
  EXPECT_EQ(Get("/api/files/cli?folder_id=31337", Auth())->status, 404);
}

TEST_F(EmulatorTest, JournalMasksTheKey) {
  StartEmulator();
  ASSERT_EQ(Get("/api/files/cli?", Auth())->status, 200);
  ASSERT_EQ(Get("/api/files/cli?", Auth("Key wrong-key"))->status, 401);
  ASSERT_EQ(Get("/api/files/cli?", Auth("Bearer secret-key"))->status, 401);
  auto entries = emu_->Journal();
  // The entries are read by position below, in the order of the three requests, so a wrong count
  // must stop the test here.
  ASSERT_EQ(entries.size(), 3u);
  const std::string mine = emu_->JournaledAuthorization(kKey);
  EXPECT_TRUE(mine.starts_with("Key xxxxx#")) << mine;
  EXPECT_EQ(entries[0].headers.at("authorization"), mine);
  EXPECT_EQ(entries[1].headers.at("authorization"), emu_->JournaledAuthorization("wrong-key"));
  // Different keys must give different masked texts, so journal readers can tell them apart
  // without seeing either.
  EXPECT_NE(entries[1].headers.at("authorization"), mine);
  // Without the "Key " scheme the masked text starts at once with the mask, so the word Bearer is
  // not kept either.
  EXPECT_TRUE(entries[2].headers.at("authorization").starts_with("xxxxx#"));
  auto control = Client()->Get("/__emulator/journal");
  ASSERT_EQ(control->status, 200);
  // Searches the raw reply text, so the key would be found in whatever field it turned up.
  EXPECT_EQ(control->body.find(kKey), std::string::npos) << control->body;
  EXPECT_NE(control->body.find(mine), std::string::npos);
}

// Jobs move forward over time; a workstation's address and a portal
// resource's link appear after a while.

}  // namespace
}  // namespace zemu_test
