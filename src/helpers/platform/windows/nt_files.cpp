// Windows: files reached through an open folder by the native calls.
#include "helpers/platform/windows/nt_files.h"

#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace helpers::windows {

namespace {

constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002L);
constexpr NTSTATUS kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003L);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);
constexpr NTSTATUS kInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010L);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BBL);

// The newer rename request, which can replace a file that others hold open
// (their handles keep the old file). Its layout is the classic one with a
// word of flags in place of the one-byte switch.
constexpr int kFileRenameInformationEx = 65;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
struct RenameInformationEx {
  ULONG Flags;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
};

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this layout:
// a switch, the folder, the name's length in bytes and the name.
template <typename Info>
std::vector<unsigned char> NameRequest(HANDLE folder, const std::wstring& name, Info*& info) {
  std::vector<unsigned char> buffer(sizeof(Info) + name.size() * sizeof(WCHAR));
  info = reinterpret_cast<Info*>(buffer.data());
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(WCHAR));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(WCHAR));
  return buffer;
}

}  // namespace

// Whether the owner of `handle` is the current user (or the owner the
// user's token gives new files, the administrators for an elevated one).
bool OwnedByUser(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool ours = false;
  if (auto user = CurrentUserSid(); user && ::EqualSid(owner, user->data())) ours = true;
  HANDLE raw = nullptr;
  if (!ours && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenOwner, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size > 0 && ::GetTokenInformation(token.get(), TokenOwner, buffer.data(), size, &size)) {
      ours = ::EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
    }
  }
  ::LocalFree(descriptor);
  return ours;
}

NTSTATUS OpenAt(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                void* security, Handle& out) {
  std::wstring wide = Widen(name);
  UNICODE_STRING object;
  object.Length = static_cast<USHORT>(wide.size() * sizeof(WCHAR));
  object.MaximumLength = object.Length;
  object.Buffer = wide.data();
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object, OBJ_CASE_INSENSITIVE, folder, security);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  out = Handle(status >= 0 ? handle : nullptr);
  return status;
}

int ErrnoOfStatus(NTSTATUS status) { return ErrnoOf(::RtlNtStatusToDosError(status)); }

std::string StatusText(NTSTATUS status) { return FileErrorText(::RtlNtStatusToDosError(status)); }

Result<PathInfo> InfoOfHandle(HANDLE handle, const std::string& shown) {
  PathInfo info;
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    info.kind = PathKind::Special;
    info.mode = 0666;
    return info;
  }
  BY_HANDLE_FILE_INFORMATION file{};
  if (!::GetFileInformationByHandle(handle, &file)) return Fail("stat " + shown + ": " + FileErrorText(::GetLastError()));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool tagged = ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag);
  const bool reparse = (file.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Symbolic links and junctions lead elsewhere; other reparse points
  // (deduplicated or cloud files) hold their own content.
  if (reparse && (!tagged || tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
    info.kind = PathKind::Link;
  } else if (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = PathKind::Directory;
  } else {
    info.kind = PathKind::Regular;
  }
  info.mode = info.kind == PathKind::Directory ? 0777 : 0666;
  if (file.dwFileAttributes & FILE_ATTRIBUTE_READONLY) info.mode &= ~0222u;
  info.device = file.dwVolumeSerialNumber;
  info.inode = (static_cast<uint64_t>(file.nFileIndexHigh) << 32) | file.nFileIndexLow;
  return info;
}

NTSTATUS RenameHandle(HANDLE handle, HANDLE folder, const std::string& name, bool replace) {
  const std::wstring wide = Widen(name);
  IO_STATUS_BLOCK io{};
  if (replace) {
    RenameInformationEx* ex = nullptr;
    auto buffer = NameRequest(folder, wide, ex);
    ex->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    const NTSTATUS status = ::NtSetInformationFile(handle, &io, buffer.data(), static_cast<ULONG>(buffer.size()),
                                                   static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformationEx));
    // Older systems and some file systems know only the classic request.
    if (status != kNotImplemented && status != kInvalidInfoClass && status != kNotSupported && status != kInvalidParameter &&
        status != kInvalidDeviceRequest) {
      return status;
    }
  }
  FILE_RENAME_INFORMATION* info = nullptr;
  auto buffer = NameRequest(folder, wide, info);
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  NTSTATUS status =
      ::NtSetInformationFile(handle, &io, buffer.data(), static_cast<ULONG>(buffer.size()), FileRenameInformation);
  if (status != kAccessDenied || !replace) return status;
  // The classic request cannot replace a file that is open. One opened
  // with deleting shared (as every reader here opens) can be moved aside:
  // it goes to a name of its own and is removed once its last reader closes
  // it, and the new file takes the name.
  Handle old;
  if (OpenAt(folder, name, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr, old) < 0) return status;
  const std::string aside = "." + name + ".old-" + std::to_string(::GetCurrentProcessId()) + "-" +
                            std::to_string(::GetTickCount64());
  if (RenameHandle(old.get(), folder, aside, false) < 0) return status;
  status = ::NtSetInformationFile(handle, &io, buffer.data(), static_cast<ULONG>(buffer.size()), FileRenameInformation);
  if (status < 0) {
    RenameHandle(old.get(), folder, name, false);  // the old file back in its place
    return status;
  }
  DeleteHandle(old.get());
  return status;
}

NTSTATUS LinkHandle(HANDLE handle, HANDLE folder, const std::string& name) {
  FILE_LINK_INFORMATION* info = nullptr;
  auto buffer = NameRequest(folder, Widen(name), info);
  info->ReplaceIfExists = FALSE;
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(handle, &io, buffer.data(), static_cast<ULONG>(buffer.size()), FileLinkInformation);
}

NTSTATUS DeleteHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(handle, &io, &info, sizeof info, FileDispositionInformation);
}

Result<void> ReplacePrivately(HANDLE folder, const std::string& name, const std::string& tempPrefix,
                              std::string_view bytes, const std::string& shown) {
  auto security = OwnerOnlySecurity(false);
  if (!security) return std::unexpected(security.error());
  Handle file;
  NTSTATUS status = 0;
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    status = OpenAt(folder, tempPrefix + RandomName(8), GENERIC_WRITE | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                    security->data(), file);
    if (status < 0 && ErrnoOfStatus(status) != EEXIST) break;
  }
  if (!file) return Fail("open " + shown + ": " + StatusText(status));
  auto failWith = [&](const std::string& what, const std::string& why) -> Result<void> {
    DeleteHandle(file.get());
    return Fail(what + " " + shown + ": " + why);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(file.get(), bytes.data() + done, part, &written, nullptr)) {
      return failWith("write", FileErrorText(::GetLastError()));
    }
    done += written;
  }
  if (!::FlushFileBuffers(file.get())) return failWith("sync", FileErrorText(::GetLastError()));
  status = RenameHandle(file.get(), folder, name, true);
  if (status < 0) return failWith("rename", StatusText(status));
  return {};
}

std::string RandomName(size_t count) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::string out;
  for (size_t i = 0; i < count; ++i) out += kLetters[device() % (sizeof kLetters - 1)];
  return out;
}

int64_t LastWriteTime(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return 0;
  return basic.LastWriteTime.QuadPart;
}

}  // namespace helpers::windows
