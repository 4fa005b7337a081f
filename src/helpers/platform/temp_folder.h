#pragma once
// A private temporary folder that lives as long as its owner: removed with
// everything in it when the owner ends, and also when the process is
// interrupted or ends early (platform_cleanup.h).

#include <string>
#include <vector>

#include "helpers/error.h"

namespace helpers {

class TempFolder {
 public:
  // A new folder of mode 0700 under TMPDIR (or /tmp), named `prefix` and six
  // random characters. With `outside`, a folder whose TMPDIR lies within
  // `outside` is made in the system's folder for temporary files instead,
  // and when that lies within it too, none is made.
  static Result<TempFolder> Create(const std::string& prefix, const std::string& outside = "");
  ~TempFolder();
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of a file in the folder named after the last element of `name`,
  // registered for removal on interrupt before anything creates it.
  std::string File(const std::string& name);

 private:
  explicit TempFolder(std::string path);
  std::string path_;
  std::vector<int> slots_;
};

}  // namespace helpers
