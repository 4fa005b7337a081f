// One signed address streamed into one local file, with its progress line.
#include "zentrova/download/stream_to_disk.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "helpers/platform/platform.h"
#include "helpers/strings.h"
#include "helpers/terminal/live_writer.h"
#include "zentrova/download/download_progress.h"
#include "zentrova/download/download_target.h"
#include "zentrova/download/ranged_fetch.h"
#include "zentrova/download/stream_fetch.h"

namespace zentrova {

Result<void> DownloadFromUrl(const ZTVClient& client, const std::string& url, const std::string& path, int64_t size,
                             bool showProgress, bool mayReplace, const std::function<void(int64_t)>& onReceived,
                             const TreeFile* inTree, bool inRanges) {
  // On every way out before it is finished, a temporary file is removed.
  auto opened = inTree && !inTree->asPath ? DownloadTarget::OpenInTree(inTree->folder, inTree->name, path, mayReplace)
                                         : DownloadTarget::Open(path, mayReplace, inTree ? inTree->folder : nullptr);
  if (!opened) return std::unexpected(opened.error());
  DownloadTarget& target = **opened;

  // Without a progress line standard output is not asked what it is.
  helpers::LiveWriter live = showProgress ? helpers::LiveWriter(stdout) : helpers::LiveWriter(stdout, 0, false);
  ProgressWriter progress = NewProgressWriter(size, live);
  if (showProgress) live.Start(std::chrono::milliseconds(50));
  int64_t received = 0;
  auto counted = [&](std::string_view block) {
    received += static_cast<int64_t>(block.size());
    if (showProgress) progress.Write(block);
    if (onReceived) onReceived(static_cast<int64_t>(block.size()));
  };
  Result<void> fetched;
  std::optional<Validator> ranges;
  if (inRanges && size >= client.RangedDownloadMin && target.Seekable() &&
      (ranges = rangesServed(client, url, size))) {
    RangeFetch whole = RangeFetch::Whole(size);
    fetched = fetchRanges(
        client, url, size, *ranges, path,
        [&target](std::string_view block, int64_t offset) { return target.WriteAt(block, offset); }, counted, whole);
  } else {
    StreamProgress stream{0, size, {}};
    fetched = fetchStream(
        client, url, path, stream, [&target](std::string_view block) { return target.Write(block); }, counted);
  }
  if (showProgress) {
    progress.Finish();
    live.Stop();
  }

  if (!fetched) return fetched;
  // A transfer that ended early or brought more than the file has is not
  // that file: the target is left as it was.
  if (size != 0 && received != size) {
    return helpers::Fail(helpers::Sprintf("error while getting file: got %lld bytes, expected %lld",
                                          static_cast<long long>(received), static_cast<long long>(size)));
  }
  return target.Finish();
}

}  // namespace zentrova
