// The entity listings end to end against the emulator: the requests sent
// for each combination of flags and configured scope, the generic JSON form,
// the typed tables, the argument checks and replies of the wrong shape.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// Runs the listing commands of ztv as real child processes and checks exit status, output and the
// requests that reached the emulator. The fixture seeds three spaces and empties the journal, so
// each test starts from the same data and sees only its own requests. A test runs a command with
// Ztv(), which finds the server through the configuration file, and reads the requests back with
// Targets(). The journal grows from run to run, so it is cleared before a run whose requests are
// compared exactly. Replies the seeded data cannot give are planted with ReplyOnce() before the
// run.
class EntityListingE2E : public EmulatorTest {
 protected:
  void SetUp() override {
    // Has to come first: it starts the emulator that emu() gives access to below.
    EmulatorTest::SetUp();
    // Empty role and side are not the same as absent ones: this space comes back with null for
    // both, while space 5, seeded without them, comes back as lead and host.
    emu().Seed(R"({"kind":"space","id":12,"title":"Lab & co","type":"groups","role":"","side":""})");
    emu().Seed(R"({"kind":"space","id":24,"title":"Deep <learning>","type":"private","protected":true,)"
               R"("role":"lead","side":"host"})");
    emu().Seed(R"({"kind":"space","id":5,"title":"Old","type":"review","state":"locked"})");
    emu().ClearJournal();
  }

  // Rewrites the whole configuration, so the key and server are repeated here. The next Ztv() sees
  // it because each run is a new process. The scope is pasted into the JSON unescaped and must
  // hold no quote or backslash.
  void Scope(const std::string& scope) {
    WriteConfig(std::string("{\"key\":\"") + kTestKey + "\",\"server\":\"" + emu().Server() + "\",\"scope\":\"" +
                scope + "\"}");
  }
};

TEST_F(EntityListingE2E, RequestsOfEveryListing) {
  struct Case {
    std::string scope;  // configured
    std::vector<std::string> args;
    // Path and query as sent; the "?" stays even when no parameter follows. A configured space-12
    // turns into space_id=12 for apps but scope=space-12 for assets, and -me drops it. For members
    // the configured space wins over a positional ID: space-5 with argument 7 asks for space 5.
    // Given both -locked and -unactivated, only state=locked is sent. %5B%5D is an encoded "[]".
    std::string target;
  } cases[] = {
      {"", {"ls-apps"}, "/api/apps/cli_apps?"},
      {"", {"ls-apps", "-public", "-space-id", "5"}, "/api/apps/cli_apps?public_scope=true&space_id=5"},
      {"space-12", {"ls-apps"}, "/api/apps/cli_apps?space_id=12"},
      {"space-12", {"ls-apps", "-me"}, "/api/apps/cli_apps?"},
      {"space-12", {"ls-workflows", "-public"}, "/api/workflows/cli_workflows?public_scope=true"},
      {"", {"ls-workflows", "-space-id", "24"}, "/api/workflows/cli_workflows?space_id=24"},
      {"", {"ls-assets"}, "/api/v2/cli/assets?scope=private"},
      {"space-12", {"ls-assets"}, "/api/v2/cli/assets?scope=space-12"},
      {"space-12", {"ls-assets", "-me"}, "/api/v2/cli/assets?scope=private"},
      {"space-12", {"ls-assets", "-public", "-space-id", "5"}, "/api/v2/cli/assets?scope=public"},
      {"", {"ls-executions", "-space-id", "24"}, "/api/v2/cli/jobs?scope=space-24"},
      {"", {"ls-spaces"}, "/api/v2/cli/spaces?"},
      {"", {"ls-spaces", "-private", "-groups", "-locked", "-unactivated", "-protected"},
       "/api/v2/cli/spaces?protected=true&state=locked&types%5B%5D=0&types%5B%5D=3"},
      {"", {"ls-spaces", "-administrator", "-government", "-review", "-unactivated"},
       "/api/v2/cli/spaces?state=unactivated&types%5B%5D=1&types%5B%5D=4&types%5B%5D=5"},
      {"space-5", {"ls-members", "7"}, "/api/v2/cli/spaces/5/members"},
      {"", {"ls-members", "12", "24"}, "/api/v2/cli/spaces/12/members"},
      {"", {"ls-discussions", "-space-id", "12"}, "/api/v2/cli/spaces/12/discussions"},
      {"space-24", {"ls-discussions", "3"}, "/api/v2/cli/spaces/24/discussions"},
  };
  for (const auto& c : cases) {
    Scope(c.scope);
    // Without this the second row would also find the first row's request and fail, as the
    // comparison below allows exactly one entry.
    emu().ClearJournal();
    auto r = Ztv(c.args);
    EXPECT_EQ(r.status, 0) << c.target << "\n" << r.out;
    EXPECT_EQ(Targets(), std::vector<std::string>{"GET " + c.target});
  }
}

TEST_F(EntityListingE2E, GenericFormFromTheService) {
  std::string app = emu().AddApp("fastqc");
  auto r = Ztv({"ls-apps"});
  ASSERT_EQ(r.status, 0) << r.out;
  // ordered_json keeps the keys in the order they were printed. Plain nlohmann::json would sort
  // them itself, and the order check below could not fail.
  auto list = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["uid"], app);
  // Starts empty, which sorts before any non-empty key, so the first key passes.
  std::string last;
  for (const auto& [key, value] : list[0].items()) {
    EXPECT_LT(last, key) << "keys in ascending byte order";
    last = key;
  }
  EXPECT_TRUE(r.out.starts_with("[\n    {\n        \"")) << r.out;
  // -json changes nothing here.
  EXPECT_EQ(Ztv({"ls-apps", "-json"}).out, r.out);
}

TEST_F(EntityListingE2E, GenericFormRewritesKeysAndNumbers) {
  // The values are chosen to change on the way through. 9007199254740993 is 2^53 + 1, which a
  // double cannot hold, so it prints as 9007199254740992; 1e21 prints as 1e+21 and 0.10 as 0.1.
  // "Id" sorts before "big" because capitals have lower byte values, and the same rule puts "A"
  // before "a" in the nested object.
  ReplyOnce("GET", "/api/workflows/",
            R"([{"name":"b&c","nested":{"z":[1,{"y":0.10}],"a":null,"A":"<x>"},"big":1e21,)"
            R"("exact":9007199254740993,"Id":3,"id":"three"},{}])");
  auto r = Ztv({"ls-workflows", "-json"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "[\n"
            "    {\n"
            "        \"Id\": 3,\n"
            "        \"big\": 1e+21,\n"
            "        \"exact\": 9007199254740992,\n"
            "        \"id\": \"three\",\n"
            "        \"name\": \"b\\u0026c\",\n"
            "        \"nested\": {\n"
            "            \"A\": \"\\u003cx\\u003e\",\n"
            "            \"a\": null,\n"
            "            \"z\": [\n"
            "                1,\n"
            "                {\n"
            "                    \"y\": 0.1\n"
            "                }\n"
            "            ]\n"
            "        }\n"
            "    },\n"
            "    {}\n"
            "]\n");
}

TEST_F(EntityListingE2E, SpacesWithAbsentRoleAndSide) {
  auto text = Ztv({"ls-spaces"});
  ASSERT_EQ(text.status, 0) << text.out;
  // Space 5 is missing because locked spaces are listed only on request. Absent role and side show
  // as "-", and & and < are printed as they are, unlike in the JSON form.
  EXPECT_EQ(text.out,
            "ID\tType\tStatus\t\tRole\tSide\tName\t\t\n"
            "12\tgroups\t \t\t-\t-\tLab & co\t\n"
            "24\tprivate\tProtected \tlead\thost\tDeep <learning>\t\n");

  auto json = Ztv({"ls-spaces", "-locked", "-json"});
  ASSERT_EQ(json.status, 0) << json.out;
  // The typed form has a fixed key order, id first and protected last, not the sorted order of the
  // generic listings. A protected flag missing from the seed prints as false.
  EXPECT_EQ(json.out,
            "[\n"
            "    {\n"
            "        \"id\": 5,\n"
            "        \"title\": \"Old\",\n"
            "        \"role\": \"lead\",\n"
            "        \"side\": \"host\",\n"
            "        \"type\": \"review\",\n"
            "        \"state\": \"locked\",\n"
            "        \"protected\": false\n"
            "    }\n"
            "]\n");

  auto nulls = Ztv({"ls-spaces", "-groups", "-json"});
  auto doc = nlohmann::ordered_json::parse(nulls.out);
  ASSERT_EQ(doc.size(), 1u) << nulls.out;
  EXPECT_TRUE(doc[0]["role"].is_null());
  EXPECT_TRUE(doc[0]["side"].is_null());
  EXPECT_EQ(doc[0]["title"], "Lab & co");
  EXPECT_NE(nulls.out.find("\"Lab \\u0026 co\""), std::string::npos);

  // Nothing matches: nothing at all in text mode, [] in JSON mode.
  auto none = Ztv({"ls-spaces", "-government"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(Ztv({"ls-spaces", "-government", "-json"}).out, "[]\n");
}

TEST_F(EntityListingE2E, Members) {
  // Inside the raw string \t is a JSON escape, so the name holds a real tab once the seed is
  // parsed.
  emu().Seed(R"({"kind":"member","spaceId":12,"name":"Ann\tO","username":"ann","role":"admin","side":"guest",)"
             R"("active":false})");
  auto text = Ztv({"ls-members", "-space-id", "12"});
  ASSERT_EQ(text.status, 0) << text.out;
  EXPECT_TRUE(text.out.starts_with("ID\tName\t\tRole\tSide\tActive\tAdded at\t")) << text.out;
  // The tab in the name is printed as "?" in text mode, since a real one would shift the columns
  // after it. The JSON form below keeps the tab.
  EXPECT_NE(text.out.find("\tAnn?O\t\tadmin\tguest\tfalse\t"), std::string::npos) << text.out;

  auto json = Ztv({"ls-members", "12", "-json"});
  ASSERT_EQ(json.status, 0) << json.out;
  auto doc = nlohmann::ordered_json::parse(json.out);
  // One member was seeded, yet two are listed: space 12 already has one, and the seeded one comes
  // second.
  ASSERT_EQ(doc.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc[1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "active", "createdAt", "role", "side", "name", "username"}));
  EXPECT_EQ(doc[1]["name"], "Ann\tO");
  EXPECT_EQ(doc[1]["active"], false);
}

TEST_F(EntityListingE2E, ChecksBeforeAnythingIsSent) {
  // The default configuration has an empty scope, so the first two rows have no space ID from any
  // source. With -json the same message comes as an object on one line.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"ls-members"}, "Error: Space ID is required\n"},
      {{"ls-discussions", "-json"}, "{\"error\":\"Space ID is required\"}\n"},
      {{"ls-discussions", "3,4"}, "Error: Only one space ID is allowed\n"},
      {{"ls-apps", "-space-id", "abc"}, "Error: Invalid space_id - expected an integer\n"},
      {{"ls-workflows", "-space-id", "1.5", "-json"}, "{\"error\":\"Invalid space_id - expected an integer\"}\n"},
  };
  for (const auto& c : cases) {
    auto r = Ztv(c.args);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
  }
  // Looks at all the rows together, as the journal has not been cleared since SetUp().
  EXPECT_TRUE(emu().Journal().empty());
}

TEST_F(EntityListingE2E, ServiceRefusals) {
  // No space 99 is seeded, so the request is sent and the service itself refuses it.
  auto apps = Ztv({"ls-apps", "-space-id", "99"});
  EXPECT_EQ(apps.status, 1);
  EXPECT_EQ(apps.out, "Error: Target location not found or inaccessible\n");

  auto members = Ztv({"ls-members", "-space-id", "99"});
  EXPECT_EQ(members.status, 1);
  EXPECT_EQ(members.out, "Error: API error (status 404): Space 99 not found or inaccessible\n");

  // A space ID with a path in it stays one segment of the members address.
  emu().ClearJournal();
  // Each "/" has to arrive as %2F, and "?" and "#" as %3F and %23; sent raw, they would change the
  // path or start a query or fragment.
  auto hostile = Ztv({"ls-members", "-space-id", "12/../../../files/cli?x=1#y"});
  EXPECT_EQ(hostile.status, 1);
  EXPECT_EQ(Targets(), std::vector<std::string>{"GET /api/v2/cli/spaces/12%2F..%2F..%2F..%2Ffiles%2Fcli%3Fx%3D1%23y/members"});
  emu().ClearJournal();
  // An ID that is only dots needs its dots encoded too: as a plain segment, normalising the URL
  // would turn spaces/../discussions into /api/v2/cli/discussions.
  auto dots = Ztv({"ls-discussions", ".."});
  EXPECT_EQ(dots.status, 1);
  EXPECT_EQ(Targets(), std::vector<std::string>{"GET /api/v2/cli/spaces/%2E%2E/discussions"});
}

TEST_F(EntityListingE2E, RepliesOfTheWrongShape) {
  struct Case {
    // The body replaces the emulator's reply for paths starting with the prefix. A null list is no
    // error: the typed listing prints nothing in text mode and "null" with -json, while the
    // generic one prints "null" either way. One bad element fails the whole reply, so the good
    // space "ok" before it is not printed.
    std::string prefix, body;
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {"/api/v2/cli/spaces", "null", {"ls-spaces"}, 0, ""},
      {"/api/v2/cli/spaces", "null", {"ls-spaces", "-json"}, 0, "null\n"},
      {"/api/v2/cli/assets", "null", {"ls-assets"}, 0, "null\n"},
      {"/api/v2/cli/spaces", R"({"id":12})", {"ls-spaces"}, 1,
       "Error: cannot decode reply: \"(reply)\" must be an array, not object\n"},
      {"/api/v2/cli/spaces", R"([{"id":12,"title":"ok"},{"id":13,"protected":"yes"}])", {"ls-spaces"}, 1,
       "Error: cannot decode reply: \"protected\" must be a boolean, not string\n"},
      {"/api/v2/cli/spaces/12/members", R"([{"id":1.5}])", {"ls-members", "12", "-json"}, 1,
       "{\"error\":\"cannot decode reply: \\\"id\\\" must be an integer, not number\"}\n"},
      // Typed ids are integers: above 2^53 they stay exact.
      {"/api/v2/cli/spaces", R"([{"id":9007199254740993,"role":null}])", {"ls-spaces", "-json"}, 0,
       "[\n    {\n        \"id\": 9007199254740993,\n        \"title\": \"\",\n        \"role\": null,\n"
       "        \"side\": null,\n        \"type\": \"\",\n        \"state\": \"\",\n        \"protected\": false\n"
       "    }\n]\n"},
      {"/api/v2/cli/jobs", R"({"jobs":[]})", {"ls-executions"}, 1,
       "Error: cannot decode reply: \"(reply)\" must be an array, not object\n"},
      {"/api/apps/", R"([{"a":1},"b"])", {"ls-apps"}, 1,
       "Error: cannot decode reply: \"[]\" must be an object, not string\n"},
      {"/api/v2/cli/spaces/12/discussions", "[{]", {"ls-discussions", "12"}, 1,
       "Error: invalid character ']' looking for beginning of object key string\n"},
  };
  for (const auto& c : cases) {
    ReplyOnce("GET", c.prefix, c.body);
    auto r = Ztv(c.args);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.out, c.out) << c.body;
    // Drops a rule the run did not use up, which could otherwise answer a later row with the same
    // prefix.
    emu().ClearFaults();
  }
}

}  // namespace
}  // namespace e2e
