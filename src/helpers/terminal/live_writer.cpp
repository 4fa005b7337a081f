#include "helpers/terminal/live_writer.h"

#include <algorithm>
#include <vector>

#include "helpers/caught_error.h"
#include "helpers/platform/platform.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"

namespace helpers {

LiveWriter::LiveWriter(std::FILE* out)
    : LiveWriter(out, out == stdout ? std::function<int()>(TerminalWidth) : [] { return 0; },
                 out == stdout ? std::function<int()>(TerminalHeight) : [] { return 0; },
                 out == stdout && StdoutIsTerminal()) {}

LiveWriter::LiveWriter(std::FILE* out, int width, bool terminal)
    : LiveWriter(out, [width] { return width; }, [] { return 0; }, terminal) {}

LiveWriter::LiveWriter(std::FILE* out, std::function<int()> width, std::function<int()> height, bool terminal)
    : out_(out), width_(std::move(width)), height_(std::move(height)), terminal_(terminal) {}

LiveWriter::~LiveWriter() { Stop(); }

void LiveWriter::Start(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(mu_);
  if (task_.joinable()) return;
  interval_ = interval;
  task_ = std::jthread([this](std::stop_token stop) {
    RunOrExit([&] {
      std::unique_lock<std::mutex> lock(mu_);
      for (;;) {
        cv_.wait_for(lock, stop, interval_, [] { return false; });  // a tick, or Stop
        const bool last = stop.stop_requested();
        FlushLocked(last);  // also once more after Stop, so the last text is drawn
        if (last) break;
      }
    });
  });
}

void LiveWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!task_.joinable()) {
      FlushLocked(/*final=*/true);  // without a task: just draw the last text
      return;
    }
  }
  task_.request_stop();
  task_.join();  // the task draws the last text before it ends
}

void LiveWriter::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (text == pending_) return;
  pending_.assign(text);
  dirty_ = pending_ != drawn_;
}

void LiveWriter::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  FlushLocked();
}

void LiveWriter::FlushLocked(bool final) {
  if (!dirty_) return;
  if (!terminal_ && !final) {
    auto now = std::chrono::steady_clock::now();
    if (lastPlainDraw_ && now - *lastPlainDraw_ < std::chrono::seconds(1)) return;
    lastPlainDraw_ = now;
  }
  std::string frame = EraseDrawnLocked();
  drawn_ = FittedLocked();
  frame += drawn_;
  WriteOut(frame);
  dirty_ = false;
}

std::string LiveWriter::FittedLocked() const {
  const int height = terminal_ ? height_() : 0;
  if (height <= 0) return pending_;
  // A row is kept free above the block too: erasing from the screen's top
  // row clears the whole screen, which some terminals keep in their history.
  const int fits = std::max(1, height - 2);
  const int width = width_();
  std::vector<size_t> starts;  // where each line begins
  for (size_t pos = 0; pos < pending_.size();) {
    starts.push_back(pos);
    const size_t end = pending_.find('\n', pos);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  // Whole lines from the end, as many as fit (the last one at least).
  size_t keep = pending_.size();
  int rows = 0;
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    const int lineRows = CountRows(std::string_view(pending_).substr(*it, keep - *it), width);
    if (rows > 0 && rows + lineRows > fits) break;
    rows += lineRows;
    keep = *it;
  }
  return pending_.substr(keep);
}

std::string LiveWriter::EraseDrawnLocked() const {
  if (!terminal_ || drawn_.empty()) return "";
  // A block without a final line break leaves the cursor on its last row.
  int rows = CountRows(drawn_, width_());
  if (drawn_.back() != '\n') rows -= 1;
  std::string erase = "\r";
  if (rows > 0) erase += Sprintf("\033[%dA", rows);
  return erase + "\033[J";
}

bool LiveWriter::WriteAbove(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string frame = EraseDrawnLocked();
  frame += text;
  // Only a terminal shows the block again; elsewhere it was never erased.
  if (terminal_) frame += drawn_;
  return WriteOut(frame);
}

void LiveWriter::WriteAboveOnStderr(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (terminal_) WriteOut(EraseDrawnLocked());
  PrintStderr(text);
  if (terminal_) WriteOut(drawn_);
}

bool LiveWriter::WriteOut(std::string_view frame) {
  // Standard output is checked like every other line written there.
  if (out_ == stdout) return PrintPastLiveBlock(frame);
  const bool written = std::fwrite(frame.data(), 1, frame.size(), out_) == frame.size();
  return std::fflush(out_) == 0 && written;
}

int LiveWriter::CountRows(std::string_view text, int width) {
  int rows = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Characters, not bytes: UTF-8 continuation bytes do not take a column.
    int chars = 0;
    for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
    int lineRows = width > 0 && chars > 0 ? (chars + width - 1) / width : 1;
    rows += lineRows;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return rows;
}

}  // namespace helpers
