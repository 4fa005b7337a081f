// Windows: the user's folders (%USERPROFILE%, %LOCALAPPDATA%, the folder
// for temporary files), private temporary folders and whole files read and
// written at once. What the POSIX build makes with mode 0600 or 0700 gets a
// DACL that lets only the current user in.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "helpers/platform/platform.h"
#include "helpers/platform/platform_files.h"
#include "helpers/platform/platform_handles.h"
#include "helpers/platform/windows/nt_files.h"
#include "helpers/platform/windows/wide.h"

namespace helpers {

using windows::Handle;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The value of an environment variable, read in UTF-16.
std::string Environment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value ? windows::Narrow(value) : std::string();
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether `path` names a place on its own: a drive and a separator, or a
// \\server\share path.
bool IsAbsolute(const std::string& path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && IsSeparator(path[2])) {
    return true;
  }
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 3 && IsSeparator(path.back())) path.pop_back();
  return path;
}

}  // namespace

Result<std::string> GetUserHomeDir() {
  std::string home = Environment(L"USERPROFILE");
  if (home.empty()) return Fail("%USERPROFILE% is not defined");
  return home;
}

Result<std::string> GetUserStateDir() {
  // A relative value would name a different folder in every working directory.
  std::string dir = Environment(L"LOCALAPPDATA");
  if (!IsAbsolute(dir)) {
    auto home = GetUserHomeDir();
    if (!home) return std::unexpected(home.error());
    dir = WithoutTrailingSeparators(*home) + "\\AppData\\Local";
  }
  return WithoutTrailingSeparators(dir);
}

std::string SystemTempFolder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n == 0 || n > buffer.size()) return "C:\\Windows\\Temp";
  buffer.resize(n);
  return WithoutTrailingSeparators(windows::Narrow(buffer));
}

Result<std::string> MakePrivateTempFolder(const std::string& prefix, const std::string& parent) {
  std::string base = parent;
  if (base.empty()) base = Environment(L"TMPDIR");
  if (base.empty()) base = SystemTempFolder();
  auto security = windows::OwnerOnlySecurity(true);
  if (!security) return std::unexpected(security.error());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security->data(), FALSE};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = WithoutTrailingSeparators(base) + "\\" + prefix + windows::RandomName(6);
    const std::wstring wide = windows::LongPath(path);
    if (::CreateDirectoryW(wide.c_str(), &attributes)) {
      // An absolute path: it is given to other programs, which may run elsewhere.
      std::wstring full = wide.rfind(L"\\\\?\\UNC\\", 0) == 0 ? L"\\\\" + wide.substr(8)
                          : wide.rfind(L"\\\\?\\", 0) == 0   ? wide.substr(4)
                                                             : wide;
      return windows::Narrow(full);
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail("mkdtemp " + path + ": " + windows::FileErrorText(::GetLastError()));
    }
  }
  return Fail("mkdtemp " + base + ": no free name");
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view bytes) {
  const size_t cut = path.find_last_of("\\/");
  const std::string name = path.substr(cut == std::string::npos ? 0 : cut + 1);
  const std::string dir = cut == std::string::npos ? "." : cut == 2 && path[1] == ':' ? path.substr(0, 3)
                                                                                       : path.substr(0, cut);
  Handle folder(::CreateFileW(windows::LongPath(dir).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                              kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return Fail("open " + path + ": " + windows::FileErrorText(::GetLastError()));
  // Replaces the file also while a reader holds it open (readers share
  // deleting), and only once the new bytes are on the disk.
  return windows::ReplacePrivately(folder.get(), name, "." + name + ".tmp-", bytes, path);
}

Result<std::optional<std::string>> ReadRegularFile(const std::string& path, size_t maxBytes) {
  Handle file(::CreateFileW(windows::LongPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return Fail("open " + path + ": " + windows::FileErrorText(code));
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Fail("read " + path + ": not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return Fail("stat " + path + ": " + windows::FileErrorText(::GetLastError()));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail("read " + path + ": is a directory");
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::string tooLarge = "read " + path + ": larger than " + std::to_string(maxBytes) + " bytes";
  if (size > maxBytes) return Fail(tooLarge);
  // One byte more than counted tells a file that grew since.
  std::string bytes(static_cast<size_t>(size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got > maxBytes) break;
      bytes.resize(maxBytes + 1);
    }
    DWORD n = 0;
    const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - got, 1u << 30));
    if (!::ReadFile(file.get(), bytes.data() + got, part, &n, nullptr)) {
      return Fail("read " + path + ": " + windows::FileErrorText(::GetLastError()));
    }
    if (n == 0) break;
    got += n;
  }
  if (got > maxBytes) return Fail(tooLarge);
  bytes.resize(got);
  return std::optional<std::string>(std::move(bytes));
}

Result<size_t> WriteFileTruncating(const std::string& path, std::string_view bytes) {
  Handle file(::CreateFileW(windows::LongPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail("open " + path + ": " + windows::FileErrorText(::GetLastError()));
  UniqueFd fd(windows::DescriptorOf(file.release()));
  if (!fd) return Fail("open " + path + ": too many open files");
  if (!WriteAll(fd.get(), bytes)) return Fail("write " + path + ": " + windows::FileErrorText(::GetLastError()));
  if (!fd.Close()) return Fail("close " + path + ": " + windows::FileErrorText(::GetLastError()));
  return bytes.size();
}

}  // namespace helpers
