// mkdir end to end against the emulator: single names, -p chains, and
// several names where each is tried.

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

class MkdirE2E : public EmulatorTest {
 protected:
  // The node called `name` among the children of a folder.
  std::optional<zemu::NodeInfo> Child(int64_t parent, const std::string& name) {
    for (auto& n : emu().Children("private", parent)) {
      if (n.name == name) return n;
    }
    return std::nullopt;
  }
};

TEST_F(MkdirE2E, WithParentsTwice) {
  auto r = Ztv({"mkdir", "a/b/c/", "-p"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto a = Child(0, "a");
  ASSERT_TRUE(a);
  auto b = Child(a->id, "b");
  ASSERT_TRUE(b);
  auto c = Child(b->id, "c");
  ASSERT_TRUE(c);
  EXPECT_EQ(r.out, "Created folder a (id: " + std::to_string(a->id) + ") \nCreated folder b (id: " +
                       std::to_string(b->id) + ") \nCreated folder c (id: " + std::to_string(c->id) + ") \n");
  EXPECT_EQ(c->tags, std::vector<std::string>{"CLI_created"});

  auto again = Ztv({"mkdir", "a/b/c", "-parents"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(emu().Children("private", b->id).size(), 1u);
}

TEST_F(MkdirE2E, WithParentsSkipsEmptyComponents) {
  // Empty names would be refused by the service, and the chain would go on
  // at the top of the area instead of inside the folder asked for.
  const int64_t home = emu().AddFolder("private", 0, "home");
  for (const std::string name : {"/a//b/", "a//b", "//a/b//"}) {
    emu().ClearJournal();
    auto r = Ztv({"mkdir", name, "-p", "-folder-id", std::to_string(home)});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    auto a = Child(home, "a");
    ASSERT_TRUE(a) << name;
    ASSERT_TRUE(Child(a->id, "b")) << name;
    EXPECT_EQ(emu().Children("private", home).size(), 1u) << name;
    EXPECT_EQ(emu().Children("private", 0).size(), 1u) << "nothing at the top of My Home for " << name;
    std::vector<std::string> bodies;
    for (auto& j : Requests("POST", "/api/files/create_folder")) bodies.push_back(j.body);
    const std::vector<std::string> expected{
        R"({"name":"a","parent_folder_id":")" + std::to_string(home) + R"("})",
        R"({"name":"b","parent_folder_id":")" + std::to_string(a->id) + R"("})"};
    EXPECT_EQ(bodies, expected) << name;
  }
}

TEST_F(MkdirE2E, NamesAndErrors) {
  const int64_t existing = emu().AddFolder("private", 0, "old");
  emu().ClearJournal();
  auto one = Ztv({"mkdir", "old"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.out, "Error: unable to create folder: old - already exists in target location\n");
  EXPECT_TRUE(Requests("POST", "/api/set_tags").empty()) << "an existing folder is not tagged";

  emu().ClearJournal();
  // Several names: each is tried, and the one that failed makes the command fail.
  auto two = Ztv({"mkdir", "old", "new", "-json"});
  EXPECT_EQ(two.status, 1);
  auto made = Child(0, "new");
  ASSERT_TRUE(made) << two.out;
  EXPECT_EQ(two.out, "{\"error\":\"unable to create folder: old - already exists in target location\"}\n"
                     "{\n  \"name\": \"new\",\n  \"id\": " + std::to_string(made->id) + "\n}\n");
  auto bodies = Requests("POST", "/api/files/create_folder");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1].body, R"({"name":"new"})");

  // Without -p a name with separators is sent whole, as one folder name.
  emu().ClearJournal();
  Ztv({"mkdir", "x/y"});
  EXPECT_EQ(Requests("POST", "/api/files/create_folder").at(0).body, R"({"name":"x/y"})");

  emu().ClearJournal();
  auto inside = Ztv({"mkdir", "n", "-folder-id", std::to_string(existing)});
  EXPECT_EQ(inside.status, 0) << inside.out;
  EXPECT_EQ(Requests("POST", "/api/files/create_folder").at(0).body,
            R"({"name":"n","parent_folder_id":")" + std::to_string(existing) + R"("})");

  auto none = Ztv({"mkdir"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
}

}  // namespace
}  // namespace e2e
