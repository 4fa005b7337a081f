// The command table drives dispatch, the answer to -help/-h and the general
// help page: every word is checked through all three.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "helpers/config.h"
#include "recording_client.h"
#include "ztv/build_info.h"
#include "ztv/command_table.h"
#include "ztv/frontend.h"

namespace {

std::string Unknown(std::string_view word) {
  return "Error: Command '" + std::string(word) + "' not found ! Please check all available commands via -help flag\n";
}

bool Exists(const ztv::CommandRow& row, bool jobsEnabled) {
  return row.branch != nullptr && (!row.jobsOnly || jobsEnabled);
}

class CommandTableTest : public ::testing::Test {
 protected:
  // refresh-key has no help page, so -help runs it: its key request fails.
  void SetUp() override { client_.textReply = helpers::Fail("offline"); }

  // Dispatches `word -help` and returns what it printed.
  ztv::Outcome DispatchHelp(std::string_view word, bool jobsEnabled, std::string* out) {
    ztv::Options options;
    options.help = true;
    ztv::CommandContext ctx{std::string(word), {}, options, client_, "", config_};
    testing::internal::CaptureStdout();
    auto outcome = ztv::Dispatch(ctx, jobsEnabled);
    *out = testing::internal::GetCapturedStdout();
    return outcome;
  }

  static std::string Printed(ztv::HelpPrinter print) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(print(), 0);
    return testing::internal::GetCapturedStdout();
  }

 private:
  testing_support::RecordingClient client_;
  helpers::jsonConfig config_;
};

TEST_F(CommandTableTest, OneRowPerCommandWord) {
  std::set<std::string_view> words;
  for (const auto& row : ztv::CommandTable()) {
    EXPECT_TRUE(words.insert(row.word).second) << "twice: " << row.word;
    // A built command has a help page exactly when the general page lists it.
    if (row.branch != nullptr) {
      EXPECT_EQ(row.help != nullptr, row.listed) << row.word;
    }
  }
  EXPECT_EQ(words.size(), 32u);
}

TEST_F(CommandTableTest, EveryWordDispatchesOrAnswersAsUnknown) {
  for (bool jobsEnabled : {false, true}) {
    for (const auto& row : ztv::CommandTable()) {
      SCOPED_TRACE(std::string(row.word) + (jobsEnabled ? " (job execution enabled)" : ""));
      std::string out;
      auto outcome = DispatchHelp(row.word, jobsEnabled, &out);
      if (!Exists(row, jobsEnabled)) {
        EXPECT_EQ(out, Unknown(row.word));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(ztv::FindCommand(row.word, jobsEnabled), nullptr);
        continue;
      }
      EXPECT_EQ(ztv::FindCommand(row.word, jobsEnabled), &row);
      EXPECT_NE(out, Unknown(row.word));
      if (row.help == nullptr) {
        // Help does not stop a command without a page: its branch reports its own failure.
        EXPECT_TRUE(out.starts_with("Error: ")) << out;
        EXPECT_EQ(outcome.status, 1);
        continue;
      }
      EXPECT_EQ(outcome.status, 0);
      EXPECT_FALSE(outcome.succeeded);  // a help page skips the common ending
      EXPECT_EQ(out, Printed(row.help));
      // The page is the word's own: its usage line starts with the word.
      EXPECT_TRUE(std::regex_search(out, std::regex("\n  Usage:\t+" + std::string(row.word) + "[ \n]"))) << out;
    }
  }
}

TEST_F(CommandTableTest, WordsOutsideTheTableAreUnknown) {
  for (std::string_view word : {"bogus", "LS", "ls-", "set_tags"}) {
    std::string out;
    auto outcome = DispatchHelp(word, true, &out);
    EXPECT_EQ(out, Unknown(word));
    EXPECT_EQ(outcome.status, 1);
  }
}

TEST_F(CommandTableTest, GeneralHelpPageListsTheRowsThatSaySo) {
  const std::string head = std::string("********************************\nZTV COMMAND LINE TOOL v") + ztv::Version +
                           "\n********************************\n\nAll available commands:\n";
  const std::string upToJobs =
      "   ztv cat\n   ztv create-discussion\n   ztv create-reply\n   ztv describe\n   ztv download\n"
      "   ztv edit-discussion\n   ztv edit-reply\n   ztv get-password\n   ztv get-scope\n   ztv head\n"
      "   ztv ls\n   ztv ls-apps\n   ztv ls-assets\n   ztv ls-discussions\n   ztv ls-executions\n"
      "   ztv ls-members\n   ztv ls-spaces\n   ztv ls-workflows\n   ztv mkdir\n   ztv rm\n   ztv rmdir\n"
      "   ztv rotate-password\n";
  const std::string afterJobs =
      "   ztv set-properties\n   ztv set-tags\n   ztv upload-asset\n   ztv upload-file\n"
      "   ztv upload-resource\n   ztv view-link\n";
  const std::string tail =
      "\nCommand specific help section with description, examples and available flags:\n"
      "   ztv <COMMAND> -help\n\nTo print version info and exit:\n   ztv -version\n\n"
      "Full documentation can be found in the Docs section of the Zentrova website - "
      "https://zentrova.com/docs/guides/cli";
  EXPECT_EQ(ztv::UsageMessage(false), head + upToJobs + afterJobs + tail);
  EXPECT_EQ(ztv::UsageMessage(true), head + upToJobs + "   ztv run\n   ztv terminate\n" + afterJobs + tail);
  EXPECT_EQ(ztv::getUsageMessage(), ztv::UsageMessage(ztv::JobExecutionEnabled()));

  for (bool jobsEnabled : {false, true}) {
    const std::string page = ztv::UsageMessage(jobsEnabled);
    for (const auto& row : ztv::CommandTable()) {
      const bool shown = page.find("\n   ztv " + std::string(row.word) + "\n") != std::string::npos;
      EXPECT_EQ(shown, row.listed && (!row.jobsOnly || jobsEnabled)) << row.word << " jobs " << jobsEnabled;
    }
  }
}

}  // namespace

namespace {

// The word offered after an unknown one: the one command of the build within
// two edits of it, none on a tie, none for a word the build leaves out.
TEST(CommandTableSuggestion, NearestCommandWithinTwoEdits) {
  struct Case {
    std::string_view typed;
    bool jobsEnabled;
    std::string_view offered;  // empty: nothing offered
  } cases[] = {
      {"dowload", false, "download"},      // one left out
      {"downlaod", false, "download"},     // two swapped letters count as two edits
      {"upload-fil", false, "upload-file"},
      {"ls-spacs", false, "ls-spaces"},
      {"mkdri", false, "mkdir"},
      {"rn", false, "rm"},                 // run is no word of this build
      {"rn", true, ""},                    // rm and run at one edit each: a tie
      {"run", false, ""},                  // known, left out of this build: its message alone
      {"terminate", false, ""},
      {"termnate", true, "terminate"},
      {"dwnlaod", false, ""},              // three edits away
      {"bogus", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ztv::NearestCommand(c.typed, c.jobsEnabled), c.offered) << c.typed << " jobs " << c.jobsEnabled;
  }
}

}  // namespace
