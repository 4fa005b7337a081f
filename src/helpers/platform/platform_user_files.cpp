// POSIX: the user's folders, private temporary folders and whole files
// read and written at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "helpers/platform/platform.h"
#include "helpers/platform/platform_files.h"
#include "helpers/platform/platform_handles.h"
#include "helpers/strings.h"

namespace helpers {

Result<std::string> GetUserHomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  return Fail("$HOME is not defined");
}

Result<std::string> GetUserStateDir() {
  std::string dir;
  // A relative value is to be ignored: it would name a different folder in
  // every working directory.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    dir = state;
  } else {
    auto home = GetUserHomeDir();
    if (!home) return std::unexpected(home.error());
    dir = *home;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += dir == "/" ? ".local/state" : "/.local/state";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string SystemTempFolder() { return "/tmp"; }

Result<std::string> MakePrivateTempFolder(const std::string& prefix, const std::string& parent) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = !parent.empty() ? parent : tmp && *tmp ? tmp : SystemTempFolder();
  std::string tmpl = base + "/" + prefix + "XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail("mkdtemp " + tmpl + ": " + LastErrorText());
  // An absolute path: it is given to other programs, which may run elsewhere.
  char* real = ::realpath(tmpl.c_str(), nullptr);
  if (real == nullptr) {
    std::string why = LastErrorText();
    ::rmdir(tmpl.c_str());
    return Fail("realpath " + tmpl + ": " + why);
  }
  std::string path = real;
  std::free(real);
  return path;
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view bytes) {
  std::string dir = ".";
  if (size_t slash = path.rfind('/'); slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string tmpl = dir + "/." + base + ".tmp-XXXXXX";
  UniqueFd fd(mkstemp(tmpl.data()));  // created with mode 0600
  if (!fd) return Fail("open " + path + ": " + LastErrorText());
  auto failWith = [&](const std::string& what) -> Result<void> {
    std::string why = LastErrorText();
    fd.Close();
    ::unlink(tmpl.c_str());
    return Fail(what + " " + path + ": " + why);
  };
  if (fchmod(fd.get(), 0600) != 0) return failWith("chmod");
  if (!WriteAll(fd.get(), bytes)) return failWith("write");
  if (fsync(fd.get()) != 0) return failWith("sync");
  if (!fd.Close()) return failWith("close");
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return failWith("rename");
  return {};
}

Result<std::optional<std::string>> ReadRegularFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail("open " + path + ": " + LastErrorText());
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Fail("stat " + path + ": " + LastErrorText());
  if (S_ISDIR(st.st_mode)) return Fail("read " + path + ": is a directory");
  if (!S_ISREG(st.st_mode)) return Fail("read " + path + ": not a regular file");
  const std::string tooLarge = Sprintf("read %s: larger than %zu bytes", path.c_str(), maxBytes);
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return Fail(tooLarge);
  // Room for one byte more than fstat counted tells a file that grew since;
  // it may grow up to one byte over the limit, which is then refused.
  std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got > maxBytes) break;
      bytes.resize(maxBytes + 1);
    }
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("read " + path + ": " + LastErrorText());
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > maxBytes) return Fail(tooLarge);
  bytes.resize(got);
  return std::optional<std::string>(std::move(bytes));
}

Result<size_t> WriteFileTruncating(const std::string& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return Fail("open " + path + ": " + LastErrorText());
  if (!WriteAll(fd.get(), bytes)) return Fail("write " + path + ": " + LastErrorText());
  if (!fd.Close()) return Fail("close " + path + ": " + LastErrorText());
  return bytes.size();
}

}  // namespace helpers
