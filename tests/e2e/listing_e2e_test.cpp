// ls, set-tags and set-properties end to end against the emulator.

#include <nlohmann/json.hpp>

#include <sstream>

#include "harness.h"

namespace e2e {
namespace {

// Splits at newlines and drops them. A blank line inside the text stays as an empty entry, but a
// final newline adds none, so the size checks in the tests count exactly the lines printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The display column where `needle` starts in a line whose TABs stop every 8 columns.
int DisplayColumn(const std::string& line, const std::string& needle) {
  // Columns count from 0, and the first occurrence decides. A missing needle gives -1, which no
  // real column equals.
  const size_t at = line.find(needle);
  if (at == std::string::npos) return -1;
  int col = 0;
  // A TAB jumps to the next multiple of 8, even from a column that is already one: from 5 it goes
  // to 8, from 8 to 16. Any other byte counts as one column, so this holds for ASCII text only.
  for (size_t i = 0; i < at; ++i) col = line[i] == '\t' ? (col / 8 + 1) * 8 : col + 1;
  return col;
}

// The line holding `needle`, or "".
std::string LineWith(const std::vector<std::string>& lines, const std::string& needle) {
  // The first match wins. Callers pass an ID together with its closing TAB, so that an ID which
  // merely begins with the same characters does not match.
  for (const auto& l : lines) {
    if (l.find(needle) != std::string::npos) return l;
  }
  return "";
}

class ListingE2E : public EmulatorTest {
 protected:
  // Each test starts from one folder and one file at the top level, plus one file inside the
  // folder. The journal is cleared last, so the tests find only requests made after the setup.
  void SetUp() override {
    EmulatorTest::SetUp();
    folder_ = emu().AddFolder("private", 0, "data");
    // The name holds the three characters that the JSON form escapes, and the content is 11 bytes
    // long, which the tests expect as 11 in JSON and as "11 B" in the full table.
    file_ = emu().AddFile("private", 0, "a<b>&c.txt", "hello world");
    // Gives the folder its one child, and must not show up in a listing of the top level.
    inner_ = emu().AddFile("private", folder_, "inner.csv", std::string(2048, 'x'));
    emu().ClearJournal();
  }

  // Queries of the listing requests received so far.
  std::vector<std::string> ListingQueries() {
    // Comparing the result with a one-element vector checks two things at once: the query text,
    // and that exactly one listing request was sent.
    std::vector<std::string> out;
    for (const auto& j : emu().Journal()) {
      if (j.method == "GET" && j.path == "/api/files/cli") out.push_back(j.query);
    }
    return out;
  }

  int64_t folder_ = 0;
  std::string file_, inner_;
};

TEST_F(ListingE2E, JsonForm) {
  auto r = Ztv({"ls", "-json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ListingQueries(), std::vector<std::string>{"json=true"});
  // The name comes back with <, > and & escaped.
  EXPECT_NE(r.out.find("\"name\": \"a\\u003cb\\u003e\\u0026c.txt\""), std::string::npos) << r.out;
  ASSERT_TRUE(r.out.ends_with("}\n"));

  // The ordered variant keeps the keys as they were printed. Plain nlohmann::json sorts them,
  // which would make the key order checks below meaningless.
  auto doc = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> top;
  for (auto& [k, v] : doc.items()) top.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"meta", "files"}));
  ASSERT_TRUE(doc["files"].is_array());
  ASSERT_EQ(doc["files"].size(), 2u) << r.out;  // the file inside the folder is not listed
  // The entries are told apart by type, so the test does not depend on whether the file or the
  // folder comes first.
  for (const auto& entry : doc["files"]) {
    std::vector<std::string> keys;
    for (auto& [k, v] : entry.items()) keys.push_back(k);
    std::vector<std::string> expected{"id",    "uid",      "name",       "type",     "locked",
                                      "state", "added_by", "created_at", "file_size"};
    if (entry["type"] == "UserFile") {
      EXPECT_EQ(entry["uid"], file_);
      EXPECT_EQ(entry["name"], "a<b>&c.txt");
      EXPECT_EQ(entry["file_size"], 11);
    } else {
      EXPECT_EQ(entry["id"], folder_);
      EXPECT_EQ(entry["name"], "data");
      expected.push_back("children");  // one child, so the count is shown
      EXPECT_EQ(entry["children"], 1);
    }
    // Compares order as well as presence: for the folder, "children" has to come last, after
    // "file_size".
    EXPECT_EQ(keys, expected) << entry.dump();
  }
}

TEST_F(ListingE2E, BriefForm) {
  auto r = Ztv({"ls", "-brief"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ListingQueries(), std::vector<std::string>{"brief=true"});
  auto lines = Lines(r.out);
  // The header and the two top-level entries; unlike the full form, there are no Scope and Path
  // lines.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("File/Folder ID\t")) << r.out;
  const std::string fileLine = LineWith(lines, file_ + "\t");
  const std::string folderLine = LineWith(lines, std::to_string(folder_) + "\t");
  EXPECT_TRUE(fileLine.starts_with(file_ + "\ta<b>&c.txt\t")) << r.out;
  EXPECT_TRUE(folderLine.starts_with(std::to_string(folder_) + "\t")) << r.out;
  // The names form one column: padding 1, rounded up to a multiple of 8.
  const int nameColumn = static_cast<int>((file_.size() + 1 + 7) / 8 * 8);
  // Worked through: a 31-character uid gives (31 + 1 + 7) / 8 * 8 = 32, while a 32-character one
  // gives 40, because the padding of 1 pushes it past the tab stop.
  EXPECT_EQ(DisplayColumn(lines[0], "Name"), nameColumn);
  EXPECT_EQ(DisplayColumn(fileLine, "a<b>&c.txt"), nameColumn);
  EXPECT_EQ(DisplayColumn(folderLine, "data"), nameColumn);
  for (const auto& l : lines) EXPECT_TRUE(l.ends_with("\t")) << l;
}

TEST_F(ListingE2E, FullForm) {
  auto r = Ztv({"ls"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ListingQueries(), std::vector<std::string>{""});
  auto lines = Lines(r.out);
  // Scope, Path, an empty line, the header and two entries.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("Scope: ")) << r.out;
  EXPECT_TRUE(lines[1].starts_with("Path: ")) << r.out;
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3].find("Added By"), std::string::npos);  // not in the private area
  const std::string fileLine = LineWith(lines, file_ + "\t");
  const std::string folderLine = LineWith(lines, std::to_string(folder_) + "\t");
  // The TABs on both sides make this match a whole cell, not part of a name.
  EXPECT_NE(fileLine.find("\tUserFile\t"), std::string::npos) << fileLine;
  EXPECT_NE(fileLine.find("\t11 B\t"), std::string::npos) << fileLine;
  EXPECT_EQ(folderLine.find(" B\t"), std::string::npos) << folderLine;  // no size for a folder
  // Here the column is measured from the header instead of computed, since other columns may stand
  // before the name. The check for more than 0 also rules out the -1 of a missing header.
  const int nameColumn = DisplayColumn(lines[3], "Name");
  EXPECT_GT(nameColumn, 0);
  EXPECT_EQ(DisplayColumn(fileLine, "a<b>&c.txt"), nameColumn);
  // The folder's name is the cell after the TAB that ends the previous column.
  const int beforeName = DisplayColumn(folderLine, "\tdata\t");
  // The needle begins with the TAB, so the column found is where that TAB starts, not where the
  // name does. The step to the next stop is done by hand: a TAB at column 35 puts the name at (35
  // / 8 + 1) * 8 = 40.
  ASSERT_GE(beforeName, 0) << folderLine;
  EXPECT_EQ((beforeName / 8 + 1) * 8, nameColumn);
}

TEST_F(ListingE2E, FolderInsideASpace) {
  const int64_t spaceFolder = emu().AddFolder("space-24", 0, "shared");
  const std::string spaceFile = emu().AddFile("space-24", spaceFolder, "s.txt", "abc");
  auto r = Ztv({"ls", "-space-id", "24", "-folder-id", std::to_string(spaceFolder)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The parameters are expected in alphabetical order, although the flags were given with the
  // space first.
  EXPECT_EQ(ListingQueries(), std::vector<std::string>{"folder_id=" + std::to_string(spaceFolder) + "&space_id=24"});
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_NE(lines[3].find("\tAdded By\t"), std::string::npos) << r.out;
  EXPECT_TRUE(lines[4].starts_with(spaceFile + "\t")) << r.out;
  EXPECT_NE(lines[4].find("\ts.txt\t"), std::string::npos);
}

TEST_F(ListingE2E, RefusedBeforeSending) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"ls", "-files", "-folders"},
       "Error: The flags '-folders' and '-files' cannot be used together - use only one of these flags.\n"},
      {{"ls", "-files", "-folders", "-json"},
       "{\"error\":\"The flags '-folders' and '-files' cannot be used together - use only one of these flags.\"}\n"},
      {{"ls", "-space-id", "x", "-folder-id", "y"}, "Error: Invalid space_id - expected an integer\n"},
      {{"ls", "-folder-id", "12a"}, "Error: Invalid folder_id - expected an integer\n"},
  };
  // With both IDs malformed, only the space is reported, so it has to be checked before the
  // folder. "12a" shows that leading digits are not enough: the whole value must be an integer.
  for (const auto& c : cases) {
    auto r = Ztv(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_TRUE(ListingQueries().empty());
}

TEST_F(ListingE2E, UnknownLocation) {
  auto r = Ztv({"ls", "-files", "-space-id", "24", "-folder-id", "999999"});
  // The request does go out here, in contrast to the refusals above: the IDs are well formed, and
  // only the service can tell that the folder does not exist.
  EXPECT_EQ(ListingQueries(), std::vector<std::string>{"files_only=true&folder_id=999999&space_id=24"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: Target location not found or inaccessible\n");
}

TEST_F(ListingE2E, SetTagsOnAFileAndAFolder) {
  auto r = Ztv({"set-tags", file_, "projectA, important"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Tags successfully set\n");
  // The space after the comma is gone from the stored tag.
  EXPECT_EQ(emu().Node(file_)->tags, (std::vector<std::string>{"projectA", "important"}));

  r = Ztv({"set-tags", "folder-" + std::to_string(folder_), "data,raw", "-json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\n\"result\": \"Tags successfully set\"\n}\n");
  EXPECT_EQ(emu().Node(std::to_string(folder_))->tags, (std::vector<std::string>{"data", "raw"}));

  // The bodies are compared as raw text. A file goes under "taggable_uid", a folder under
  // "taggable_folder_id" with its "folder-" prefix removed and its number sent as a string; the
  // tags travel as one comma-joined string.
  std::vector<std::string> bodies;
  for (const auto& j : emu().Journal()) {
    if (j.path == "/api/set_tags") bodies.push_back(j.body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        "{\"taggable_uid\":\"" + file_ + "\",\"tags\":\"projectA,important\"}",
                        "{\"taggable_folder_id\":\"" + std::to_string(folder_) + "\",\"tags\":\"data,raw\"}"}));
}

TEST_F(ListingE2E, SetTagsRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"set-tags", "folder-", "a"}, "Error: invalid folder ID format\n"},
      {{"set-tags", "asset-A1b2C3d4E5f6G7h8I9j0K1l2-1", "a"},
       "Error: Invalid entity type 'asset-A1b2C3d4E5f6G7h8I9j0K1l2-1' - must be one of: app, dbcluster, discussion, "
       "job, file, folder, workflow.\n"},
  };
  for (const auto& c : cases) {
    auto r = Ztv(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
  auto none = Ztv({"set-tags"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.out.starts_with("Error: ")) << none.out;
  // Runs after all the refusals, so it covers every command above, including the one without
  // arguments.
  for (const auto& j : emu().Journal()) EXPECT_NE(j.path, "/api/set_tags");
}

TEST_F(ListingE2E, SetProperties) {
  auto r = Ztv({"set-properties", file_, R"({"project": "F664-P3", "status": "final"})"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Properties successfully set\n");
  auto node = emu().Node(file_);
  // Stops the test before the node is dereferenced if the emulator does not know the file.
  ASSERT_TRUE(node);
  EXPECT_EQ(node->properties, (std::map<std::string, std::string>{{"project", "F664-P3"}, {"status", "final"}}));

  // Not JSON, and split at its comma by the argument rules: refused locally.
  emu().ClearJournal();
  r = Ztv({"set-properties", file_, "{project: x, y}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("Error: invalid JSON provided: ")) << r.out;
  // The whole journal must be empty, so not even a lookup of the file may precede the refusal.
  EXPECT_TRUE(emu().Journal().empty());
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A listing of 50,000 entries, about 11 MB: in either form ls holds at most
// three times the reply on top of what it holds for an empty listing.
TEST_F(ListingE2E, LargeListingIsHeldAtMostThreeTimes) {
  if (kSanitizedBuild) GTEST_SKIP() << "the sanitizer's shadow memory counts in the resident memory";
  std::string reply = R"({"meta":{"scope":"private","path":"/"},"files":[)";
  for (int i = 0; i < 50000; ++i) {
    if (i > 0) reply += ",";
    // Always six digits, which keeps the entries close to equal in size. The last four fill up the
    // uid, so 101234 contributes "1234"; that part repeats every 10,000 entries, and the full
    // number after the dash keeps each uid distinct.
    const std::string n = std::to_string(100000 + i);
    reply += R"({"id":)" + n + R"(,"uid":"file-A1b2C3d4E5f6G7h8I9j0)" + n.substr(2) + "-" + n +
             R"(","name":"report-)" + n + R"(-final.csv","type":"UserFile","locked":false,"state":"closed",)"
             R"("added_by":"someone","created_at":"2026-12-20T10:11:12.000Z","file_size":)" + n + "}";
  }
  reply += "]}";
  const long replyKiB = static_cast<long>(reply.size() / 1024);
  // Serves the baseline run: what the program holds with nothing to list is subtracted from the
  // large runs below.
  ReplyOnce("GET", "/api/files/cli", R"({"meta":{"scope":"private","path":"/"},"files":[]})");
  RunOptions toFile;
  toFile.stdoutPath = work_ + "/listing.txt";  // opened as it is: made empty before each run
  WriteFile(toFile.stdoutPath, "");
  auto empty = Ztv({"ls"}, toFile);
  ASSERT_EQ(empty.status, 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ls"}, std::vector<std::string>{"ls", "-json"}}) {
    // A prepared reply answers one request, so it is set again for each form.
    ReplyOnce("GET", "/api/files/cli", reply);
    WriteFile(toFile.stdoutPath, "");
    auto r = Ztv(args, toFile);
    EXPECT_EQ(r.status, 0) << r.err;
    // At least 50 bytes for each entry shows that the listing was really written out; a run that
    // printed little could otherwise meet the memory bound without proving anything.
    EXPECT_GT(ReadFile(toFile.stdoutPath).size(), size_t{50000} * 50);
    // Peak resident memory above the baseline, in KiB on both sides: a reply of 10,000 KiB allows
    // 30,000 KiB more than the empty listing took.
    EXPECT_LE(r.maxRssKiB - empty.maxRssKiB, 3 * replyKiB) << args.back() << ": reply " << replyKiB << " KiB";
  }
}

}  // namespace
}  // namespace e2e
