// A program that writes through ztv's standard-output path, for the tests
// of what reaches a file or a pipe on Windows: `output_probe TEXT` prints
// TEXT to standard output and standard error and ends; `output_probe TEXT
// FILE` creates FILE, registers it for removal on an early end, and prints
// TEXT to standard output until a write fails.
#include <cstdio>
#include <string>

#include "helpers/platform/platform.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/terminal/output.h"

int main(int argc, char** argv) {
  helpers::PrepareConsole();
  const std::vector<std::string> args = helpers::ProgramArguments(argc, argv);
  if (args.size() == 2) {
    helpers::Print(args[1]);
    helpers::PrintStderr(args[1]);
    return helpers::ReportStdoutFailure(0);
  }
  if (args.size() != 3) return 2;
  if (std::FILE* f = std::fopen(args[2].c_str(), "wb")) std::fclose(f);
  helpers::RegisterInterruptCleanup(args[2]);
  while (helpers::Print(args[1])) {
  }
  return helpers::ReportStdoutFailure(0);
}
