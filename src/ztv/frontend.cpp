#include "ztv/frontend.h"

#include "helpers/caught_error.h"
#include "helpers/config.h"
#include "helpers/flagset.h"
#include "helpers/parser.h"
#include "helpers/platform/platform.h"
#include "helpers/terminal/output.h"
#include "ztv/build_info.h"
#include "ztv/command_table.h"
#include "ztv/options.h"
#include "ztv/test_hooks.h"
#include "ztv/version_report.h"

namespace ztv {

Outcome Finish(const helpers::Result<void>& result, const CommandContext& ctx) {
  if (!result) {
    helpers::ErrorFromError(result.error(), ctx.json());
    return ExitWith(1);
  }
  return Succeeded();
}

Outcome FailWith(const std::string& message, const CommandContext& ctx) {
  helpers::ErrorFromString(message, ctx.json());
  return ExitWith(1);
}

Outcome Dispatch(CommandContext& ctx, bool jobsEnabled) {
  const CommandRow* row = FindCommand(ctx.word, jobsEnabled);
  if (row == nullptr) {
    Outcome failed =
        FailWith("Command '" + ctx.word + "' not found ! Please check all available commands via -help flag", ctx);
    if (const std::string_view meant = NearestCommand(ctx.word, jobsEnabled); !meant.empty() && !ctx.json()) {
      helpers::PrintStderr("Did you mean " + std::string(meant) + "?\n");
    }
    return failed;
  }
  if (row->help != nullptr && ctx.options.HelpRequested()) return ExitWith(row->help());
  return row->branch(ctx);
}

std::string ContextSpaceId(const Options& options, const helpers::jsonConfig& config) {
  if (!options.spaceId.empty() || options.me || options.isPublic) return options.spaceId;
  return config.GetSpaceId();
}

namespace {

bool IsYes(const std::string& text) {
  auto value = helpers::ParseBool(text);
  return value && *value;
}

// The arguments as the warning names them; a key among them (the value
// after -key, or of -key=...) is not shown.
std::string UnreadArguments(const std::vector<std::string>& args) {
  std::string text;
  bool hideNext = false;
  for (std::string arg : args) {
    if (hideNext) {
      arg = "***";
      hideNext = false;
    } else {
      std::string_view name = arg;
      name.remove_prefix(std::min(name.find_first_not_of('-'), name.size()));
      if (name == "key") hideNext = arg.starts_with("-");
      else if (name.starts_with("key=") && arg.starts_with("-")) arg = arg.substr(0, arg.find('=') + 1) + "***";
    }
    text += (text.empty() ? "" : " ") + arg;
  }
  return text;
}

int RunCommandLine(const std::vector<std::string>& argv, Options& options) {
  const std::string program = argv.empty() ? "ztv" : argv[0];
  helpers::FlagSet flags(program);
  DeclareFlags(flags, options);

  // Command word, positional arguments, then flags.
  std::string word;
  std::vector<std::string> args;
  size_t flagStart = 1;
  if (argv.size() >= 2 && !argv[1].starts_with("-")) {
    word = argv[1];
    auto [positional, index] = helpers::ParseArgsUntilFlag(argv);
    args = std::move(positional);
    flagStart = index;
  }
  std::vector<std::string> flagArgs(argv.begin() + static_cast<std::ptrdiff_t>(std::min(flagStart, argv.size())),
                                    argv.end());
  if (auto parsed = flags.Parse(flagArgs); !parsed) {
    helpers::PrintStderr(parsed.error().message() + "\n" + flags.Usage());
    return 2;
  }
  // Flag parsing stops at the first argument that is not a flag; what
  // follows is not read, so the user hears of it rather than finding out
  // from what did not happen.
  if (!flags.Args().empty()) {
    helpers::PrintStderr("Warning: arguments after the first flag are not read: " +
                         helpers::ReplaceControlCharacters(UnreadArguments(flags.Args())) + "\n");
    // A command that reads positional arguments and got none would act on
    // something else than what was named (every file of a folder instead
    // of one): it does nothing.
    const CommandRow* row = FindCommand(word, JobExecutionEnabled());
    if (args.empty() && row != nullptr && row->takesArgs && !options.HelpRequested()) return 1;
  }

  helpers::ConfigLoad load = helpers::GetConfig();
  if (load.error && !load.notFound) {
    helpers::ErrorFromError(*load.error, options.json);
    return 1;
  }
  helpers::jsonConfig config = load.record.value_or(helpers::jsonConfig{});

  std::string server = !options.server.empty() ? options.server
                       : !config.Server.empty() ? config.Server
                                                : std::string(defaultURL);
  std::unique_ptr<zentrova::ZTVClient> client = zentrova::NewZTVClient(server);
  client->UserAgent = GetUserAgent();
  client->ProgramName = program;
  client->JsonResponse = options.json;
  ApplyTestHooks(*client);
  // A person at a terminal hears of a long wait between retries; scripts
  // and JSON readers see what they saw before.
  if (!options.json && helpers::StderrIsTerminal()) {
    client->Client->SetWaitNotice([](const std::string& line) { helpers::PrintStderrAboveLiveBlock(line); });
  }

  zentrova::TlsSettings tls;
  if (IsYes(options.skipVerify)) {
    tls.skipVerify = true;
    tls.serverName = options.server;
  } else {
    tls.minVersion = 0x0303;
  }
  client->Curl()->SetTls(tls);

  if (options.version) {
    printInfo(*client);
    checkLatestVersion(*client);
    return 0;
  }

  std::string spaceId = options.spaceId;
  if (!options.HelpRequested() && !word.empty()) {
    client->AuthKey = options.key;
    if (options.key.empty()) {
      if (load.notFound) {
        helpers::ErrorFromString(
            "Missing authorization key - could not find config file and no key was provided with the command.",
            options.json);
        return 1;
      }
      client->AuthKey = config.Key;
    }
    spaceId = ContextSpaceId(options, config);
  }

  if (word.empty()) {
    helpers::Print(getUsageMessage());
    checkLatestVersion(*client);
    return 0;
  }

  CommandContext ctx{word, args, options, *client, spaceId, config, load.notFound};
  Outcome outcome = Dispatch(ctx);
  if (!outcome.succeeded) return outcome.status;

  // Common ending: a key given with -key is kept for the next runs.
  if (!options.key.empty()) {
    config.Key = options.key;
    if (auto saved = helpers::SaveConfig(config, options.json); !saved) {
      helpers::ErrorFromError(saved.error(), options.json);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int mainInternal(const std::vector<std::string>& argv) {
  Options options;
  int status = 1;
  try {
    status = RunCommandLine(argv, options);
  } catch (...) {
    // Memory ran out (a huge reply decoded, say), here or in a worker that
    // handed its exception on: an error like any other, not an abort that
    // leaves a core file with the key in it.
    helpers::ErrorFromError(helpers::CaughtError(), options.json);
  }
  // Output that did not reach standard output is a failure, whatever the command's own outcome.
  return helpers::ReportStdoutFailure(status);
}

}  // namespace ztv
