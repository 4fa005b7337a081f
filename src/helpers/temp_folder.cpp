/*
 * Ties a private temporary folder to an object's lifetime: the folder and the paths handed out in
 * it are registered for interrupt cleanup until the destructor has removed the tree.
 */
#include "helpers/temp_folder.h"

#include <filesystem>

#include "helpers/pathclean.h"
#include "helpers/platform.h"
#include "helpers/platform_cleanup.h"

namespace helpers {

Result<TempFolder> TempFolder::Create(const std::string& prefix) {
  auto path = MakePrivateTempFolder(prefix);
  if (!path) return std::unexpected(path.error());
  return TempFolder(*path);
}

TempFolder::TempFolder(std::string path) : path_(std::move(path)) {
  slots_.push_back(RegisterInterruptCleanup(path_, true));
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)), slots_(std::move(other.slots_)) {
  // A moved-from string may keep its text, and only an empty path stops the source's destructor
  // from deleting the folder.
  other.path_.clear();
  other.slots_.clear();
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  // Links inside are removed, never followed.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  for (int slot : slots_) UnregisterInterruptCleanup(slot);
}

// Creates no file; "a/x.txt" and "b/x.txt" give the same path.
std::string TempFolder::File(const std::string& name) {
  // Only a last element: nothing may lead out of the folder.
  std::string base = PathBase(name);
  if (base == "." || base == ".." || base == std::string(1, PathSeparator)) base = "file";
  std::string file = JoinPath(path_, base);
  slots_.push_back(RegisterInterruptCleanup(file));
  return file;
}

}  // namespace helpers
