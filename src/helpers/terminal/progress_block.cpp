/*
 * Turns the progress of parallel transfers into lines of text and hands them to a live writer.
 * Begin gives out a File handle that carries an id; its calls come back through Added and Ended,
 * which look the id up and change the counters under mu_. Redraw builds the text from those
 * counters and writes it, called by the ticker and whenever a file begins, ends or is skipped.
 * Where both locks are needed, drawMu_ is taken before mu_. Finish stops the ticker and erases the
 * block, after which nothing more is drawn.
 */
#include "helpers/terminal/progress_block.h"

#include <algorithm>
#include <vector>

#include "helpers/caught_error.h"
#include "helpers/platform/platform.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

constexpr size_t kNameWidth = 40;  // longer names keep their end, where the extension is
constexpr size_t kShortestName = 8;  // "..." and five characters

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx, so a two-byte "é" counts
// once.
size_t Characters(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The name as one line of at most `most` characters: "..." and its end.
std::string ShownName(const std::string& name, size_t most) {
  std::string safe = ReplaceControlCharacters(name);
  if (Characters(safe) <= most) return safe;
  // Needs `most` of at least 3, or the subtraction wraps; TextLocked passes no less than
  // kShortestName.
  size_t keep = most - 3;
  size_t at = safe.size();
  // Walks back from the end and counts only lead bytes, so the cut never splits a character:
  // "holiday-photo.jpg" at most 8 keeps 5 and becomes "...o.jpg".
  while (keep > 0 && at > 0) {
    --at;
    if ((static_cast<unsigned char>(safe[at]) & 0xC0) != 0x80) --keep;
  }
  return "..." + safe.substr(at);
}

std::string Padded(const std::string& text, size_t width) {
  const size_t n = Characters(text);
  return n >= width ? text : text + std::string(width - n, ' ');
}

}  // namespace

ProgressBlock::ProgressBlock(bool asJSON)
    : ProgressBlock(asJSON || !StdoutIsTerminal() ? nullptr : std::make_unique<LiveWriter>(stdout)) {}

ProgressBlock::ProgressBlock(std::unique_ptr<LiveWriter> own) : ownWriter_(std::move(own)), clock_(SteadyClock()) {
  Init(ownWriter_.get(), std::chrono::milliseconds(100));
}

ProgressBlock::ProgressBlock(LiveWriter* writer, Clock& clock, std::optional<std::chrono::milliseconds> tick)
    : clock_(clock) {
  Init(writer, tick);
}

void ProgressBlock::Init(LiveWriter* writer, std::optional<std::chrono::milliseconds> tick) {
  writer_ = writer;
  start_ = clock_.Now();
  if (writer_ == nullptr) return;
  SetLiveBlock(writer_);
  if (tick) {
    // Bytes move between the files' beginnings and ends, and the rate with the time.
    ticker_ = std::jthread([this, interval = *tick](std::stop_token stop) {
      // The mutex is local because the wait guards no shared data. The predicate is always false,
      // so wait_for returns false on a timeout and on a stop alike, and stop_requested tells them
      // apart.
      RunOrExit([&] {
        std::mutex waitMu;
        std::unique_lock<std::mutex> lock(waitMu);
        while (!tickCv_.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested()) Redraw();
      });
    });
  }
}

ProgressBlock::~ProgressBlock() { Finish(); }

void ProgressBlock::Found(size_t files, int64_t bytes, bool sizesKnown) {
  if (!enabled()) return;
  std::lock_guard<std::mutex> lock(mu_);
  found_ += files;
  bytesFound_ += bytes;
  // One batch with unknown sizes turns this off for good.
  sizesKnown_ = sizesKnown_ && sizesKnown;
}

ProgressBlock::File ProgressBlock::Begin(const std::string& name, int64_t size) {
  if (!enabled()) return {};
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // After Finish the caller gets an empty handle, whose Add and Done do nothing.
    if (finished_) return {};
    id = nextId_++;
    inFlight_[id] = InFlight{name, size, 0};
  }
  Redraw();  // a new line shows at once
  return File(this, id);
}

void ProgressBlock::Skip(bool failed) {
  if (!enabled()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++done_;
    if (failed) ++failed_;
  }
  Redraw();
}

void ProgressBlock::Added(uint64_t id, int64_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = inFlight_.find(id);
  // Bytes reported for an id that has already ended are dropped.
  if (it == inFlight_.end() || bytes <= 0) return;
  it->second.moved += bytes;
  bytesMoved_ += bytes;
}

void ProgressBlock::Ended(uint64_t id, bool failed) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the call that removes the entry counts the file as done.
    if (inFlight_.erase(id) == 0) return;
    ++done_;
    if (failed) ++failed_;
  }
  Redraw();
}

std::string ProgressBlock::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return TextLocked();
}

// The caller holds mu_, which is not recursive.
std::string ProgressBlock::TextLocked() const {
  // On a terminal of known width every line keeps its last column free, so
  // that none wraps: names are shortened first, then the rate goes, then
  // the bytes, and what still does not fit is cut.
  const int columns = writer_ != nullptr ? writer_->Width() : 0;
  // 0 stands for no limit; 80 columns give 79.
  const size_t limit = columns > 1 ? static_cast<size_t>(columns) - 1 : 0;
  auto figuresOf = [this](bool withBytes, size_t& widest) {
    std::vector<std::string> figures;
    widest = 0;
    for (const auto& [id, f] : inFlight_) {
      if (f.size > 0) {
        const double percent = 100.0 * static_cast<double>(f.moved) / static_cast<double>(f.size);
        figures.push_back(withBytes ? Sprintf("%5.1f%% (%s / %s)", percent, BinarySize(f.moved).c_str(),
                                              BinarySize(f.size).c_str())
                                    : Sprintf("%5.1f%%", percent));
      } else {
        figures.push_back(withBytes ? BinarySize(f.moved) : std::string());
      }
      widest = std::max(widest, Characters(figures.back()));
    }
    return figures;
  };
  constexpr size_t kIndentAndGap = 3 + 2;
  size_t widest = 0;
  std::vector<std::string> figures = figuresOf(true, widest);
  // With " 50.0% (1MiB / 2MiB)" as the widest figure (20 characters), 5 + 20 + 8 = 33, so the
  // bytes stay at a limit of 33 and go at 32.
  if (limit > 0 && kIndentAndGap + widest + kShortestName > limit) figures = figuresOf(false, widest);
  // Names get what the width leaves beside the figures.
  size_t most = kNameWidth;
  if (limit > 0) {
    const size_t besides = kIndentAndGap + widest;
    // The test before subtracting keeps the unsigned value from wrapping. With besides 25, a limit
    // of 33 leaves names 8 characters, and a limit of 79 leaves 54, capped at 40.
    most = std::clamp(limit > besides ? limit - besides : 0, kShortestName, kNameWidth);
  }
  auto fitted = [limit](const std::string& line) {
    return limit > 0 ? std::string(utf8::RunePrefix(line, limit)) : line;
  };
  size_t width = 0;
  for (const auto& [id, f] : inFlight_) width = std::max(width, Characters(ShownName(f.name, most)));
  std::string text;
  size_t line = 0;
  for (const auto& [id, f] : inFlight_) {
    // figures was filled in the same map order, so a running index pairs them.
    const std::string& shown = figures[line++];
    const std::string name = ShownName(f.name, most);
    text += fitted(shown.empty() ? "   " + name : "   " + Padded(name, width) + "  " + shown) + "\n";
  }
  std::string files = Sprintf("   %zu of %zu files", done_, found_);
  if (failed_ > 0) files += Sprintf(" (%zu failed)", failed_);
  std::string bytes = ", " + BinarySize(bytesMoved_);
  if (sizesKnown_ && bytesFound_ > 0) bytes += " of " + BinarySize(bytesFound_);
  std::string rate;
  const double seconds = std::chrono::duration<double>(clock_.Now() - start_).count();
  // The average since the block was made, left out during the first second, when the divisor is
  // close to zero.
  if (seconds >= 1) rate = ", " + BinarySize(static_cast<int64_t>(static_cast<double>(bytesMoved_) / seconds)) + "/s";
  std::string total = files + bytes + rate;
  if (limit > 0 && Characters(total) > limit) total = files + bytes;
  if (limit > 0 && Characters(total) > limit) total = files;
  return text + fitted(total) + "\n";
}

void ProgressBlock::Redraw() {
  if (!enabled()) return;
  std::lock_guard<std::mutex> draw(drawMu_);
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) return;
    text = TextLocked();
  }
  // Written with mu_ released, so a slow terminal does not hold up Add; drawMu_ is still held.
  writer_->Write(text);
  writer_->Flush();
}

void ProgressBlock::Finish() {
  if (!enabled()) return;
  // Must come before drawMu_ is taken: the ticker may be waiting for that lock in Redraw, and the
  // join would then never return.
  ticker_ = {};  // stops and joins the ticker
  std::lock_guard<std::mutex> draw(drawMu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) return;
    finished_ = true;
  }
  SetLiveBlock(nullptr);
  writer_->Write("");
  writer_->Flush();
}

// ---- one file ----

ProgressBlock::File::File(File&& other) noexcept : block_(other.block_), id_(other.id_) { other.block_ = nullptr; }

ProgressBlock::File& ProgressBlock::File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The file followed until now ends here, counted as not failed.
    Done();
    block_ = other.block_;
    id_ = other.id_;
    other.block_ = nullptr;
  }
  return *this;
}

ProgressBlock::File::~File() { Done(); }

void ProgressBlock::File::Add(int64_t bytes) {
  if (block_ != nullptr) block_->Added(id_, bytes);
}

void ProgressBlock::File::Done(bool failed) {
  if (block_ == nullptr) return;
  block_->Ended(id_, failed);
  // Makes a second Done, or the destructor after it, do nothing. The pointer is not owned, so the
  // block must outlive its handles.
  block_ = nullptr;
}

}  // namespace helpers
