/*
 * Runs a program on a pseudo-terminal and collects what it prints there. The constructor forks the
 * program, and Pump is the one place that reads the terminal, adding to output_; the waiting
 * methods call it in a loop and search everything gathered so far, so text split between two reads
 * is still found. Wait reaps the program and clears pid_, after which signals and the destructor's
 * kill do nothing.
 */
#include "pty_session.h"

#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

namespace e2e {

PtySession::PtySession(const std::string& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& baseEnv, const std::string& cwd,
                       const std::string& stdoutPath, unsigned short rows, unsigned short cols) {
  std::map<std::string, std::string> env = ChildEnvironment(baseEnv);
  if (!env.count("TERM")) env["TERM"] = "xterm";
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp;
  for (const auto& [k, v] : env) envp.push_back(k + "=" + v);
  // These pointers lead into the strings of argv and envp, so both vectors must be complete before
  // they are taken and stay unchanged until execve.
  std::vector<char*> argvC, envC;
  for (auto& s : argv) argvC.push_back(s.data());
  argvC.push_back(nullptr);
  for (auto& s : envp) envC.push_back(s.data());
  envC.push_back(nullptr);

  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    // The child leaves with _exit, which skips the exit handlers and stream buffers copied from
    // the test process. Status 126 means the folder or output file could not be set up, 127 that
    // execve failed.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (!stdoutPath.empty()) {
      int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Replaces descriptor 1 alone; standard input and error stay on the terminal.
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
      close(out);
    }
    execve(binary.c_str(), argvC.data(), envC.data());
    _exit(127);
  }
}

PtySession::~PtySession() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtySession::Pump(int timeoutMs) {
  if (closed_ || master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  int ready = poll(&p, 1, timeoutMs);
  if (ready < 0 && errno == EINTR) return true;
  // A timeout counts as still open, so callers keep their own deadlines; false is kept for a
  // closed terminal.
  if (ready <= 0) return true;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) {
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }
  closed_ = true;  // EIO once the program's side of the terminal is gone
  return false;
}

void PtySession::Signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

bool PtySession::Cooked() const {
  termios settings{};
  // The terminal's settings, read through its other side.
  if (master_ < 0 || tcgetattr(master_, &settings) != 0) return false;
  return (settings.c_lflag & ECHO) && (settings.c_lflag & ICANON);
}

bool PtySession::WaitFor(const std::string& text, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (output_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!Pump(100)) return output_.find(text) != std::string::npos;
  }
  return true;
}

bool PtySession::WaitForCount(const std::string& text, size_t count, int timeoutSeconds) {
  auto seen = [&] {
    size_t n = 0;
    // Steps past each match, so overlapping ones are not counted: "aa" occurs twice in "aaaa".
    for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++n;
    return n >= count;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (!seen()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!Pump(100)) return seen();
  }
  return true;
}

bool PtySession::WaitForHandler(int sig, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("SigCgt:")) continue;
      // The mask is hexadecimal with signal N at bit N-1: SIGTERM, 15, is bit 14, or 0x4000.
      if ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Besides pausing between looks at /proc, this drains the terminal, so a program with much to
    // print is not held up before it installs its handler.
    if (!Pump(10)) return false;
  }
}

void PtySession::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from done; errors other than
    // EINTR drop the rest silently.
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void PtySession::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

termios PtySession::Modes() const {
  termios modes{};
  // On the controlling side too, the modes read are the program's terminal's.
  if (master_ >= 0) tcgetattr(master_, &modes);
  return modes;
}

int PtySession::Wait(int timeoutSeconds) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // Output is drained before waitpid, since a program blocked on a full terminal would never exit.
  // On timeout pid_ is kept, so the destructor still kills the program.
  while (Pump(100)) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
  }
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: death by SIGTERM, 15, gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace e2e
