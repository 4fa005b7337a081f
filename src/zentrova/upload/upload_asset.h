#pragma once
// The parts of an asset upload that are decided before anything is sent.

#include <cstdint>
#include <string>
#include <vector>

#include "helpers/error.h"

namespace zentrova {

// What goes into an asset: the path of every entry under the root that is
// not a directory, relative to the root, in walk order, and their sizes
// added up.
struct AssetTree {
  std::vector<std::string> paths;
  int64_t size = 0;
};

// Walks the tree under `root`; an entry or directory that cannot be
// examined or read fails the walk with the system's text.
helpers::Result<AssetTree> listAssetTree(const std::string& root);

// The archiver's five arguments: "-czf" for a name ending in ".tar.gz",
// else "-cf"; the archive; "-C"; the root; ".".
std::vector<std::string> archiverArguments(const std::string& archivePath, const std::string& root,
                                           const std::string& name);

}  // namespace zentrova
