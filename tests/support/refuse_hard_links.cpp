// Preloaded into a program (LD_PRELOAD) to make every hard link fail as on
// a file system without them (vfat, exFAT): link and linkat answer EPERM.
#include <cerrno>

extern "C" {

int link(const char*, const char*) {
  errno = EPERM;
  return -1;
}

int linkat(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}

}  // extern "C"
