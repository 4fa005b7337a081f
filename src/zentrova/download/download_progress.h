#pragma once
// The progress line of a single-file download.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "helpers/terminal/live_writer.h"

namespace zentrova {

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

}  // namespace zentrova
