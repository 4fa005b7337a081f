// Preloaded into a program (LD_PRELOAD) to make every hard link fail as on
// a file system without them (vfat, exFAT): link and linkat answer EPERM,
// and a file without a name (O_TMPFILE) cannot be made there either.
// With ZTV_TEST_SLOW_RENAME set, rename and renameat also wait 300 ms
// before they run (a busy writer: a check made before a rename is stale by
// the time the rename happens). With ZTV_TEST_REFUSE_NOREPLACE set, a
// renameat2 with flags fails with EINVAL, as where the kernel or the file
// system does not take them; otherwise renameat2 runs at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

void WaitWhenSlow() {
  if (std::getenv("ZTV_TEST_SLOW_RENAME") == nullptr) return;
  const int saved = errno;
  timespec pause{0, 300 * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  errno = saved;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int link(const char*, const char*) {
  errno = EPERM;
  return -1;
}

int linkat(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}

int openat(int dir, const char* path, int flags, ...) {
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
#ifdef O_TMPFILE
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
#endif
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
  va_end(rest);
  return next(dir, path, flags, mode);
}

int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  WaitWhenSlow();
  return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  WaitWhenSlow();
  return next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (flags != 0 && std::getenv("ZTV_TEST_REFUSE_NOREPLACE") != nullptr) {
    errno = EINVAL;
    return -1;
  }
  return next(fromDir, from, toDir, to, flags);
}

}  // extern "C"
