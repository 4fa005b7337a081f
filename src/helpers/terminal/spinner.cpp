#include "helpers/terminal/spinner.h"

#include "helpers/caught_error.h"
#include "helpers/platform/platform.h"
#include "helpers/terminal/output.h"
#include "helpers/utf8.h"

namespace helpers {

Spinner::Spinner(std::string message, std::vector<std::string> frames, std::chrono::milliseconds interval)
    : message_(std::move(message)), frames_(std::move(frames)), interval_(interval), width_(TerminalWidth) {
  if (frames_.empty()) frames_.push_back("");
}

Spinner::~Spinner() { Stop(); }

std::unique_ptr<Spinner> NewSpinner(const std::string& message) { return std::make_unique<Spinner>(message); }

void Spinner::Start() {
  std::lock_guard life(lifeMu_);
  {
    std::lock_guard lock(mu_);
    if (running_) return;
    running_ = true;
  }
  task_ = std::jthread([this](std::stop_token stop) { RunOrExit([&] { run(stop); }); });
}

void Spinner::Stop() {
  std::lock_guard life(lifeMu_);
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    running_ = false;
  }
  task_.request_stop();
  // The task has drawn its last frame once it has ended; only then is the
  // line erased, so nothing is drawn over the cleared line.
  if (task_.joinable()) task_.join();
  clearLine();
}

void Spinner::UpdateMessage(const std::string& message) {
  std::lock_guard lock(mu_);
  message_ = message;
}

void Spinner::run(std::stop_token stop) {
  size_t frame = 0;
  drawFrame(frame);
  auto next = std::chrono::steady_clock::now() + interval_;
  std::unique_lock lock(stopMu_);
  while (true) {
    stopCv_.wait_until(lock, stop, next, [] { return false; });  // the next tick, or Stop
    if (stop.stop_requested()) return;
    lock.unlock();
    frame = (frame + 1) % frames_.size();
    drawFrame(frame);
    // Like a ticker: a late tick is not made up for.
    const auto now = std::chrono::steady_clock::now();
    next += interval_;
    if (next <= now) next = now + interval_;
    lock.lock();
  }
}

void Spinner::drawFrame(size_t frameIndex) {
  std::string message;
  {
    std::lock_guard lock(mu_);
    message = message_;
  }
  std::string line = frames_[frameIndex % frames_.size()] + " " + message;
  if (const int columns = width_ ? width_() : 0; columns > 1) {
    line = std::string(utf8::RunePrefix(line, static_cast<size_t>(columns) - 1));
  }
  Print("\r" + line);
}

void Spinner::clearLine() { Print("\r\033[K"); }

}  // namespace helpers
