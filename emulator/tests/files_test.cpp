// Tests of the emulator, files and folders: the listing and the name search.

#include "emulator_fixture.h"

namespace zemu_test {
namespace {

// Seeds folders and files directly in a running emulator, then reads them back through the HTTP
// listing and compares names, counts and meta. The first test sends name patterns through the
// filter parameter; the second varies folder, scope and flags. Seeding comes before listing, so
// each expected result is exactly what that test added.
TEST_F(EmulatorTest, NameSearchFollowsTheServicePatterns) {
  StartEmulator();
  int64_t folder = emu_->AddFolder("private", 0, "dir");
  for (const char* name : {"a_b.txt", "aXb.txt", "ab.txt", "data1.csv", "data22.csv", "Data3.csv", "100%.txt"}) {
    emu_->AddFile("private", folder, name, "x");
  }
  // This name fits "data%.csv" too but lies in the root, so it would turn up in that case if the
  // search left the given folder.
  emu_->AddFile("private", 0, "data9.csv", "outside the folder");
  struct Case {
    std::string pattern;
    std::set<std::string> names;
  } cases[] = {
      {"a\\_b.txt", {"a_b.txt"}},
      {"a_b.txt", {"a_b.txt", "aXb.txt"}},
      {"data_.csv", {"data1.csv", "Data3.csv"}},
      {"data%.csv", {"data1.csv", "data22.csv", "Data3.csv"}},
      {"%\\%.txt", {"100%.txt"}},
      {"a%b.txt", {"a_b.txt", "aXb.txt", "ab.txt"}},
      {"zzz%", {}},
  };
  for (const auto& c : cases) {
    httplib::Params params{{"folder_id", std::to_string(folder)}, {"filters[filter]", c.pattern}};
    // The patterns hold "%" and "\", which must be percent-encoded, or the server would take "%"
    // for the start of an escape.
    std::string query = httplib::detail::params_to_query_str(params);
    auto r = Get("/api/files/cli?" + query, Auth());
    ASSERT_EQ(r->status, 200) << r->body;
    // A set, because the test fixes which names match and not their order.
    std::set<std::string> got;
    json listing = JsonOf(r);
    for (const auto& f : listing["files"]) got.insert(f["name"].get<std::string>());
    EXPECT_EQ(got, c.names) << c.pattern;
  }
  // "_" stands for one character, not one byte.
  EXPECT_TRUE(zemu::util::LikeMatch("caf_", "caf\xC3\xA9", true));
  // The text is five bytes but four characters, so matching by bytes would accept this pattern and
  // reject the one above.
  EXPECT_FALSE(zemu::util::LikeMatch("caf__", "caf\xC3\xA9", true));
}

TEST_F(EmulatorTest, ListingNamesTheScopeAndFilters) {
  StartEmulator();
  int64_t spaceFolder = emu_->AddFolder("space-24", 0, "inputs");
  emu_->AddFile("space-24", spaceFolder, "x.csv", "1,2");
  emu_->AddFolder("space-24", spaceFolder, "sub");
  emu_->AddFile("public", 0, "shared.txt", "s");
  // Of the folder's two children, files_only leaves out "sub", so one entry remains.
  auto space = JsonOf(Get("/api/files/cli?files_only=true&folder_id=" + std::to_string(spaceFolder) + "&space_id=24", Auth()));
  EXPECT_NE(space["meta"]["scope"].get<std::string>().find("space"), std::string::npos);
  EXPECT_EQ(space["meta"]["path"], "/inputs");
  ASSERT_EQ(space["files"].size(), 1u);
  EXPECT_EQ(space["files"][0]["type"], "UserFile");
  auto pub = JsonOf(Get("/api/files/cli?public_scope=true", Auth()));
  EXPECT_NE(pub["meta"]["scope"].get<std::string>().find("Public"), std::string::npos);
  EXPECT_EQ(pub["files"].size(), 1u);
  auto root = JsonOf(Get("/api/files/cli?space_id=24", Auth()));
  ASSERT_EQ(root["files"].size(), 1u);
  EXPECT_EQ(root["files"][0]["type"], "Folder");
  // Counts both kinds of child: x.csv and the folder "sub".
  EXPECT_EQ(root["files"][0]["children"], 2);
  // The folder exists, but not in the private area.
  EXPECT_EQ(Get("/api/files/cli?folder_id=" + std::to_string(spaceFolder) + "&space_id=25", Auth())->status, 404);

  // An existing folder name answers "error" with the existing folder's id.
  auto again = JsonOf(Post("/api/files/create_folder", json{{"name", "inputs"}, {"space_id", "24"}}.dump()));
  EXPECT_EQ(again["message"]["type"], "error");
  EXPECT_EQ(again["id"], spaceFolder);
}

}  // namespace
}  // namespace zemu_test
