// rm and rmdir end to end against the emulator: what is removed (the
// emulator's state shows it), the prompts on a pseudo-terminal, several
// arguments, and replies of the wrong shape.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "harness.h"
#include "pty_session.h"

namespace e2e {
namespace {

// Runs rm and rmdir against the emulator and checks exit status, exact output, the nodes left
// behind and the request bodies that were sent. On the nodes route a POST is the search and a
// DELETE the removal. One helper reads the emulator's state, the other its journal, which gathers
// the requests of all runs in a test until it is cleared, so an exact list of bodies covers the
// earlier runs too. Prompts are answered through a pseudo-terminal session; the plain runs have no
// terminal. Where a test needs a reply of its own making, ReplyOnce supplies it for one request.
class RemoveE2E : public EmulatorTest {
 protected:
  // Takes a file's UID, or a folder's numeric id written as a string.
  bool Exists(const std::string& uidOrId) { return emu().Node(uidOrId).has_value(); }

  // Bodies of the requests to the nodes route with this method.
  std::vector<std::string> NodeBodies(const std::string& method) {
    // Journal order is kept, so callers can compare the whole list; an extra request fails the
    // comparison just as a missing one does.
    std::vector<std::string> out;
    for (const auto& j : emu().Journal()) {
      if (j.method == method && j.path == "/api/v2/cli/nodes") out.push_back(j.body);
    }
    return out;
  }

};

TEST_F(RemoveE2E, UidIsRemovedWithoutSearch) {
  std::string uid = emu().AddFile("private", 0, "a.txt", "a");
  auto r = Ztv({"rm", uid});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Removed " + uid + " \n");
  EXPECT_FALSE(Exists(uid));
  // A search would appear as a POST; a UID argument goes straight to the DELETE.
  EXPECT_TRUE(NodeBodies("POST").empty());
  EXPECT_EQ(NodeBodies("DELETE"), std::vector<std::string>{R"({"uids":[")" + uid + R"("]})"});

  // Gone now: the service answers 0.
  auto again = Ztv({"rm", uid, "-json"});
  // The failure goes into the error object on standard output, and the exit status is still 1 in
  // JSON mode.
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, R"({"error":"File(s) [)" + uid + R"(] not found or inaccessible"})" "\n");
}

TEST_F(RemoveE2E, WildcardMatchingThreeFilesAsksFirst) {
  int64_t folder = emu().AddFolder("space-12", 0, "in");
  std::vector<std::string> uids;
  for (const char* n : {"inputs1.csv", "inputs2.csv", "inputs3.csv"}) uids.push_back(emu().AddFile("space-12", folder, n, n));
  // Shares the prefix but not the .csv ending, so it has to survive the run answered with Yes.
  std::string other = emu().AddFile("space-12", folder, "inputs.txt", "x");
  const std::vector<std::string> args{"rm", "inputs*.csv", "-space-id", "12", "-folder-id", std::to_string(folder)};
  const std::string question =
      "? 3 files match the given arg \"inputs*.csv\", are you sure you want to continue? [Yes/No]: ";

  // No: nothing is removed, exit status 0.
  {
    PtySession s(ZTV_BINARY, args, BaseEnv(), work_);
    ASSERT_TRUE(s.WaitFor(question)) << s.Output();
    // Yes is preselected: Down moves to No, and Enter alone, as in the last block, accepts.
    s.Send(std::string(keys::kDown) + keys::kEnter);
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    // The terminal turns "\n" into "\r\n", so lines read from a session end differently from those
    // of a plain run.
    EXPECT_TRUE(Contains(s.Output(), ">> Delete aborted\r\n")) << s.Output();
    for (const auto& uid : uids) EXPECT_TRUE(Exists(uid));
    EXPECT_TRUE(NodeBodies("DELETE").empty());
    // The star travels as "%": inputs*.csv is searched as inputs%.csv. Both ids are sent as
    // strings, and the single entry shows that the search ran once.
    EXPECT_EQ(NodeBodies("POST"), std::vector<std::string>{R"({"arg":"inputs%.csv","folderId":")" +
                                                            std::to_string(folder) +
                                                            R"(","spaceId":"12","type":"UserFile"})"});
  }
  // No in JSON mode: the result object.
  {
    std::vector<std::string> json = args;
    json.push_back("-json");
    PtySession s(ZTV_BINARY, json, BaseEnv(), work_);
    ASSERT_TRUE(s.WaitFor(question)) << s.Output();
    s.Send(std::string(keys::kDown) + keys::kEnter);
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    EXPECT_TRUE(Contains(s.Output(), "{\r\n\"result\": \"delete aborted\"\r\n}\r\n")) << s.Output();
    // The last block needs the three files still in place, since it runs the same arguments on
    // them.
    for (const auto& uid : uids) EXPECT_TRUE(Exists(uid));
  }
  // Yes: the three go in one request.
  {
    PtySession s(ZTV_BINARY, args, BaseEnv(), work_);
    ASSERT_TRUE(s.WaitFor(question)) << s.Output();
    s.Send(keys::kEnter);
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    for (const auto& uid : uids) {
      EXPECT_TRUE(Contains(s.Output(), "Removed " + uid + " \r\n")) << s.Output();
      EXPECT_FALSE(Exists(uid));
    }
    EXPECT_TRUE(Exists(other));
    auto deletes = NodeBodies("DELETE");
    // The journal still covers the two refused runs, so a count of one also shows that neither of
    // them sent a DELETE.
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(deletes[0])["uids"].size(), 3u);
  }
}

TEST_F(RemoveE2E, PromptWithoutTerminalRemovesNothing) {
  std::string a = emu().AddFile("private", 0, "d1.csv", "1");
  std::string b = emu().AddFile("private", 0, "d2.csv", "2");
  auto r = Ztv({"rm", "d*.csv"});  // standard input is /dev/null
  // Two files match, so the question is due; with nobody to answer, the command fails instead of
  // taking the preselected Yes.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "Prompt failed ^D")) << r.err;
  EXPECT_TRUE(Exists(a) && Exists(b));
  EXPECT_TRUE(NodeBodies("DELETE").empty());
}

TEST_F(RemoveE2E, PlainNameMatchingTwoFilesIsChosen) {
  std::string first = emu().AddFile("private", 0, "same.txt", "first");
  std::string second = emu().AddFile("private", 0, "same.txt", "second");
  PtySession s(ZTV_BINARY, {"rm", "same.txt"}, BaseEnv(), work_);
  ASSERT_TRUE(s.WaitFor("? Multiple files found matching the given name, select which to delete: ")) << s.Output();
  // Waits until the second entry is drawn before pressing a key; its UID is what tells the two
  // equal names apart.
  ASSERT_TRUE(s.WaitFor("(" + second + ")")) << s.Output();
  // One Down moves from the first entry to the second, so the file added later is the one that
  // goes.
  s.Send(std::string(keys::kDown) + keys::kEnter);
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  EXPECT_TRUE(Contains(s.Output(), "Removed " + second + " \r\n")) << s.Output();
  EXPECT_TRUE(Exists(first));
  EXPECT_FALSE(Exists(second));
}

TEST_F(RemoveE2E, NamesOwnPercentIsLiteral) {
  std::string named = emu().AddFile("private", 0, "a%b", "1");
  // With "%" taken as a wildcard, a%b would match axb as well, and the command would find two
  // files instead of one.
  std::string lookalike = emu().AddFile("private", 0, "axb", "2");
  std::string slash = emu().AddFile("private", 0, "c\\d", "3");
  std::string slashLike = emu().AddFile("private", 0, "cxd", "4");
  auto r = Ztv({"rm", "a%b", "c\\d"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Removed " + named + " \nRemoved " + slash + " \n");
  EXPECT_FALSE(Exists(named));
  EXPECT_FALSE(Exists(slash));
  EXPECT_TRUE(Exists(lookalike));
  EXPECT_TRUE(Exists(slashLike));
  // Each argument is searched on its own, with a backslash put before "%" and before a backslash.
  // JSON doubles backslashes again: a%b becomes a\%b and is written a\\%b, while c\d becomes c\\d
  // and is written with four.
  EXPECT_EQ(NodeBodies("POST"),
            (std::vector<std::string>{R"({"arg":"a\\%b","type":"UserFile"})", R"({"arg":"c\\\\d","type":"UserFile"})"}));
}

TEST_F(RemoveE2E, SeveralArgumentsGoOnAfterAFailure) {
  std::string b = emu().AddFile("private", 0, "b.txt", "b");
  auto r = Ztv({"rm", "a.txt", "b.txt"});
  // The failed argument makes the command fail, after the others were removed.
  EXPECT_EQ(r.status, 1) << r.out;
  // Messages follow the order of the arguments, and the error shares standard output with the
  // successes.
  EXPECT_EQ(r.out, "Error: Target file not found or inaccessible\nRemoved " + b + " \n");
  EXPECT_FALSE(Exists(b));

  // One argument: the same status.
  auto one = Ztv({"rm", "a.txt"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.out, "Error: Target file not found or inaccessible\n");

  // No argument: nothing is sent.
  emu().ClearJournal();
  auto none = Ztv({"rm"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  // The journal was cleared just before this run; otherwise the searches of the earlier runs would
  // count here.
  EXPECT_TRUE(emu().Journal().empty());
}

// The scripted reply replaces the search result, while the DELETE after it reaches the emulator,
// whose state then shows which UIDs were really sent.
TEST_F(RemoveE2E, FolderInTheSearchReplyIsNeverRemoved) {
  std::string file = emu().AddFile("private", 0, "mix.txt", "m");
  std::string keep = emu().AddFile("private", 0, "keep.txt", "k");
  // A reply holding a file and a folder entry whose UID is another file's.
  ReplyOnce("POST", "/api/v2/cli/nodes", R"([{"id":40,"uid":")" + keep + R"(","name":"mix","type":"Folder"},)"
                         R"({"id":41,"uid":")" + file + R"(","name":"mix.txt","type":"UserFile"}])");
  auto r = Ztv({"rm", "mix*"});
  // Two entries came back, but dropping the folder leaves one file, so no question is asked. A
  // prompt would fail here with status 1, as there is no terminal to answer it.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Removed " + file + " \n");
  EXPECT_EQ(NodeBodies("DELETE"), std::vector<std::string>{R"({"uids":[")" + file + R"("]})"});
  // The folder entry carries this file's real UID, so sending it along would have removed the
  // file.
  EXPECT_TRUE(Exists(keep));

  // Only folders: nothing matches.
  ReplyOnce("POST", "/api/v2/cli/nodes", R"([{"id":40,"uid":")" + keep + R"(","name":"keep","type":"Folder"}])");
  auto folders = Ztv({"rm", "keep*"});
  EXPECT_EQ(folders.status, 1);
  EXPECT_EQ(folders.out, "Error: Target file not found or inaccessible\n");
  EXPECT_TRUE(Exists(keep));
}

TEST_F(RemoveE2E, RepliesOfTheWrongShape) {
  std::string uid = emu().AddFile("private", 0, "w.txt", "w");
  struct Case {
    std::string method, body;
    // Two cases pass a second argument but expect one error line: an undecodable reply ends the
    // command, unlike a file that is not found. Had rm gone on, the second w.txt would have met
    // the emulator's own reply and been removed.
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"POST", R"({"files":[]})", {"rm", "w.txt", "w.txt"},
       "Error: cannot decode reply: \"(reply)\" must be an array, not object\n"},
      {"POST", R"([{"uid":1}])", {"rm", "w.txt"}, "Error: cannot decode reply: \"uid\" must be a string, not integer\n"},
      {"DELETE", R"({"removed":1})", {"rm", uid},
       "Error: cannot decode reply: \"(reply)\" must be a number, not object\n"},
      {"POST", R"([{"id":"7","children":0}])", {"rmdir", "7", "8"},
       "Error: cannot decode reply: \"id\" must be an integer, not string\n"},
  };
  for (const auto& c : cases) {
    ReplyOnce(c.method, "/api/v2/cli/nodes", c.body);
    auto r = Ztv(c.args);
    EXPECT_EQ(r.status, 1) << c.body;
    EXPECT_EQ(r.out, c.out) << c.body;
    // Keeps a reply that a case did not use from answering a request of the next case.
    emu().ClearFaults();
  }
  // The scripted answer to the DELETE stood in for the emulator's own handling, so the file is
  // still there after that case too.
  EXPECT_TRUE(Exists(uid));
}

TEST_F(RemoveE2E, RmdirRemovesOnlyEmptyFolders) {
  int64_t full = emu().AddFolder("private", 0, "full");
  std::string inner = emu().AddFile("private", full, "x.txt", "x");
  int64_t empty = emu().AddFolder("private", 0, "empty");

  auto r = Ztv({"rmdir", std::to_string(full)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: Unable to remove non-empty folder\n");
  EXPECT_TRUE(Exists(std::to_string(full)));
  EXPECT_TRUE(Exists(inner));
  // The folder is refused on the strength of the search reply, before any removal is requested.
  EXPECT_TRUE(NodeBodies("DELETE").empty());
  EXPECT_EQ(NodeBodies("POST"),
            std::vector<std::string>{R"({"arg":")" + std::to_string(full) + R"(","type":"Folder"})"});

  auto json = Ztv({"rmdir", std::to_string(empty), "-json"});
  EXPECT_EQ(json.status, 0) << json.out;
  EXPECT_EQ(json.out, "{\n  \"id\": " + std::to_string(empty) + "\n}\n");
  EXPECT_FALSE(Exists(std::to_string(empty)));
  // Folders go by number under "ids", where rm sends strings under "uids". The refused run above
  // added nothing to this list.
  EXPECT_EQ(NodeBodies("DELETE"), std::vector<std::string>{R"({"ids":[)" + std::to_string(empty) + "]}"});

  int64_t again = emu().AddFolder("private", 0, "again");
  auto text = Ztv({"rmdir", std::to_string(again)});
  EXPECT_EQ(text.out, "Removed dir (id: " + std::to_string(again) + ") \n");
}

TEST_F(RemoveE2E, RmdirChecksTheFolderAskedFor) {
  int64_t target = emu().AddFolder("private", 0, "target");
  emu().AddFile("private", target, "inside.txt", "i");
  int64_t other = emu().AddFolder("private", 0, "other");
  // The reply lists an empty folder first, then the one asked for, which is not empty.
  ReplyOnce("POST", "/api/v2/cli/nodes", R"([{"id":)" + std::to_string(other) + R"(,"children":0},{"id":)" +
                             std::to_string(target) + R"(,"children":1}])");
  // Judging by the first entry would see 0 children and remove the wrong folder; the entry has to
  // be picked by its id.
  auto r = Ztv({"rmdir", std::to_string(target)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: Unable to remove non-empty folder\n");
  // And a reply without it: not found, whatever else it holds.
  ReplyOnce("POST", "/api/v2/cli/nodes", R"([{"id":)" + std::to_string(other) + R"(,"children":0}])");
  auto missing = Ztv({"rmdir", std::to_string(target)});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Error: Target folder not found or inaccessible\n");
  // Covers both runs: neither the non-empty folder nor the stranger in the second reply led to a
  // removal.
  EXPECT_TRUE(NodeBodies("DELETE").empty());
  EXPECT_TRUE(Exists(std::to_string(other)));
  EXPECT_TRUE(Exists(std::to_string(target)));
}

TEST_F(RemoveE2E, RmdirBadIdsSendNothing) {
  int64_t folder = emu().AddFolder("private", 0, "f");
  // Two arguments fail before any request, the third is looked up in vain, and the last still
  // succeeds although the exit status is 1.
  auto r = Ztv({"rmdir", "0", "abc", "99999", std::to_string(folder)});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out,
            "Error: Invalid folder id: 0 - expected an integer\n"
            "Error: Invalid folder id: abc - expected an integer\n"
            "Error: Target folder not found or inaccessible\n"
            "Removed dir (id: " + std::to_string(folder) + ") \n");
  // One search for 99999 and one for the real folder; 0 and abc are turned down without asking the
  // service.
  EXPECT_EQ(NodeBodies("POST").size(), 2u);

  emu().ClearJournal();
  for (const char* bad : {"0", "abc"}) {
    auto one = Ztv({"rmdir", bad, "-json"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.out, std::string(R"({"error":"Invalid folder id: )") + bad + R"( - expected an integer"})" "\n");
  }
  EXPECT_TRUE(emu().Journal().empty());
}

}  // namespace
}  // namespace e2e
