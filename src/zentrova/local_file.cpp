// Folders, the current directory and the temporary file of a download.
#include "zentrova/local_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "helpers/pathclean.h"
#include "helpers/platform.h"
#include "helpers/platform_cleanup.h"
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
    if (ec == std::errc::file_exists || pathExists(target)) return Fail(alreadyExistsText(target));
    ec.clear();
  } else if (auto st = fs::status(target, ec); !ec && fs::is_regular_file(st)) {
    // The new contents take the place of the old file, so they keep its
    // permission bits: a file the user made private stays private.
    fs::permissions(temp, st.permissions(), fs::perm_options::replace, ec);
  }
  ec.clear();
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

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

Result<std::unique_ptr<TempFile>> TempFile::CreateBeside(const std::string& target) {
  std::string dir = helpers::PathDir(target);
  std::string base = helpers::PathBase(target);
  // Keep the temporary name within file-name limits; cut on a character boundary.
  if (base.size() > 100) {
    size_t cut = 100;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  thread_local std::mt19937_64 gen(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = helpers::JoinPath(dir, Sprintf(".%s.%012llx.part", base.c_str(),
                                                      static_cast<unsigned long long>(gen() & 0xffffffffffffULL)));
    // Registered before it exists, so an interrupt arriving right after the
    // file is created still removes it.
    std::unique_ptr<TempFile> temp(new TempFile(path, helpers::RegisterInterruptCleanup(path)));
    temp->file_.reset(std::fopen(path.c_str(), "wbx"));
    if (temp->file_) {
      temp->removeOnExit_ = true;
      temp->buffer_ = std::make_unique<char[]>(kWriteBuffer);
      std::setvbuf(temp->file_.get(), temp->buffer_.get(), _IOFBF, kWriteBuffer);
      return temp;
    }
    const int err = errno;
    if (err != EEXIST) return Fail("open " + target + ": " + std::strerror(err));
  }
  return Fail("open " + target + ": could not create a temporary file");
}

TempFile::~TempFile() {
  file_.reset();
  if (removeOnExit_) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  helpers::UnregisterInterruptCleanup(cleanupSlot_);
}

bool TempFile::Write(std::string_view block) {
  return std::fwrite(block.data(), 1, block.size(), file_.get()) == block.size();
}

Result<void> TempFile::Place(const std::string& target, bool mayReplace) {
  if (std::fclose(file_.release()) != 0) return Fail("close " + target + ": " + helpers::LastErrorText());
  if (auto placed = PlaceFile(path_, target, mayReplace); !placed) return placed;
  removeOnExit_ = false;
  return {};
}

}  // namespace zentrova
