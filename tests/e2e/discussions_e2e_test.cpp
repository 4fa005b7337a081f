// The discussion commands end to end against the emulator's discussions.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace e2e {
namespace {

using nlohmann::json;

// Drives the create and edit commands for discussions and replies through Ztv, and checks the exit
// status, the printed text and the requests the emulator journalled. SetUp seeds spaces 12 and 7,
// so a space given by flag can be told from one taken from the configuration. Printed() checks the
// layout of a reply and parses it, while Api() picks the API calls out of the journal. The journal
// grows over a test, so counts and Api().back() depend on the order of the runs.
class DiscussionsE2E : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    emu().Seed(R"({"kind":"space","id":12,"title":"Lab"})");
    emu().Seed(R"({"kind":"space","id":7,"title":"Default"})");
  }
  // Returns copies, so a list taken earlier does not grow with later runs; requests outside /api/
  // stay out of the counts.
  std::vector<zemu::JournalEntry> Api() {
    std::vector<zemu::JournalEntry> out;
    for (const auto& j : emu().Journal()) {
      if (j.path.starts_with("/api/")) out.push_back(j);
    }
    return out;
  }
  // A reply as printed: the service's JSON re-indented by four spaces.
  static json Printed(const RunResult& r) {
    // The check is not fatal: a reply in another layout is reported here and still parsed below.
    EXPECT_TRUE(r.out.starts_with("{\n    \"")) << r.out;
    // With exceptions off, text that is not JSON gives a discarded value instead of a throw from
    // the parser.
    return json::parse(r.out, nullptr, false);
  }
};

TEST_F(DiscussionsE2E, ADiscussionWithAnswerCommentAndEdits) {
  const std::string body = R"({"title":"My Title", "content":"My content"})";
  auto created = Ztv({"create-discussion", body, "-space-id", "12"});
  ASSERT_EQ(created.status, 0) << created.out;
  const json discussion = Printed(created);
  // Kept as text because it is spliced into later bodies and into the expected PUT path.
  const std::string id = std::to_string(discussion.value("id", 0));
  EXPECT_EQ(discussion["title"], "My Title");
  EXPECT_EQ(discussion["spaceId"], 12);

  // The raw string is closed and reopened around the id, so it goes in as a bare number: id 15
  // gives {"discussionId":15, and so on.
  auto answer = Ztv({"create-reply", R"({"discussionId":)" + id + R"(, "replyType":"answer", "content":"My answer"})"});
  ASSERT_EQ(answer.status, 0) << answer.out;
  const std::string answerId = std::to_string(Printed(answer).value("id", 0));
  auto comment = Ztv({"create-reply", R"({"answerId":)" + answerId + R"(, "replyType":"comment", "content":"Why?"})"});
  ASSERT_EQ(comment.status, 0) << comment.out;
  // dump() would keep the quotes of a string, so this also proves that the id comes back as a
  // number.
  EXPECT_EQ(Printed(comment)["answerId"].dump(), answerId);

  auto edited = Ztv({"edit-discussion", R"({"discussionId":)" + id + R"(, "content":"Additional content"})"});
  ASSERT_EQ(edited.status, 0) << edited.out;
  // An edit appends: the old content, a blank line, then the new text.
  EXPECT_EQ(Printed(edited)["content"], "My content\n\nAdditional content");
  // The comment hangs on the answer and does not raise the count.
  EXPECT_EQ(Printed(edited)["answersCount"], 1);
  auto reply = Ztv({"edit-reply", R"({"answerId":)" + answerId + R"(, "content":"More"})", "-json"});
  ASSERT_EQ(reply.status, 0) << reply.out;
  EXPECT_EQ(Printed(reply)["content"], "My answer\n\nMore");

  // What was sent: each body as given, to its own route.
  auto api = Api();
  // Fatal, because the loop below runs to api.size() and would read past the five expected
  // entries.
  ASSERT_EQ(api.size(), 5u);
  struct Sent {
    std::string method, path;
  } sent[] = {{"POST", "/api/v2/cli/spaces/12/discussions"},
              {"POST", "/api/v2/cli/discussions/reply"},
              {"POST", "/api/v2/cli/discussions/reply"},
              {"PUT", "/api/v2/cli/discussions/" + id},
              {"PUT", "/api/v2/cli/discussions/reply"}};
  for (size_t i = 0; i < api.size(); ++i) {
    EXPECT_EQ(api[i].method, sent[i].method);
    EXPECT_EQ(api[i].path, sent[i].path);
    EXPECT_EQ(api[i].headers["content-type"], "application/json");
  }
  // Byte for byte, including the space after the comma, so the body was not parsed and written out
  // anew.
  EXPECT_EQ(api[0].body, body);
}

TEST_F(DiscussionsE2E, TheSpaceOfANewDiscussion) {
  // No space: refused before anything is sent, with -me over a configured space too.
  auto none = Ztv({"create-discussion", R"({"content":"c"})"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "Error: Space ID is required\n");
  // Written only now, since the first run must find no space in any source.
  WriteConfig(std::string("{\"key\":\"") + kTestKey + "\",\"server\":\"" + emu().Server() + "\",\"scope\":\"space-7\"}");
  auto me = Ztv({"create-discussion", R"({"content":"c"})", "-me", "-json"});
  EXPECT_EQ(me.status, 1);
  EXPECT_EQ(me.out, "{\"error\":\"Space ID is required\"}\n");
  // Covers both refused runs, as the journal has not been cleared between them.
  EXPECT_TRUE(Api().empty());

  // The configured space, and a space ID that is kept to one path segment.
  auto configured = Ztv({"create-discussion", R"({"content":"c"})"});
  ASSERT_EQ(configured.status, 0) << configured.out;
  EXPECT_EQ(Printed(configured)["spaceId"], 7);
  auto hostile = Ztv({"create-discussion", R"({"content":"c"})", "-space-id", "../../apps/x/run?"});
  EXPECT_EQ(hostile.status, 1);
  EXPECT_EQ(hostile.out, "Error: API error (status 404): Space ../../apps/x/run? not found or inaccessible\n");
  // Slashes become %2F and the question mark %3F, while the message above shows the ID as typed.
  EXPECT_EQ(Api().back().path, "/api/v2/cli/spaces/..%2F..%2Fapps%2Fx%2Frun%3F/discussions");
  auto dots = Ztv({"create-discussion", R"({"content":"c"})", "-space-id", ".."});
  EXPECT_EQ(dots.status, 1);
  // A segment that is nothing but dots would be resolved as the parent folder, so here the dots
  // are encoded as well; inside the longer ID above they stay as they are.
  EXPECT_EQ(Api().back().path, "/api/v2/cli/spaces/%2E%2E/discussions");
}

TEST_F(DiscussionsE2E, EditDiscussionTakesOnlyTheIdFromTheBody) {
  // Without "discussionId" the address names discussion 0, which the service does not know.
  auto missing = Ztv({"edit-discussion", R"({"content":"x"})"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Error: API error (status 404): Discussion 0 not found\n");
  ASSERT_EQ(Api().size(), 1u);
  EXPECT_EQ(Api()[0].method, "PUT");
  EXPECT_EQ(Api()[0].path, "/api/v2/cli/discussions/0");
  // The body goes out unchanged even though the path had to fall back to 0.
  EXPECT_EQ(Api()[0].body, R"({"content":"x"})");

  // A quoted id does not decode: nothing is sent.
  emu().ClearJournal();
  // Both modes carry the same message; in JSON its inner quotes are escaped.
  for (bool jsonMode : {false, true}) {
    std::vector<std::string> args{"edit-discussion", R"({"discussionId":"15","content":"x"})"};
    if (jsonMode) args.push_back("-json");
    auto quoted = Ztv(args);
    EXPECT_EQ(quoted.status, 1);
    EXPECT_EQ(quoted.out, jsonMode ? "{\"error\":\"cannot decode body: \\\"discussionId\\\" must be an integer, not "
                                     "string\"}\n"
                                   : "Error: cannot decode body: \"discussionId\" must be an integer, not string\n");
  }
  EXPECT_TRUE(Api().empty());
}

TEST_F(DiscussionsE2E, BodiesAndHelp) {
  // The first case has a flag with a value but no body, so "12" must not be taken for the body.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"create-discussion", "-space-id", "12"},
       "Error: JSON body is required - usage: create-discussion '<JSON_BODY>' -space-id <SPACE_ID>\n"},
      {{"create-reply"}, "Error: JSON body is required - usage: create-reply '<JSON_BODY>'\n"},
      {{"edit-discussion"}, "Error: JSON body is required - usage: edit-discussion '<JSON_BODY>'\n"},
      {{"edit-reply"}, "Error: JSON body is required - usage: edit-reply '<JSON_BODY>'\n"},
  };
  for (const auto& c : cases) {
    auto r = Ztv(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_TRUE(Api().empty());
  // Not JSON, so split at its commas: only its first part is sent, and refused by the service.
  auto split = Ztv({"create-reply", "{replyType:answer, content:x}"});
  EXPECT_EQ(split.status, 1);
  EXPECT_TRUE(split.out.starts_with("Error: API error (status 400): The request body is not valid JSON")) << split.out;
  auto api = Api();
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0].body, "{replyType:answer");

  auto help = Ztv({"create-discussion", "-h"});
  EXPECT_EQ(help.status, 0);
  // Only the list of flags at the end is pinned, with its tabs; the text before it is free to
  // change.
  EXPECT_TRUE(help.out.ends_with("   -h, -help\t\tDisplays this help message and exit\t\n"
                                 "   -space-id <ID>\tSpace ID (required)\t\t\t\n"
                                 "   -json\t\tDisplays response in JSON format\t\n"))
      << help.out;
}

}  // namespace
}  // namespace e2e
