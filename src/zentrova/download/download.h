#pragma once
// The download command's flow: the single and the parallel ways of
// downloading, and the batches of the parallel one. Saving one address to
// disk is in stream_to_disk.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "helpers/batch_outcome.h"
#include "helpers/platform/platform_files.h"
#include "helpers/terminal/progress_block.h"
#include "zentrova/download/local_file.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// UIDs per batch for a download of `count` files.
size_t downloadBatchSize(size_t count);
// The UIDs cut into consecutive batches of that size, in list order.
std::vector<std::vector<std::string>> downloadBatches(const std::vector<std::string>& uids);

// Saves one file of a batch, printing its own result line. A failed
// download comes back as a Reported error (its line is out); an existing
// target without overwrite "true" is a skip, success; any other error (the
// current directory cannot be determined) is for the caller to print.
// With a `block`, the file of `size` bytes (0: not known) has its line there.
// With a `folder` (that of `outputPath` in a recursive download's tree,
// held open), the file is saved by its name in it, nothing there followed.
// With `outputFolder` (the folder `outputPath` names, held open by a batch
// that is no tree), the target is a path in it as without one, links at
// it followed, but a file made beside it is made in that folder.
Result<void> DownloadDirectly(const ZTVClient& client, const std::string& url, const std::string& outputPath,
                              const std::string& overwrite, helpers::ProgressBlock* block = nullptr,
                              int64_t size = 0, const std::shared_ptr<const helpers::FolderHandle>& folder = {},
                              const std::shared_ptr<const helpers::FolderHandle>& outputFolder = {});

// One batch: asks the bulk route for the addresses, then saves the files
// one after another; reports its own failures and counts them in `outcome`,
// and shows its files in `block` when there is one; `folder` and
// `outputFolder` as for DownloadDirectly.
void downloadByChunks(const ZTVClient& client, const std::vector<std::string>& batch, const std::string& outputPath,
                      const std::string& overwrite, helpers::BatchOutcome& outcome,
                      helpers::ProgressBlock* block = nullptr,
                      const std::shared_ptr<const helpers::FolderHandle>& folder = {},
                      const std::shared_ptr<const helpers::FolderHandle>& outputFolder = {});

// Downloads the files in batches, at most 5 batches at the same time. With
// `here`, a folder of a recursive download's tree, the files go into that
// folder, reached from the tree's output folder (`outputPath` is its path).
void parallelDownload(const ZTVClient& client, const std::vector<std::string>& uids, const std::string& outputPath,
                      const std::string& overwrite, helpers::BatchOutcome& outcome,
                      const TreeFolder* here = nullptr);

}  // namespace zentrova
