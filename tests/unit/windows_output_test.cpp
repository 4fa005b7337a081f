// Windows: standard output redirected to a file or a pipe carries the exact
// bytes printed, and a pipe whose reader went away ends the program with
// status 1 after the clean-up of an early end.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "beside_test_program.h"

namespace fs = std::filesystem;

namespace {

fs::path Probe() { return testing_support::BesideTestProgram("ztv_output_probe.exe"); }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

HANDLE Inheritable(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

// Starts the probe with `args` (quoted by hand: no quotes or backslashes in
// them) and the given standard output and error; returns its process.
HANDLE Start(const std::wstring& args, HANDLE out, HANDLE err) {
  std::wstring line = L"\"" + Probe().wstring() + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(Probe().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return nullptr;
  }
  CloseHandle(started.hThread);
  return started.hProcess;
}

DWORD ExitCode(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

class WindowsOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ztv-output-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(WindowsOutputTest, RedirectedOutputAndErrorsCarryTheBytesUnchanged) {
  HANDLE out = Inheritable(dir_ / "out.txt");
  HANDLE err = Inheritable(dir_ / "err.txt");
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  // Line breaks stay single, a carriage return printed stays one, and the
  // text stays UTF-8 whatever the console's code page.
  const std::string text = "a\nb\r\nÅngström 日本\n";
  HANDLE probe = Start(L"\"a\nb\r\n\u00C5ngstr\u00F6m \u65E5\u672C\n\"", out, err);
  CloseHandle(out);
  CloseHandle(err);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(ExitCode(probe), 0u);
  EXPECT_EQ(ReadText(dir_ / "out.txt"), text);
  EXPECT_EQ(ReadText(dir_ / "err.txt"), text);
}

TEST_F(WindowsOutputTest, AClosedPipeEndsWithStatusOneQuietlyAfterTheCleanUp) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE err = Inheritable(dir_ / "err.txt");
  const fs::path left = dir_ / "partial.tmp";
  HANDLE probe = Start(L"line\n \"" + left.wstring() + L"\"", writeEnd, err);
  CloseHandle(writeEnd);
  CloseHandle(err);
  ASSERT_NE(probe, nullptr);
  // Some output first, so the probe is past its start and writing.
  std::string got;
  char buffer[64];
  while (got.size() < 10) {
    DWORD n = 0;
    if (!ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
    got.append(buffer, n);
  }
  CloseHandle(readEnd);
  EXPECT_EQ(got.substr(0, 10), "line\nline\n");
  EXPECT_EQ(ExitCode(probe), 1u);
  EXPECT_FALSE(fs::exists(left)) << "registered for removal on an early end";
  EXPECT_EQ(ReadText(dir_ / "err.txt"), "") << "a reader that went away is no error to report";
}

}  // namespace
#endif
