// Windows implementation of the private state folder: folders and files
// with a DACL that lets only the current user in, reached through the open
// folder by name, never through a link or junction.
#include "helpers/platform/platform_private_folder.h"

#include <aclapi.h>

#include "helpers/platform/platform.h"
#include "helpers/platform/windows/nt_files.h"
#include "helpers/platform/windows/wide.h"

namespace helpers {

using windows::Handle;

namespace {

// READ_CONTROL is needed to look up the owner and WRITE_DAC to replace the DACL, both of which
// PrivateFolder::Open does through this handle.
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Creates the missing folders of the absolute `path`, private; the folders
// already there are the user's choice.
Result<void> MakeParents(const std::string& path, SECURITY_ATTRIBUTES* attributes) {
  size_t at = 3;  // after "X:\"
  if (IsSeparator(path[0])) {
    // \\server\share: the share itself is not made.
    at = path.find_first_of("\\/", 2);
    at = at == std::string::npos ? path.size() : path.find_first_of("\\/", at + 1);
    if (at == std::string::npos) at = path.size();
  }
  // Stops at each separator and once more at the end of the path, so the last folder is made too.
  // For C:\a\b it starts at index 3 and makes C:\a, then C:\a\b; parents must come first, since
  // CreateDirectoryW makes one level at a time.
  for (; at <= path.size(); ++at) {
    if (at != path.size() && !IsSeparator(path[at])) continue;
    const std::string prefix = path.substr(0, at);
    // Trying and accepting "already exists" leaves no gap between a check and the creation. The
    // attributes apply only to a folder made by this call.
    if (!::CreateDirectoryW(windows::LongPath(prefix).c_str(), attributes) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail("mkdir " + prefix + ": " + windows::FileErrorText(::GetLastError()));
    }
  }
  return {};
}

HANDLE FolderOf(const UniqueFd& fd) { return windows::HandleOf(fd.get()); }

}  // namespace

// For the name "log" this gives ".log.tmp-". Write passes it on for its temporary file.
std::string PrivateTempPrefix(std::string_view name) { return "." + std::string(name) + ".tmp-"; }

// Works in two stages: `base` is made and opened by path, then each of `names` is opened relative
// to the folder before it, so replacing a parent's name meanwhile cannot redirect the walk.
Result<PrivateFolder> PrivateFolder::Open(const std::string& base, const std::vector<std::string>& names) {
  // C:\state passes, while C:state does not: without the separator it would depend on the current
  // folder of that drive.
  const bool drive = base.size() >= 3 && base[1] == ':' && IsSeparator(base[2]);
  const bool share = base.size() >= 2 && IsSeparator(base[0]) && IsSeparator(base[1]);
  if (!drive && !share) return Fail("the state folder " + base + " is not an absolute path");
  // Must outlive the loop below, as `attributes` and each OpenAt point into its data.
  auto security = windows::OwnerOnlySecurity(true);
  if (!security) return std::unexpected(security.error());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security->data(), FALSE};
  if (auto made = MakeParents(base, &attributes); !made) return std::unexpected(made.error());
  Handle folder(::CreateFileW(windows::LongPath(base).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return Fail("open " + base + ": " + windows::FileErrorText(::GetLastError()));
  std::string path = base;
  while (path.size() > 3 && IsSeparator(path.back())) path.pop_back();
  for (const auto& name : names) {
    path += (IsSeparator(path.back()) ? "" : "\\") + name;
    Handle inner;
    // Opens the folder or creates it with the private descriptor in one step. The descriptor has
    // no effect on a folder that exists, hence the checks and MakeOwnerOnly afterwards.
    const NTSTATUS status = windows::OpenAt(folder.get(), name, kFolderAccess, FILE_OPEN_IF, FILE_DIRECTORY_FILE,
                                            security->data(), inner);
    if (status < 0) return Fail("open " + path + ": " + windows::StatusText(status));
    auto info = windows::InfoOfHandle(inner.get(), path);
    if (!info) return std::unexpected(info.error());
    // Owner and kind are asked of the open handle, so they hold for the very object that becomes
    // the parent in the next round.
    if (info->kind != PathKind::Directory || !windows::OwnedByUser(inner.get())) {
      return Fail(path + ": not the user's own folder");
    }
    // One that others may enter (made before, or by hand) is made private.
    if (auto made = windows::MakeOwnerOnly(inner.get(), true, path); !made) return std::unexpected(made.error());
    // The checked folder becomes the parent for the next name.
    folder = std::move(inner);
  }
  UniqueFd fd(windows::DescriptorOf(folder.release()));
  if (!fd) return Fail("open " + path + ": too many open files");
  return PrivateFolder(std::move(fd), std::move(path));
}

// Every failure gives the same empty result: missing, a link, another owner's, too large or
// unreadable. A caller cannot tell these apart and has to treat them all as no record.
std::optional<std::string> PrivateFolder::Read(const std::string& name, size_t maxBytes) const {
  Handle file;
  if (windows::OpenAt(FolderOf(fd_), name, GENERIC_READ | READ_CONTROL, FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr,
                      file) < 0) {
    return std::nullopt;
  }
  auto info = windows::InfoOfHandle(file.get(), name);
  if (!info || info->kind != PathKind::Regular || !windows::OwnedByUser(file.get())) return std::nullopt;
  LARGE_INTEGER size{};
  // Checked before the buffer is allocated, so the size of the file on disk cannot demand more
  // memory than the caller allows.
  if (!::GetFileSizeEx(file.get(), &size) || static_cast<uint64_t>(size.QuadPart) > maxBytes) return std::nullopt;
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &n, nullptr)) {
      return std::nullopt;
    }
    // The file ended sooner than its size said, as when it was shortened meanwhile; the resize
    // below drops the unread tail. Bytes added after the size was taken are not read.
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

Result<void> PrivateFolder::Write(const std::string& name, std::string_view bytes) const {
  // A record another run holds open for reading is replaced all the same.
  return windows::ReplacePrivately(FolderOf(fd_), name, PrivateTempPrefix(name), bytes, path_ + "\\" + name);
}

// Best effort: neither a missing file nor a failed delete is reported.
void PrivateFolder::Remove(const std::string& name) const {
  Handle file;
  if (windows::OpenAt(FolderOf(fd_), name, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr, file) >= 0) {
    windows::DeleteHandle(file.get());
  }
}

std::vector<std::string> PrivateFolder::NamesOlderThan(std::chrono::seconds age,
                                                      const std::function<bool(std::string_view)>& ours) const {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const int64_t current = static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // File times count in units of 100 ns, so a second is 10,000,000 of them: an age of 60 seconds
  // sets the limit 600,000,000 units before now.
  const int64_t oldest = current - static_cast<int64_t>(age.count()) * 10000000;
  std::vector<std::string> stale;
  std::vector<unsigned char> buffer(64 * 1024);
  // The position in a listing stays with the folder handle between calls. Restarting on the first
  // request makes a second listing begin at the top; the later requests continue from there.
  FILE_INFO_BY_HANDLE_CLASS request = FileFullDirectoryRestartInfo;
  // Each call fills the buffer with as many entries as fit. The loop ends when a call fails, which
  // is also how the end of the listing shows; after another error the names found so far are
  // returned.
  while (::GetFileInformationByHandleEx(FolderOf(fd_), request, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    request = FileFullDirectoryInfo;
    size_t at = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
      // The name has no terminating null and its length is in bytes: 10 bytes are 5 characters.
      const std::string name =
          windows::Narrow(std::wstring_view(entry->FileName, entry->FileNameLength / sizeof(WCHAR)));
      // Leaves out folders, with them "." and "..", and also links and junctions, so what is
      // returned can be removed as plain files.
      const bool plain = (entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
      if (plain && ours(name) && entry->LastWriteTime.QuadPart < oldest) stale.push_back(name);
      // Entries vary in length and each gives the distance to the next; 0 marks the last in this
      // buffer.
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return stale;
}

void PrivateFolder::RemoveOlderThan(std::chrono::seconds age,
                                    const std::function<bool(std::string_view)>& ours) const {
  // The list is complete before the first removal, so deleting does not disturb the listing.
  for (const auto& name : NamesOlderThan(age, ours)) Remove(name);
}

Result<PrivateAppendFile> PrivateFolder::OpenForAppend(const std::string& name, bool empty) const {
  const std::string shown = path_ + "\\" + name;
  auto security = windows::OwnerOnlySecurity(false);
  if (!security) return std::unexpected(security.error());
  // Append access alone: every write goes to the end of the file, as one.
  Handle file;
  // READ_CONTROL and WRITE_DAC serve the owner check and MakeOwnerOnly. With `empty` an existing
  // file loses its contents, otherwise they are kept; either way a missing file is created with
  // the private descriptor.
  const NTSTATUS status = windows::OpenAt(FolderOf(fd_), name, FILE_APPEND_DATA | READ_CONTROL | WRITE_DAC,
                                          empty ? FILE_OVERWRITE_IF : FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE,
                                          security->data(), file);
  if (status < 0) return Fail("open " + shown + ": " + windows::StatusText(status));
  auto info = windows::InfoOfHandle(file.get(), shown);
  if (!info) return std::unexpected(info.error());
  // The descriptor passed above applies only to a new file, so one already there has its kind and
  // owner checked through the handle.
  if (info->kind != PathKind::Regular || !windows::OwnedByUser(file.get())) {
    return Fail(shown + ": not a private file of the user's");
  }
  // One that others may open (made by hand) is made private.
  if (auto made = windows::MakeOwnerOnly(file.get(), false, shown); !made) return std::unexpected(made.error());
  UniqueFd fd(windows::DescriptorOf(file.release()));
  if (!fd) return Fail("open " + shown + ": too many open files");
  return PrivateAppendFile(std::move(fd));
}

Result<void> PrivateAppendFile::Append(std::string_view bytes) {
  // WriteAll sends up to 1 GiB in a single write, so a record of ordinary size is not split unless
  // the system writes it short.
  if (!WriteAll(fd_.get(), bytes)) return Fail("write: " + LastErrorText());
  return {};
}

}  // namespace helpers
