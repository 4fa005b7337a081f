// Windows: long paths, error numbers, handles and owner-only security.
#include "helpers/platform/windows/win32.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace helpers::windows {

std::wstring LongPath(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // When the path cannot be resolved it goes back without the prefix, with only its slashes
  // changed.
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  // This result excludes the terminating null that the first one counted; the resize removes it
  // from the string.
  n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device path stays as given
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Folds Windows codes into the errno values that callers can branch on. A file held open by
// another program reads as EACCES, just like a refused one, and a malformed name as ENOENT.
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

bool SetErrno(DWORD code) {
  errno = ErrnoOf(code);
  return false;
}

// Asks for the size, then for the data, and returns a copy of the SID, since the one in TOKEN_USER
// lies inside the local buffer. The token handle is closed on every return by `token`.
Result<std::vector<unsigned char>> CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return Fail("open the process token: " + WindowsErrorText(::GetLastError()));
  }
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (!::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
    return Fail("read the process token: " + WindowsErrorText(::GetLastError()));
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const DWORD length = ::GetLengthSid(sid);
  std::vector<unsigned char> out(length);
  ::CopySid(length, out.data(), sid);
  return out;
}

namespace {

// The protected DACL of one entry for `sid`, in `acl` (sized here).
bool BuildOwnerAcl(PSID sid, bool inherit, std::vector<unsigned char>& acl) {
  // The size must be final before InitializeAcl, which records it in the header;
  // AddAccessAllowedAceEx fails if the entry does not fit.
  const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
  acl.assign(size, 0);
  PACL list = reinterpret_cast<PACL>(acl.data());
  if (!::InitializeAcl(list, size, ACL_REVISION)) return false;
  // With both flags, files and subfolders created inside receive the entry too; a plain file has
  // no use for them.
  const DWORD flags = inherit ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  return ::AddAccessAllowedAceEx(list, ACL_REVISION, flags, FILE_ALL_ACCESS, sid);
}

}  // namespace

Result<std::vector<unsigned char>> OwnerOnlySecurity(bool inherit) {
  auto sid = CurrentUserSid();
  if (!sid) return std::unexpected(sid.error());
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR absolute;
  // The steps stop at the first failure, so GetLastError belongs to the one that failed.
  // SE_DACL_PROTECTED keeps inheritable entries of the parent folder out of the DACL.
  if (!BuildOwnerAcl(sid->data(), inherit, acl) ||
      !::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorOwner(&absolute, sid->data(), FALSE) ||
      !::SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE) ||
      !::SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return Fail("build a private security descriptor: " + WindowsErrorText(::GetLastError()));
  }
  // Called without a buffer only to learn the size. The self-relative copy holds offsets instead
  // of pointers, so it stays valid after `sid` and `acl` are gone and the vector can be moved.
  DWORD size = 0;
  ::MakeSelfRelativeSD(&absolute, nullptr, &size);
  std::vector<unsigned char> out(size);
  if (!::MakeSelfRelativeSD(&absolute, out.data(), &size)) {
    return Fail("build a private security descriptor: " + WindowsErrorText(::GetLastError()));
  }
  return out;
}

Result<void> MakeOwnerOnly(HANDLE handle, bool inherit, const std::string& shown) {
  auto sid = CurrentUserSid();
  if (!sid) return std::unexpected(sid.error());
  std::vector<unsigned char> acl;
  if (!BuildOwnerAcl(sid->data(), inherit, acl)) return Fail("chmod " + shown + ": " + WindowsErrorText(::GetLastError()));
  // Only the DACL is written; owner, group and SACL are passed as null and stay unchanged. Failure
  // comes back as the return value, not through GetLastError.
  const DWORD rc = ::SetSecurityInfo(handle, SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, reinterpret_cast<PACL>(acl.data()), nullptr);
  if (rc != ERROR_SUCCESS) return Fail("chmod " + shown + ": " + WindowsErrorText(rc));
  return {};
}

// On success the descriptor owns the handle and closing it closes both. On failure the handle is
// closed here, since the caller has already given it up, and errno is set after that so the close
// cannot disturb it.
int DescriptorOf(HANDLE handle) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

// Gives a view of the handle for system calls; it is valid only while the descriptor stays open.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace helpers::windows
