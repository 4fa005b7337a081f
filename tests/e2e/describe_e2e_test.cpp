// describe and get-scope end to end against the emulator.

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// A run inside a job: QX_JOB_ID set to `id`.
RunOptions InJob(const std::string& id) {
  // Setting the variable to an empty string differs from leaving it out, and the get-scope test
  // relies on that.
  RunOptions options;
  options.env["QX_JOB_ID"] = id;
  return options;
}

using DescribeE2E = EmulatorTest;

// The reply is laid out anew with indentation, but its keys and values must come through
// untouched.
TEST_F(DescribeE2E, KeepsTheServicesKeyOrderAndNumberTexts) {
  // Each value would change if it were parsed and written again: 1.50 could lose its zero, 1E+2
  // could become 100, and 9007199254740993 is 2^53 + 1, which a double cannot hold. The keys are
  // not in alphabetical order, so sorting would show, and "<&>" would reveal HTML escaping.
  const std::string reply = R"({"uid":"app-1","size":1.50,"big":9007199254740993,"e":1E+2,)"
                            R"("nested":{"z":"<&>","a":[true,null]},"empty":{}})";
  const std::string printed =
      "{\n"
      "    \"uid\": \"app-1\",\n"
      "    \"size\": 1.50,\n"
      "    \"big\": 9007199254740993,\n"
      "    \"e\": 1E+2,\n"
      "    \"nested\": {\n"
      "        \"z\": \"<&>\",\n"
      "        \"a\": [\n"
      "            true,\n"
      "            null\n"
      "        ]\n"
      "    },\n"
      "    \"empty\": {}\n"
      "}\n";
  // -json changes nothing but the form of errors.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"describe", "app-1"},
                                                std::vector<std::string>{"describe", "app-1", "-json"}}) {
    // Set up again for each run, because a canned reply serves one request.
    ReplyOnce("GET", "/api/v2/cli/", reply);
    auto r = Ztv(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, printed) << args.size();
  }
}

// Uses entities the emulator really holds instead of canned replies.
TEST_F(DescribeE2E, EntitiesOfTheService) {
  std::string uid = emu().AddFile("private", 0, "notes.txt", "hello");
  auto file = Ztv({"describe", uid});
  ASSERT_EQ(file.status, 0) << file.out;
  EXPECT_NE(file.out.find("\n    \"name\": \"notes.txt\",\n"), std::string::npos) << file.out;

  // The second argument is ignored: describe still succeeds for the folder.
  auto folder = Ztv({"describe", "folder-" + std::to_string(emu().AddFolder("private", 0, "d")), "extra"});
  EXPECT_EQ(folder.status, 0) << folder.out;

  // A valid type with a malformed rest is for the service to judge.
  emu().ClearJournal();
  // The type name alone, without a dash or an id, passes the local check, so one request goes out
  // and the failure comes from the service.
  auto bare = Ztv({"describe", "dbcluster"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(Targets(), std::vector<std::string>{"GET /api/v2/cli/dbcluster/describe"});
}

// A missing id or an unknown type is refused locally. Type names are case-sensitive, so File-1
// fails although file is on the list, and the message quotes the whole argument.
TEST_F(DescribeE2E, ChecksBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"describe"}, "Error: Entity ID is required\n"},
      {{"describe", "user-1"},
       "Error: Invalid entity type 'user-1' - must be one of: app, dbcluster, discussion, job, file, folder, "
       "workflow.\n"},
      {{"describe", "File-1", "-json"},
       "{\"error\":\"Invalid entity type 'File-1' - must be one of: app, dbcluster, discussion, job, file, folder, "
       "workflow.\"}\n"},
  };
  for (const auto& c : cases) {
    auto r = Ztv(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
  // One check after the loop covers all the cases, since the journal is not cleared between them.
  EXPECT_TRUE(emu().Journal().empty());
}

// The type check accepts this id because it starts with app, so escaping has to keep the rest from
// changing the address.
TEST_F(DescribeE2E, HostileUidStaysOneSegment) {
  std::string app = emu().AddApp("tool");
  emu().ClearJournal();
  auto r = Ztv({"describe", "app-x/../../jobs/j/terminate?"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: API error (status 404): Entity app-x/../../jobs/j/terminate? not found\n");
  // Unescaped, the slashes and dots could lead to a job's terminate address and the question mark
  // would start a query. As %2F and %3F they remain part of the id.
  EXPECT_EQ(Targets(), std::vector<std::string>{"GET /api/v2/cli/app-x%2F..%2F..%2Fjobs%2Fj%2Fterminate%3F/describe"});

  emu().ClearJournal();
  // Dots need no escaping here: the segment is "folder-..", not "..", so it does not climb a
  // level.
  auto dots = Ztv({"describe", "folder-.."});
  EXPECT_EQ(dots.status, 1);
  EXPECT_EQ(Targets(), std::vector<std::string>{"GET /api/v2/cli/folder-../describe"});
}

// A body that is not JSON gives an error naming the offending character, and none of the body is
// printed as a result.
TEST_F(DescribeE2E, NotJsonPrintsNothing) {
  ReplyOnce("GET", "/api/v2/cli/", "<html>");
  auto r = Ztv({"describe", "job-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: failed to format JSON: invalid character '<' looking for beginning of value\n");
}

// The job's id comes from the environment and the scope from the service. The table covers how a
// scope is turned into output or refused.
TEST_F(DescribeE2E, GetScope) {
  // Not inside a job (the runs' environment has no QX_JOB_ID): nothing is sent.
  auto outside = Ztv({"get-scope"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.out, "Error: No space detected\n");
  EXPECT_TRUE(emu().Journal().empty());

  // Set but empty counts as set: the service is asked, and refuses.
  auto empty = Ztv({"get-scope"}, InJob(""));
  EXPECT_EQ(empty.status, 1);
  // The empty id leaves two slashes in a row, which shows that the request was made with it.
  EXPECT_EQ(Targets(), std::vector<std::string>{"GET /api/v2/cli/jobs//scope"});
  EXPECT_TRUE(empty.out.starts_with("Error: API error (status 404): ")) << empty.out;

  struct Case {
    std::string reply;
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {R"({"scope":"space-0042"})", {"get-scope"}, 0, "0042\n"},
      {R"({"scope":"private"})", {"get-scope", "-json"}, 0, "{\n\"result\": \"private\"\n}\n"},
      {R"({"scope":"space-12"})", {"get-scope", "-json"}, 0, "{\n\"result\": \"12\"\n}\n"},
      {R"({"scope":"public"})", {"get-scope"}, 1, "Error: scope format is incorrect\n"},
      {R"({"scope":"space-1x"})", {"get-scope"}, 1, "Error: scope format is incorrect\n"},
      {R"({"scope":7})", {"get-scope"}, 1, "Error: scope is not a string\n"},
      {R"({})", {"get-scope", "-json"}, 1, "{\"error\":\"scope is not a string\"}\n"},
  };
  // A space's scope is printed without its prefix and kept as text, so "space-0042" gives 0042
  // with its zeros, while "private" is printed whole. "public" and "space-1x" are refused, and a
  // number or a missing scope gives the same "not a string" error.
  for (const auto& c : cases) {
    emu().ClearJournal();
    ReplyOnce("GET", "/api/v2/cli/jobs/", c.reply);
    auto r = Ztv(c.args, InJob("job-Q1w2E3r4T5y6U7i8O9p0A1s2-1"));
    EXPECT_EQ(r.status, c.status) << c.reply;
    EXPECT_EQ(r.out, c.out) << c.reply;
    // The refused scopes also cost exactly one request, because they are judged after the reply
    // arrives.
    EXPECT_EQ(Targets(), std::vector<std::string>{"GET /api/v2/cli/jobs/job-Q1w2E3r4T5y6U7i8O9p0A1s2-1/scope"});
  }

  // A job ID with a path in it stays one segment.
  emu().ClearJournal();
  auto hostile = Ztv({"get-scope"}, InJob("../../files/cli?"));
  EXPECT_EQ(hostile.status, 1);
  EXPECT_EQ(Targets(), std::vector<std::string>{"GET /api/v2/cli/jobs/..%2F..%2Ffiles%2Fcli%3F/scope"});
}

}  // namespace
}  // namespace e2e
