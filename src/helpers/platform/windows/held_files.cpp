// Windows: the hold is a LockFileEx lock on one byte far past any data, so
// that reads and writes of the file's bytes (through any handle) are never
// refused, taken on the handle that created the file. A sweep that takes
// that lock first, between the creation and the creator's lock, removes the
// new file; the creator then finds its file marked for deletion, lets it go
// and picks another name.
#include "helpers/platform/held_files.h"

#include <windows.h>

#include <cerrno>
#include <vector>

#include "helpers/platform/windows/nt_files.h"
#include "helpers/platform/windows/wide.h"

namespace helpers {

namespace {

// The held byte: the last one a file could ever have.
bool LockHold(HANDLE file) {
  OVERLAPPED at{};
  at.Offset = MAXDWORD;
  at.OffsetHigh = 0x7FFFFFFF;
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

bool DeletePending(HANDLE file) {
  FILE_STANDARD_INFO info{};
  return ::GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

// The names in the open folder `folder` of its plain files (not folders,
// not links).
std::vector<std::string> PlainFileNames(HANDLE folder) {
  std::vector<std::string> names;
  std::vector<unsigned char> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS request = FileFullDirectoryRestartInfo;
  while (::GetFileInformationByHandleEx(folder, request, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    request = FileFullDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
      const bool plain = (entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
      if (plain) {
        names.push_back(windows::Narrow(std::wstring_view(entry->FileName, entry->FileNameLength / sizeof(WCHAR))));
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return names;
}

}  // namespace

UniqueFd CreateHeldFileAt(const FolderHandle& folder, const std::string& name) {
  windows::Handle created;
  const NTSTATUS status =
      windows::OpenAt(windows::HandleOf(folder.get()), name, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE,
                      FILE_CREATE, FILE_NON_DIRECTORY_FILE, nullptr, created);
  if (status < 0) {
    errno = windows::ErrnoOfStatus(status);
    return UniqueFd();
  }
  if (!LockHold(created.get()) || DeletePending(created.get())) {
    // Another run's sweep took it: the name counts as taken.
    windows::DeleteHandle(created.get());
    errno = EEXIST;
    return UniqueFd();
  }
  UniqueFd fd(windows::DescriptorOf(created.release()));
  if (!fd) errno = EMFILE;
  return fd;
}

int RemoveAbandonedFilesAt(const FolderHandle& folder, const std::function<bool(const std::string&)>& isOurs) {
  const HANDLE dir = windows::HandleOf(folder.get());
  int removed = 0;
  for (const auto& name : PlainFileNames(dir)) {
    if (!isOurs(name)) continue;
    windows::Handle file;
    // Read access: a lock needs it.
    if (windows::OpenAt(dir, name, GENERIC_READ | DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr, file) <
        0) {
      continue;
    }
    auto info = windows::InfoOfHandle(file.get(), name);
    if (!info || info->kind != PathKind::Regular) continue;
    if (!LockHold(file.get())) continue;  // its writer is at work
    // Removed through the handle that was examined: it is that very file.
    if (windows::DeleteHandle(file.get()) >= 0) ++removed;
  }
  return removed;
}

}  // namespace helpers
