// Tests of the emulator, fault rules: how often they apply, what they answer,
// cut and changed bodies.

#include "emulator_fixture.h"

namespace zemu_test {
namespace {

TEST_F(EmulatorTest, FaultRuleAppliesNTimesThenExpires) {
  StartEmulator();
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
  EXPECT_EQ(Post("/api/files/cli", "{}")->status, 405);
  EXPECT_EQ(Get("/api/files/cli?", Auth())->status, 503);

  // A dropped connection gives no reply at all.
  zemu::FaultRule drop;
  drop.pathPrefix = "/api/v2/cli/version";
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
  EXPECT_TRUE(!cut || cut->body.size() < 100000);

  // The journal saw every API request with its answer, and no control request.
  auto control = Client()->Post("/__emulator/faults", R"({"pathPrefix":"/api/auth_key","status":429,"times":1})",
                                "application/json");
  EXPECT_EQ(control->status, 200);
  EXPECT_EQ(Get("/api/auth_key", Auth())->status, 429);
  std::vector<int> journaled;
  for (const auto& e : emu_->Journal()) journaled.push_back(e.status);
  EXPECT_EQ(journaled, (std::vector<int>{503, 503, 200, 405, 503, 0, 200, 200, 429}));
  auto entries = emu_->Journal();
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
  forbid.pathContains = "/" + hit + "/";
  forbid.status = 403;
  forbid.times = -1;
  int applied = 0;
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
  for (int i = 0; i < 100 && stalledEntries() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stalledEntries(), 1);
}

// A lost reply: the request is served, the client hears nothing.

TEST_F(EmulatorTest, AFaultRuleCanServeARequestAndDropItsReply) {
  StartEmulator();
  auto added = Client()->Post("/__emulator/faults", R"({"pathPrefix":"/api/files/create_folder","dropReply":true})",
                              "application/json");
  ASSERT_EQ(added->status, 200);
  EXPECT_FALSE(Post("/api/files/create_folder", R"({"name":"made"})"));
  auto children = emu_->Children("private", 0);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].name, "made");
  auto journal = emu_->Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].status, 0);
  // Once: the same request is answered again, as the folder that exists.
  auto again = Post("/api/files/create_folder", R"({"name":"made"})");
  ASSERT_TRUE(again);
  EXPECT_EQ(JsonOf(again)["id"], children[0].id);
}

// Listening on [::1], and signed storage addresses on a base address of
// another origin (a reverse proxy in front of storage).

TEST_F(EmulatorTest, FaultRulesCutOrChangeARequestBody) {
  StartEmulator();
  std::string uid = CreateFile("faulty.bin");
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
  auto changed = Client(u.host, u.port)->Put(u.target.c_str(), Prescribed(reply), bytes, "application/octet-stream");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 400);
  EXPECT_EQ(JsonOf(changed)["error"]["code"], "BadDigest");

  auto journal = emu_->Journal();
  ASSERT_GE(journal.size(), 3u);
  const auto& cut = journal[journal.size() - 2];
  EXPECT_EQ(cut.status, 0);
  EXPECT_GE(cut.bodySize, 65536);
  EXPECT_LT(cut.bodySize, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(journal.back().bodySize, static_cast<int64_t>(bytes.size()));
  EXPECT_NE(journal.back().bodyMd5, zemu::util::Md5Hex(bytes));
  // Nothing was stored: closing finds no chunk, and the file stays open.
  EXPECT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 422);
  EXPECT_EQ(emu_->Node(uid)->state, "open");
  EXPECT_EQ(PutChunk(reply["url"], bytes, Prescribed(reply)), 200);
  EXPECT_EQ(Post("/api/close_file", json{{"id", uid}}.dump())->status, 200);
  EXPECT_EQ(emu_->FileBytes(uid), bytes);

  auto listed = JsonOf(Client()->Get("/__emulator/faults"));
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(Client()->Post("/__emulator/faults", R"({"pathPrefix":"/api/"})", "application/json")->status, 422);
}

}  // namespace
}  // namespace zemu_test
