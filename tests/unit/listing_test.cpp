// ls: the query sent, the decoding of the reply and its three printed forms,
// and the front-end branch.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "fake_transport.h"
#include "helpers/json/json_text.h"
#include "zentrova/listing.h"
#include "zentrova/listing_records.h"
#include "zentrova/transport/reply_decode.h"
#include "zentrova/ztvclient.h"
#include "ztv/command_table.h"
#include "ztv/frontend.h"
#include "recording_client.h"

namespace {

using testing_support::FakeTransport;
using testing_support::OperationRun;
using Flags = std::map<std::string, bool>;

// A file whose name needs escaping in JSON, a locked file and a folder, with
// reply keys in mixed letter case and a key the client does not know.
const char* kReply = R"({"META":{"Scope":"space-24","path":"/proj"},"Files":[
  {"id":11,"uid":"file-A1b2C3d4E5f6G7h8I9j0K1l2-1","name":"a<b>&\"c\".txt","type":"UserFile",
   "locked":false,"state":"closed","added_by":"ann","created_at":"2024-05-01","file_size":12288,"extra":[1]},
  {"ID":12,"UID":"file-Z9y8X7w6V5u4T3s2R1q0P9o8-2","Name":"old.csv","Type":"UserFile",
   "Locked":true,"State":"open","Added_By":"bob","Created_At":"2024-05-02","File_Size":1536},
  {"id":42,"uid":"","name":"data","type":"Folder","locked":false,"state":"","added_by":"ann",
   "created_at":"2024-05-03","file_size":0,"children":3}]})";

// Runs one ls against a transport that answers with the given status and body, and returns the
// result, what was printed and the requests sent. The defaults give a successful reply with
// kReply, so a test names just what it changes.
OperationRun RunLs(const std::string& folderID, const std::string& spaceID, const Flags& flags, int status = 200,
            const std::string& body = kReply) {
  auto transport = std::make_shared<FakeTransport>();
  transport->Reply(status, body);
  zentrova::ZTVClient client("api.test", transport);
  testing::internal::CaptureStdout();
  auto result = client.Ls(folderID, spaceID, flags);
  std::string out = testing::internal::GetCapturedStdout();
  return {result, out, transport->Seen()};
}

// The four flags are present but false, as the front-end branch passes them; the first query row
// shows that false flags add nothing to the query.
const Flags kNoFlags{{"brief", false}, {"files_only", false}, {"folders_only", false}, {"json", false}};

// Set flags and given IDs appear in the query sorted by name, so json comes between folder_id and
// space_id. The question mark stays when the query is empty, and a plus sign is sent as %2B,
// because a bare one in a query commonly reads as a space.
TEST(LsQuery, AddressAndQueryString) {
  struct Case {
    std::string folder, space;
    Flags flags;
    std::string query;
  } cases[] = {
      {"", "", kNoFlags, ""},
      {"42", "24", {{"files_only", true}, {"folders_only", false}, {"brief", false}, {"json", false}},
       "files_only=true&folder_id=42&space_id=24"},
      {"42", "24", {{"brief", true}, {"files_only", false}, {"folders_only", false}, {"json", true}},
       "brief=true&folder_id=42&json=true&space_id=24"},
      {"", "", {{"brief", false}, {"folders_only", true}, {"public_scope", true}},
       "folders_only=true&public_scope=true"},
      // IDs are sent as written: sign and leading zeros kept.
      {"007", "+3", kNoFlags, "folder_id=007&space_id=%2B3"},
  };
  for (const auto& c : cases) {
    auto run = RunLs(c.folder, c.space, c.flags, 200, R"({"meta":{},"files":[]})");
    ASSERT_TRUE(run.result) << run.result.error().message();
    ASSERT_EQ(run.seen.size(), 1u);
    EXPECT_EQ(run.seen[0].method, "GET");
    EXPECT_EQ(run.seen[0].url, "https://api.test/api/files/cli?" + c.query);
    EXPECT_EQ(run.seen[0].body, "");
  }
}

// The IDs are checked before anything is sent or printed. An empty ID counts as not given, so the
// last row fails on its folder alone.
TEST(LsQuery, NonIntegerIdsFailBeforeSending) {
  struct Case {
    std::string folder, space, message;
  } cases[] = {
      {"x", "abc", "Invalid space_id - expected an integer"},  // the space is checked first
      {"4 2", "24", "Invalid folder_id - expected an integer"},
      {"1.5", "", "Invalid folder_id - expected an integer"},
  };
  for (const auto& c : cases) {
    auto run = RunLs(c.folder, c.space, kNoFlags);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), c.message);
    EXPECT_TRUE(run.seen.empty());
    EXPECT_EQ(run.out, "");
  }
}

// A 404 has its own message, while the 403 names the request and status and leaves out the "no"
// from the body. The rows with status 200 fail in decoding: text that is no JSON, a field of the
// wrong type, or a list and an object in each other's place.
TEST(LsReply, FailuresPrintNothing) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> message;  // nullopt: only check that it failed
  } cases[] = {
      {404, "{}", "Target location not found or inaccessible"},
      {403, R"({"error":{"message":"no"}})",
       "GET Request to 'https://api.test/api/files/cli?' failed with status 403 Forbidden. For 4xx status, check "
       "that the provided id and auth-key are still valid.\n"},
      {200, "<html>", std::nullopt},
      {200, R"({"files":[{"id":"11"}]})", std::nullopt},
      {200, R"({"files":[{"file_size":1.5}]})", std::nullopt},
      {200, R"({"files":[{"locked":"yes"}]})", std::nullopt},
      {200, R"({"files":{"id":1}})", std::nullopt},
      {200, R"({"meta":{"scope":7}})", std::nullopt},
      {200, R"([1,2])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto run = RunLs("", "", kNoFlags, c.status, c.body);
    ASSERT_FALSE(run.result) << c.body;
    if (c.message) {
      EXPECT_EQ(run.result.error().message(), *c.message);
    }
    EXPECT_FALSE(run.result.error().message().empty());
    EXPECT_EQ(run.out, "") << c.body;
  }
}

// Names are matched without case, as "META" and "Added_By" show, and unknown ones such as "extra"
// are skipped.
TEST(ListingRecords, DecodeIgnoresCaseAndUnknownKeysAndKeepsZeroValues) {
  auto r = zentrova::ParseListingResponse(kReply);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Meta.Scope, "space-24");
  EXPECT_EQ(r->Meta.Path, "/proj");
  ASSERT_TRUE(r->Files);
  ASSERT_EQ(r->Files->size(), 3u);
  const auto& locked = (*r->Files)[1];
  EXPECT_EQ(locked.Id, 12);
  EXPECT_EQ(locked.Uid, "file-Z9y8X7w6V5u4T3s2R1q0P9o8-2");
  EXPECT_TRUE(locked.Locked);
  EXPECT_EQ(locked.AddedBy, "bob");
  EXPECT_EQ(locked.CreatedAt, "2024-05-02");
  EXPECT_EQ(locked.Size, 1536);
  EXPECT_EQ((*r->Files)[2].Children, 3);

  // Null for the list leaves Files without a value, while null for the meta object gives one with
  // empty fields.
  auto empty = zentrova::ParseListingResponse(R"({"files":null,"meta":null})");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->Files);
  EXPECT_EQ(empty->Meta.Scope, "");
  // Null inside the list differs: a null field takes its zero value, and a null entry still yields
  // a record, which keeps the size at 2.
  auto sparse = zentrova::ParseListingResponse(R"({"files":[{"name":null},null]})");
  ASSERT_TRUE(sparse);
  ASSERT_EQ(sparse->Files->size(), 2u);
  EXPECT_EQ((*sparse->Files)[0].Name, "");
  EXPECT_EQ((*sparse->Files)[1].Id, 0);
}

// Invalid bytes are replaced one for one, so the truncated sequence of two bytes gives two
// replacement characters, while a lone surrogate escape gives one. The literal "a\xff" "b" is in
// two pieces because the hex escape would otherwise take in the b.
TEST(ListingRecords, BadlyEncodedNamesAreReadAsReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string name;  // the JSON text of the name
    std::string want;
  } cases[] = {
      {"a\xff" "b", "a" + fffd + "b"},                        // invalid byte
      {"\xe2\x82", fffd + fffd},                               // truncated sequence
      {"x\\ud800y", "x" + fffd + "y"},                         // lone high surrogate
      {"\\udc00\\u0041", fffd + "A"},                          // lone low surrogate
      {"\\ud83d\\ude00 \\\"\\\\", "\xf0\x9f\x98\x80 \"\\"},  // a pair and other escapes stay
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},              // valid text is unchanged
  };
  for (const auto& c : cases) {
    // The name is spliced in as raw JSON text, so its backslashes are escapes for the decoder. The
    // uid, a lone surrogate in each row, shows that the repair is not tied to one field.
    auto r = zentrova::ParseListingResponse(R"({"files":[{"name":")" + c.name + R"(","uid":"\ud800"}]})");
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ((*r->Files)[0].Name, c.want) << c.name;
    EXPECT_EQ((*r->Files)[0].Uid, fffd);
  }
  // Outside strings nothing is repaired.
  EXPECT_FALSE(zentrova::ParseListingResponse("{\"files\":[\xff]}"));
}

// A listing is read straight into its records when it has the plain form
// and decoded the general way otherwise: either way the records, or the
// message, are those of the general decoding.
TEST(ListingRecords, DirectReadingGivesWhatTheGeneralDecodingGives) {
  // The plain form, with names in exact case and given once. It holds the largest signed 64-bit
  // size, a negative zero, null in place of a string, nested unknown values, and both a null and
  // an empty entry.
  const std::string plain =
      R"({"meta":{"scope":"private","path":"/"},"files":[{"id":1,"uid":"file-A1b2C3d4E5f6G7h8I9j0K1l2-1",)"
      R"("name":"a\u00e9\n","type":"UserFile","locked":true,"state":"closed","added_by":null,"created_at":"x",)"
      R"("file_size":9223372036854775807,"children":-0,"extra":{"deep":[1,2.5e300,{"k":"v"}],"n":null}},null,{}]})";
  // A row states no expected result: it only has to come out the same both ways. Among them are
  // integers beyond the signed 64-bit range, such as -9223372036854775809, one below the least,
  // and 10001 nested lists.
  const std::string cases[] = {
      plain,
      " " + plain + "\n",
      R"({"files":[],"meta":{}})",
      R"({"files":null,"meta":null,"other":[[{}]]})",
      R"({})",
      // Names in another letter case, or given twice: the general rules decide.
      R"({"Files":[{"ID":1,"Uid":"u","uid":"exact"}]})",
      R"({"files":[{"name":"first","name":"last"}]})",
      R"({"files":[{"name":"a"}],"files":[{"name":"b"}]})",
      R"({"meta":{"scope":"s","SCOPE":"t"}})",
      // Other kinds: the general messages.
      R"({"files":[{"id":1.5}]})",
      R"({"files":[{"id":"1"}]})",
      R"({"files":[{"locked":"yes"}]})",
      R"({"files":[{"file_size":18446744073709551615}]})",
      R"({"files":[{"id":-9223372036854775809}]})",
      R"({"files":[1]})",
      R"({"files":{}})",
      R"({"meta":[]})",
      R"({"meta":{"path":1}})",
      R"([])",
      R"(null)",
      R"("text")",
      // A number beyond a double anywhere refuses the whole reply.
      R"({"files":[],"unread":1e400})",
      R"({"files":[{"extra":[)" + std::string(400, '9') + R"(]}]})",
      R"({"files":[{"extra":1e-400}]})",
      // Badly encoded text, and texts that are no JSON.
      "{\"files\":[{\"name\":\"a\xff\\ud800\"}]}",
      "{\"files\":[\xff]}",
      R"({"files":[)",
      R"({"files":[]} x)",
      std::string(10001, '[') + std::string(10001, ']'),
  };
  for (const std::string& body : cases) {
    const auto direct = zentrova::ParseListingResponse(body);
    const auto value = zentrova::ParseReply(body);
    // A text that fails to parse carries its error over into the type that decoding returns, so
    // both failures of the general way are compared alike.
    const auto general = value ? zentrova::DecodeListingResponse(*value)
                               : helpers::Result<zentrova::jsonListingResponse>(std::unexpected(value.error()));
    // The streamed text is built only when the assertion fails; then one side has a value and the
    // other an error, and the condition picks the side with the error. Past this line both
    // succeeded or both failed.
    ASSERT_EQ(direct.has_value(), general.has_value()) << body << ": " << (direct ? general : direct).error().message();
    if (!direct) {
      EXPECT_EQ(direct.error().message(), general.error().message()) << body;
      continue;
    }
    EXPECT_EQ(helpers::EncodeJSON(zentrova::EncodeListingResponse(*direct)),
              helpers::EncodeJSON(zentrova::EncodeListingResponse(*general)))
        << body;
    EXPECT_EQ(direct->Files.has_value(), general->Files.has_value()) << body;
  }
}

// Columns are padded with tabs to stops of eight: the longest name has 12 characters and needs one
// tab to reach 16, old.csv has 7 and needs two. Sizes divide by 1024, so 12288 prints as 12 KB and
// 1536 as 1.5 KB. The folder shows its number in place of a UID, and no state or size.
TEST(ListingOutput, FullTableInSpaceScope) {
  auto run = RunLs("", "24", kNoFlags);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out,
            "Scope: space-24\nPath: /proj\n\n"
            "File/Folder ID\t\t\t\tState\tType\t\tStatus\t\tSize\tCreated\t\tAdded By\tName\t\t\n"
            "file-A1b2C3d4E5f6G7h8I9j0K1l2-1\t\tclosed\tUserFile\t \t\t12 KB\t2024-05-01\tann\t\ta<b>&\"c\".txt\t\n"
            "file-Z9y8X7w6V5u4T3s2R1q0P9o8-2\t\topen\tUserFile\tLocked \t\t1.5 KB\t2024-05-02\tbob\t\told.csv\t\t\n"
            "42\t\t\t\t\t\tFolder\t\t \t\t\t2024-05-03\tann\t\tdata\t\t\n");
}

// The scope text decides about the column, and "My Public Area" shows that "Public" may stand
// inside it.
TEST(ListingOutput, AddedByColumnOnlyInSpaceOrPublicScopes) {
  const std::string withAddedBy =
      "File/Folder ID\t\t\t\tState\tType\t\tStatus\t\tSize\tCreated\t\tAdded By\tName\t\t\n";
  const std::string withoutAddedBy = "File/Folder ID\t\t\t\tState\tType\t\tStatus\t\tSize\tCreated\t\tName\t\t\n";
  struct Case {
    std::string scope;
    // A reference to one of the two strings above, which therefore have to be declared before the
    // table and outlive it.
    const std::string& titles;
  } cases[] = {
      {"space-24", withAddedBy},
      {"Public", withAddedBy},
      {"My Public Area", withAddedBy},
      {"private", withoutAddedBy},
      {"public", withoutAddedBy},  // the test is case-sensitive
  };
  auto listing = zentrova::ParseListingResponse(kReply);
  ASSERT_TRUE(listing);
  for (const auto& c : cases) {
    listing->Meta.Scope = c.scope;
    testing::internal::CaptureStdout();
    zentrova::printListingResponse(*listing, false, false);
    std::string out = testing::internal::GetCapturedStdout();
    const std::string head = "Scope: " + c.scope + "\nPath: /proj\n\n";
    // The titles are cut out by the length of the head, so a wrong head ends the test before a
    // misleading comparison.
    ASSERT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(head.size(), c.titles.size()), c.titles) << c.scope;
  }
}

// No scope or path lines are printed in this form. The ID column ends at 32: a 31-character UID
// takes one tab and the two digits of 42 take four.
TEST(ListingOutput, BriefTable) {
  auto run = RunLs("", "", {{"brief", true}, {"files_only", false}, {"folders_only", false}, {"json", false}});
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out,
            "File/Folder ID\t\t\tName\t\t\n"
            "file-A1b2C3d4E5f6G7h8I9j0K1l2-1\ta<b>&\"c\".txt\t\n"
            "file-Z9y8X7w6V5u4T3s2R1q0P9o8-2\told.csv\t\t\n"
            "42\t\t\t\tdata\t\t\n");
}

// Zero children are left out, as in the first two entries, but a zero file_size and empty strings
// are written. Members come in a fixed order under lower-case names, whatever the reply used, and
// the unknown "extra" is gone.
TEST(ListingOutput, JsonWinsOverBriefAndOmitsZeroChildren) {
  auto run = RunLs("", "", {{"brief", true}, {"files_only", false}, {"folders_only", false}, {"json", true}});
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out, R"({
  "meta": {
    "scope": "space-24",
    "path": "/proj"
  },
  "files": [
    {
      "id": 11,
      "uid": "file-A1b2C3d4E5f6G7h8I9j0K1l2-1",
      "name": "a\u003cb\u003e\u0026\"c\".txt",
      "type": "UserFile",
      "locked": false,
      "state": "closed",
      "added_by": "ann",
      "created_at": "2024-05-01",
      "file_size": 12288
    },
    {
      "id": 12,
      "uid": "file-Z9y8X7w6V5u4T3s2R1q0P9o8-2",
      "name": "old.csv",
      "type": "UserFile",
      "locked": true,
      "state": "open",
      "added_by": "bob",
      "created_at": "2024-05-02",
      "file_size": 1536
    },
    {
      "id": 42,
      "uid": "",
      "name": "data",
      "type": "Folder",
      "locked": false,
      "state": "",
      "added_by": "ann",
      "created_at": "2024-05-03",
      "file_size": 0,
      "children": 3
    }
  ]
}
)");
}

// Without entries the tables print nothing, not even the scope and path, whether the list is empty
// or missing. JSON still prints the whole listing and keeps an empty list apart from null.
TEST(ListingOutput, EmptyLocation) {
  const Flags brief{{"brief", true}};
  const Flags json{{"json", true}};
  struct Case {
    std::string body;
    Flags flags;
    std::string out;
  } cases[] = {
      {R"({"meta":{"scope":"private","path":"/"},"files":[]})", kNoFlags, ""},
      {R"({"meta":{"scope":"private","path":"/"},"files":[]})", brief, ""},
      {R"({"meta":{"scope":"private","path":"/"}})", kNoFlags, ""},
      {R"({"meta":{"scope":"private","path":"/"},"files":[]})", json,
       "{\n  \"meta\": {\n    \"scope\": \"private\",\n    \"path\": \"/\"\n  },\n  \"files\": []\n}\n"},
      {R"({"meta":{"scope":"private","path":"/"},"files":null})", json,
       "{\n  \"meta\": {\n    \"scope\": \"private\",\n    \"path\": \"/\"\n  },\n  \"files\": null\n}\n"},
  };
  for (const auto& c : cases) {
    auto run = RunLs("", "", c.flags, 200, c.body);
    ASSERT_TRUE(run.result) << run.result.error().message();
    EXPECT_EQ(run.out, c.out) << c.body;
  }
}

TEST(ListingOutput, ControlCharactersInCellsAreShownAsQuestionMarks) {
  auto run = RunLs("", "", {{"brief", true}},
                   200, R"({"files":[{"id":5,"type":"Folder","name":"x\ty\nz\u001b[31m\u0085!"}]})");
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out, "File/Folder ID\tName\t\t\n5\t\tx?y?z?[31m?!\t\n");
}

// The type decides which ID and size are shown: the record keeps its UID and size when the type
// changes, yet then gives its number and an empty size. 1048576 is 1024 times 1024, hence 1 MB.
TEST(ListingCells, IdAndSize) {
  zentrova::jsonFileResponse file;
  file.Type = "UserFile";
  file.Id = 9;
  file.Uid = "file-A1b2C3d4E5f6G7h8I9j0K1l2-1";
  file.Size = 1048576;
  EXPECT_EQ(zentrova::getFileID(file), file.Uid);
  EXPECT_EQ(zentrova::getFileSize(file), "1 MB");
  file.Type = "userfile";  // anything but "UserFile" is a folder
  EXPECT_EQ(zentrova::getFileID(file), "9");
  EXPECT_EQ(zentrova::getFileSize(file), "");
}

// ---- the front-end branch ----

class LsBranch : public ::testing::Test {
 protected:
  // Runs the ls branch itself, or the word "ls" through the dispatcher.
  ztv::Outcome Run(std::string* out, ztv::Branch branch = ztv::RunLs) {
    ztv::CommandContext ctx{"ls", {}, options, client, spaceId, config_};
    testing::internal::CaptureStdout();
    auto outcome = branch(ctx);
    *out = testing::internal::GetCapturedStdout();
    return outcome;
  }

  ztv::Options options;
  std::string spaceId;
  testing_support::RecordingClient client;

 private:
  helpers::jsonConfig config_;
};

TEST_F(LsBranch, OptionsMapFromFlags) {
  options.files = true;
  options.json = true;
  options.folderId = "42";
  spaceId = "24";
  std::string out;
  auto outcome = Run(&out);
  EXPECT_TRUE(outcome.succeeded);
  using Calls = std::vector<testing_support::RecordedCall>;
  EXPECT_EQ(client.calls,
            (Calls{{"Ls", {"42", "24", "{brief=false,files_only=true,folders_only=false,json=true}"}}}));

  options.files = false;
  options.isPublic = true;
  options.brief = true;
  client.calls.clear();
  Run(&out);
  EXPECT_EQ(client.calls,
            (Calls{{"Ls", {"42", "24", "{brief=true,files_only=false,folders_only=false,json=true,public_scope=true}"}}}));
}

TEST_F(LsBranch, FilesAndFoldersTogetherIsRefusedWithoutCalling) {
  options.files = true;
  options.folders = true;
  std::string out;
  auto outcome = Run(&out);
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(client.calls.empty());
  EXPECT_EQ(out, "Error: The flags '-folders' and '-files' cannot be used together - use only one of these flags.\n");

  options.json = true;
  Run(&out);
  EXPECT_EQ(out,
            "{\"error\":\"The flags '-folders' and '-files' cannot be used together - use only one of these "
            "flags.\"}\n");
}

TEST_F(LsBranch, OperationErrorIsPrintedOnce) {
  client.reply = helpers::Fail("Target location not found or inaccessible");
  std::string out;
  auto outcome = Run(&out);
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(out, "Error: Target location not found or inaccessible\n");
}

TEST_F(LsBranch, HelpComesFirst) {
  options.h = true;
  options.files = true;
  options.folders = true;
  std::string out;
  auto outcome = Run(&out, [](ztv::CommandContext& ctx) { return ztv::Dispatch(ctx); });
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(client.calls.empty());
  EXPECT_NE(out.find("ls [FLAG...]\n"), std::string::npos);
  EXPECT_NE(out.find("   -folder-id <ID>\tExecutes in the specified folder\t"), std::string::npos);
}

}  // namespace
