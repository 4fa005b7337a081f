// Windows: UTF-16 text, long paths, error texts and owner-only security.
#include "helpers/platform/windows/wide.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

namespace helpers::windows {

// Measures first, then converts: the call with a null buffer returns the number of UTF-16 units,
// the second fills a string of exactly that size. The two bytes of "é" give n = 1. The length is
// passed explicitly, so no terminator is counted, and flags 0 turn invalid bytes into U+FFFD
// instead of failing.
std::wstring Widen(std::string_view utf8) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Measures and fills as Widen does. The last two arguments (default character, "used default"
// flag) must be null with CP_UTF8, or the call fails.
std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring LongPath(const std::string& path) {
  std::wstring wide = Widen(path);
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // A path that already has the prefix is returned unresolved: any . or .. in it stays.
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // Without a buffer the result counts the terminating null; the second call's result does not, so
  // the resize after it cuts the null off.
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device path stays as given
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer in `text`, hence the cast
  // and the LocalFree below. IGNORE_INSERTS leaves placeholders like %1 alone, as no arguments are
  // passed.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? Narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
  if (text) ::LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied", so it can end a longer message.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

// Several codes share one errno and unlisted ones become EIO, so the Windows code cannot be
// recovered from the result; message texts need the code itself.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
      return ENOTSUP;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// Lists fewer codes than ErrnoOf on purpose of wording: ERROR_SHARING_VIOLATION maps to EACCES
// there, but strerror would then report a permission problem for a file that is merely in use.
std::string FileErrorText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_ACCESS_DENIED:
    case ERROR_DIRECTORY:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::strerror(ErrnoOf(code));
    default:
      return ErrorText(code);  // a file in use by another program, say: Windows' own words
  }
}

bool SetErrno(DWORD code) {
  errno = ErrnoOf(code);
  return false;
}

Result<std::vector<unsigned char>> CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return Fail("open the process token: " + ErrorText(::GetLastError()));
  }
  Handle token(raw);
  // The first query has no buffer and is expected to fail; it only sets `size`. If it leaves 0,
  // the second query fails and reports the error.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (!::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
    return Fail("read the process token: " + ErrorText(::GetLastError()));
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const DWORD length = ::GetLengthSid(sid);
  // `sid` points into `user`, which dies with this call, so the bytes are copied out.
  std::vector<unsigned char> out(length);
  ::CopySid(length, out.data(), sid);
  return out;
}

namespace {

// The protected DACL of one entry for `sid`, in `acl` (sized here).
bool BuildOwnerAcl(PSID sid, bool inherit, std::vector<unsigned char>& acl) {
  // ACCESS_ALLOWED_ACE already contains the first four bytes of the SID, so this is slightly
  // roomy: a 28-byte SID gives 8 + 12 + 28 = 48 bytes where 44 would do.
  const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
  acl.assign(size, 0);
  PACL list = reinterpret_cast<PACL>(acl.data());
  if (!::InitializeAcl(list, size, ACL_REVISION)) return false;
  const DWORD flags = inherit ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  return ::AddAccessAllowedAceEx(list, ACL_REVISION, flags, FILE_ALL_ACCESS, sid);
}

}  // namespace

// `absolute` only holds pointers to the SID and the ACL, so both must live until
// MakeSelfRelativeSD has copied them into one block. The owner is set explicitly because an
// elevated process may otherwise create objects owned by the Administrators group. The returned
// bytes must outlive any SECURITY_ATTRIBUTES pointing at them.
Result<std::vector<unsigned char>> OwnerOnlySecurity(bool inherit) {
  auto sid = CurrentUserSid();
  if (!sid) return std::unexpected(sid.error());
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR absolute;
  if (!BuildOwnerAcl(sid->data(), inherit, acl) ||
      !::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorOwner(&absolute, sid->data(), FALSE) ||
      !::SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE) ||
      !::SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return Fail("build a private security descriptor: " + ErrorText(::GetLastError()));
  }
  DWORD size = 0;
  ::MakeSelfRelativeSD(&absolute, nullptr, &size);
  std::vector<unsigned char> out(size);
  if (!::MakeSelfRelativeSD(&absolute, out.data(), &size)) {
    return Fail("build a private security descriptor: " + ErrorText(::GetLastError()));
  }
  return out;
}

// Replaces the DACL of an object that already exists and leaves its owner as it is. The handle
// needs WRITE_DAC access.
Result<void> MakeOwnerOnly(HANDLE handle, bool inherit, const std::string& shown) {
  auto sid = CurrentUserSid();
  if (!sid) return std::unexpected(sid.error());
  std::vector<unsigned char> acl;
  if (!BuildOwnerAcl(sid->data(), inherit, acl)) return Fail("chmod " + shown + ": " + ErrorText(::GetLastError()));
  // SetSecurityInfo returns its error code directly, so `rc` is used here and not GetLastError.
  // The PROTECTED flag stops entries being inherited from the parent folder.
  const DWORD rc = ::SetSecurityInfo(handle, SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, reinterpret_cast<PACL>(acl.data()), nullptr);
  if (rc != ERROR_SUCCESS) return Fail("chmod " + shown + ": " + ErrorText(rc));
  return {};
}

// Takes ownership in both outcomes, so callers pass a released handle and never close it
// themselves. _O_BINARY keeps the CRT from translating line ends.
int DescriptorOf(HANDLE handle) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

// The handle is only borrowed: the descriptor still owns it, and closing both would close it
// twice.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace helpers::windows
