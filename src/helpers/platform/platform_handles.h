#pragma once
// Owners of the system's file handles: a descriptor or a C stream is
// closed exactly once, on every way out of the code that opened it.

#include <cstdio>
#include <memory>

namespace helpers {

// An open file descriptor; -1 stands for none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Close(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor now. False, with errno set, when the close
  // reported an error (a write that did not reach the disk); the descriptor
  // is gone either way. Closing nothing succeeds.
  bool Close();

 private:
  int fd_ = -1;
};

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open C stream. To learn whether the last writes reached the file,
// close it explicitly: std::fclose(file.release()).
using UniqueFile = std::unique_ptr<std::FILE, FileClose>;

}  // namespace helpers
