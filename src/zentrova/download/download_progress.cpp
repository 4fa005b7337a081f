// The progress line of a single-file download.
#include "zentrova/download/download_progress.h"

#include <algorithm>

#include "helpers/strings.h"
#include "helpers/terminal/output.h"

namespace zentrova {

using helpers::Sprintf;

std::string progressText(int64_t downloaded, int64_t total) {
  const std::string indent(18, ' ');
  if (total <= 0) return indent + helpers::BinarySize(downloaded) + " received\n";
  double percent = 100.0 * static_cast<double>(downloaded) / static_cast<double>(total);
  return indent + Sprintf("%.1f%% (%s of %s)\n", percent, helpers::BinarySize(downloaded).c_str(),
                          helpers::BinarySize(total).c_str());
}

size_t ProgressWriter::Write(std::string_view block) {
  Downloaded += static_cast<int64_t>(block.size());
  // A new line every 0.1% of the file (64 KiB at least): the text hardly
  // changes in between, and formatting it for every block costs CPU time.
  const int64_t step = std::max<int64_t>(64 * 1024, Total / 1000);
  if (Downloaded - shown_ >= step || Downloaded == Total) Finish();
  return block.size();
}

void ProgressWriter::Finish() {
  if (!Writer || shown_ == Downloaded) return;
  shown_ = Downloaded;
  Writer->Write(progressText(Downloaded, Total));
}

ProgressWriter NewProgressWriter(int64_t total, helpers::LiveWriter& writer) {
  ProgressWriter p;
  p.Total = total;
  p.Writer = &writer;
  return p;
}

}  // namespace zentrova
