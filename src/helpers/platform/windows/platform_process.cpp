// Windows: the program is looked up in the folders of PATH and started
// with CreateProcessW, its arguments joined into the one command line it
// splits again (command_line_quoting.h); nothing goes through a shell.
#include "helpers/platform/platform_process.h"

#include <windows.h>

#include <vector>

#include "helpers/platform/command_line_quoting.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/platform/windows/wide.h"

namespace helpers {

namespace {

// A handle closed on every way out.
struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~OwnedHandle() {
    if (handle != nullptr) CloseHandle(handle);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
};

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// `program` with ".exe" when it has no extension, in the first folder of
// PATH that has it. Neither the current folder nor this program's own is
// searched: a file planted there must not run in the real one's place.
std::wstring FindOnPath(const std::string& program) {
  std::wstring name = windows::Widen(program);
  const size_t base = name.find_last_of(L"\\/:");
  if (name.find(L'.', base == std::wstring::npos ? 0 : base + 1) == std::wstring::npos) name += L".exe";
  if (base != std::wstring::npos) return IsFile(name) ? name : L"";  // a path: no search
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return L"";
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
    if (folder.empty()) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    if (IsFile(folder + name)) return folder + name;
  }
  return L"";
}

HANDLE OpenNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

Result<void> RunProgram(const std::string& program, const std::vector<std::string>& args) {
  const std::wstring found = FindOnPath(program);
  if (found.empty()) {
    return Fail("exec: \"" + program + "\": executable file not found in PATH");
  }
  std::wstring commandLine = windows::Widen(WindowsCommandLine(windows::Narrow(found), args));

  // Its input and output on the null device, its errors this process's;
  // only these three handles are passed on, whatever else is inheritable.
  OwnedHandle input(OpenNullDevice(GENERIC_READ));
  OwnedHandle output(OpenNullDevice(GENERIC_WRITE));
  OwnedHandle errors;
  const HANDLE ownErrors = GetStdHandle(STD_ERROR_HANDLE);
  if (ownErrors == nullptr || ownErrors == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), ownErrors, GetCurrentProcess(), &errors.handle, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    errors.handle = OpenNullDevice(GENERIC_WRITE);
  }
  if (input.handle == nullptr || output.handle == nullptr || errors.handle == nullptr) {
    return Fail("exec: \"" + program + "\": " + windows::ErrorText(GetLastError()));
  }
  HANDLE passed[] = {input.handle, output.handle, errors.handle};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBytes(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
    return Fail("exec: \"" + program + "\": " + windows::ErrorText(GetLastError()));
  }
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListEnd() { DeleteProcThreadAttributeList(list); }
  } listEnd{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed, sizeof passed, nullptr,
                                 nullptr)) {
    return Fail("exec: \"" + program + "\": " + windows::ErrorText(GetLastError()));
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.handle;
  startup.StartupInfo.hStdOutput = output.handle;
  startup.StartupInfo.hStdError = errors.handle;
  startup.lpAttributeList = list;

  // An interrupt while the program starts waits until it is registered, so
  // the program is ended with this process.
  ExpectInterruptChild();
  PROCESS_INFORMATION started{};
  const BOOL ok = CreateProcessW(found.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &started);
  const DWORD startError = GetLastError();
  if (!ok) {
    UnregisterInterruptChild(0);
    return Fail("exec: \"" + program + "\": " + windows::ErrorText(startError));
  }
  RegisterInterruptChild(static_cast<int>(started.dwProcessId));
  OwnedHandle process(started.hProcess);
  OwnedHandle thread(started.hThread);
  const DWORD waited = WaitForSingleObject(process.handle, INFINITE);
  const DWORD waitError = GetLastError();
  DWORD status = 0;
  const bool gotStatus = waited == WAIT_OBJECT_0 && GetExitCodeProcess(process.handle, &status);
  UnregisterInterruptChild(static_cast<int>(started.dwProcessId));
  if (!gotStatus) return Fail("wait: " + windows::ErrorText(waited == WAIT_FAILED ? waitError : GetLastError()));
  if (status == 0) return {};
  return Fail("exit status " + std::to_string(status));
}

}  // namespace helpers
