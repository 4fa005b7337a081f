#include <string>
#include <vector>

#include "helpers/config.h"
#include "helpers/platform/platform.h"
#include "helpers/platform/platform_cleanup.h"
#include "ztv/frontend.h"

int main(int argc, char** argv) {
  helpers::MarkNotDumpable();
  // Before any other thread: they all inherit the blocked interrupts.
  helpers::StartInterruptThread();
  helpers::PrepareConsole();
  auto home = helpers::GetUserHomeDir();
  if (!home) helpers::LogFatal(home.error().message());
  std::string dir = *home;
  const std::string separator(1, helpers::PathSeparator);
  while (dir.size() > 1 && dir.back() == helpers::PathSeparator) dir.pop_back();
  helpers::SetConfigPath((dir == separator ? separator : dir + separator) + std::string(helpers::kConfigFileName));
  std::vector<std::string> args = helpers::ProgramArguments(argc, argv);
  return ztv::mainInternal(args);
}
