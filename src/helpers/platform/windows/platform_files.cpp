// Windows implementation of the file operations of downloads. Paths go to
// the wide calls in the \\?\ form; a folder held open is a directory
// handle, and the entries in it are reached through it by name.
#include "helpers/platform/platform_files.h"

#include <algorithm>
#include <cerrno>

#include "helpers/platform/windows/nt_files.h"
#include "helpers/platform/windows/wide.h"

namespace helpers {

using windows::Handle;

namespace {

// Sharing for the opens by path: others may read, write, rename or delete the file while the
// handle is open. OpenInPlace is the exception and spells out its own set.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Rights to list a folder, to pass through it to its entries and to read its attributes, which
// InfoOfHandle is used for after each folder open.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// A name the system calls invalid counts as missing too, since nothing can exist under it.
// LinkInfoAt converts its native status to a Win32 code first, so one test serves both kinds of
// open.
bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME;
}

// Opens the path for its attributes alone and lets InfoOfHandle read them from the handle, so the
// answer describes one object even if the name changes meanwhile. A missing path is an answer, a
// default PathInfo, and not an error.
Result<PathInfo> Examine(const std::string& path, bool followLinks) {
  // CreateFileW opens folders only with FILE_FLAG_BACKUP_SEMANTICS. FILE_FLAG_OPEN_REPARSE_POINT
  // stops at the link itself; without it the system goes on to the target.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle file(::CreateFileW(windows::LongPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            flags, nullptr));
  if (!file) {
    // Taken at once, before building the message can make calls that change the last error.
    const DWORD code = ::GetLastError();
    if (IsMissing(code)) return PathInfo{};
    return Fail("stat " + path + ": " + windows::FileErrorText(code));
  }
  return windows::InfoOfHandle(file.get(), path);
}

HANDLE FolderOf(const FolderHandle& folder) { return windows::HandleOf(folder.get()); }

// Hands the handle over to a descriptor. The result can be empty when no descriptor is to be had,
// so callers that report by text test it and say "too many open files".
UniqueFd Owned(Handle handle) { return UniqueFd(windows::DescriptorOf(handle.release())); }

// Sets errno from a native status; false, for the callers' returns.
bool StatusFails(NTSTATUS status) {
  errno = windows::ErrnoOfStatus(status);
  return false;
}

// What a native status says of a step that must not replace anything
// (errno set for a failure).
Placement PlacementOf(NTSTATUS status) {
  // Errors and warnings are negative as an NTSTATUS; success and informational codes are zero or
  // above.
  if (status >= 0) return Placement::Done;
  StatusFails(status);
  // Tests the errno that StatusFails has just set, so the mapping from native codes stays in
  // ErrnoOfStatus alone.
  if (errno == EEXIST) return Placement::Exists;
  // FAT and exFAT have no hard links.
  if (errno == ENOTSUP) return Placement::Unsupported;
  return Placement::Failed;
}

// Opens the file `name` in `folder` with `access` for a change of its name.
bool OpenForChange(const FolderHandle& folder, const std::string& name, ACCESS_MASK access, Handle& out) {
  // FILE_NON_DIRECTORY_FILE makes the open fail on a folder, so the renames, links and removals
  // built on this work on files alone.
  const NTSTATUS status = windows::OpenAt(FolderOf(folder), name, access, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
                                          nullptr, out);
  // StatusFails runs only for a negative status and returns false, so the one expression both sets
  // errno and gives the result.
  return status >= 0 || StatusFails(status);
}

// Renames `from` to `to` in `folder`, written through: the bytes are on the
// disk before the name changes.
bool MoveAt(const FolderHandle& folder, const std::string& from, const std::string& to, bool replace) {
  Handle file;
  // A rename through a handle needs DELETE access, and FlushFileBuffers needs write access; with
  // either missing one of the two steps below would be refused.
  if (!OpenForChange(folder, from, DELETE | GENERIC_WRITE, file)) return false;
  // If the flush fails the function leaves before the rename, so `from` keeps its name and `to` is
  // untouched.
  if (!::FlushFileBuffers(file.get())) return windows::SetErrno(::GetLastError());
  const NTSTATUS status = windows::RenameHandle(file.get(), windows::HandleOf(folder.get()), to, replace);
  return status >= 0 || StatusFails(status);
}

}  // namespace

Result<PathInfo> LinkInfo(const std::string& path) { return Examine(path, false); }

Result<PathInfo> TargetInfo(const std::string& path) { return Examine(path, true); }

Result<std::string> ResolveLinks(const std::string& path) {
  // The system follows every hop itself; what the last one leads to is
  // asked of the open target.
  auto info = LinkInfo(path);
  if (!info) return std::unexpected(info.error());
  // Whatever is not itself a link comes back as given, a missing path included. Links among the
  // parent folders are not looked for in that case.
  if (info->kind != PathKind::Link) return path;
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so the handle is on the final target. A link that
  // leads nowhere fails here.
  Handle target(::CreateFileW(windows::LongPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target) return Fail("readlink " + path + ": " + windows::FileErrorText(::GetLastError()));
  // Room for the longest path Windows handles in the extended form, about 32767 characters, so no
  // second call with a larger buffer is made.
  std::wstring final(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(target.get(), final.data(), static_cast<DWORD>(final.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= final.size()) return Fail("readlink " + path + ": " + windows::FileErrorText(::GetLastError()));
  // On success n leaves out the terminating null, so this cuts the buffer to exactly the text.
  final.resize(n);
  // The UNC form must be tested first, since it also begins with the shorter prefix. Its prefix is
  // 8 characters: \\?\UNC\server\share\f becomes \\server\share\f.
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    final = L"\\\\" + final.substr(8);
  } else if (final.rfind(L"\\\\?\\", 0) == 0) {
    // Drops the 4 characters of the plain prefix: \\?\C:\a becomes C:\a.
    final = final.substr(4);
  }
  return windows::Narrow(final);
}

// A download's part file takes the permissions its folder hands to new
// files, as the file it becomes must: a name moved within its folder keeps
// the permissions it was made with, and taking the folder's back through
// the handle later is not something every system does.
UniqueFd CreatePrivateFile(const std::string& path) {
  // CREATE_NEW fails if the name is taken, so an existing file is never opened or emptied here.
  // Sharing includes delete, without which MoveAt could not open the file with DELETE access while
  // this descriptor is still open.
  Handle file(::CreateFileW(windows::LongPath(path).c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    // Callers learn of the failure from the empty descriptor and the reason from errno.
    windows::SetErrno(::GetLastError());
    return UniqueFd();
  }
  return Owned(std::move(file));
}

Result<UniqueFd> OpenInPlace(const std::string& path) {
  // Opens an existing file for writing without emptying it. Delete sharing is left out, so nobody
  // can open the file to rename or remove it while it is written. A link is followed here, unlike
  // in OpenInPlaceAt.
  Handle file(::CreateFileW(windows::LongPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail("open " + path + ": " + windows::FileErrorText(::GetLastError()));
  UniqueFd fd = Owned(std::move(file));
  if (!fd) return Fail("open " + path + ": too many open files");
  return fd;
}

bool SetFileMode(int fd, unsigned mode) {
  // Windows keeps one permission bit of the POSIX kind: read-only.
  HANDLE handle = windows::HandleOf(fd);
  // The same structure carries the file's times, so it is read whole, changed in one field and
  // written back.
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return windows::SetErrno(::GetLastError());
  }
  const DWORD before = basic.FileAttributes;
  // 0200 is the owner's write bit. Mode 0644 has it, so read-only is cleared; mode 0444 lacks it,
  // so read-only is set. The other bits have no effect.
  if (mode & 0200) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  // Zero in this field means "leave the attributes alone" to the system. A file whose one
  // attribute was read-only comes to 0 once that is cleared, and the change would be lost without
  // the explicit normal attribute.
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (basic.FileAttributes == before) return true;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
    return windows::SetErrno(::GetLastError());
  }
  return true;
}

// Contains the 0200 bit, so passing it to SetFileMode leaves the file writable.
unsigned DefaultFileMode() { return 0666; }

// Writes at the descriptor's current position and goes on after a short write. Empty input
// succeeds without a call; after a failure the parts already written stay in the file.
bool WriteAll(int fd, std::string_view bytes) {
  HANDLE handle = windows::HandleOf(fd);
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so larger input is cut into parts of at most 1 GiB: 2.5 GiB
    // takes at least three writes.
    const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data() + done, part, &written, nullptr)) return windows::SetErrno(::GetLastError());
    done += written;
  }
  return true;
}

bool WriteAllAt(int fd, std::string_view bytes, int64_t offset) {
  HANDLE handle = windows::HandleOf(fd);
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    // Gives the position for this one write, split into two 32-bit halves. An offset of 5 GiB,
    // 0x140000000, becomes OffsetHigh 1 and Offset 0x40000000. It is computed anew each round from
    // the bytes already written.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xffffffffu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data() + done, part, &written, &where)) return windows::SetErrno(::GetLastError());
    done += written;
  }
  return true;
}

// Follows a link in `path`, unlike OpenSubFolder: the starting folder may be reached through
// links, the entries below it may not.
Result<FolderHandle> OpenFolder(const std::string& path) {
  Handle folder(::CreateFileW(windows::LongPath(path).c_str(), kFolderAccess | SYNCHRONIZE, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return Fail("open " + path + ": " + windows::FileErrorText(::GetLastError()));
  auto info = windows::InfoOfHandle(folder.get(), path);
  if (!info) return std::unexpected(info.error());
  // FILE_FLAG_BACKUP_SEMANTICS admits folders but does not demand one, so a plain file gets this
  // far and is refused here.
  if (info->kind != PathKind::Directory) return Fail("open " + path + ": " + windows::FileErrorText(ERROR_DIRECTORY));
  UniqueFd fd = Owned(std::move(folder));
  if (!fd) return Fail("open " + path + ": too many open files");
  return FolderHandle(std::move(fd));
}

// `name` is what is opened, relative to `parent`; `shown` serves the messages alone.
Result<FolderHandle> OpenSubFolder(const FolderHandle& parent, const std::string& name, const std::string& shown) {
  Handle folder;
  const NTSTATUS status =
      windows::OpenAt(FolderOf(parent), name, kFolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE, nullptr, folder);
  if (status < 0) return Fail("open " + shown + ": " + windows::StatusText(status));
  auto info = windows::InfoOfHandle(folder.get(), shown);
  if (!info) return std::unexpected(info.error());
  // FILE_DIRECTORY_FILE has already turned plain files away, but a junction or folder link can
  // pass it, so the kind is asked of the open handle.
  if (info->kind != PathKind::Directory) return Fail("open " + shown + ": a link, not followed");
  UniqueFd fd = Owned(std::move(folder));
  if (!fd) return Fail("open " + shown + ": too many open files");
  return FolderHandle(std::move(fd));
}

// Opens the folder or makes it if it is missing, in one step, so no other process can slip in
// between a check and the creation. `kind` tells what stands under the name, and `folder` is
// filled only when that is a real folder.
Result<SubFolder> MakeSubFolder(const FolderHandle& parent, const std::string& name, const std::string& shown) {
  Handle folder;
  const NTSTATUS status =
      windows::OpenAt(FolderOf(parent), name, kFolderAccess, FILE_OPEN_IF, FILE_DIRECTORY_FILE, nullptr, folder);
  SubFolder sub;
  if (status < 0) {
    if (windows::ErrnoOfStatus(status) != ENOTDIR) return Fail("mkdir " + shown + ": " + windows::StatusText(status));
    // Something that is no folder: say what it is.
    auto info = LinkInfoAt(parent, name, shown);
    if (!info) return std::unexpected(info.error());
    // The second look can disagree with the first, as the entry may have been replaced or removed
    // in between. Then there is no other kind to report and the first status is returned as the
    // error.
    if (info->kind == PathKind::Directory || info->kind == PathKind::Missing) {
      return Fail("mkdir " + shown + ": " + windows::StatusText(status));
    }
    sub.kind = info->kind;
    return sub;
  }
  auto info = windows::InfoOfHandle(folder.get(), shown);
  if (!info) return std::unexpected(info.error());
  sub.kind = info->kind;
  if (sub.kind != PathKind::Directory) return sub;  // a junction or a link to a folder is not entered
  UniqueFd fd = Owned(std::move(folder));
  if (!fd) return Fail("open " + shown + ": too many open files");
  sub.folder = FolderHandle(std::move(fd));
  return sub;
}

Result<PathInfo> LinkInfoAt(const FolderHandle& folder, const std::string& name, const std::string& shown) {
  Handle file;
  // No directory or non-directory option is given, so files and folders both open.
  const NTSTATUS status = windows::OpenAt(FolderOf(folder), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, nullptr, file);
  if (status < 0) {
    if (IsMissing(::RtlNtStatusToDosError(status))) return PathInfo{};
    return Fail("stat " + shown + ": " + windows::StatusText(status));
  }
  return windows::InfoOfHandle(file.get(), shown);
}

// `file` is assigned only after a successful create. A name already taken comes back as Exists, so
// a caller can tell it from a real failure and try another name.
Placement CreatePrivateFileAt(const FolderHandle& folder, const std::string& name, UniqueFd& file) {
  Handle created;
  const NTSTATUS status = windows::OpenAt(FolderOf(folder), name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_CREATE,
                                          FILE_NON_DIRECTORY_FILE, nullptr, created);
  if (status < 0) return PlacementOf(status);
  file = Owned(std::move(created));
  return file ? Placement::Done : Placement::Failed;
}

// Windows has no files without a name: the caller makes a named temporary
// file instead.
UniqueFd CreateUnnamedFileIn(const FolderHandle&) {
  errno = ENOTSUP;
  return UniqueFd();
}

// Counterpart of CreateUnnamedFileIn, which gives out no descriptor that could be named here.
bool NameUnnamedFileAt(int, const FolderHandle&, const std::string&) {
  errno = ENOTSUP;
  return false;
}

// Reports through errno and an empty descriptor, where OpenInPlaceAt returns a message. The
// contents are kept, as FILE_OPEN neither creates nor empties.
UniqueFd OpenWritableAt(const FolderHandle& folder, const std::string& name) {
  Handle file;
  const NTSTATUS status = windows::OpenAt(FolderOf(folder), name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                          FILE_NON_DIRECTORY_FILE, nullptr, file);
  if (status < 0) {
    errno = windows::ErrnoOfStatus(status);
    return UniqueFd();
  }
  auto info = windows::InfoOfHandle(file.get(), name);
  if (!info || info->kind != PathKind::Regular) {
    // A link gives ELOOP; another kind, or a handle that could not be examined, gives EINVAL.
    errno = info && info->kind == PathKind::Link ? ELOOP : EINVAL;
    return UniqueFd();
  }
  UniqueFd fd = Owned(std::move(file));
  if (!fd) errno = EMFILE;
  return fd;
}

// The volume serial number and file index together identify the file, whatever name it was opened
// by. The second field is left at 0, so this stamp carries no modification time.
std::optional<FileStamp> StampOfOpenFile(int fd) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(windows::HandleOf(fd), &info)) {
    windows::SetErrno(::GetLastError());
    return std::nullopt;
  }
  // Joins two 32-bit halves: high 1 and low 5 make 4294967296 + 5 = 4294967301 bytes.
  return FileStamp{static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow), 0,
                   info.dwVolumeSerialNumber,
                   (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Cuts or extends the file through its end-of-file mark. The descriptor's position does not move,
// so a WriteAll afterwards continues where it was.
bool SetFileLength(int fd, int64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!::SetFileInformationByHandle(windows::HandleOf(fd), FileEndOfFileInfo, &end, sizeof end)) {
    return windows::SetErrno(::GetLastError());
  }
  return true;
}

Result<UniqueFd> OpenInPlaceAt(const FolderHandle& folder, const std::string& name, const std::string& shown) {
  Handle file;
  const NTSTATUS status = windows::OpenAt(FolderOf(folder), name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                          FILE_NON_DIRECTORY_FILE, nullptr, file);
  if (status < 0) return Fail("open " + shown + ": " + windows::StatusText(status));
  auto info = windows::InfoOfHandle(file.get(), shown);
  if (!info) return std::unexpected(info.error());
  if (info->kind == PathKind::Link) return Fail("open " + shown + ": a link, not followed");
  UniqueFd fd = Owned(std::move(file));
  if (!fd) return Fail("open " + shown + ": too many open files");
  return fd;
}

// Gives the file a second name and leaves `from` in place. If `from` cannot be opened the result
// is Failed; what becomes of `to` is told by PlacementOf, including Unsupported where the file
// system has no hard links.
Placement LinkAt(const FolderHandle& folder, const std::string& from, const std::string& to) {
  Handle file;
  if (!OpenForChange(folder, from, FILE_READ_ATTRIBUTES, file)) return Placement::Failed;
  return PlacementOf(windows::LinkHandle(file.get(), FolderOf(folder), to));
}

bool RenameAt(const FolderHandle& folder, const std::string& from, const std::string& to) {
  return MoveAt(folder, from, to, true);
}

Placement RenameNoReplaceAt(const FolderHandle& folder, const std::string& from, const std::string& to) {
  if (MoveAt(folder, from, to, false)) return Placement::Done;
  // Relies on the errno MoveAt left, so no call that may change it can come between the two lines.
  return errno == EEXIST ? Placement::Exists : errno == ENOTSUP ? Placement::Unsupported : Placement::Failed;
}

// Opens the entry itself and deletes through the handle. A folder is refused by OpenForChange.
bool RemoveAt(const FolderHandle& folder, const std::string& name) {
  Handle file;
  if (!OpenForChange(folder, name, DELETE, file)) return false;
  const NTSTATUS status = windows::DeleteHandle(file.get());
  return status >= 0 || StatusFails(status);
}

}  // namespace helpers
