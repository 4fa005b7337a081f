// POSIX: posix_spawnp, so the program is found on PATH and nothing goes
// through a shell.
#include "helpers/platform/platform_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "helpers/platform/platform_cleanup.h"

extern char** environ;

namespace helpers {

namespace {

// Frees the spawn settings on every way out.
struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

}  // namespace

Result<void> RunProgram(const std::string& program, const std::vector<std::string>& args) {
  SpawnSettings settings;
  posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&settings.actions, 1, "/dev/null", O_WRONLY, 0);
  // The program starts with no blocked signals and the usual reactions to
  // interrupts and closed pipes, whatever this process changed.
  sigset_t none, usual;
  sigemptyset(&none);
  sigemptyset(&usual);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&usual, sig);
  posix_spawnattr_setsigmask(&settings.attributes, &none);
  posix_spawnattr_setsigdefault(&settings.attributes, &usual);
  posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // An interrupt while the program starts is handled once it is registered,
  // so the program is ended with this process.
  sigset_t interrupts, previous;
  sigemptyset(&interrupts);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&interrupts, sig);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  ExpectInterruptChild();
  pid_t pid = 0;
  const int started =
      posix_spawnp(&pid, program.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
  if (started == 0) {
    RegisterInterruptChild(pid);
  } else {
    UnregisterInterruptChild(0);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (started != 0) return Fail("exec: \"" + program + "\": " + std::strerror(started));
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  const int waitError = errno;
  UnregisterInterruptChild(pid);
  if (waited < 0) return Fail("wait: " + std::string(std::strerror(waitError)));
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Fail("signal: " + std::string(strsignal(WTERMSIG(status))));
  return Fail("exit status " + std::to_string(status));
}

}  // namespace helpers
