// Which flags a command reads: said once, by its help page and its row's
// hidden flags. Completion offers them; a unit test runs every branch with
// each flag set and checks that exactly these make a difference.
#include <algorithm>

#include "helpers/terminal/printer.h"
#include "ztv/command_table.h"
#include "ztv/options.h"

namespace ztv {

std::set<std::string> FlagsOnPage(HelpPrinter help) {
  std::set<std::string> names;
  for (const helpers::PrintedRow& row : helpers::CollectHelpPage(help)) {
    size_t at = 0;
    while ((at = row.left.find('-', at)) != std::string::npos) {
      if (at > 0 && row.left[at - 1] != ' ' && row.left[at - 1] != ',') {
        ++at;
        continue;
      }
      const size_t start = row.left.find_first_not_of('-', at);
      const size_t end = std::min(row.left.find_first_of(" ,=", at), row.left.size());
      if (start != std::string::npos && start < end) names.insert(row.left.substr(start, end - start));
      at = end;
    }
  }
  return names;
}

namespace {

bool InList(std::string_view list, std::string_view word) {
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = std::min(list.find(' ', at), list.size());
    if (list.substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

bool CommandReadsFlag(std::string_view word, std::string_view flag) {
  if (IsGlobalFlag(flag)) return true;
  for (const CommandRow& row : CommandTable()) {
    if (row.word != word) continue;
    if (InList(row.hiddenFlags, flag)) return true;
    return row.help != nullptr && FlagsOnPage(row.help).contains(std::string(flag));
  }
  return false;
}

}  // namespace ztv
