#pragma once
// Windows: the helper programs a test starts are built beside it.
#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>

namespace testing_support {

inline std::filesystem::path BesideTestProgram(const std::string& name) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, n)).parent_path() / name;
}

}  // namespace testing_support
#endif
