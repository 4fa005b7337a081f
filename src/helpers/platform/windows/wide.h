#pragma once
// Windows: what the Windows forms of the platform layer share. Text is
// UTF-8 inside the program and UTF-16 in every system call; paths reach the
// system absolute and in the \\?\ form, so they may be longer than 260
// characters and hold any name. Security descriptors that let only the
// current user in stand for the mode 0600 and 0700 of the POSIX build.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "helpers/error.h"

namespace helpers::windows {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// `path` (UTF-8, either slash) made absolute and given the \\?\ prefix
// (\\?\UNC\ for \\server\share paths).
std::wstring LongPath(const std::string& path);

// The system's text for a Windows error code, in UTF-8 without the last
// line break.
std::string ErrorText(DWORD code);
// The errno value that tells callers the same (EEXIST, ENOENT, ENOTSUP...).
int ErrnoOf(DWORD code);
// What a failed file operation says: for the errors the POSIX build knows
// too (a missing file, a name taken, access denied...), the same words as
// there, so messages read alike on both systems; else the system's text.
std::string FileErrorText(DWORD code);
// Sets errno from a Windows error code; false, for the callers' returns.
bool SetErrno(DWORD code);

// An open Windows handle closed exactly once.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() {
    if (h_) ::CloseHandle(h_);
  }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (h_) ::CloseHandle(h_);
      h_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A security descriptor (self-relative) whose protected DACL holds one
// entry: full access for the current user, inherited by files and folders
// made inside when `inherit` is set. Nothing of the folder above is
// inherited, so no one else is let in.
Result<std::vector<unsigned char>> OwnerOnlySecurity(bool inherit);
// The current user's SID (self-relative bytes).
Result<std::vector<unsigned char>> CurrentUserSid();
// Gives the open file or folder `handle` the owner-only DACL.
Result<void> MakeOwnerOnly(HANDLE handle, bool inherit, const std::string& shown);

// The CRT descriptor that owns `handle` from now on (closed by _close);
// -1 with errno set when none could be made (the handle is then closed).
int DescriptorOf(HANDLE handle);
// The handle behind a CRT descriptor.
HANDLE HandleOf(int fd);

}  // namespace helpers::windows
