#include "helpers/platform/temp_folder.h"

#include <filesystem>

#include "helpers/pathclean.h"
#include "helpers/platform/path_text.h"
#include "helpers/platform/platform.h"
#include "helpers/platform/platform_cleanup.h"

namespace helpers {

namespace {

// Whether `path` (absolute, its links resolved) is `folder` or lies within it.
bool Within(const std::string& path, const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::absolute(PathFromUtf8(folder), ec), ec);
  if (ec) return false;
  const std::filesystem::path relative = PathFromUtf8(path).lexically_relative(real);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

Result<TempFolder> TempFolder::Create(const std::string& prefix, const std::string& outside) {
  auto path = MakePrivateTempFolder(prefix);
  if (!path) return std::unexpected(path.error());
  if (outside.empty() || !Within(*path, outside)) return TempFolder(*path);
  TempFolder inside(*path);  // removed on the way out
  path = MakePrivateTempFolder(prefix, SystemTempFolder());
  if (!path) return std::unexpected(path.error());
  if (!Within(*path, outside)) return TempFolder(*path);
  TempFolder alsoInside(*path);
  return Fail("the folders for temporary files (" + PathDir(inside.path()) + ", " + PathDir(alsoInside.path()) +
              ") are inside " + outside + ": set TMPDIR to a folder outside it");
}

TempFolder::TempFolder(std::string path) : path_(std::move(path)) {
  slots_.push_back(RegisterInterruptCleanup(path_, true));
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)), slots_(std::move(other.slots_)) {
  // An empty path marks the object as moved from, so its destructor neither deletes the folder nor
  // frees the slots.
  other.path_.clear();
  other.slots_.clear();
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  // Links inside are removed, never followed.
  std::error_code ec;
  std::filesystem::remove_all(PathFromUtf8(path_), ec);
  for (int slot : slots_) UnregisterInterruptCleanup(slot);
}

std::string TempFolder::File(const std::string& name) {
  // Only a last element: nothing may lead out of the folder.
  std::string base = PathBase(name);
  if (base == "." || base == ".." || base == std::string(1, PathSeparator)) base = "file";
  std::string file = JoinPath(path_, base);
  slots_.push_back(RegisterInterruptCleanup(file));
  return file;
}

}  // namespace helpers
