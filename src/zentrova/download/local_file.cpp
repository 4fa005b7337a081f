// Folders, the current directory and the temporary file of a download.
#include "zentrova/download/local_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include "helpers/pathclean.h"
#include "helpers/platform/path_text.h"
#include "helpers/platform/platform.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/platform/held_files.h"
#include "helpers/platform/platform_files.h"
#include "helpers/strings.h"

namespace zentrova {

namespace fs = std::filesystem;
using helpers::Fail;
using helpers::Result;
using helpers::Sprintf;

namespace {

std::string MkdirError(const std::string& path, const std::error_code& ec) {
  return Sprintf("mkdir %s: %s", path.c_str(), ec.message().c_str());
}

constexpr size_t kTempDigits = 12;

// ".NAME.<12 hex digits>.part": the name of a download's temporary file.
bool isTemporaryName(const std::string& name) {
  constexpr std::string_view kSuffix = ".part";
  const size_t tail = 1 + kTempDigits + kSuffix.size();
  if (name.size() < 2 + tail || name[0] != '.' || !name.ends_with(kSuffix)) return false;
  const size_t dot = name.size() - tail;
  if (name[dot] != '.') return false;
  for (size_t i = dot + 1; i <= dot + kTempDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The first time this process makes a temporary file in a folder, the
// temporary files that killed runs left there (no process holds them) are
// removed: an interrupt that could not clean up (SIGKILL, a crash, a power
// cut) leaves nothing for good.
void removeAbandonedTemporaries(const helpers::FolderHandle& folder) {
  static std::mutex mu;
  static std::set<std::pair<uint64_t, uint64_t>> swept;
  auto info = helpers::LinkInfoAt(folder, ".", ".");
  if (!info) return;
  {
    std::lock_guard lock(mu);
    if (!swept.emplace(info->device, info->inode).second) return;
  }
  helpers::RemoveAbandonedFilesAt(folder, isTemporaryName);
}

}  // namespace

std::string folderPart(const std::string& path) {
  const size_t slash = path.rfind(helpers::PathSeparator);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return std::string(1, helpers::PathSeparator);
  return path.substr(0, slash);
}

std::string alreadyExistsText(const std::string& path) {
  return Sprintf("Path %s already exists but -overwrite flag not set to true - skipping download", path.c_str());
}

Result<void> makeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(helpers::PathFromUtf8(path), ec);
  if (ec) return Fail(MkdirError(path, ec));
  if (!fs::is_directory(helpers::PathFromUtf8(path), ec)) return Fail(MkdirError(path, std::make_error_code(std::errc::not_a_directory)));
  return {};
}

Result<std::string> currentDir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return Fail("getwd: " + ec.message());
  return helpers::Utf8FromPath(cwd);
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(helpers::PathFromUtf8(path), ec);
}

bool targetExists(const std::string& path) {
  auto info = helpers::LinkInfo(path);
  // What cannot be examined (a name too long, a folder that cannot be
  // searched) is not said to be there: opening it reports why, before any
  // byte is fetched, and replaces nothing.
  return info && info->kind != helpers::PathKind::Missing;
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(helpers::PathFromUtf8(path), ec);
}

Result<void> DownloadTree::Ready() {
  if (root_) return {};
  if (!output_.empty()) {
    if (auto made = makeDirs(output_); !made) return made;
  }
  auto opened = helpers::OpenFolder(output_.empty() ? "." : output_);
  if (!opened) return std::unexpected(opened.error());
  root_ = std::make_shared<const helpers::FolderHandle>(std::move(*opened));
  return {};
}

Result<std::shared_ptr<const helpers::FolderHandle>> DownloadTree::Open(const std::vector<std::string>& names) const {
  if (!root_) return Fail("open " + PathOf(names) + ": the download's folder is not ready");
  std::shared_ptr<const helpers::FolderHandle> here = root_;
  std::string shown = output_;
  for (const auto& name : names) {
    shown = helpers::JoinPath(shown, name);
    auto next = helpers::OpenSubFolder(*here, name, shown);
    if (!next) return std::unexpected(next.error());
    here = std::make_shared<const helpers::FolderHandle>(std::move(*next));
  }
  return here;
}

std::string DownloadTree::PathOf(const std::vector<std::string>& names) const {
  std::string path = output_;
  for (const auto& name : names) path = helpers::JoinPath(path, name);
  return path;
}

Result<std::unique_ptr<TempFile>> TempFile::CreateIn(std::shared_ptr<const helpers::FolderHandle> folder,
                                                     const std::string& name, const std::string& shown,
                                                     bool mayReplace) {
  // The files of a batch share their folder's handle: its sweep is looked
  // up once per thread and handle, not once per file.
  thread_local std::weak_ptr<const helpers::FolderHandle> lastSwept;
  const bool sameFolder = !lastSwept.expired() && !lastSwept.owner_before(folder) && !folder.owner_before(lastSwept);
  if (!sameFolder) {
    removeAbandonedTemporaries(*folder);
    lastSwept = folder;
  }
  if (!mayReplace) {
    // A file that must replace nothing is named once whole, by a link that
    // fails when the name was taken meanwhile: it needs no temporary name.
    if (helpers::UniqueFd unnamed = helpers::CreateUnnamedFileIn(*folder)) {
      std::unique_ptr<TempFile> temp(new TempFile(folder, name, shown, std::string(), -1));
      temp->fd_ = std::move(unnamed);
      return temp;
    }
  }
  const std::string dir = folderPart(shown);
  std::string base = name;
  // Keep the temporary name within file-name limits; cut on a character boundary.
  if (base.size() > 100) {
    size_t cut = 100;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  thread_local std::mt19937_64 gen(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tempName =
        Sprintf(".%s.%012llx.part", base.c_str(), static_cast<unsigned long long>(gen() & 0xffffffffffffULL));
    // Registered before it exists, so an interrupt arriving right after the
    // file is created still removes it.
    const int slot = helpers::RegisterInterruptCleanup(dir + helpers::PathSeparator + tempName);
    std::unique_ptr<TempFile> temp(new TempFile(folder, name, shown, tempName, slot));
    // Held while it is written: another run's sweep leaves it alone.
    temp->fd_ = helpers::CreateHeldFileAt(*folder, tempName);
    if (temp->fd_) {
      temp->removeOnExit_ = true;
      return temp;
    }
    const int err = errno;
    // A writable file in a folder that is not: the folder is what to fix.
    if (err != EEXIST) return Fail("cannot create a file in folder " + dir + ": " + std::strerror(err));
  }
  return Fail("cannot create a file in folder " + dir + ": no free temporary name");
}

std::unique_ptr<TempFile> TempFile::Adopt(std::shared_ptr<const helpers::FolderHandle> folder, const std::string& name,
                                          const std::string& shown, const std::string& partName, helpers::UniqueFd fd) {
  std::unique_ptr<TempFile> part(new TempFile(std::move(folder), name, shown, partName, -1));
  part->fd_ = std::move(fd);
  part->removeOnExit_ = true;
  return part;
}

TempFile::~TempFile() {
  fd_.Close();
  if (removeOnExit_) helpers::RemoveAt(*folder_, tempName_);
  helpers::UnregisterInterruptCleanup(cleanupSlot_);
}

// Each block goes to the file as the transport hands it over: copying it
// into a buffer of our own first costs more than the extra system calls.
bool TempFile::Write(std::string_view block) { return helpers::WriteAll(fd_.get(), block); }

bool TempFile::WriteAt(std::string_view block, int64_t offset) {
  return helpers::WriteAllAt(fd_.get(), block, offset);
}

Result<void> TempFile::PlaceUnnamed() {
  // Made with the permission of new files, and private while it had no name.
  auto made = helpers::StampOfOpenFile(fd_.get());
  if (!helpers::NameUnnamedFileAt(fd_.get(), *folder_, name_)) {
    if (errno == EEXIST) return helpers::Skip(alreadyExistsText(shown_));
    return Fail("link " + shown_ + ": " + helpers::LastErrorText());
  }
  if (fd_.Close()) return {};
  // Its last bytes may not have been kept: the name goes again, unless
  // something else took its place in between.
  const std::string why = helpers::LastErrorText();
  auto there = helpers::LinkInfoAt(*folder_, name_, shown_);
  if (made && there && there->device == made->device && there->inode == made->inode) {
    helpers::RemoveAt(*folder_, name_);
  }
  return Fail("close " + shown_ + ": " + why);
}

Result<void> TempFile::Place(bool mayReplace) {
  if (tempName_.empty()) return PlaceUnnamed();
  // The bytes stayed private while they arrived; the permission the file
  // keeps is set only now, just before it takes its place. Special bits of
  // a replaced file (set-user-ID...) are not handed to downloaded bytes.
  unsigned mode = helpers::DefaultFileMode();
  if (auto info = helpers::LinkInfoAt(*folder_, name_, shown_);
      mayReplace && info && info->kind == helpers::PathKind::Regular) {
    mode = info->mode;
  }
  if (!helpers::SetFileMode(fd_.get(), mode)) return Fail("chmod " + shown_ + ": " + helpers::LastErrorText());
  if (!fd_.Close()) return Fail("close " + shown_ + ": " + helpers::LastErrorText());
  if (!mayReplace) {
    // A hard link fails when the target exists, so a file that appeared
    // meanwhile is never replaced.
    const helpers::Placement linked = helpers::LinkAt(*folder_, tempName_, name_);
    if (linked == helpers::Placement::Done) {
      helpers::RemoveAt(*folder_, tempName_);
      removeOnExit_ = false;
      return {};
    }
    if (linked == helpers::Placement::Exists) return helpers::Skip(alreadyExistsText(shown_));
    // Where links are refused (vfat, exFAT), a rename that fails when the
    // target exists does the same in one step: a check followed by a rename
    // would replace a file another writer (a file of the same name in the
    // same batch) put there in between.
    const helpers::Placement moved = helpers::RenameNoReplaceAt(*folder_, tempName_, name_);
    if (moved == helpers::Placement::Done) {
      removeOnExit_ = false;
      return {};
    }
    if (moved == helpers::Placement::Exists) return helpers::Skip(alreadyExistsText(shown_));
    if (moved == helpers::Placement::Failed) return Fail("rename " + shown_ + ": " + helpers::LastErrorText());
    // Only where that rename is unsupported too: check, then rename. What
    // cannot be examined is not replaced unexamined, what is there is kept.
    auto here = helpers::LinkInfoAt(*folder_, name_, shown_);
    if (!here) return std::unexpected(here.error());
    if (here->kind != helpers::PathKind::Missing) return helpers::Skip(alreadyExistsText(shown_));
  }
  if (!helpers::RenameAt(*folder_, tempName_, name_)) return Fail("rename " + shown_ + ": " + helpers::LastErrorText());
  removeOnExit_ = false;
  return {};
}

}  // namespace zentrova
