#pragma once
// Streaming one signed address into one local file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "helpers/platform/platform_files.h"

#include "zentrova/ztvclient.h"

namespace zentrova {

// Streams `url` into `path`: the bytes go to a temporary file beside it (or
// beside the final target of a link there), which replaces that file only
// once the transfer is complete; a FIFO, device or socket is written in
// place. With `mayReplace` false nothing already at `path` is touched. A
// status outside 200-299 is an error and leaves nothing behind, and so is,
// when `size` is not 0, a body of another length ("error while getting
// file: got %d bytes, expected %d"); written in place, what came stays
// there. With `showProgress`, a live progress line against the expected
// `size` is drawn on standard output. `onReceived`, when set, hears of the
// bytes as they arrive. With `inTree`, the file is that name in that
// folder of a recursive download's tree (`path` is then only shown), and
// nothing at that name is followed (DownloadTarget::OpenInTree), unless
// `inTree->asPath`. With
// `inRanges`, a file of at least client.RangedDownloadMin bytes whose
// storage serves ranges (rangesServed) arrives as several ranges at once
// (fetchRanges), placed as a whole only when every range arrived whole;
// any other keeps the single stream.
struct TreeFile {
  std::shared_ptr<const helpers::FolderHandle> folder;
  std::string name;
  // `folder` only holds open the folder `path` is in: the target is a path
  // as without it (DownloadTarget::Open, links at it followed), and a file
  // made beside `path` itself is made in `folder`.
  bool asPath = false;
};
Result<void> DownloadFromUrl(const ZTVClient& client, const std::string& url, const std::string& path, int64_t size,
                             bool showProgress, bool mayReplace = true,
                             const std::function<void(int64_t)>& onReceived = {}, const TreeFile* inTree = nullptr,
                             bool inRanges = false);

}  // namespace zentrova
