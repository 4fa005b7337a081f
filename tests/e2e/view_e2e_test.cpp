// cat, head and view-link end to end against the emulator.

#include <string>
#include <vector>

#include "harness.h"
#include "pty_session.h"

namespace e2e {
namespace {

// Stores files in the emulator, runs the commands that print them or link to them, and compares
// exit status and output with exact texts. NumberedLines supplies both the stored contents and the
// expected output: a head of 3 lines must equal NumberedLines(3). LinkQuery takes the first
// matching request from the journal, so a test that asks for two links has to clear the journal in
// between. Failures come from an output device that is full, from injected refusals and from a
// question answered on a pseudo-terminal.
std::string NumberedLines(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

class ViewE2E : public EmulatorTest {
 protected:
  std::string LinkQuery() {
    for (const auto& j : emu().Journal()) {
      if (j.path.starts_with("/api/files/") && j.path.ends_with("/download")) return j.query;
    }
    // Not a possible query, so a comparison fails with a readable value when no link was
    // requested.
    return "<none>";
  }
};

// Of 25 stored lines, the default prints 10. A limit of 50 prints the 25 there are, and 0 means no
// limit.
TEST_F(ViewE2E, HeadPrintsTheFirstLines) {
  std::string uid = emu().AddFile("private", 0, "lines.txt", NumberedLines(25));
  struct Case {
    std::vector<std::string> flags;
    int lines;
  } cases[] = {{{}, 10}, {{"-lines", "3"}, 3}, {{"-lines", "50"}, 25}, {{"-lines", "0"}, 25}};
  for (const auto& c : cases) {
    std::vector<std::string> args{"head", uid};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Ztv(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, NumberedLines(c.lines)) << (c.flags.empty() ? "default" : c.flags[1]);
  }
}

// CRLF becomes LF, and a last line without an end gets one. Blank lines stay, and an empty file
// prints nothing, not even a newline.
TEST_F(ViewE2E, CatNormalisesLineEnds) {
  struct Case {
    std::string bytes, out;
  } cases[] = {
      {"a\r\nb\r\nlast", "a\nb\nlast\n"},
      {"one\n\ntwo\n", "one\n\ntwo\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto r = Ztv({"cat", emu().AddFile("private", 0, "t.txt", c.bytes)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(ViewE2E, OutputThatCannotBeWrittenFailsTheCommand) {
  const std::string uid = emu().AddFile("private", 0, "big.txt", NumberedLines(300000));  // about 3.4 MB
  for (const std::vector<std::string>& args : {std::vector<std::string>{"cat", uid},
                                               std::vector<std::string>{"head", uid, "-lines", "2"},
                                               std::vector<std::string>{"ls"},
                                               std::vector<std::string>{"ls", "-json"}}) {
    RunOptions full;
    // Each write to this device fails with ENOSPC, the source of the message expected below.
    full.stdoutPath = "/dev/full";
    auto r = Ztv(args, full);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "write error: No space left on device\n") << args[0];
  }
}

TEST_F(ViewE2E, CatAsksAboveTenMillionBytes) {
  std::string exact;
  // 100,000 lines of 99 characters and a newline. The limit itself passes without a question; one
  // byte more asks.
  for (int i = 0; i < 100000; ++i) exact.append(99, 'x').push_back('\n');  // 10,000,000 bytes
  auto atLimit = Ztv({"cat", emu().AddFile("private", 0, "exact.txt", exact)});
  EXPECT_EQ(atLimit.status, 0);
  EXPECT_TRUE(atLimit.out == exact) << "the whole file, without a question";

  std::string over = emu().AddFile("private", 0, "over.txt", exact + "y");
  // Without a terminal there is nowhere to ask: nothing of the question or
  // of the file is printed.
  auto noTerminal = Ztv({"cat", over});
  EXPECT_EQ(noTerminal.status, 1);
  EXPECT_EQ(noTerminal.out, "");
  EXPECT_TRUE(Contains(noTerminal.err, "Prompt failed ^D\n")) << noTerminal.err;

  PtySession s(ZTV_BINARY, {"cat", over}, BaseEnv(), work_);
  ASSERT_TRUE(s.WaitFor("[Yes/No]: ")) << s.Output();
  // Down moves from Yes to No, and Enter confirms it.
  s.Send(std::string(keys::kDown) + keys::kEnter);
  EXPECT_EQ(s.Wait(), 1);
  EXPECT_TRUE(Contains(s.Output(), "Error: cat cancelled")) << s.Output();

  // head -lines 0 prints everything and never asks.
  auto head = Ztv({"head", over, "-lines", "0"});
  EXPECT_EQ(head.status, 0);
  // Two bytes more than `exact`: the added "y" and the newline that ends its line, 10,000,002 in
  // all.
  EXPECT_EQ(head.out.size(), exact.size() + 2);
}

TEST_F(ViewE2E, FailuresOfCatAndHead) {
  std::string uid = emu().AddFile("private", 0, "f.txt", "data\n");
  auto invalid = Ztv({"head", "f.txt"});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.out, "Error: invalid file-id provided: f.txt\n");

  auto missing = Ztv({"cat"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Error: File ID is required\n");

  // The ID is well formed, so it passes the check that rejects f.txt and the 404 comes from the
  // API.
  auto unknown = Ztv({"cat", "file-ZZZZZZZZZZZZZZZZZZZZZZZZ-9"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.out.starts_with("Error: API error (status 404): ")) << unknown.out;

  zemu::FaultRule refuse;
  refuse.method = "GET";
  // Refuses only the storage request, not the API calls before it, hence a different message from
  // the 404 above.
  refuse.pathPrefix = "/storage/";
  refuse.status = 403;
  emu().AddFault(refuse);
  auto refused = Ztv({"head", uid});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "Error: error while getting file: 403 Forbidden\n");
}

TEST_F(ViewE2E, ViewLinkForms) {
  std::string uid = emu().AddFile("private", 0, "v.txt", "v");
  auto plain = Ztv({"view-link", uid});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "Url to view file: https://" + emu().Server() + "/home/files/" + uid + "\n");
  // A download address is requested even though the plain form prints the address of the file's
  // page.
  EXPECT_EQ(LinkQuery(), "duration=86400&format=json&inline=true&preauthenticated=false");

  // Without this, LinkQuery would return the first command's query again.
  emu().ClearJournal();
  auto signed_ = Ztv({"view-link", uid, "-auth", "-duration", "172800", "-json"});
  EXPECT_EQ(signed_.status, 0);
  EXPECT_EQ(LinkQuery(), "duration=172800&format=json&inline=true&preauthenticated=true");
  // Only the start and the end are compared; the address between them is not fixed by this test.
  EXPECT_TRUE(signed_.out.starts_with("{\n  \"url\": \"https://")) << signed_.out;
  EXPECT_TRUE(signed_.out.ends_with("/v.txt\"\n}\n")) << signed_.out;

  // Errors go to standard output, and with -json as an object on one line. In the last case -json
  // must not be taken for the file ID.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } failures[] = {
      {{"view-link"}, "Error: File ID is required\n"},
      {{"view-link", "v.txt"}, "Error: File ID 'v.txt' is invalid\n"},
      {{"view-link", "file-ZZZZZZZZZZZZZZZZZZZZZZZZ-9"},
       "Error: file-ZZZZZZZZZZZZZZZZZZZZZZZZ-9 not found. Please check that this file exists and you have access to "
       "it\n"},
      {{"view-link", "-json"}, "{\"error\":\"File ID is required\"}\n"},
  };
  for (const auto& c : failures) {
    auto r = Ztv(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace e2e
