// Where the prompts are drawn: on the terminal the user sees, never in
// redirected output, and the terminal given back whatever ends the run.
#include <signal.h>

#include <string>
#include <vector>

#include "../support/terminal_screen.h"
#include "harness.h"
#include "pty_session.h"

namespace e2e {
namespace {

class PromptTerminal : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    bytes_ = RandomBytes(1000, 3);
    uid_ = emu().AddFile("private", 0, "report.csv", bytes_);
  }
  std::string bytes_, uid_;
};

TEST_F(PromptTerminal, RedirectedOutputAsksOnTheTerminalAndKeepsOnlyTheResult) {
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines.append(99, 'x').push_back('\n');
  const std::string large = emu().AddFile("private", 0, "large.txt", lines + "end");
  const std::string target = work_ + "/report.csv";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string question;
    std::string keys;
    int status;
    std::string file;  // what the redirected output holds at the end
  } cases[] = {
      {"cat answered Yes", {"cat", large}, "over 10Mb - are you sure you want to display the whole content? [Yes/No]",
       keys::kEnter, 0, lines + "end\n"},
      {"cat answered No", {"cat", large}, "[Yes/No]", std::string(keys::kDown) + keys::kEnter, 1,
       "Error: cat cancelled\n"},
      {"download -json over an existing file", {"download", uid_, "-json"}, "Overwrite already existing path?",
       keys::kEnter, 0, ">> File " + target + " already exists\n{\n\"result\": \"" + target + "\"\n}\n"},
  };
  for (const auto& c : cases) {
    WriteFile(target, "old");
    const std::string outFile = work_ + "/out.txt";
    PtySession s(ZTV_BINARY, c.args, BaseEnv(), work_, outFile);
    ASSERT_TRUE(s.Started()) << c.what;
    ASSERT_TRUE(s.WaitFor(c.question)) << c.what << ": " << s.Output();
    EXPECT_TRUE(Contains(s.Output(), "Use the arrow keys to navigate:")) << c.what;
    s.Send(c.keys);
    EXPECT_EQ(s.Wait(), c.status) << c.what << ": " << s.Output();
    const std::string out = ReadFile(outFile);
    EXPECT_TRUE(out == c.file) << c.what << ": " << out.substr(0, 300);
    for (const char* prompt : {"[Yes/No]", "Overwrite", "arrow keys", "\033["}) {
      EXPECT_FALSE(Contains(out, prompt)) << c.what << ": " << prompt;
    }
    // Nothing but the prompt reached the terminal.
    EXPECT_FALSE(Contains(s.Output(), "xxxxxxxxxx")) << c.what;
    EXPECT_FALSE(Contains(s.Output(), "\"result\"")) << c.what;
  }
  EXPECT_EQ(ReadFile(target), bytes_);
}

// A list taller than a short pane, or lines wider than a narrow one: the
// question stays on the screen, every drawing replaces the last one (no
// copies left in the history), and each option takes one row.
TEST_F(PromptTerminal, ThePromptFitsTheTerminalAndIsRedrawnInPlace) {
  std::vector<std::string> uids;
  for (int i = 0; i < 7; ++i) uids.push_back(emu().AddFile("private", 0, "dup.txt", std::to_string(i)));
  const std::string label = "? Multiple files found matching the given name, select which to delete: ";
  struct Case {
    unsigned short rows, cols;
    size_t page;        // options shown at once
    size_t screenRows;  // help, the label's rows, the options of a page
  } cases[] = {{6, 120, 3, 1 + 1 + 3}, {30, 50, 5, 1 + 2 + 5}, {4, 120, 1, 1 + 1 + 1}};
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.rows) + "x" + std::to_string(c.cols);
    PtySession s(ZTV_BINARY, {"rm", "dup.txt"}, BaseEnv(), work_, "", c.rows, c.cols);
    ASSERT_TRUE(s.WaitFor("select which to delete")) << what << ": " << s.Output();
    for (int press = 0; press < 3; ++press) s.Send(keys::kDown);
    // Four drawings in all, each of the help line, the label and a page.
    ASSERT_TRUE(s.WaitForCount("\r\n", 4 * (2 + c.page))) << what << ": " << s.Output();

    testing_support::TerminalScreen screen(c.rows, c.cols);
    screen.Feed(s.Output());
    std::string shown;
    for (const auto& row : screen.Screen()) shown += row + "\n";
    EXPECT_TRUE(Contains(shown, c.cols >= 80 ? label : label.substr(0, c.cols))) << what << ":\n" << shown;
    EXPECT_EQ(screen.Screen().size(), c.screenRows) << what << ":\n" << shown;
    EXPECT_TRUE(Contains(shown, "\u25b8")) << what << ": the highlight is on a visible option\n" << shown;
    for (const auto& row : screen.History()) {
      EXPECT_FALSE(Contains(row, "arrow keys") || Contains(row, "Multiple files") || Contains(row, "dup.txt"))
          << what << ": a copy in the history: " << row;
    }
    s.Send(keys::kEnter);
    EXPECT_EQ(s.Wait(), 0) << what << ": " << s.Output();
  }
  size_t left = 0;
  for (const auto& uid : uids) left += emu().Node(uid).has_value();
  EXPECT_EQ(left, 7u - 3u) << "one removed per case";
}

TEST_F(PromptTerminal, WithoutAnyTerminalThePromptFailsAndPrintsNothing) {
  WriteFile(work_ + "/report.csv", "old");
  for (std::vector<std::string> args : {std::vector<std::string>{"download", uid_}, {"download", uid_, "-json"}}) {
    RunOptions answers;
    answers.stdinData = "\r";  // keys on standard input are no terminal's
    auto r = Ztv(args, answers);
    EXPECT_EQ(r.status, 1) << r.out;
    // The last line is the program's own: nothing of the prompt follows it.
    EXPECT_TRUE(r.out.ends_with(">> File " + work_ + "/report.csv already exists\n")) << r.out;
    EXPECT_TRUE(r.err.ends_with(" Prompt failed ^D\n")) << r.err;
    EXPECT_EQ(ReadFile(work_ + "/report.csv"), "old");
  }
}

TEST_F(PromptTerminal, TheTerminalIsGivenBackWhenASignalEndsThePrompt) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    WriteFile(work_ + "/report.csv", "old");
    PtySession s(ZTV_BINARY, {"download", uid_}, BaseEnv(), work_);
    ASSERT_TRUE(s.WaitFor("[Yes/No]: ")) << s.Output();
    EXPECT_FALSE(s.Cooked()) << "the prompt reads keys one by one, without echo";
    const size_t shown = s.Output().size();
    s.Signal(sig);
    EXPECT_EQ(s.Wait(), 128 + sig) << sig;
    EXPECT_TRUE(s.Cooked()) << sig;
    EXPECT_TRUE(Contains(s.Output().substr(shown), "\033[?25h")) << sig << ": the cursor is shown again";
    EXPECT_EQ(ReadFile(work_ + "/report.csv"), "old") << sig;
  }
}

}  // namespace
}  // namespace e2e
