// rm and rmdir: the search and removal requests, which entries are removed,
// the messages, and replies of the wrong shape.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_transport.h"
#include "zentrova/remove.h"
#include "zentrova/ztvclient.h"

namespace {

using testing_support::FakeClient;
using testing_support::OperationRun;
using Strings = std::vector<std::string>;

// Searches (POST) and removals (DELETE) both go to this one address, so the tests tell them apart
// by method and body.
const std::string kNodes = "https://api.example.test/api/v2/cli/nodes";
// Arguments of this form, "file-", 24 letters and digits, a dash and a number, are taken as uids
// and go straight to the removal. Other arguments, such as "report%.csv", are searched by name
// first.
const std::string kA = "file-A1b2C3d4E5f6G7h8I9j0K1l2-1";
const std::string kB = "file-Z9y8X7w6V5u4T3s2R1q0P9o8-2";

// Builds one element of a search reply. The uid and name are pasted in unescaped, so they must
// hold no quotes or backslashes, or the reply would stop being valid JSON.
std::string FileEntry(const std::string& uid, const std::string& name) {
  return R"({"id":5,"uid":")" + uid + R"(","name":")" + name +
         R"(","type":"UserFile","created_at":"2024-05-01","file_size":10})";
}

// Runs one command with stdout captured and returns its result, its printed text and the requests
// sent. The call must finish before the other two are read, since both are filled while it runs.
template <class F>
OperationRun Capture(FakeClient& fc, F call) {
  testing::internal::CaptureStdout();
  auto result = call(fc.client);
  return {result, testing::internal::GetCapturedStdout(), fc.transport->Seen()};
}

// The members come out in the fixed order arg, folderId, spaceId, type. Empty ones are dropped,
// except arg, which stays even when it is "".
TEST(RmPayload, KeysInOrderAndEmptyOnesLeftOut) {
  EXPECT_EQ(zentrova::EncodeRmPayload({"a\\_b%", "", "", "UserFile"}), R"({"arg":"a\\_b%","type":"UserFile"})");
  EXPECT_EQ(zentrova::EncodeRmPayload({"x<&>", "55", "12", "UserFile"}),
            R"({"arg":"x\u003c\u0026\u003e","folderId":"55","spaceId":"12","type":"UserFile"})");
  EXPECT_EQ(zentrova::EncodeRmPayload({"", "", "", ""}), R"({"arg":""})");
}

// A uid needs no lookup, so the DELETE is the only request. The folder "55" and space "12" narrow
// a search and do not appear in the removal body.
TEST(Rm, UidIsRemovedWithoutSearch) {
  FakeClient fc;
  // The removal reply is a bare number. 1 passes as success here, while the later tests show 0 and
  // null meaning that nothing was removed.
  fc.transport->Reply(200, "1");
  auto run = Capture(fc, [&](auto& c) { return c.Rm({kA}, "55", "12"); });
  ASSERT_TRUE(run.result) << run.result.error().message();
  ASSERT_EQ(run.seen.size(), 1u);
  EXPECT_EQ(run.seen[0].method, "DELETE");
  EXPECT_EQ(run.seen[0].url, kNodes);
  EXPECT_EQ(run.seen[0].body, R"({"uids":[")" + kA + R"("]})");
  EXPECT_EQ(run.out, "Removed " + kA + " \n");
}

TEST(Rm, NameIsSearchedAndItsOnlyFileRemoved) {
  FakeClient fc;
  // A folder of the same name in the reply is neither counted nor removed.
  fc.transport->Reply(200, "[" + FileEntry(kA, "report%.csv") +
                               R"(,{"id":9,"uid":"","name":"report%.csv","type":"Folder"}])");
  // The count need not equal the number of uids sent: 2 for a single uid still passes as success.
  fc.transport->Reply(200, "2");
  fc.client.JsonResponse = true;
  auto run = Capture(fc, [&](auto& c) { return c.Rm({"report%.csv"}, "", "12"); });
  ASSERT_TRUE(run.result) << run.result.error().message();
  ASSERT_EQ(run.seen.size(), 2u);
  EXPECT_EQ(run.seen[0].method, "POST");
  EXPECT_EQ(run.seen[0].url, kNodes);
  // The % of the argument is sent with a backslash before it, which JSON doubles to \\%. The dot
  // goes out as it is, and the empty folder leaves no folderId member.
  EXPECT_EQ(run.seen[0].body, R"({"arg":"report\\%.csv","spaceId":"12","type":"UserFile"})");
  EXPECT_EQ(run.seen[1].body, R"({"uids":[")" + kA + R"("]})");
  // In JSON mode the "Removed" line gives way to an object indented by two spaces.
  EXPECT_EQ(run.out, "{\n  \"uid\": \"" + kA + "\"\n}\n");
}

// Four arguments use five replies in order: one search each for a and b, one removal for kB
// without a search, then a search and a removal for c.
TEST(Rm, SeveralArgumentsGoOnAfterAFailure) {
  FakeClient fc;
  fc.transport->Reply(200, "[]");                                     // a: no match
  fc.transport->Reply(200, R"([{"id":3,"name":"a","type":"Folder"}])");  // b: only a folder
  fc.transport->Reply(200, "0");                                      // kB: not removed
  fc.transport->Reply(200, "[" + FileEntry(kA, "c") + "]");           // c: one file
  fc.transport->Reply(200, "1");
  auto run = Capture(fc, [&](auto& c) { return c.Rm({"a", "b", kB, "c"}, "", ""); });
  // Every argument is handled; the failed ones make the command fail, their messages out already.
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().isReported()) << run.result.error().message();
  EXPECT_EQ(run.out,
            "Error: Target file not found or inaccessible\n"
            "Error: Target file not found or inaccessible\n"
            "Error: File(s) [" + kB + "] not found or inaccessible\n"
            "Removed " + kA + " \n");
  // An unused reply would mean that an argument was skipped or that one of its requests was never
  // sent.
  EXPECT_EQ(fc.transport->Remaining(), 0u);
}

// A search that fails or cannot be decoded differs from one that finds nothing: the error is
// returned unprinted and the loop stops, whereas "not found" is printed and the next argument
// follows.
TEST(Rm, SearchFailuresEndTheCommandAtOnce) {
  struct Case {
    int status;
    std::string body, message;
  } cases[] = {
      {422, R"({"error":{"message":"bad folder"}})", "API error (status 422): bad folder"},
      {200, R"({"files":[]})", "cannot decode reply: \"(reply)\" must be an array, not object"},
      {200, R"([{"uid":5}])", "cannot decode reply: \"uid\" must be a string, not integer"},
      {200, R"([7])", "cannot decode reply: \"files[]\" must be an object, not integer"},
      {200, "[", "parse error at line 1, column 2: syntax error while parsing value - unexpected end of input; "
                 "expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    FakeClient fc;
    fc.transport->Reply(c.status, c.body);
    auto run = Capture(fc, [&](auto& cl) { return cl.Rm({"x*", "never-sent"}, "", ""); });
    ASSERT_FALSE(run.result) << c.body;
    EXPECT_EQ(run.result.error().message(), c.message);
    EXPECT_EQ(run.seen.size(), 1u) << "the second argument must not be handled";
    EXPECT_EQ(run.out, "");
  }
}

// A bad removal reply belongs to its own argument only, so kB is still tried after kA. The quoted
// "1" is a string and fails to decode, while null decodes as no files removed and gives the "not
// found" message.
TEST(Rm, RemovalReplyOfTheWrongShape) {
  FakeClient fc;
  fc.transport->Reply(200, R"("1")");
  fc.transport->Reply(200, "null");
  auto run = Capture(fc, [&](auto& c) { return c.Rm({kA, kB}, "", ""); });
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().isReported());
  EXPECT_EQ(run.out,
            "Error: cannot decode reply: \"(reply)\" must be a number, not string\n"
            "Error: File(s) [" + kB + "] not found or inaccessible\n");
}

// One argument is treated like several: the message is printed and the returned error is marked as
// reported, so a caller can tell that it is already out.
TEST(Rm, SingleArgumentFailureIsTheResult) {
  // The client reports and returns; it does not end the process.
  FakeClient fc;
  fc.transport->Reply(200, "[]");
  auto run = Capture(fc, [&](auto& c) { return c.Rm({"gone.txt"}, "", ""); });
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().isReported());
  EXPECT_EQ(run.out, "Error: Target file not found or inaccessible\n");
}

// A proxy that refuses the login stops the command: the client returns the
// refusal (printed once, by the front end), tries no further argument and
// does not end the process.
TEST(Rm, AProxyRefusalStopsTheCommandAndIsItsResult) {
  // With uids the refused request is the removal, with names it is the search. Both paths must
  // stop in the same way.
  for (bool byUid : {true, false}) {
    FakeClient fc;
    fc.transport->FailWith("Post \"" + kNodes + "\": proxy authentication failed (status 407)",
                           zentrova::TransportFault::ProxyAuth);
    auto run = Capture(fc, [&](auto& c) { return byUid ? c.Rm({kA, kB}, "", "") : c.Rm({"a", "b"}, "", ""); });
    ASSERT_FALSE(run.result) << byUid;
    // The kind, not the text, sets this failure apart from those after which the loop goes on.
    EXPECT_EQ(run.result.error().kind(), helpers::ErrorKind::Stop);
    EXPECT_TRUE(run.result.error().message().starts_with("request failed: ")) << run.result.error().message();
    EXPECT_TRUE(run.result.error().message().ends_with("proxy authentication failed (status 407)"))
        << run.result.error().message();
    EXPECT_EQ(run.seen.size(), 1u) << "nothing is sent after the refusal";
    EXPECT_EQ(run.out, "");
  }
}

// Called directly, RemoveFile puts all uids into one request and treats a count of 0 as failure of
// the whole group, naming them separated by a space.
TEST(Rm, RemoveFileListsEveryUid) {
  FakeClient fc;
  fc.transport->Reply(200, "0");
  auto r = fc.client.RemoveFile({kA, kB});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "File(s) [" + kA + " " + kB + "] not found or inaccessible");
  EXPECT_EQ(fc.transport->Seen()[0].body, R"({"uids":[")" + kA + R"(",")" + kB + R"("]})");
}

// An id must be a whole number above zero, so 0 and -3 get the same message as text does. The
// empty argument leaves two spaces in its message. The check comes before any request, and a bad
// id does not stop the rest.
TEST(Rmdir, BadIdsAreReportedWithoutRequests) {
  FakeClient fc;
  auto run = Capture(fc, [&](auto& c) { return c.Rmdir({"0", "abc", "-3", "1.5", ""}); });
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().isReported());
  EXPECT_TRUE(run.seen.empty());
  EXPECT_EQ(run.out,
            "Error: Invalid folder id: 0 - expected an integer\n"
            "Error: Invalid folder id: abc - expected an integer\n"
            "Error: Invalid folder id: -3 - expected an integer\n"
            "Error: Invalid folder id: 1.5 - expected an integer\n"
            "Error: Invalid folder id:  - expected an integer\n");
}

// Each folder is searched first and removed only if the reply holds an entry with its id and no
// children. Ids are compared by value, so "007" matches id 7, while the printed message keeps the
// argument as typed.
TEST(Rmdir, ChecksTheFolderAskedFor) {
  struct Case {
    std::string arg;
    std::string search;  // the folder search reply
    std::string out;     // printed
    bool removes;
  } cases[] = {
      {"12", R"([{"id":12,"children":0,"createdAt":"x","fileSize":0}])", "Removed dir (id: 12) \n", true},
      {"007", R"([{"id":7,"children":0}])", "Removed dir (id: 007) \n", true},
      {"12", R"([{"id":12,"children":2}])", "Error: Unable to remove non-empty folder\n", false},
      // Another folder in the reply decides nothing, whatever its place.
      {"12", R"([{"id":40,"children":0},{"id":12,"children":3}])", "Error: Unable to remove non-empty folder\n",
       false},
      {"12", R"([{"id":40,"children":0}])", "Error: Target folder not found or inaccessible\n", false},
      {"12", "[]", "Error: Target folder not found or inaccessible\n", false},
      {"12", "null", "Error: Target folder not found or inaccessible\n", false},
  };
  for (const auto& c : cases) {
    FakeClient fc;
    fc.transport->Reply(200, c.search);
    // The removal reply is queued only where a removal is expected; the request count below then
    // shows whether a DELETE was sent.
    if (c.removes) fc.transport->Reply(200, "1");
    // A second argument that fails: the first one is still handled.
    auto run = Capture(fc, [&](auto& cl) { return cl.Rmdir({c.arg, "0"}); });
    // The trailing "0" fails in every case, so the command fails even where the first folder was
    // removed.
    ASSERT_FALSE(run.result) << c.search;
    EXPECT_TRUE(run.result.error().isReported()) << c.search;
    EXPECT_EQ(run.out, c.out + "Error: Invalid folder id: 0 - expected an integer\n") << c.search;
    ASSERT_EQ(run.seen.size(), c.removes ? 2u : 1u) << c.search;
    EXPECT_EQ(run.seen[0].method, "POST");
    EXPECT_EQ(run.seen[0].url, kNodes);
    // The search carries the argument as typed, "007" included.
    EXPECT_EQ(run.seen[0].body, R"({"arg":")" + c.arg + R"(","type":"Folder"})");
    if (c.removes) {
      EXPECT_EQ(run.seen[1].method, "DELETE");
      // The removal carries the parsed number: "007" becomes 7 and the body is {"ids":[7]}.
      EXPECT_EQ(run.seen[1].body, R"({"ids":[)" + std::to_string(std::stoll(c.arg)) + "]}");
    }
  }
}

// In JSON mode a removal prints an indented object, while a failure prints its error object on a
// single line. A failed folder does not keep the next one from being tried.
TEST(Rmdir, RemovalOutcomes) {
  FakeClient fc;
  fc.client.JsonResponse = true;
  // An entry without a children member counts as an empty folder, so the removal goes ahead.
  fc.transport->Reply(200, R"([{"id":12}])");
  fc.transport->Reply(200, "1");
  fc.transport->Reply(200, R"([{"id":13}])");
  fc.transport->Reply(200, "0");
  fc.transport->Reply(500, "");  // the search of 14 fails after its retries
  // With the reply above this makes six answers of 500, one for each of the "6 attempt(s)" in the
  // message.
  for (int i = 0; i < 5; ++i) fc.transport->Reply(500, "");
  auto run = Capture(fc, [&](auto& c) { return c.Rmdir({"12", "13", "14"}); });
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().isReported());
  EXPECT_EQ(run.out,
            "{\n  \"id\": 12\n}\n"
            "{\"error\":\"Folder with id: 13 not found or inaccessible\"}\n"
            "{\"error\":\"request failed: POST " + kNodes +
                " giving up after 6 attempt(s): unexpected HTTP status 500 Internal Server Error\"}\n");
}

// As with rm, a search reply that cannot be decoded is returned as it is and folder 13 is never
// searched. An exhausted retry, by contrast, is reported for its folder.
TEST(Rmdir, UndecodableSearchReplyEndsTheCommand) {
  FakeClient fc;
  fc.transport->Reply(200, R"([{"id":"12"}])");
  auto run = Capture(fc, [&](auto& c) { return c.Rmdir({"12", "13"}); });
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "cannot decode reply: \"id\" must be an integer, not string");
  EXPECT_EQ(run.seen.size(), 1u);
}

}  // namespace
