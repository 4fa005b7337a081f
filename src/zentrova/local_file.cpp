// Folders, the current directory and the temporary file of a download.
#include "zentrova/local_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "helpers/pathclean.h"
#include "helpers/platform.h"
#include "helpers/platform_cleanup.h"
#include "helpers/platform_files.h"
#include "helpers/strings.h"

namespace zentrova {

namespace fs = std::filesystem;
using helpers::Fail;
using helpers::Result;
using helpers::Sprintf;

namespace {

constexpr size_t kWriteBuffer = 1 << 20;

std::string MkdirError(const std::string& path, const std::error_code& ec) {
  return Sprintf("mkdir %s: %s", path.c_str(), ec.message().c_str());
}

// The folder part of `path` as written: a lexically cleaned one would be
// wrong after a linked folder ("link/.." is not where "link" stands).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind(helpers::PathSeparator);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return std::string(1, helpers::PathSeparator);
  return path.substr(0, slash);
}

// Moves the finished temporary file into place.
Result<void> PlaceFile(const std::string& temp, const std::string& target, bool mayReplace) {
  std::error_code ec;
  if (!mayReplace) {
    // A hard link fails when the target exists, so a file that appeared
    // meanwhile is never replaced; where links are unsupported, check first.
    fs::create_hard_link(temp, target, ec);
    if (!ec) {
      fs::remove(temp, ec);
      return {};
    }
    if (ec == std::errc::file_exists) return helpers::Skip(alreadyExistsText(target));
    // Linking failed for another reason: what cannot be examined is not
    // replaced unexamined, what is there is kept.
    auto here = helpers::LinkInfo(target);
    if (!here) return std::unexpected(here.error());
    if (here->kind != helpers::PathKind::Missing) return helpers::Skip(alreadyExistsText(target));
    ec.clear();
  }
  fs::rename(temp, target, ec);
  if (ec) return Fail("rename " + target + ": " + ec.message());
  return {};
}

}  // namespace

std::string alreadyExistsText(const std::string& path) {
  return Sprintf("Path %s already exists but -overwrite flag not set to true - skipping download", path.c_str());
}

Result<void> makeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Fail(MkdirError(path, ec));
  if (!fs::is_directory(path, ec)) return Fail(MkdirError(path, std::make_error_code(std::errc::not_a_directory)));
  return {};
}

Result<std::string> currentDir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return Fail("getwd: " + ec.message());
  return cwd.string();
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool targetExists(const std::string& path) {
  auto info = helpers::LinkInfo(path);
  // What cannot be examined (a name too long, a folder that cannot be
  // searched) is not said to be there: opening it reports why, before any
  // byte is fetched, and replaces nothing.
  return info && info->kind != helpers::PathKind::Missing;
}

Result<FolderEntry> enterSubFolder(const std::string& path) {
  auto made = helpers::MakeFolderNoFollow(path);
  if (!made) return std::unexpected(made.error());
  switch (*made) {
    case helpers::PathKind::Directory:
      return FolderEntry::Ready;
    case helpers::PathKind::Link:
      return FolderEntry::Link;
    default:
      return Fail(MkdirError(path, std::make_error_code(std::errc::not_a_directory)));
  }
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

Result<std::unique_ptr<TempFile>> TempFile::CreateBeside(const std::string& target) {
  const std::string dir = FolderOf(target);
  std::string base = helpers::PathBase(target);
  // Keep the temporary name within file-name limits; cut on a character boundary.
  if (base.size() > 100) {
    size_t cut = 100;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  thread_local std::mt19937_64 gen(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + helpers::PathSeparator +
                       Sprintf(".%s.%012llx.part", base.c_str(),
                               static_cast<unsigned long long>(gen() & 0xffffffffffffULL));
    // Registered before it exists, so an interrupt arriving right after the
    // file is created still removes it.
    std::unique_ptr<TempFile> temp(new TempFile(path, helpers::RegisterInterruptCleanup(path)));
    temp->fd_ = helpers::CreatePrivateFile(path);
    if (temp->fd_) {
      temp->removeOnExit_ = true;
      temp->buffer_.reserve(kWriteBuffer);
      return temp;
    }
    const int err = errno;
    // A writable file in a folder that is not: the folder is what to fix.
    if (err != EEXIST) return Fail("cannot create a file in folder " + dir + ": " + std::strerror(err));
  }
  return Fail("cannot create a file in folder " + dir + ": no free temporary name");
}

TempFile::~TempFile() {
  fd_.Close();
  if (removeOnExit_) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  helpers::UnregisterInterruptCleanup(cleanupSlot_);
}

bool TempFile::Flush() {
  const bool written = helpers::WriteAll(fd_.get(), buffer_);
  buffer_.clear();
  return written;
}

bool TempFile::Write(std::string_view block) {
  if (buffer_.size() + block.size() > kWriteBuffer && !Flush()) return false;
  if (block.size() >= kWriteBuffer) return helpers::WriteAll(fd_.get(), block);
  buffer_.append(block);
  return true;
}

Result<void> TempFile::Place(const std::string& target, bool mayReplace) {
  if (!Flush()) return Fail("write " + target + ": " + helpers::LastErrorText());
  // The bytes stayed private while they arrived; the permission the file
  // keeps is set only now, just before it takes its place. Special bits of
  // a replaced file (set-user-ID...) are not handed to downloaded bytes.
  unsigned mode = helpers::DefaultFileMode();
  if (auto info = helpers::LinkInfo(target); mayReplace && info && info->kind == helpers::PathKind::Regular) {
    mode = info->mode;
  }
  if (!helpers::SetFileMode(fd_.get(), mode)) return Fail("chmod " + target + ": " + helpers::LastErrorText());
  if (!fd_.Close()) return Fail("close " + target + ": " + helpers::LastErrorText());
  if (auto placed = PlaceFile(path_, target, mayReplace); !placed) return placed;
  removeOnExit_ = false;
  return {};
}

}  // namespace zentrova
