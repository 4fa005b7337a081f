#pragma once
// Downloads: streaming one signed address into one local file, the single
// and the parallel ways of downloading, and the pieces they share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/live_writer.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// Replaces every run of the characters < > : " / \ | ? * (and of control
// characters, C1 ones included) with one "_". A result that is empty, "." or ".." becomes "_",
// so a name from the service can never leave the folder it is saved in.
std::string sanitizeFileName(std::string_view name);

// The local name of a signed address: the last element of its path
// (query and fragment left out), percent-decoded when that works, sanitized.
std::string localNameFromUrl(const std::string& url);

// UIDs per batch for a download of `count` files.
size_t downloadBatchSize(size_t count);
// The UIDs cut into consecutive batches of that size, in list order.
std::vector<std::vector<std::string>> downloadBatches(const std::vector<std::string>& uids);

// One progress line: 18 spaces, the percentage and both sizes, as in
// "50.0% (512KiB of 1MiB)"; with an unknown total (0), the bytes received.
std::string progressText(int64_t downloaded, int64_t total);

// Counts the bytes of a transfer and hands the progress line to the live
// writer, whose refresh draws it.
struct ProgressWriter {
  int64_t Total = 0;
  int64_t Downloaded = 0;
  helpers::LiveWriter* Writer = nullptr;

  size_t Write(std::string_view block);
  // Hands over the line of the exact final count.
  void Finish();

 private:
  int64_t shown_ = -1;  // count of the last line handed over
};
ProgressWriter NewProgressWriter(int64_t total, helpers::LiveWriter& writer);

// Streams `url` into `path`: the bytes go to a temporary file beside it,
// which replaces `path` only once the transfer is complete. With
// `mayReplace` false an existing `path` is never replaced. A status outside
// 200-299 is an error and leaves nothing behind.
Result<void> DownloadFromUrl(const ZTVClient& client, const std::string& url, const std::string& path, int64_t size,
                             bool showProgress, bool mayReplace = true);

// Saves one file of a batch, printing its own result line; the error is
// returned only when the current directory cannot be determined.
Result<void> DownloadDirectly(const ZTVClient& client, const std::string& url, const std::string& outputPath,
                              const std::string& overwrite);

// One batch: asks the bulk route for the addresses, then saves the files
// one after another; reports its own failures.
void downloadByChunks(const ZTVClient& client, const std::vector<std::string>& batch, const std::string& outputPath,
                      const std::string& overwrite);

// Downloads the files in batches, at most 5 batches at the same time.
void parallelDownload(const ZTVClient& client, const std::vector<std::string>& uids, const std::string& outputPath,
                      const std::string& overwrite);

}  // namespace zentrova
