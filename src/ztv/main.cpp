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
  auto home = helpers::GetUserHomeDir();
  if (!home) helpers::LogFatal(home.error().message());
  std::string dir = *home;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  helpers::SetConfigPath((dir == "/" ? "/" : dir + "/") + std::string(helpers::kConfigFileName));
  std::vector<std::string> args(argv, argv + argc);
  return ztv::mainInternal(args);
}
