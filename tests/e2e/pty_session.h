#pragma once
// Runs a program on a pseudo-terminal, so that interactive prompts can be
// driven with keys as a user would type them.

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

namespace keys {
inline constexpr const char* kUp = "\033[A";
inline constexpr const char* kDown = "\033[B";
inline constexpr const char* kRight = "\033[C";
inline constexpr const char* kLeft = "\033[D";
inline constexpr const char* kEnter = "\r";
inline constexpr const char* kCtrlC = "\x03";
inline constexpr const char* kCtrlD = "\x04";
inline constexpr const char* kCtrlBackslash = "\x1c";
}  // namespace keys

class PtySession {
 public:
  // Starts `binary` with `args` in `cwd` with exactly `env` (PATH kept from
  // this process); standard input, output and error are the terminal, which
  // is its controlling terminal. With `stdoutPath`, standard output goes to
  // that file instead, as with `ztv ... > file` typed on the terminal.
  // The terminal has `rows` rows and `cols` columns.
  PtySession(const std::string& binary, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& cwd,
             const std::string& stdoutPath = "", unsigned short rows = 50, unsigned short cols = 250);
  ~PtySession();  // kills the program when it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool Started() const { return pid_ > 0; }
  // Reads output until it contains `text` (counted from the start of the
  // run); false when the program ended or the time ran out first.
  bool WaitFor(const std::string& text, int timeoutSeconds = 30);
  // The same until `text` is there `count` times (a prompt drawn anew).
  bool WaitForCount(const std::string& text, size_t count, int timeoutSeconds = 30);
  void Send(const std::string& bytes);
  // Sends `sig` to the program (not through the terminal, as kill would).
  void Signal(int sig);
  // Reads output until the program catches `sig` (its handler is installed,
  // as /proc shows); false when it ended or the time ran out first.
  bool WaitForHandler(int sig, int timeoutSeconds = 30);
  // The terminal's current modes, as the program left them (also after it ended).
  termios Modes() const;
  // Reads the rest of the output and returns the exit status (128+N when
  // killed by signal N, -1 on timeout).
  int Wait(int timeoutSeconds = 60);
  const std::string& Output() const { return output_; }
  // Sends a signal to the program.
  void Signal(int sig) const;
  // Whether the terminal is in its ordinary mode: echo and line editing on.
  bool Cooked() const;

 private:
  // Reads what is available within `timeoutMs`; false once the terminal closed.
  bool Pump(int timeoutMs);

  pid_t pid_ = -1;
  int master_ = -1;
  bool closed_ = false;
  std::string output_;
};

}  // namespace e2e
