// Windows: a program started by ztv (the archiver) is found on PATH and
// gets every argument whole, through its own split of the command line.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "beside_test_program.h"
#include "helpers/platform/platform_process.h"

namespace fs = std::filesystem;

namespace {

fs::path Recorder() { return testing_support::BesideTestProgram("ztv_argument_recorder.exe"); }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WindowsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ztv-process-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    _putenv_s("PATH", savedPath_.c_str());
    _putenv_s("ARGS_OUT", "");
    _putenv_s("EXIT_WITH", "");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The stand-in installed as `name`.exe in a folder of its own, which
  // becomes the whole search path.
  void StandIn(const std::string& name) {
    fs::copy_file(Recorder(), dir_ / "bin" / (name + ".exe"), fs::copy_options::overwrite_existing);
    _putenv_s("PATH", (dir_ / "bin").string().c_str());
  }
  fs::path dir_;
  std::string savedPath_;
};

TEST_F(WindowsProcessTest, ArgumentsArriveWholeAndInputIsEmpty) {
  StandIn("tar");
  const fs::path out = dir_ / "args.txt";
  _putenv_s("ARGS_OUT", out.string().c_str());
  const std::vector<std::string> args = {
      "-cf", "C:\\Temp dir\\a.tar", "-C", "C:\\my data\\", "a \"b\" c", "\\\\srv\\share\\", "", "x&y|z", "Ωμέγα 日本",
      "."};
  auto r = helpers::RunProgram("tar", args);
  ASSERT_TRUE(r) << r.error().message();
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(ReadText(out), expected);
}

TEST_F(WindowsProcessTest, StatusAndMissingProgramAreReported) {
  StandIn("fails");
  _putenv_s("EXIT_WITH", "3");
  auto failed = helpers::RunProgram("fails", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "exit status 3");

  // Only PATH is searched: a program in the current folder is not taken.
  fs::copy_file(Recorder(), dir_ / "here.exe");
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  auto here = helpers::RunProgram("here", {});
  fs::current_path(before);
  ASSERT_FALSE(here);
  EXPECT_EQ(here.error().message(), "exec: \"here\": executable file not found in PATH");
}

}  // namespace
#endif
