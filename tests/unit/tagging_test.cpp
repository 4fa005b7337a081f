// set-tags and set-properties: request bodies, errors, the branches.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_transport.h"
#include "zentrova/tagging.h"
#include "zentrova/ztvclient.h"
#include "ztv/command_table.h"
#include "ztv/frontend.h"
#include "recording_client.h"

namespace {

using testing_support::FakeTransport;
using Strings = std::vector<std::string>;

TEST(SetTags, RequestBody) {
  struct Case {
    std::string entity;
    Strings tags;
    std::string body;
  } cases[] = {
      {"folder-14", {"data", "raw"}, R"({"taggable_folder_id":"14","tags":"data,raw"})"},
      // The folder part is not examined: the service judges it.
      {"folder-x1", {"a"}, R"({"taggable_folder_id":"x1","tags":"a"})"},
      {"file-A1b2C3d4E5f6G7h8I9j0K1l2-1", {}, R"({"taggable_uid":"file-A1b2C3d4E5f6G7h8I9j0K1l2-1","tags":""})"},
      {"app-Q-1", {"a<b>", "c&d", "say \"hi\"\\"},
       R"({"taggable_uid":"app-Q-1","tags":"a\u003cb\u003e,c\u0026d,say \"hi\"\\"})"},
      {"job-J-2", {"CLI_created"}, R"({"taggable_uid":"job-J-2","tags":"CLI_created"})"},
  };
  for (const auto& c : cases) {
    // A new transport for each case keeps the count of requests at one; a shared one would carry
    // over those of earlier cases.
    auto transport = std::make_shared<FakeTransport>();
    transport->Reply(200, "");
    zentrova::ZTVClient client("api.test", transport);
    auto r = client.SetTags(c.entity, c.tags);
    ASSERT_TRUE(r) << r.error().message();
    auto seen = transport->Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].url, "https://api.test/api/set_tags");
    EXPECT_EQ(seen[0].body, c.body);
  }
}

// Both ids are refused before a request is built: "folder-" has nothing left once its prefix is
// cut, and the empty id has no kind at all. No reply is queued, since the transport must not be
// reached.
TEST(SetTags, BadEntityIdsFailWithoutSending) {
  struct Case {
    std::string entity, message;
  } cases[] = {
      {"folder-", "invalid folder ID format"},
      {"", "entityID cannot be empty"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<FakeTransport>();
    zentrova::ZTVClient client("api.test", transport);
    auto r = client.SetTags(c.entity, {"a"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(transport->Seen().empty());
  }
}

// The service's own text, "bad tag", does not show up in the error: set_tags reports the method,
// the URL and the status with a general hint. SetProperties differs here, as its refusal carries
// the service's message. The captured output must stay empty because the client leaves printing
// the error to its caller.
TEST(SetTags, RefusalIsTheRequestError) {
  auto transport = std::make_shared<FakeTransport>();
    transport->Reply(422, R"({"error":{"message":"bad tag"}})");
  zentrova::ZTVClient client("api.test", transport);
  testing::internal::CaptureStdout();
  auto r = client.SetTags("folder-14", {"a"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "POST Request to 'https://api.test/api/set_tags' failed with status 422 Unprocessable Entity. For 4xx "
            "status, check that the provided id and auth-key are still valid.\n");
}

// Uploads tag their files from worker threads through one shared client.
TEST(SetTags, ConcurrentCallsEachSendTheirOwnBody) {
  auto transport = std::make_shared<FakeTransport>();
  // One reply is queued for each of the sixteen calls before a thread starts. They are all alike,
  // so it makes no difference which thread takes which.
  for (int i = 0; i < 16; ++i) transport->Reply(200, "");
  zentrova::ZTVClient client("api.test", transport);
  std::vector<std::thread> threads;
  std::vector<int> ok(16);  // not vector<bool>: its packed bits would make the threads' writes race
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    // The rest is shared by reference, and each thread writes its own element of ok.
    threads.emplace_back([&, i] {
      ok[i] = client.SetTags("folder-" + std::to_string(i + 1), {"CLI_created", "t" + std::to_string(i)}).has_value();
    });
  }
  // Joining comes before ok and the seen requests are read, so that no thread can still be writing
  // to them.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 16);
  Strings bodies;
  for (const auto& s : transport->Seen()) bodies.push_back(s.body);
  Strings expected;
  // For i = 4 the entity is "folder-5" and the body is
  // {"taggable_folder_id":"5","tags":"CLI_created,t4"}. Folder and tag numbers differ by one but
  // belong together, so a body mixed from two calls would match no expected entry.
  for (int i = 0; i < 16; ++i) {
    expected.push_back("{\"taggable_folder_id\":\"" + std::to_string(i + 1) + "\",\"tags\":\"CLI_created,t" +
                       std::to_string(i) + "\"}");
  }
  // The threads reach the transport in no fixed order, so both lists are sorted as text before
  // they are compared.
  std::sort(bodies.begin(), bodies.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(bodies, expected);
}

TEST(SetProperties, RequestBody) {
  // The decoder that judges the properties sets no limit on nesting.
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  struct Case {
    std::string entity, properties, body;
  } cases[] = {
      // Member order, number texts and string contents are kept; only the
      // white space between tokens goes.
      {"folder-14", " { \"year\" : \"2024\" ,\n \"a\": [1, 2.50, 1e3, null, true] } ",
       R"({"properties":{"year":"2024","a":[1,2.50,1e3,null,true]},"targetId":"folder-14"})"},
      {"file-F-1", R"({"k":"two  spaces, \"q\" \\ \u00e9"})",
       R"({"properties":{"k":"two  spaces, \"q\" \\ \u00e9"},"targetId":"file-F-1"})"},
      {"app-A-3", R"({"html":"<b>&</b>"})", R"({"properties":{"html":"\u003cb\u003e\u0026\u003c/b\u003e"},"targetId":"app-A-3"})"},
      {"app-A-3", "42", R"({"properties":42,"targetId":"app-A-3"})"},
      {"app-A-3", "null", R"({"properties":null,"targetId":"app-A-3"})"},
      {"app-A-3", "[1, \"x\"]", R"({"properties":[1,"x"],"targetId":"app-A-3"})"},
      {"job-<&>-1", "{}", R"({"properties":{},"targetId":"job-\u003c\u0026\u003e-1"})"},
      {"app-A-3", " " + deep + "\n", R"({"properties":)" + deep + R"(,"targetId":"app-A-3"})"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<FakeTransport>();
    transport->Reply(200, "");
    zentrova::ZTVClient client("api.test", transport);
    testing::internal::CaptureStdout();
    auto r = client.SetProperties(c.entity, c.properties);
    // The capture ends before the first assertion that can leave the test, since GoogleTest allows
    // only one capture of stdout at a time.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error().message();
    // SetProperties prints its own result, whereas for set-tags the front-end branch prints it.
    EXPECT_EQ(out, "Properties successfully set\n");
    auto seen = transport->Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].url, "https://api.test/api/v2/cli/properties");
    EXPECT_EQ(seen[0].body, c.body);
  }
}

// The texts are, in order, cut short, quoted with single quotes, empty, followed by stray text,
// two values in a row, and led by a byte order mark. Each must fail before a request is made, with
// nothing printed.
TEST(SetProperties, InvalidJsonIsRefusedWithoutSending) {
  // A byte order mark passes the decoder but must not land inside the body.
  for (std::string text : {"{\"a\":", "{'a':1}", "", "{\"a\":1} x", "1,2", "\xef\xbb\xbf{}"}) {
    auto transport = std::make_shared<FakeTransport>();
    zentrova::ZTVClient client("api.test", transport);
    testing::internal::CaptureStdout();
    auto r = client.SetProperties("file-F-1", text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message().starts_with("invalid JSON provided: ")) << r.error().message();
    // What follows the prefix is the reason, whose wording is left free; it just must not be
    // empty.
    EXPECT_GT(r.error().message().size(), std::string("invalid JSON provided: ").size());
    EXPECT_TRUE(transport->Seen().empty());
  }
}

TEST(SetProperties, ResultAndRefusal) {
  {
    auto transport = std::make_shared<FakeTransport>();
    transport->Reply(200, "");
    zentrova::ZTVClient client("api.test", transport);
    // With JsonResponse set, the same success text is wrapped in a small JSON object with line
    // breaks but no indentation.
    client.JsonResponse = true;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(client.SetProperties("file-F-1", "{}"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\n\"result\": \"Properties successfully set\"\n}\n");
  }
  {
    auto transport = std::make_shared<FakeTransport>();
    transport->Reply(400, R"({"error":{"message":"bad key"}})");
    zentrova::ZTVClient client("api.test", transport);
    testing::internal::CaptureStdout();
    auto r = client.SetProperties("file-F-1", "{}");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(r);
    // Here the service's message is taken out of the reply's error object and shown with the
    // status, and the success line is not printed.
    EXPECT_EQ(r.error().message(), "API error (status 400): bad key");
  }
}

// ---- the front-end branches ----

class TaggingBranch : public ::testing::Test {
 protected:
  // Runs the branch; calls_ is then the entity and the values the operation got.
  ztv::Outcome Run(ztv::Branch branch, const std::string& word, Strings args, std::string* out) {
    // The client lives for one run, so its calls are those of this branch alone.
    testing_support::RecordingClient client;
    client.reply = reply_;
    ztv::CommandContext ctx{word, std::move(args), options, client, "", config_};
    testing::internal::CaptureStdout();
    auto outcome = branch(ctx);
    *out = testing::internal::GetCapturedStdout();
    // The arguments of all recorded calls are laid end to end without the names of the operations.
    // A list counts as one argument: tags data and raw arrive as "[data,raw]".
    calls_.clear();
    for (const auto& call : client.calls) calls_.insert(calls_.end(), call.args.begin(), call.args.end());
    return outcome;
  }

  // Tests set these before Run, and they stay in force for later runs in the same test; GoogleTest
  // builds a new fixture for each test.
  ztv::Options options;
  // The answer the recording client is given; left at its default it counts as success.
  zentrova::Result<void> reply_;
  Strings calls_;

 private:
  helpers::jsonConfig config_;
};

const char* kBadType =
    "Error: Invalid entity type '%s' - must be one of: app, dbcluster, discussion, job, file, folder, workflow.\n";

// The placeholder is filled by replacing its two characters, not by a printf call. "user-12" gives
// "Error: Invalid entity type 'user-12' - must be one of: ...", with the newline at the end kept.
std::string BadType(const std::string& arg) {
  std::string s = kBadType;
  return s.replace(s.find("%s"), 2, arg);
}

// The kind of entity is matched with regard to case, so "Folder-14" is refused although
// "folder-14" is accepted. "user-12" comes without tags and still gets the message about its type.
TEST_F(TaggingBranch, SetTagsChecksBeforeCalling) {
  struct Case {
    Strings args;
    std::string out;  // empty: only "Error: " is checked (wording free)
  } cases[] = {
      {{}, ""},
      {{"asset-A1b2C3d4E5f6G7h8I9j0K1l2-1", "x"}, BadType("asset-A1b2C3d4E5f6G7h8I9j0K1l2-1")},
      {{"user-12"}, BadType("user-12")},
      {{"Folder-14"}, BadType("Folder-14")},
  };
  for (const auto& c : cases) {
    std::string out;
    auto outcome = Run(ztv::RunSetTags, "set-tags", c.args, &out);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.status, 1);
    if (c.out.empty()) {
      EXPECT_TRUE(out.starts_with("Error: ")) << out;
    } else {
      EXPECT_EQ(out, c.out);
    }
    EXPECT_TRUE(calls_.empty());
  }
}

// The first argument is the entity and each one after it is passed on as a tag. The last run gives
// no tags at all and still succeeds.
TEST_F(TaggingBranch, SetTagsPassesEntityAndTagsAndPrintsResult) {
  for (const std::string entity : {"folder-14", "discussion-7", "dbcluster-A1b2C3d4E5f6G7h8I9j0K1l2-1"}) {
    calls_.clear();
    std::string out;
    auto outcome = Run(ztv::RunSetTags, "set-tags", {entity, "data", "raw"}, &out);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(out, "Tags successfully set\n");
    EXPECT_EQ(calls_, (Strings{entity, "[data,raw]"}));
  }
  options.json = true;
  std::string out;
  Run(ztv::RunSetTags, "set-tags", {"folder-14"}, &out);
  EXPECT_EQ(out, "{\n\"result\": \"Tags successfully set\"\n}\n");
}

// A failure from the operation is printed after "Error: " with a newline added, and the success
// line must not appear as well.
TEST_F(TaggingBranch, SetTagsErrorIsPrintedInsteadOfResult) {
  reply_ = helpers::Fail("invalid folder ID format");
  std::string out;
  auto outcome = Run(ztv::RunSetTags, "set-tags", {"folder-"}, &out);
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(out, "Error: invalid folder ID format\n");
}

// Without properties, "file-F-1" passes the type check and fails on the missing argument, while
// "asset-1" already fails on its type.
TEST_F(TaggingBranch, SetPropertiesChecksInOrder) {
  struct Case {
    Strings args;
    std::string out;
  } cases[] = {
      {{}, ""},
      {{"asset-1"}, BadType("asset-1")},  // the type is checked before the properties' presence
      {{"asset-1", "{}"}, BadType("asset-1")},
      {{"file-F-1"}, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    auto outcome = Run(ztv::RunSetProperties, "set-properties", c.args, &out);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(outcome.succeeded);
    if (c.out.empty()) {
      EXPECT_TRUE(out.starts_with("Error: ")) << out;
    } else {
      EXPECT_EQ(out, c.out);
    }
    EXPECT_TRUE(calls_.empty());
  }
}

// The JSON text reaches the operation unchanged; the branch does not parse it.
TEST_F(TaggingBranch, SetPropertiesPassesTheSecondArgumentOnly) {
  std::string out;
  auto outcome = Run(ztv::RunSetProperties, "set-properties", {"folder-14", "{\"a\":1}", "ignored"}, &out);
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(out, "");  // the operation prints its own result
  EXPECT_EQ(calls_, (Strings{"folder-14", "{\"a\":1}"}));
}

// Help goes through Dispatch, with the command word choosing the page. It ends with status 0 while
// succeeded is false, so succeeded alone does not tell an error from a help page.
TEST_F(TaggingBranch, HelpPages) {
  options.help = true;
  const ztv::Branch dispatch = [](ztv::CommandContext& ctx) { return ztv::Dispatch(ctx); };
  std::string out;
  auto outcome = Run(dispatch, "set-tags", {}, &out);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_TRUE(calls_.empty());
  // Columns end on multiples of eight. The file example is 96 characters long and needs a gap of
  // at least one, so its column is 104 wide; the folder example is 65 long and takes five tabs,
  // through 72, 80, 88 and 96, to reach 104.
  EXPECT_EQ(
      out,
      "  \t\t  \t\n"
      "  For:\t\tSetting tags on an entity. Supported: app, asset, file, folder, job, workflow. This replaces "
      "existing tags.\n"
      "\t\t\n"
      "  Usage:\tset-tags <ENTITY_ID> 'TAG1,TAG2,...' [FLAG...]\n"
      "\t\t\n"
      "  Examples:\tset-tags file-GJk1kpQ05xgQd8bP54kJFjzkz-1 'projectA,important' [Sets tags on the specified "
      "file]\t\n"
      "  \t\tset-tags folder-14 'data,raw' [Sets tags on the specified folder]\t\t\t\t\t\n"
      "  \t\tset-tags job-YZm9QpQ0b69Qd8bP454kmcf76-2 'analysis,batch1' [Sets tags on the specified job]\n"
      "\t\t\n"
      "  Arguments:\t\t\t\t\t\t\t\n"
      "   <ENTITY_ID>\tThe unique identifier of the entity (required)\t\n"
      "   <TAGS>\tComma-separated list of tags (required)\n"
      "\t\t\n"
      "  Flags:\tAll flags listed below are OPTIONAL\t\n"
      "   -h, -help\tDisplays this help message and exit\t\n"
      "   -json\tDisplays response in JSON format\t\n");

  // options.help is still set from above. Just two lines of this page are compared, so the rest of
  // it may change freely.
  outcome = Run(dispatch, "set-properties", {}, &out);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(out.find("set-properties app-YZm95v85a4ZfgQB4JcAB4g0-3 '{\"version\":\"1.2\",\"author\":\"team\"}' "
                     "[Sets properties on the specified app]\n"),
            std::string::npos);
  EXPECT_NE(out.find("   <JSON_PROPERTIES>\tJSON object with key-value pairs (required)\n"), std::string::npos);
}

}  // namespace
