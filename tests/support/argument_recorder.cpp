// A stand-in for a program ztv starts (the archiver, on Windows): writes
// each argument it received, as UTF-8 between brackets, one a line, to the
// file $ARGS_OUT, then notes whether its standard input held anything, and
// ends with the status $EXIT_WITH (0 when unset).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "helpers/platform/platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = helpers::ProgramArguments(argc, argv);
  std::string record;
  for (size_t i = 1; i < args.size(); ++i) record += "[" + args[i] + "]\n";
  char byte = 0;
  DWORD got = 0;
  if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got == 1) record += "stdin-had-data\n";
  if (const char* out = std::getenv("ARGS_OUT")) {
    if (std::FILE* f = std::fopen(out, "wb")) {
      std::fwrite(record.data(), 1, record.size(), f);
      std::fclose(f);
    }
  }
  const char* status = std::getenv("EXIT_WITH");
  return status != nullptr ? std::atoi(status) : 0;
}
