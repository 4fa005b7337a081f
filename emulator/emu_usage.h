#pragma once
// The emulator program's command line as users read it: its purpose, the
// synopsis and one row per option. --help prints them and the manual page
// ztv-emulator(1) is generated from them.

#include <span>
#include <string>
#include <string_view>

namespace zemu {

inline constexpr std::string_view kProgramPurpose = "local emulator of the Zentrova service";

struct OptionRow {
  std::string_view option;   // the option and its value, "--port N"
  std::string_view meaning;
};

// The synopsis after the program name, one piece per option or group.
std::span<const std::string_view> SynopsisPieces();
std::span<const OptionRow> OptionRows();

// The text of --help, and of a mistake's explanation on standard error.
std::string UsageText();

}  // namespace zemu
