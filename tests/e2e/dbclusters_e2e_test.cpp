// get-password and rotate-password end to end against the emulator's
// database clusters.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace e2e {
namespace {

using nlohmann::json;

// Runs the password commands as a user would and checks both the printed text and the requests the
// emulator recorded.
class PasswordsE2E : public EmulatorTest {
 protected:
  // Keeps the journal's order, so a test can address a request by its position. Entries outside
  // /api/ are dropped and do not disturb the counts.
  std::vector<zemu::JournalEntry> Api() {
    std::vector<zemu::JournalEntry> out;
    for (const auto& j : emu().Journal()) {
      if (j.path.starts_with("/api/")) out.push_back(j);
    }
    return out;
  }
  // The exact text of a successful get-password, including the four-space indent, the key order
  // and the final newline. Comparing text rather than parsed JSON catches changes in layout too.
  static std::string Shown(const std::string& uid, const std::string& password) {
    return "{\n    \"dbclusterUid\": \"" + uid + "\",\n    \"password\": \"" + password +
           "\",\n    \"username\": \"root\"\n}\n";
  }
};

// Follows one cluster through its life: the seeded password is read twice, replaced, and the new
// one read back.
TEST_F(PasswordsE2E, ReadRotateAndReadBack) {
  const std::string cluster = json::parse(emu().Seed(R"({"kind":"dbcluster","name":"db","password":"Pw-first-1"})"))["uid"];
  for (bool jsonMode : {false, true}) {  // -json changes nothing in what is printed
    std::vector<std::string> args{"get-password", cluster};
    if (jsonMode) args.push_back("-json");
    auto r = Ztv(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Shown(cluster, "Pw-first-1"));
  }

  auto rotated = Ztv({"rotate-password", cluster});
  // Stops the test here on failure, since the parse below would throw on an error message.
  ASSERT_EQ(rotated.status, 0) << rotated.out;
  const json reply = json::parse(rotated.out);
  const std::string password = reply.value("password", "");
  // The new password is not known in advance, so it is checked by its difference from the old one
  // and its length, then used as the expected value for the next read.
  EXPECT_NE(password, "Pw-first-1");
  EXPECT_EQ(password.size(), 24u);
  EXPECT_TRUE(rotated.out.starts_with("{\n    \"dbclusterUid\": \"" + cluster + "\",\n    \"password\": \"" + password +
                                      "\",\n    \"rotatedAt\": \""))
      << rotated.out;
  auto readBack = Ztv({"get-password", cluster});
  EXPECT_EQ(readBack.out, Shown(cluster, password));

  // One request per command; the rotation is a POST with an empty body to the same address.
  auto api = Api();
  // Two reads from the loop, one rotation and one read back make four, so index 2 is the rotation
  // and index 3 the last read.
  ASSERT_EQ(api.size(), 4u);
  EXPECT_EQ(api[2].method, "POST");
  EXPECT_EQ(api[2].path, "/api/v2/cli/dbclusters/" + cluster + "/password");
  EXPECT_EQ(api[2].bodySize, 0);
  EXPECT_EQ(api[3].method, "GET");
  EXPECT_EQ(api[3].path, api[2].path);

  // The password was printed and is kept nowhere of the user's.
  EXPECT_EQ(rotated.err, "");
  // The configuration file is searched for the password itself, whatever key it might be stored
  // under.
  EXPECT_EQ(ReadFile(ConfigPath()).find(password), std::string::npos);
}

// Separates what the tool refuses by itself from what it leaves to the service.
TEST_F(PasswordsE2E, ArgumentsAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"get-password"}, "Error: DbCluster ID is required\n"},
      {{"rotate-password", "-json"}, "{\"error\":\"DbCluster ID is required\"}\n"},
      {{"get-password", "a,b"}, "Error: Only one DbCluster ID is allowed\n"},
      {{"rotate-password", "dbcluster-1", "dbcluster-2"}, "Error: Only one DbCluster ID is allowed\n"},
  };
  for (const auto& c : cases) {
    auto r = Ztv(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
  // Checked before the calls below, which do send requests: none of the four bad argument lists
  // reached the service.
  EXPECT_TRUE(Api().empty());

  // Any id goes to the service, kept to one path segment; the service refuses what it does not know.
  auto unknown = Ztv({"get-password", "cluster-7"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "Error: API error (status 404): Database cluster cluster-7 not found\n");
  auto hostile = Ztv({"rotate-password", "../apps/app-x/run"});
  EXPECT_EQ(hostile.status, 1);
  EXPECT_EQ(hostile.out, "Error: API error (status 404): Database cluster ../apps/app-x/run not found\n");
  // Each slash of the id is sent as %2F, so "../apps/app-x/run" cannot lead the POST to another
  // address. The dots stay as they are, and the error message shows the id unescaped.
  EXPECT_EQ(Api().back().path, "/api/v2/cli/dbclusters/..%2Fapps%2Fapp-x%2Frun/password");

  auto help = Ztv({"get-password", "-help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out,
            "  \t\t\t  \t\n"
            "  For:\t\t\tGetting password of a database cluster.\n"
            "\t\t\t\n"
            "  Usage:\t\tget-password <DBCLUSTER_ID>\n"
            "\t\t\t\n"
            "  Examples:\t\tget-password dbcluster-Gy54pFQ0bgVjF542f2fq8q1b-1 [Gets password for the specified "
            "database cluster]\n"
            "\t\t\t\n"
            "  Arguments:\t\t\t\n"
            "   <DBCLUSTER_ID>\tThe unique identifier of the database cluster (required)\n"
            "\t\t\t\n"
            "  Flags:\t\tAll flags listed below are OPTIONAL\t\n"
            "   -h, -help\t\tDisplays this help message and exit\t\n"
            "   -json\t\tDisplays response in JSON format\t\n");
}

}  // namespace
}  // namespace e2e
