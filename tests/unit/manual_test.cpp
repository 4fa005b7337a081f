// The generated documents: the roff writer's escaping and line breaking, the
// manual made of the help rows the program prints, and the completion word
// lists, for builds with and without job execution.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/flagset.h"
#include "helpers/roff.h"
#include "helpers/strings.h"
#include "helpers/terminal/printer.h"
#include "helpers/terminal/tabwriter.h"
#include "ztv/command_table.h"
#include "ztv/completion.h"
#include "ztv/manual.h"
#include "ztv/options.h"

namespace {

using helpers::RoffWriter;

// The body a writer produced after its fixed heading lines (.TH, .nh, .ad).
std::string Body(const RoffWriter& w) {
  const std::string& page = w.Page();
  // The marker is six characters long with its line break, so the body starts on the line after
  // it. The writer must have emitted that line first.
  return page.substr(page.find(".ad l\n") + 6);
}

TEST(RoffWriterTest, EscapesWhatFormattersWouldReadAsMarkup) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Characters beyond ASCII become their code point in hex, with at least four digits: the bytes
  // E2 80 A6 give u2026, and F0 9F 98 80 gives u01F600. A control character and a byte that is not
  // valid UTF-8 both become uFFFD, while a tab turns into a plain space.
  const Case cases[] = {
      {"-help and --json", "\\-help and \\-\\-json"},
      {"C:\\dir\\file", "C:\\edir\\efile"},
      {"wildcards \"*\"", "wildcards \"*\""},
      {"\xE2\x80\xA6 and \xC3\xA9", "\\[u2026] and \\[u00E9]"},
      {"\xF0\x9F\x98\x80", "\\[u01F600]"},
      {"bell\x07", "bell\\[uFFFD]"},
      {"bad \xFF byte", "bad \\[uFFFD] byte"},
      {"a\tb", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoffWriter::Escape(c.text), c.want) << c.text;
}

TEST(RoffWriterTest, TextLinesNeverBecomeRequests) {
  struct Case {
    std::string text;
    std::string want;
  };
  // A formatter takes a line that starts with a dot or an apostrophe as a request, so the
  // zero-width \& goes in front. Leading spaces are dropped, since they would force a break. The
  // guard is needed after a line break inside the text too, and an empty text adds no line.
  const Case cases[] = {
      {".hidden", "\\&.hidden\n"},
      {"'quoted", "\\&'quoted\n"},
      {"   leading spaces", "leading spaces\n"},
      {"one\n.two", "one\n\\&.two\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    RoffWriter w("X", "1", "2026-01-01", "x 1", "Manual");
    w.Text(c.text);
    EXPECT_EQ(Body(w), c.want) << c.text;
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A line counts only once its break is found, so text after the last break is left out.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(RoffWriterTest, LongTextBreaksBetweenWordsOnly) {
  std::string text;
  // These words take 270 characters with their spaces, so at a limit of 79 the text has to break
  // several times.
  for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
  const std::string longWord(120, 'x');
  text += longWord + " .end";
  RoffWriter w("X", "1", "2026-01-01", "x 1", "Manual");
  w.Text(text);
  std::string joined;
  for (const std::string& line : Lines(Body(w))) {
    // Only the 120-character word may pass the limit, and then it must stand alone. Joining the
    // lines with single spaces shows that no word was lost or cut, because a cut would leave an
    // extra space.
    EXPECT_TRUE(line.size() <= 79 || line == longWord) << line;
    joined += (joined.empty() ? "" : " ") + line;
  }
  // The word after the long one starts a line, so it is guarded.
  std::string want = helpers::TrimSpace(text);
  want.replace(want.rfind(".end"), 4, "\\&.end");
  EXPECT_EQ(joined, want);
}

// Collecting a page prints nothing and yields exactly the rows the page prints.
TEST(ManualTest, CollectedRowsAreThePrintedPage) {
  for (const ztv::CommandRow& row : ztv::CommandTable()) {
    if (row.help == nullptr) continue;
    SCOPED_TRACE(std::string(row.word));
    testing::internal::CaptureStdout();
    const std::vector<helpers::PrintedRow> rows = helpers::CollectHelpPage(row.help);
    // Reading the capture also ends it, which has to happen before the next one starts: gtest
    // allows one capture of standard output at a time.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::string rendered;
    helpers::TabWriter w = helpers::NewStandardTabWriter(1, [&](std::string_view s) { rendered += s; });
    for (const helpers::PrintedRow& r : rows) w.Write(r.left + "\t" + r.right + "\t\n");
    // Rows still held back for column alignment must reach the string before it is compared.
    w.Flush();
    testing::internal::CaptureStdout();
    row.help();
    EXPECT_EQ(rendered, testing::internal::GetCapturedStdout());
  }
}

// The page's text with input line breaks as spaces and without the guards
// of lines that start with a dot.
std::string Flat(std::string page) {
  for (char& c : page) {
    if (c == '\n') c = ' ';
  }
  // A phrase may be wrapped anywhere in the page, so searches need it on one line: "one\n\&.two\n"
  // becomes "one .two ".
  for (size_t at; (at = page.find("\\&")) != std::string::npos;) page.erase(at, 2);
  return page;
}

TEST(ManualTest, OneSubsectionPerCommandOfTheBuild) {
  for (bool jobsEnabled : {false, true}) {
    const std::string page = ztv::ManualPage(jobsEnabled);
    for (const ztv::CommandRow& row : ztv::CommandTable()) {
      SCOPED_TRACE(std::string(row.word) + (jobsEnabled ? " (job execution enabled)" : ""));
      // The quotes and the line break make this match a whole heading, so a command whose word
      // begins another's is not found by mistake. Comparing with the lookup catches missing and
      // surplus sections alike.
      const bool present = page.find(".SS \"" + RoffWriter::Escape(row.word) + "\"\n") != std::string::npos;
      EXPECT_EQ(present, ztv::FindCommand(row.word, jobsEnabled) != nullptr);
    }
  }
}

TEST(ManualTest, HoldsEveryHelpRowAndEveryFlag) {
  const std::string page = Flat(ztv::ManualPage());
  for (const ztv::CommandRow& row : ztv::CommandTable()) {
    if (ztv::FindCommand(row.word, ztv::JobExecutionEnabled()) == nullptr) continue;
    SCOPED_TRACE(std::string(row.word));
    if (row.help == nullptr) {
      EXPECT_NE(page.find(RoffWriter::Escape(row.about)), std::string::npos);
      continue;
    }
    for (const helpers::PrintedRow& r : helpers::CollectHelpPage(row.help)) {
      for (const std::string& cell : {r.left, r.right}) {
        const std::string text = helpers::TrimSpace(cell);
        // Searching for an empty text succeeds on any page and would prove nothing.
        if (!text.empty()) {
          EXPECT_NE(page.find(RoffWriter::Escape(text)), std::string::npos) << text;
        }
      }
    }
  }
  helpers::FlagSet flags("ztv");
  ztv::Options options;
  ztv::DeclareFlags(flags, options);
  for (const helpers::FlagSet::Entry& flag : flags.Entries()) {
    std::string shown = flag.usage;
    if (!flag.defaultText.empty()) shown += " (default " + flag.defaultText + ")";
    // The closing \fR ends the name, so a flag that is only the beginning of a longer one does not
    // pass.
    EXPECT_NE(page.find("\\fB" + RoffWriter::Escape("-" + flag.name) + "\\fR"), std::string::npos) << flag.name;
    EXPECT_NE(page.find(RoffWriter::Escape(shown)), std::string::npos) << shown;
  }
}

// The words between the quotes of `name='...'` (bash) or `name=(...)` (zsh).
std::string ListIn(const std::string& script, const std::string& name, char open, char close) {
  // The first match counts. In the zsh script "commands=(" also occurs inside "path_commands=(",
  // and "flags=(" inside "value_flags=(", so the plain lists must come before the prefixed ones
  // there. The bash lookups avoid this by including "local ".
  const size_t at = script.find(name + "=" + open);
  // A visible marker, because an empty result would equal an expected list that happens to be
  // empty.
  if (at == std::string::npos) return "<missing>";
  // Two more characters skip the equals sign and the opening one: in "flags=(a b)" the list starts
  // at 7 and ends before 10.
  const size_t start = at + name.size() + 2;
  return helpers::TrimSpace(script.substr(start, script.find(close, start) - start));
}

TEST(CompletionTest, WordListsComeFromTheTableAndTheFlags) {
  for (bool jobsEnabled : {false, true}) {
    SCOPED_TRACE(jobsEnabled ? "job execution enabled" : "job execution disabled");
    std::string commands, pathCommands;
    for (const ztv::CommandRow& row : ztv::CommandTable()) {
      if (ztv::FindCommand(row.word, jobsEnabled) == nullptr) continue;
      // The lists are compared as whole strings, so the scripts must keep the table's order with
      // single spaces between words.
      commands += (commands.empty() ? "" : " ") + std::string(row.word);
      if (row.localPaths) pathCommands += (pathCommands.empty() ? "" : " ") + std::string(row.word);
    }
    helpers::FlagSet flags("ztv");
    ztv::Options options;
    ztv::DeclareFlags(flags, options);
    std::string names, valueFlags;
    for (const helpers::FlagSet::Entry& flag : flags.Entries()) {
      if (ztv::IsGlobalFlag(flag.name)) names += (names.empty() ? "" : " ") + flag.name;
      if (flag.takesValue) valueFlags += (valueFlags.empty() ? "" : " ") + flag.name;
      // Every flag is offered after some command, or completion would never show it.
      bool read = false;
      for (const ztv::CommandRow& row : ztv::CommandTable()) read = read || ztv::CommandReadsFlag(row.word, flag.name);
      EXPECT_TRUE(read) << flag.name;
    }
    const std::string bash = ztv::BashCompletion(jobsEnabled);
    const std::string zsh = ztv::ZshCompletion(jobsEnabled);
    EXPECT_EQ(ListIn(bash, "local commands", '\'', '\''), commands);
    EXPECT_EQ(ListIn(zsh, "commands", '(', ')'), commands);
    EXPECT_EQ(ListIn(bash, "local path_commands", '\'', '\''), pathCommands);
    EXPECT_EQ(ListIn(zsh, "path_commands", '(', ')'), pathCommands);
    EXPECT_EQ(ListIn(bash, "local flags", '\'', '\''), names) << "before a command word, the global flags";
    EXPECT_EQ(ListIn(zsh, "flags", '(', ')'), names);
    EXPECT_EQ(ListIn(bash, "local value_flags", '\'', '\''), valueFlags);
    EXPECT_EQ(ListIn(zsh, "value_flags", '(', ')'), valueFlags);
  }
}

}  // namespace
