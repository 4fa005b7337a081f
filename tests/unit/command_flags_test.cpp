// Which flags a command reads is said once (its help page and its row's
// hidden flags). Every branch is run with each flag set in turn: a flag
// that changes what the branch does (the operation it calls and with what,
// its outcome, what it prints) must be declared, and a declared one must
// change something.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "helpers/config.h"
#include "helpers/flagset.h"
#include "helpers/platform/platform.h"
#include "recording_client.h"
#include "scratch_dir.h"
#include "ztv/command_table.h"
#include "ztv/frontend.h"
#include "ztv/options.h"

namespace {

using Strings = std::vector<std::string>;

constexpr const char* kFile = "file-A1b2C3d4E5f6G7h8I9j0K1l2-1";

// What one run of a branch did.
struct Observed {
  std::vector<testing_support::RecordedCall> calls;
  bool succeeded;
  int status;
  std::string out;
  bool operator==(const Observed&) const = default;
};

class CommandFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(P("file.txt")) << "data";
    std::ofstream(P("readme.txt")) << "readme";
  }

  std::string P(const std::string& name) const { return (scratch_.path() / name).string(); }

  // The arguments and flags that take each command as far as its operation.
  std::pair<Strings, Strings> Start(std::string_view word) const {
    const std::map<std::string_view, std::pair<Strings, Strings>> starts{
        {"api", {{}, {"-route", "r"}}},
        {"cat", {{kFile}, {}}},
        {"create-discussion", {{"{}"}, {}}},
        {"create-reply", {{"{}"}, {}}},
        {"describe", {{"folder-14"}, {}}},
        {"download", {{kFile}, {}}},
        {"edit-discussion", {{"{}"}, {}}},
        {"edit-reply", {{"{}"}, {}}},
        {"get-password", {{"dbcluster-A1b2C3d4E5f6G7h8I9j0K1l2-1"}, {}}},
        {"head", {{kFile}, {}}},
        {"ls-discussions", {{"5"}, {}}},
        {"ls-members", {{"5"}, {}}},
        {"mkdir", {{"d"}, {}}},
        {"rm", {{"a"}, {}}},
        {"rmdir", {{"12"}, {}}},
        {"rotate-password", {{"dbcluster-A1b2C3d4E5f6G7h8I9j0K1l2-1"}, {}}},
        {"run", {{"app-A1b2C3d4E5f6G7h8I9j0K1l2-1"}, {}}},
        {"terminate", {{"job-A1b2C3d4E5f6G7h8I9j0K1l2-1"}, {}}},
        {"set-properties", {{"folder-14", "{}"}, {}}},
        {"set-tags", {{"folder-14", "t"}, {}}},
        {"upload-asset", {{}, {"-root", scratch_.path().string(), "-name", "a.tar", "-readme", P("readme.txt")}}},
        // Standard input that is a data source makes the upload read it.
        {"upload-file", helpers::StdinIsCharDevice() ? std::pair<Strings, Strings>{{P("file.txt")}, {}}
                                                     : std::pair<Strings, Strings>{{}, {"-name", "n"}}},
        {"upload-resource", {{P("file.txt")}, {"-portal-id", "p"}}},
        {"view-link", {{kFile}, {}}},
    };
    auto found = starts.find(word);
    return found == starts.end() ? std::pair<Strings, Strings>{} : found->second;
  }

  // Runs the branch of `row` from its start with `extra` flags after the start's own.
  Observed Run(const ztv::CommandRow& row, const Strings& extra) {
    auto [args, flagArgs] = Start(row.word);
    flagArgs.insert(flagArgs.end(), extra.begin(), extra.end());
    ztv::Options options;
    helpers::FlagSet flags("ztv");
    ztv::DeclareFlags(flags, options);
    EXPECT_TRUE(flags.Parse(flagArgs)) << row.word;
    helpers::jsonConfig config;
    config.Scope = "space-99";  // a configured space: -me and -public keep it out
    testing_support::RecordingClient client;
    ztv::CommandContext ctx{std::string(row.word), args, options, client, ztv::ContextSpaceId(options, config),
                            config};
    testing::internal::CaptureStdout();
    const ztv::Outcome outcome = row.branch(ctx);
    std::string out = testing::internal::GetCapturedStdout();
    return {client.calls, outcome.succeeded, outcome.status, out};
  }

 private:
  testing_support::ScratchDir scratch_{"ztv-command-flags-"};
};

TEST_F(CommandFlags, EachCommandReadsExactlyTheFlagsItsRowAndPageDeclare) {
  helpers::FlagSet flags("ztv");
  ztv::Options defaults;
  ztv::DeclareFlags(flags, defaults);
  for (const ztv::CommandRow& row : ztv::CommandTable()) {
    if (row.branch == nullptr) continue;
    const Observed start = Run(row, {});
    ASSERT_FALSE(start.calls.empty()) << row.word << " does not reach its operation:\n" << start.out;
    for (const helpers::FlagSet::Entry& flag : flags.Entries()) {
      if (ztv::IsGlobalFlag(flag.name)) continue;
      // upload-file reads -name for standard input only, which is no source here.
      if (row.word == "upload-file" && flag.name == "name" && helpers::StdinIsCharDevice()) continue;
      // "7" differs from every default and start value, and is no valid -overwrite.
      const Strings set = flag.takesValue ? Strings{"-" + flag.name, "7"} : Strings{"-" + flag.name};
      const bool changes = !(Run(row, set) == start);
      EXPECT_EQ(changes, ztv::CommandReadsFlag(row.word, flag.name))
          << row.word << " -" << flag.name << (changes ? " is read but not declared" : " is declared but not read");
    }
  }
}

}  // namespace
