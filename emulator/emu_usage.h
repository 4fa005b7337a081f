#pragma once
// The emulator program's command line as users read it and as it is parsed:
// its purpose, the synopsis and one row per option, each row with what its
// value sets. --help prints them, the manual page ztv-emulator(1) is
// generated from them and ParseCommandLine reads the options through them.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "emulator.h"

namespace zemu {

inline constexpr std::string_view kProgramPurpose = "local emulator of the Zentrova service";

// What the command line asks for.
struct CommandLine {
  bool help = false;          // -h or --help: print the usage and exit
  EmulatorOptions options;
  std::string latestVersion;  // empty: the emulator's own
};

struct OptionRow {
  std::string_view option;   // the option and its value, "--port N"
  std::string_view meaning;
  // Takes the option's value into the command line; false when the value is
  // invalid. Null for -h, --help, which takes no value.
  bool (*take)(const std::string& value, CommandLine& into) = nullptr;
};

// The synopsis after the program name, one piece per option or group.
std::span<const std::string_view> SynopsisPieces();
std::span<const OptionRow> OptionRows();

// The text of --help, and of a mistake's explanation on standard error.
std::string UsageText();

// A command line that cannot be followed: the message for standard error
// (after "ztv-emulator: ") and whether the usage text follows it.
struct UsageError {
  std::string message;
  bool showUsage = true;
};

// Reads the arguments after the program name. An option's value follows it
// as the next argument, or after "=" in the same one ("--port=8443").
std::expected<CommandLine, UsageError> ParseCommandLine(std::span<char* const> args);

}  // namespace zemu
