// Entity listings: the addresses and query strings, the generic JSON form,
// the typed records and their tables, and replies of the wrong shape.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "zentrova/entity_listing.h"
#include "zentrova/ztvclient.h"

namespace {

using testing_support::FakeClient;
using testing_support::OperationRun;
using testing_support::kFakeServiceBase;
using Flags = std::map<std::string, bool>;
using Call = std::function<zentrova::Result<void>(zentrova::ZTVClient&)>;

// Runs one call on a fresh fake client holding a single scripted reply, then hands back the
// result, the printed text and the requests sent. A call that sent a second request would find the
// script empty and get a transport failure. The default body, an empty array, suits the generic
// and the typed listings alike, so a test about addresses needs no body of its own.
OperationRun Listing(const Call& call, int status = 200, const std::string& body = "[]", bool json = false) {
  FakeClient fc;
  // This has to be set before the call runs. In these tests it switches spaces and members from a
  // table to JSON, while the generic listings print JSON even with it off.
  fc.client.JsonResponse = json;
  fc.transport->Reply(status, body);
  testing::internal::CaptureStdout();
  auto result = call(fc.client);
  // The braces evaluate from left to right, and reading the captured text also ends the capture.
  // gtest allows one stdout capture at a time, so leaving this one open would break the next run.
  return {result, testing::internal::GetCapturedStdout(), fc.transport->Seen()};
}

// An empty argument drops its parameter but leaves the "?" in place, and a false flag is dropped
// too. Keys come out in alphabetical order, so public_scope stands before space_id, while repeated
// types keep the order given: "5", "1" stays 5, 1. The space ID "+05" passes the integer check yet
// is sent as typed, with "+" escaped to %2B. In a path, "/" turns into %2F and ".." into %2E%2E,
// because a plain ".." could be resolved away to a different address.
TEST(EntityListing, AddressesAndQueryStrings) {
  struct Case {
    Call call;
    std::string url;
  } cases[] = {
      {[](auto& c) { return c.LsApps("", Flags{}); }, "/api/apps/cli_apps?"},
      {[](auto& c) { return c.LsApps("5", Flags{{"public_scope", true}}); },
       "/api/apps/cli_apps?public_scope=true&space_id=5"},
      {[](auto& c) { return c.LsApps("+05", Flags{{"public_scope", false}}); }, "/api/apps/cli_apps?space_id=%2B05"},
      {[](auto& c) { return c.LsWorkflows("24", Flags{}); }, "/api/workflows/cli_workflows?space_id=24"},
      {[](auto& c) { return c.LsAssets(""); }, "/api/v2/cli/assets?"},
      {[](auto& c) { return c.LsAssets("space-abc"); }, "/api/v2/cli/assets?scope=space-abc"},
      {[](auto& c) { return c.LsExecutions("private"); }, "/api/v2/cli/jobs?scope=private"},
      {[](auto& c) { return c.LsDiscussions("27"); }, "/api/v2/cli/spaces/27/discussions"},
      {[](auto& c) { return c.LsMembers("27"); }, "/api/v2/cli/spaces/27/members"},
      {[](auto& c) { return c.LsSpaces("", {}, false); }, "/api/v2/cli/spaces?"},
      {[](auto& c) { return c.LsSpaces("locked", {"0", "3"}, true); },
       "/api/v2/cli/spaces?protected=true&state=locked&types%5B%5D=0&types%5B%5D=3"},
      {[](auto& c) { return c.LsSpaces("unactivated", {"5", "1"}, false); },
       "/api/v2/cli/spaces?state=unactivated&types%5B%5D=5&types%5B%5D=1"},
      // A space ID inside a path stays one segment.
      {[](auto& c) { return c.LsMembers("3/../../jobs"); }, "/api/v2/cli/spaces/3%2F..%2F..%2Fjobs/members"},
      {[](auto& c) { return c.LsDiscussions(".."); }, "/api/v2/cli/spaces/%2E%2E/discussions"},
      {[](auto& c) { return c.LsDiscussions("1?x=2#y"); }, "/api/v2/cli/spaces/1%3Fx%3D2%23y/discussions"},
  };
  for (const auto& c : cases) {
    auto run = Listing(c.call);
    ASSERT_TRUE(run.result) << c.url << ": " << run.result.error().message();
    // Exactly one request is expected. The check also guards the seen[0] reads below, which would
    // be out of bounds on an empty list.
    ASSERT_EQ(run.seen.size(), 1u);
    EXPECT_EQ(run.seen[0].method, "GET");
    EXPECT_EQ(run.seen[0].url, kFakeServiceBase + c.url);
    EXPECT_EQ(run.seen[0].body, "");
  }
}

// Covers three stages of failure: an ID refused before sending, a 404 whose own text is replaced,
// and a 403 with an empty body that gets a general message naming the address.
TEST(EntityListing, ErrorsOfAppsAndWorkflows) {
  auto bad = Listing([](auto& c) { return c.LsWorkflows("abc", Flags{}); });
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error().message(), "Invalid space_id - expected an integer");
  // A good reply was scripted, so an empty request list shows that the ID was refused before
  // anything went out.
  EXPECT_TRUE(bad.seen.empty());

  auto missing = Listing([](auto& c) { return c.LsApps("9", Flags{}); }, 404, R"({"error":{"message":"no"}})");
  ASSERT_FALSE(missing.result);
  EXPECT_EQ(missing.result.error().message(), "Target location not found or inaccessible");

  auto denied = Listing([](auto& c) { return c.LsApps("9", Flags{}); }, 403, "");
  ASSERT_FALSE(denied.result);
  // The comparison is exact, so the query string and the closing newline are part of the expected
  // message.
  EXPECT_EQ(denied.result.error().message(),
            "GET Request to '" + kFakeServiceBase +
                "/api/apps/cli_apps?space_id=9' failed with status 403 Forbidden. For 4xx status, check that the "
                "provided id and auth-key are still valid.\n");

  // The others have no special text for a missing location.
  auto assets = Listing([](auto& c) { return c.LsAssets("private"); }, 404, R"({"error":{"message":"gone"}})");
  ASSERT_FALSE(assets.result);
  // Here the server's own message is kept and follows the status, where LsApps puts its fixed text
  // instead.
  EXPECT_EQ(assets.result.error().message(), "API error (status 404): gone");
}

TEST(EntityListing, GenericForm) {
  // Nested objects, keys out of order, number texts that change through
  // double precision, and the characters the tool escapes.
  const std::string reply =
      R"([{"zeta":1,"Alpha":{"b":[1,2.50,{"y":null,"x":true}],"a":"<&>"},"alpha":0.1,"big":1e21,)"
      R"("exact":9007199254740993,"small":1E-7,"neg":-0.0,"t":"tab\tq\"\u00e9"},{},null])";
  auto run = Listing([](auto& c) { return c.LsAssets("private"); }, 200, reply);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out,
            "[\n"
            "    {\n"
            "        \"Alpha\": {\n"
            "            \"a\": \"\\u003c\\u0026\\u003e\",\n"
            "            \"b\": [\n"
            "                1,\n"
            "                2.5,\n"
            "                {\n"
            "                    \"x\": true,\n"
            "                    \"y\": null\n"
            "                }\n"
            "            ]\n"
            "        },\n"
            "        \"alpha\": 0.1,\n"
            "        \"big\": 1e+21,\n"
            "        \"exact\": 9007199254740992,\n"
            "        \"neg\": -0,\n"
            "        \"small\": 1e-7,\n"
            "        \"t\": \"tab\\tq\\\"\xc3\xa9\",\n"
            "        \"zeta\": 1\n"
            "    },\n"
            "    {},\n"
            "    null\n"
            "]\n");
}

// The reply is decoded and printed anew, so " [ ] \n" loses its spaces. An empty array stays on
// one line, and null stays null instead of turning into an empty list.
TEST(EntityListing, GenericFormOfEmptyAndNullReplies) {
  for (auto [body, out] : {std::pair{"[]", "[]\n"}, std::pair{"null", "null\n"}, std::pair{" [ ] \n", "[]\n"}}) {
    auto run = Listing([](auto& c) { return c.LsDiscussions("3"); }, 200, body);
    ASSERT_TRUE(run.result) << body;
    EXPECT_EQ(run.out, out);
  }
}

// The quoted part of a message tells where decoding stopped: "(reply)" is the top level, "[]" an
// element and otherwise the key. The number 9007199254740993.5 must be refused as an ID from its
// text, since as a double it would round to the whole number 9007199254740994. A null role is let
// through, so the error in that record is about "side".
TEST(EntityListing, WrongShapesGiveTheDecoderMessageAndPrintNothing) {
  struct Case {
    std::function<zentrova::Result<void>(zentrova::ZTVClient&)> call;
    std::string body, message;
  } cases[] = {
      {[](auto& c) { return c.LsExecutions("private"); }, R"({"jobs":[]})",
       "cannot decode reply: \"(reply)\" must be an array, not object"},
      {[](auto& c) { return c.LsApps("", Flags{}); }, R"([{"a":1},2])",
       "cannot decode reply: \"[]\" must be an object, not number"},
      {[](auto& c) { return c.LsApps("", Flags{}); }, R"([[]])", "cannot decode reply: \"[]\" must be an object, not array"},
      {[](auto& c) { return c.LsAssets(""); }, R"([{"a":1e999}])",
       "number 1e999 is beyond the range of a double"},
      {[](auto& c) { return c.LsAssets(""); }, "<html>", "invalid character '<' looking for beginning of value"},
      {[](auto& c) { return c.LsSpaces("", {}, false); }, R"({"id":1})",
       "cannot decode reply: \"(reply)\" must be an array, not object"},
      {[](auto& c) { return c.LsSpaces("", {}, false); }, R"([{"id":1,"title":"a"},{"id":"2"}])",
       "cannot decode reply: \"id\" must be an integer, not string"},
      {[](auto& c) { return c.LsSpaces("", {}, false); }, R"([{"id":1,"role":5}])",
       "cannot decode reply: \"role\" must be a string, not integer"},
      {[](auto& c) { return c.LsSpaces("", {}, false); }, R"([{"id":9007199254740993.5}])",
       "cannot decode reply: \"id\" must be an integer, not number"},
      {[](auto& c) { return c.LsMembers("4"); }, R"([{"id":1,"active":"yes"}])",
       "cannot decode reply: \"active\" must be a boolean, not string"},
      {[](auto& c) { return c.LsMembers("4"); }, R"([{"id":1,"role":null,"side":[]}])",
       "cannot decode reply: \"side\" must be a string, not array"},
  };
  for (const auto& c : cases) {
    // Both settings run because a bad reply must be refused the same way whichever output form
    // would have followed.
    for (bool json : {false, true}) {
      auto run = Listing(c.call, 200, c.body, json);
      ASSERT_FALSE(run.result) << c.body;
      EXPECT_EQ(run.result.error().message(), c.message) << c.body;
      // A listing that printed records while still decoding would fail here on the body with two
      // spaces, whose first record is good.
      EXPECT_EQ(run.out, "") << c.body;
    }
  }
}

// The second record tests the lenient side of decoding: its "ID", "Title" and "ROLE" differ in
// case from the usual keys, its role is null, its side is missing and "extra" is an unknown key.
const char* kSpaces =
    R"([{"id":12,"title":"Lab <one>","role":"lead","side":"host","type":"groups","state":"active","protected":true},)"
    R"({"ID":7,"Title":"x\ty","ROLE":null,"type":"private","state":"active","protected":false,"extra":{}}])";

TEST(Spaces, TableWithAbsentRoleAndSide) {
  auto run = Listing([](auto& c) { return c.LsSpaces("", {}, false); }, 200, kSpaces);
  ASSERT_TRUE(run.result) << run.result.error().message();
  // Tabs pad the cells to stops of eight. "Protected " has 10 characters and needs one tab to
  // reach 16, while the single blank of an unprotected space needs two. The state "active" is not
  // shown. A null role and a missing side both print as "-", and the tab inside the title becomes
  // "?" so that it cannot shift the columns.
  EXPECT_EQ(run.out,
            "ID\tType\tStatus\t\tRole\tSide\tName\t\t\n"
            "12\tgroups\tProtected \tlead\thost\tLab <one>\t\n"
            "7\tprivate\t \t\t-\t-\tx?y\t\t\n");
}

// The typed form writes its fields in a fixed order, not sorted as in the generic form, and drops
// "extra". The missing side is written as null, and the tab in the title is escaped, not replaced
// by "?".
TEST(Spaces, JsonWithNullRoleAndSide) {
  auto run = Listing([](auto& c) { return c.LsSpaces("", {}, false); }, 200, kSpaces, true);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out,
            "[\n"
            "    {\n"
            "        \"id\": 12,\n"
            "        \"title\": \"Lab \\u003cone\\u003e\",\n"
            "        \"role\": \"lead\",\n"
            "        \"side\": \"host\",\n"
            "        \"type\": \"groups\",\n"
            "        \"state\": \"active\",\n"
            "        \"protected\": true\n"
            "    },\n"
            "    {\n"
            "        \"id\": 7,\n"
            "        \"title\": \"x\\ty\",\n"
            "        \"role\": null,\n"
            "        \"side\": null,\n"
            "        \"type\": \"private\",\n"
            "        \"state\": \"active\",\n"
            "        \"protected\": false\n"
            "    }\n"
            "]\n");
}

// In table form an empty list and null both print nothing, not even the heading. In JSON form they
// stay distinct, "[]" against "null". Spaces and members follow the same rule.
TEST(Spaces, EmptyAndNullLists) {
  struct Case {
    std::string body;
    bool json;
    std::string out;
  } cases[] = {{"[]", false, ""}, {"null", false, ""}, {"[]", true, "[]\n"}, {"null", true, "null\n"}};
  for (const auto& c : cases) {
    auto spaces = Listing([](auto& cl) { return cl.LsSpaces("", {}, false); }, 200, c.body, c.json);
    ASSERT_TRUE(spaces.result);
    EXPECT_EQ(spaces.out, c.out) << c.body << c.json;
    auto members = Listing([](auto& cl) { return cl.LsMembers("1"); }, 200, c.body, c.json);
    ASSERT_TRUE(members.result);
    EXPECT_EQ(members.out, c.out) << c.body << c.json;
  }
}

// The second member has an empty createdAt, no username, and a name with an escape character,
// which the raw string leaves for the JSON decoder to produce.
const char* kMembers =
    R"([{"id":3,"active":true,"createdAt":"2024-01-02T03:04:05Z","role":"admin","side":"host","name":"Ann O",)"
    R"("username":"ann"},{"id":14,"active":false,"createdAt":"","role":"viewer","side":"guest","name":"Bo\u001b[31m"}])";

TEST(Members, TableAndJson) {
  auto text = Listing([](auto& c) { return c.LsMembers("5"); }, 200, kMembers);
  ASSERT_TRUE(text.result) << text.result.error().message();
  // The date has 20 characters, so its column is 24 wide: "Added at" takes two tabs and an empty
  // date three, after the one that ends "false". The escape character prints as "?", which keeps
  // it from acting on a terminal. The username is left out of the table.
  EXPECT_EQ(text.out,
            "ID\tName\tRole\tSide\tActive\tAdded at\t\t\n"
            "3\tAnn O\tadmin\thost\ttrue\t2024-01-02T03:04:05Z\t\n"
            "14\tBo?[31m\tviewer\tguest\tfalse\t\t\t\t\n");

  auto json = Listing([](auto& c) { return c.LsMembers("5"); }, 200, kMembers, true);
  ASSERT_TRUE(json.result);
  EXPECT_EQ(json.out,
            "[\n"
            "    {\n"
            "        \"id\": 3,\n"
            "        \"active\": true,\n"
            "        \"createdAt\": \"2024-01-02T03:04:05Z\",\n"
            "        \"role\": \"admin\",\n"
            "        \"side\": \"host\",\n"
            "        \"name\": \"Ann O\",\n"
            "        \"username\": \"ann\"\n"
            "    },\n"
            "    {\n"
            "        \"id\": 14,\n"
            "        \"active\": false,\n"
            "        \"createdAt\": \"\",\n"
            "        \"role\": \"viewer\",\n"
            "        \"side\": \"guest\",\n"
            "        \"name\": \"Bo\\u001b[31m\",\n"
            "        \"username\": \"\"\n"
            "    }\n"
            "]\n");
}

}  // namespace
