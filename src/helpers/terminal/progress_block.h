#pragma once
// The live block of a transfer of several files at once, on a terminal: one
// line per file in flight (its name, percent and bytes) and a total line
// (files done of files found, bytes done, rate), redrawn in place through
// the live writer. While the block is shown, text printed through Print
// appears above it; when the transfer ends the block is erased, so what
// stays on the screen is exactly what the command prints without it. A
// disabled block (standard output not a terminal, or JSON mode) draws
// nothing and changes nothing.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "helpers/terminal/live_writer.h"
#include "helpers/ticker.h"

namespace helpers {

class ProgressBlock {
 public:
  // On standard output: enabled when it is a terminal and `asJSON` is false,
  // then redrawn every 100 ms while bytes move.
  explicit ProgressBlock(bool asJSON);
  // On `writer` (null: disabled), reading the time from `clock`. With `tick`, the block is drawn again that often (bytes
  // move, the rate changes); without, only when a file begins or ends and on
  // Redraw().
  ProgressBlock(LiveWriter* writer, Clock& clock, std::optional<std::chrono::milliseconds> tick);
  ~ProgressBlock();
  ProgressBlock(const ProgressBlock&) = delete;
  ProgressBlock& operator=(const ProgressBlock&) = delete;

  bool enabled() const { return writer_ != nullptr; }

  // More files to transfer, with their bytes; `sizesKnown` false when some
  // of their sizes are not known yet (the total line then leaves the total
  // of bytes out).
  void Found(size_t files, int64_t bytes, bool sizesKnown = true);

  // One file in flight; its line goes when it is done (or destroyed).
  class File {
   public:
    File() = default;  // follows nothing
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();
    // Bytes that moved since the last call.
    void Add(int64_t bytes);
    // The file's transfer ended; `failed` counts it among the failures.
    void Done(bool failed = false);

   private:
    friend class ProgressBlock;
    File(ProgressBlock* block, uint64_t id) : block_(block), id_(id) {}
    ProgressBlock* block_ = nullptr;
    uint64_t id_ = 0;
  };
  // `size` 0: not known.
  File Begin(const std::string& name, int64_t size);
  // A file found ends without a transfer: skipped, or `failed` before it began.
  void Skip(bool failed = false);

  // The block as it is drawn now.
  std::string Text() const;
  void Redraw();
  // Erases the block for good: Print writes straight on from here.
  void Finish();

 private:
  explicit ProgressBlock(std::unique_ptr<LiveWriter> own);
  void Init(LiveWriter* writer, std::optional<std::chrono::milliseconds> tick);

  struct InFlight {
    std::string name;
    int64_t size = 0;
    int64_t moved = 0;
  };
  void Added(uint64_t id, int64_t bytes);
  void Ended(uint64_t id, bool failed);
  std::string TextLocked() const;

  LiveWriter* writer_ = nullptr;
  std::unique_ptr<LiveWriter> ownWriter_;
  Clock& clock_;
  Clock::time_point start_;

  mutable std::mutex mu_;
  std::map<uint64_t, InFlight> inFlight_;  // in the order they began
  uint64_t nextId_ = 1;
  size_t found_ = 0, done_ = 0, failed_ = 0;
  int64_t bytesFound_ = 0, bytesMoved_ = 0;
  bool sizesKnown_ = true;
  bool finished_ = false;

  std::mutex drawMu_;  // one drawing at a time, so no older text is drawn last
  std::condition_variable_any tickCv_;
  std::jthread ticker_;
};

}  // namespace helpers
