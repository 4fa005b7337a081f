// ztv-docgen: writes the documents generated from the program's own tables:
// the manual pages of ztv and of the emulator and the completion scripts.
//
//   ztv-docgen man|emulator-man|bash|zsh OUTPUT

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "emulator_manual.h"
#include "ztv/completion.h"
#include "ztv/manual.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: ztv-docgen man|emulator-man|bash|zsh|bash-jobs|zsh-jobs OUTPUT\n", stderr);
    return 2;
  }
  const std::string_view kind = argv[1];
  std::string text;
  if (kind == "man") text = ztv::ManualPage();
  else if (kind == "emulator-man") text = EmulatorManualPage();
  else if (kind == "bash") text = ztv::BashCompletion();
  else if (kind == "zsh") text = ztv::ZshCompletion();
  // ztv-jobs is built with job execution whatever this build's setting.
  else if (kind == "bash-jobs") text = ztv::BashCompletion(true, "ztv-jobs");
  else if (kind == "zsh-jobs") text = ztv::ZshCompletion(true, "ztv-jobs");
  else {
    std::fprintf(stderr, "ztv-docgen: unknown document %s\n", argv[1]);
    return 2;
  }
  // Written beside the target and renamed, so a failed run leaves no half file.
  const std::string out = argv[2];
  const std::string tmp = out + ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) {
      std::fprintf(stderr, "ztv-docgen: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "ztv-docgen: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
