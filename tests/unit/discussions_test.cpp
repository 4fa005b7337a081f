// Discussions at the client: bodies sent unchanged, the address of an edit,
// replies printed re-indented.

#include "zentrova/discussions.h"

#include <gtest/gtest.h>

#include "fake_transport.h"
#include "zentrova/ztvclient.h"

namespace {

using testing_support::kFakeServiceBase;


// What one call left behind, copied out so that it can be checked after the client in Send is
// gone.
struct Sent {
  helpers::Result<void> result;
  std::string out;
  std::vector<testing_support::SeenRequest> seen;
};

// Runs one call on a new client with a single scripted 200 reply. The call receives the client as
// its argument, so one helper serves all the operations here. Calls that fail before sending
// simply leave the reply unused.
template <class Call>
Sent Send(Call call, const std::string& reply = R"({"id":3,"content":"x"})", bool jsonMode = false) {
  testing_support::FakeClient f;
  f.client.JsonResponse = jsonMode;
  f.transport->Reply(200, reply);
  testing::internal::CaptureStdout();
  auto r = call(f.client);
  // The members of a braced list are evaluated from left to right, and the call has already
  // returned by then, so the captured text and the requests are complete.
  return {r, testing::internal::GetCapturedStdout(), f.transport->Seen()};
}

TEST(Discussions, BodiesGoUnchangedAndRepliesAreReindented) {
  const std::string body = R"({"title":"My Title", "content":"a<b> & \u00e9", "attachments":[1, 2.50]})";
  struct Case {
    // std::function gives the lambdas, each of its own type, one common type so that they fit in
    // one table.
    std::function<helpers::Result<void>(zentrova::ZTVClient&)> call;
    std::string method, url;
  } cases[] = {
      {[&](auto& c) { return c.CreateDiscussion("12", body); }, "POST", kFakeServiceBase + "/api/v2/cli/spaces/12/discussions"},
      {[&](auto& c) { return c.CreateReply(body); }, "POST", kFakeServiceBase + "/api/v2/cli/discussions/reply"},
      {[&](auto& c) { return c.EditReply(body); }, "PUT", kFakeServiceBase + "/api/v2/cli/discussions/reply"},
      {[&](auto& c) { return c.EditDiscussion(R"({"discussionId":15, "content":"more"})"); }, "PUT",
       kFakeServiceBase + "/api/v2/cli/discussions/15"},
  };
  // The reply keeps its key order, number texts and escapes; -json changes nothing.
  const std::string reply = R"({"z":1.50,"a":{"html":"<b>\u0026"},"list":[]})";
  // Each level is indented by four spaces. The single newline at the end is added when printing,
  // as this reply has none of its own.
  const std::string printed = "{\n    \"z\": 1.50,\n    \"a\": {\n        \"html\": \"<b>\\u0026\"\n    },\n"
                              "    \"list\": []\n}\n";
  for (const auto& c : cases) {
    for (bool jsonMode : {false, true}) {
      auto s = Send(c.call, reply, jsonMode);
      ASSERT_TRUE(s.result) << c.url << ": " << s.result.error().message();
      EXPECT_EQ(s.out, printed);
      ASSERT_EQ(s.seen.size(), 1u);
      EXPECT_EQ(s.seen[0].method, c.method);
      EXPECT_EQ(s.seen[0].url, c.url);
      // The EditDiscussion case sends a body of its own, recognised here by the id 15 at the end
      // of its address. That its body goes out unchanged is checked in the test of edit addresses
      // below.
      if (!c.url.ends_with("/15")) {
        EXPECT_EQ(s.seen[0].body, body);
      }
      EXPECT_EQ(s.seen[0].Header("Content-Type"), "application/json");
    }
  }
}

// The space id comes from outside and must not change the shape of the address. "7?x=1#f" would
// otherwise begin a query and a fragment, and ".." would climb out of "spaces". An empty id is
// still sent and leaves two slashes in a row.
TEST(Discussions, SpaceIdIsOnePathSegment) {
  struct Case {
    std::string space, segment;
  } cases[] = {
      {"12", "12"}, {"a/b", "a%2Fb"}, {"..", "%2E%2E"}, {"7?x=1#f", "7%3Fx%3D1%23f"}, {"50%", "50%25"}, {"", ""},
  };
  for (const auto& c : cases) {
    auto s = Send([&](auto& cl) { return cl.CreateDiscussion(c.space, "{}"); });
    ASSERT_EQ(s.seen.size(), 1u);
    EXPECT_EQ(s.seen[0].url, kFakeServiceBase + "/api/v2/cli/spaces/" + c.segment + "/discussions") << c.space;
  }
}

// The body is decoded only to find the id for the address; what goes out is the original text,
// with its outer spaces and even its badly encoded bytes. A missing or null id, or a body of null,
// gives 0. The member name matches in any case, negative ids pass, and the largest 64-bit integer
// is still accepted. The type of "attachments" does not matter, and "content" may be null.
TEST(EditDiscussion, AddressFromTheBodyAndTheBodyAsWritten) {
  struct Case {
    std::string body, id;
  } cases[] = {
      {R"({"discussionId":15,"content":"c","attachments":[{"uid":"file-1"}]})", "15"},
      {R"( { "content" : "no id" } )", "0"},
      {R"({"discussionId":null})", "0"},
      {"null", "0"},
      {R"({"DISCUSSIONID":7})", "7"},
      {R"({"discussionId":-3})", "-3"},
      {R"({"discussionId":9223372036854775807})", "9223372036854775807"},
      {R"({"discussionId":4,"attachments":"anything","content":null,"other":{"x":[]}})", "4"},
      {"{\"discussionId\":5,\"content\":\"caf\xe9\"}", "5"},  // badly encoded text is still sent as written
  };
  for (const auto& c : cases) {
    auto s = Send([&](auto& cl) { return cl.EditDiscussion(c.body); });
    ASSERT_TRUE(s.result) << c.body << ": " << s.result.error().message();
    ASSERT_EQ(s.seen.size(), 1u);
    EXPECT_EQ(s.seen[0].url, kFakeServiceBase + "/api/v2/cli/discussions/" + c.id) << c.body;
    EXPECT_EQ(s.seen[0].body, c.body);
  }
}

// An id must be written as a plain integer: 1e2 is refused although it equals 100, and so is
// 9223372036854775808, one above the 64-bit maximum. "content" is checked as well, although the
// address does not need it. For text that is not JSON the test asks only for some message, not for
// its wording.
TEST(EditDiscussion, BodiesThatDoNotDecodeSendNothing) {
  struct Case {
    std::string body, error;  // error "" : the decoder's own message
  } cases[] = {
      {R"({"discussionId":"15"})", "cannot decode body: \"discussionId\" must be an integer, not string"},
      {R"({"discussionId":1.5})", "cannot decode body: \"discussionId\" must be an integer, not number"},
      {R"({"discussionId":1e2})", "cannot decode body: \"discussionId\" must be an integer, not number"},
      {R"({"discussionId":9223372036854775808})", "cannot decode body: \"discussionId\" must be an integer, not number"},
      {R"({"discussionId":true})", "cannot decode body: \"discussionId\" must be an integer, not boolean"},
      {R"({"discussionId":1,"content":5})", "cannot decode body: \"content\" must be a string, not number"},
      {"[15]", "cannot decode body: expected a JSON object, not array"},
      {R"("text")", "cannot decode body: expected a JSON object, not string"},
      {R"({"discussionId":1)", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto s = Send([&](auto& cl) { return cl.EditDiscussion(c.body); });
    ASSERT_FALSE(s.result) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(s.result.error().message(), c.error);
    }
    EXPECT_FALSE(s.result.error().message().empty());
    // Decoding comes before sending, so a body that is refused never reaches the service.
    EXPECT_TRUE(s.seen.empty()) << c.body;
    EXPECT_EQ(s.out, "");
  }
}

TEST(Discussions, RefusalsAndRepliesThatAreNotJson) {
  {
    // Set up by hand because Send scripts status 200 only.
    testing_support::FakeClient f;
    f.transport->Reply(422, R"({"error":{"message":"\"content\" is required"}})");
    testing::internal::CaptureStdout();
    auto r = f.client.CreateReply(R"({"replyType":"answer"})");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(r);
    // The service's message is printed decoded: the escaped quotes in the reply appear as plain
    // quotes.
    EXPECT_EQ(r.error().message(), "API error (status 422): \"content\" is required");
  }
  // Accepted, but with an empty reply: an error all the same.
  auto s = Send([](auto& c) { return c.EditReply(R"({"answerId":25})"); }, "");
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error().message(), "failed to format JSON: unexpected end of JSON input");
  // The request had already been made and answered with 200 when formatting failed, so the error
  // does not mean that the edit was not carried out.
  EXPECT_EQ(s.out, "");
}

}  // namespace
