// Windows: LockFileEx on a handle opened through the private folder, never
// through a link, sharing reading, writing and deletion (so that the file
// can be removed while others hold it). A lock belongs to the handle: two
// opens conflict even within one process, and the system releases it when
// the handle closes, also when the process ends however it ends.
#include "helpers/platform/transfer_lock.h"

#include <windows.h>

#include "helpers/platform/platform.h"
#include "helpers/platform/windows/nt_files.h"
#include "helpers/platform/windows/wide.h"

namespace helpers {

namespace {

// The file a removal has marked but whose last handle is not closed yet.
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056L);

HANDLE HandleOfFolder(const UniqueFd& fd) { return windows::HandleOf(fd.get()); }

// Whether `name` in `folder` is still the file `held` (not removed, not
// replaced by another file).
bool StillThere(HANDLE folder, const std::string& name, HANDLE held) {
  windows::Handle there;
  if (windows::OpenAt(folder, name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr, there) < 0) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!::GetFileInformationByHandle(held, &a) || !::GetFileInformationByHandle(there.get(), &b)) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

Result<std::optional<TransferLock>> TransferLock::Take(const PrivateFolder& folder, const std::string& name) {
  const std::string shown = folder.path() + "\\" + name;
  auto security = windows::OwnerOnlySecurity(false);
  if (!security) return std::unexpected(security.error());
  const HANDLE dir = HandleOfFolder(folder.fd_);
  // A run that finished removes the file while it holds the lock: until its
  // handle is closed the name cannot be opened, and one locked after the
  // removal holds a file nobody else will open; either tries again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    windows::Handle file;
    const NTSTATUS status = windows::OpenAt(dir, name, GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL,
                                            FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, security->data(), file);
    if (status == kDeletePending) {
      ::Sleep(1);
      continue;
    }
    if (status < 0) return Fail("open " + shown + ": " + windows::StatusText(status));
    auto info = windows::InfoOfHandle(file.get(), shown);
    if (!info) return std::unexpected(info.error());
    if (info->kind != PathKind::Regular || !windows::OwnedByUser(file.get())) {
      return Fail(shown + ": not a lock file of the user's");
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return std::optional<TransferLock>();
      return Fail("lock " + shown + ": " + windows::ErrorText(error));
    }
    if (StillThere(dir, name, file.get())) {
      UniqueFd fd(windows::DescriptorOf(file.release()));
      if (!fd) return Fail("open " + shown + ": too many open files");
      return std::optional<TransferLock>(TransferLock(folder, std::move(fd), name));
    }
  }
  return Fail("lock " + shown + ": the file keeps being replaced");
}

void TransferLock::Finish() {
  if (!fd_) return;
  windows::DeleteHandle(windows::HandleOf(fd_.get()));
  fd_.Close();
}

}  // namespace helpers
