// describe and get-scope: the addresses (a value from outside stays one path
// segment), the printed description, and the scope reply's checks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fake_transport.h"
#include "helpers/json/json_text.h"
#include "zentrova/ztvclient.h"

namespace {

using testing_support::FakeClient;
using testing_support::kFakeServiceBase;

// Letters, digits, "-", ".", "_" and "~" pass as they are; other bytes become "%" and two
// upper-case hex digits. Escaping goes byte by byte, so the two UTF-8 bytes of "\xc3\xa9" give two
// escapes, and a "%" already in the value is escaped again as "%25". A value made only of dots is
// escaped whole, because "." and ".." as a segment would be resolved away when the address is
// normalised. "..a" has another character and stays.
TEST(PathEscape, OneSegmentWhateverTheValue) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"file-A1b2C3d4E5f6G7h8I9j0K1l2-1", "file-A1b2C3d4E5f6G7h8I9j0K1l2-1"},
      {"job-x.y_z~1", "job-x.y_z~1"},
      {"app-x/../../jobs/j/terminate?", "app-x%2F..%2F..%2Fjobs%2Fj%2Fterminate%3F"},
      {"a#b%c d+e", "a%23b%25c%20d%2Be"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "%2E%2E%2E"},
      {"..a", "..a"},
      {"\xc3\xa9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zentrova::PathEscape(c.in), c.out) << c.in;
}

TEST(Describe, PrintsTheReplyReindentedAsSent) {
  FakeClient fc;
  fc.client.JsonResponse = true;  // changes nothing in the output
  fc.transport->Reply(200, R"({"z":1.50,"a":{"n":9007199254740993,"e":1E3,"s":"<&>"},"l":[],"o":{}})" "\n");
  testing::internal::CaptureStdout();
  auto r = fc.client.DescribeEntity("app-x/../../jobs/j/terminate?");
  // The capture ends before the first ASSERT, since a failing ASSERT leaves the function and would
  // otherwise leave stdout captured for the tests that follow.
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error().message();
  auto seen = fc.transport->Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The slashes and the "?" of the id stay inside the segment between "cli" and "describe".
  // Unescaped, they would lead to another path and turn "/describe" into part of the query.
  EXPECT_EQ(seen[0].url, kFakeServiceBase + "/api/v2/cli/app-x%2F..%2F..%2Fjobs%2Fj%2Fterminate%3F/describe");
  // Two newlines end the text: one came with the reply and is kept, the other is added when
  // printing. Empty arrays and objects stay on one line.
  EXPECT_EQ(out,
            "{\n"
            "    \"z\": 1.50,\n"
            "    \"a\": {\n"
            "        \"n\": 9007199254740993,\n"
            "        \"e\": 1E3,\n"
            "        \"s\": \"<&>\"\n"
            "    },\n"
            "    \"l\": [],\n"
            "    \"o\": {}\n"
            "}\n\n");
}

// A reply that breaks off is found while it is being formatted, before anything is printed, so
// stdout stays empty. For an error status the message joins the status with the text at
// error.message in the reply.
TEST(Describe, Failures) {
  {
    FakeClient fc;
    fc.transport->Reply(200, "{\"a\":");
    testing::internal::CaptureStdout();
    auto r = fc.client.DescribeEntity("file-1");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to format JSON: unexpected end of JSON input");
  }
  {
    FakeClient fc;
    fc.transport->Reply(404, R"({"error":{"message":"Entity not found"}})");
    auto r = fc.client.DescribeEntity("job-2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "API error (status 404): Entity not found");
  }
}

// Sets or removes QX_JOB_ID for one test and restores it afterwards.
class JobEnv {
 public:
  // std::nullopt removes the variable, while an empty string sets it to empty; GetScope treats the
  // two differently.
  explicit JobEnv(const std::optional<std::string>& value) {
    // The old value is copied into a string because a later setenv or unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv("QX_JOB_ID")) old_ = old;
    if (value) {
      setenv("QX_JOB_ID", value->c_str(), 1);
    } else {
      unsetenv("QX_JOB_ID");
    }
  }
  // Runs also when an ASSERT leaves the test early, so a failure cannot pass its variable on to
  // later tests.
  ~JobEnv() {
    if (old_) {
      setenv("QX_JOB_ID", old_->c_str(), 1);
    } else {
      unsetenv("QX_JOB_ID");
    }
  }

 private:
  // Empty when the variable was not set before, so that the destructor removes it instead of
  // leaving it set to "".
  std::optional<std::string> old_;
};

TEST(GetScope, UnsetVariableSendsNothing) {
  JobEnv env(std::nullopt);
  FakeClient fc;
  auto r = fc.client.GetScope();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No space detected");
  // The variable is checked before a request is built, so no reply needs to be scripted here.
  EXPECT_TRUE(fc.transport->Seen().empty());
}

// Accepted scopes are "private", printed as it is, and "space-" followed by digits only, printed
// without the prefix. The digits stay text: "space-0042" gives "0042", not 42. A missing digit, a
// trailing letter or a trailing newline is refused. The member name must match in case, so "Scope"
// counts as missing.
TEST(GetScope, Replies) {
  struct Case {
    std::string job;  // QX_JOB_ID
    std::string url;  // after the base
    std::string reply;
    std::string out;      // printed on success
    std::string outJson;  // the same in JSON mode
    // Empty means that the call must succeed; otherwise out and outJson are not looked at.
    std::string error;    // or the error
  } cases[] = {
      {"job-A-1", "/api/v2/cli/jobs/job-A-1/scope", R"({"scope":"private"})", "private\n",
       "{\n\"result\": \"private\"\n}\n", ""},
      {"job-A-1", "/api/v2/cli/jobs/job-A-1/scope", R"({"scope":"space-0042","x":1})", "0042\n",
       "{\n\"result\": \"0042\"\n}\n", ""},
      // Set but empty counts as set: the request is made with an empty segment.
      {"", "/api/v2/cli/jobs//scope", R"({"scope":"space-7"})", "7\n", "{\n\"result\": \"7\"\n}\n", ""},
      {"../x?y", "/api/v2/cli/jobs/..%2Fx%3Fy/scope", R"({"scope":"private"})", "private\n",
       "{\n\"result\": \"private\"\n}\n", ""},
      {"j", "/api/v2/cli/jobs/j/scope", R"({"scope":"public"})", "", "", "scope format is incorrect"},
      {"j", "/api/v2/cli/jobs/j/scope", R"({"scope":"space-"})", "", "", "scope format is incorrect"},
      {"j", "/api/v2/cli/jobs/j/scope", R"({"scope":"space-12a"})", "", "", "scope format is incorrect"},
      {"j", "/api/v2/cli/jobs/j/scope", R"({"scope":"space-12\n"})", "", "", "scope format is incorrect"},
      {"j", "/api/v2/cli/jobs/j/scope", R"({"scope":12})", "", "", "scope is not a string"},
      {"j", "/api/v2/cli/jobs/j/scope", R"({"scope":null})", "", "", "scope is not a string"},
      {"j", "/api/v2/cli/jobs/j/scope", R"({"Scope":"private"})", "", "", "scope is not a string"},
      {"j", "/api/v2/cli/jobs/j/scope", "null", "", "", "scope is not a string"},
      {"j", "/api/v2/cli/jobs/j/scope", R"(["private"])", "", "",
       "cannot decode reply: \"(reply)\" must be an object, not array"},
      // Badly encoded text elsewhere in the reply does not hide the scope.
      {"j", "/api/v2/cli/jobs/j/scope", "{\"scope\":\"private\",\"x\":\"\xff\\ud800\"}", "private\n",
       "{\n\"result\": \"private\"\n}\n", ""},
      // A reply that is not JSON gives the decoder's own message.
      {"j", "/api/v2/cli/jobs/j/scope", "{} x", "", "", helpers::DecodeJSON("{} x").error().message()},
  };
  for (const auto& c : cases) {
    JobEnv env(c.job);
    for (bool json : {false, true}) {
      // A new client for each mode keeps its own list of requests, so exactly one is expected
      // below.
      FakeClient fc;
      fc.client.JsonResponse = json;
      fc.transport->Reply(200, c.reply);
      testing::internal::CaptureStdout();
      auto r = fc.client.GetScope();
      std::string out = testing::internal::GetCapturedStdout();
      auto seen = fc.transport->Seen();
      // Holds for the error cases too: their errors come from checking the reply, after the
      // request was made.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].url, kFakeServiceBase + c.url);
      if (c.error.empty()) {
        ASSERT_TRUE(r) << c.reply << ": " << r.error().message();
        EXPECT_EQ(out, json ? c.outJson : c.out);
      } else {
        ASSERT_FALSE(r) << c.reply;
        EXPECT_EQ(r.error().message(), c.error);
        EXPECT_EQ(out, "");
      }
    }
  }
}

}  // namespace
