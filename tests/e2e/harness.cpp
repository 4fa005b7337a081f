/*
 * Runs programs as child processes with captured output, and gives each test its own emulator and
 * temporary folders. SetUp makes the folders, starts the emulator with a certificate shared by the
 * whole process and writes a configuration pointing at it; Ztv then passes its arguments and
 * BaseEnv to RunProgram. RunProgram forks, moves data through pipes until both outputs end, and
 * reaps the child. TearDown stops the emulator before its folders are removed. After the first run
 * SIGPIPE stays ignored in this process.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "emu_cert.h"

extern char** environ;

namespace e2e {

namespace {

// The pointers lead into the strings themselves, so the vector must outlive the result and stay
// unchanged. The closing null is the end mark execve looks for.
std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Threads and open descriptors of a running process, from /proc.
void SampleResources(pid_t pid, RunResult& into) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The number starts after the 8 characters of "Threads:", and atoi skips the blank before it.
    // If the process has already gone, the file does not open and the peak keeps its value.
    if (line.starts_with("Threads:")) into.peakThreads = std::max(into.peakThreads, std::atoi(line.c_str() + 8));
  }
  // The error code form is used because the process may end while its descriptors are being
  // listed, which would otherwise throw. A list cut short cannot lower the peak, since the larger
  // value is kept.
  std::error_code ec;
  int fds = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++fds;
  }
  into.peakDescriptors = std::max(into.peakDescriptors, fds);
}

}  // namespace

// A child does not inherit this process's environment. It gets the given map plus PATH and the
// sanitizer settings, and an entry already in the map wins over the inherited value.
std::map<std::string, std::string> ChildEnvironment(std::map<std::string, std::string> env) {
  if (!env.count("PATH")) {
    const char* path = std::getenv("PATH");
    env["PATH"] = path ? path : "/usr/bin:/bin";
  }
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value && !env.count(name)) env[name] = value;
  }
  return env;
}

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& baseEnv, const RunOptions& options) {
  std::map<std::string, std::string> env = ChildEnvironment(baseEnv);
  for (auto& [k, v] : options.env) env[k] = v;
  // Removal comes last, so a name that is both set and unset in the options ends up absent.
  for (auto& k : options.unsetEnv) env.erase(k);

  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp;
  for (auto& [k, v] : env) envp.push_back(k + "=" + v);

  // Close-on-exec keeps the original descriptors out of the started program; the copies made by
  // dup2 do not have the flag. A stray write end in a child would keep the reading loop from
  // seeing the end of output.
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return {};
  if (options.stdinData && pipe2(inPipe, O_CLOEXEC) != 0) return {};

  // Built before fork, so that the child does not have to allocate memory between fork and exec.
  auto argvC = CStrings(argv);
  auto envC = CStrings(envp);
  pid_t pid = fork();
  if (pid == 0) {
    // A session of its own separates the child from the test's terminal, so a Ctrl-C there does
    // not reach it.
    setsid();
    // A closed pipe ends the program as under a shell, unless the test asks
    // for it to be ignored (this process ignores it, and so would a child).
    signal(SIGPIPE, options.sigpipeIgnored ? SIG_IGN : SIG_DFL);
    if (options.addressSpaceLimit > 0) {
      rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.stackLimit > 0) {
      rlimit limit{options.stackLimit, options.stackLimit};
      setrlimit(RLIMIT_STACK, &limit);
    }
    if (options.stdinData) {
      dup2(inPipe[0], 0);
    } else {
      // Without given input the program reads an immediate end of file instead of waiting on the
      // test's own standard input.
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    }
    if (!options.stdoutPath.empty()) {
      // Opened without O_CREAT, so the path must exist. The output then goes there and result.out
      // stays empty.
      int out = open(options.stdoutPath.c_str(), O_WRONLY);
      if (out < 0) _exit(126);
      dup2(out, 1);
    } else {
      dup2(outPipe[1], 1);
    }
    dup2(errPipe[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(binary.c_str(), argvC.data(), envC.data());
    // 127 means the program could not be started, 126 that its output path or folder could not be
    // used. _exit leaves out the exit handlers and buffered output copied from the parent.
    _exit(127);
  }
  // Published while the child runs, so that another thread can signal it or pass it to
  // WaitUntilEnded.
  if (options.pid) options.pid->store(pid);
  // The parent must give up its write ends, or the reads below would not reach end of file after
  // the child exits.
  close(outPipe[1]);
  close(errPipe[1]);
  if (options.stdinData) close(inPipe[0]);

  RunResult result;
  std::string_view pendingIn = options.stdinData ? std::string_view(*options.stdinData) : std::string_view();
  int inFd = options.stdinData ? inPipe[1] : -1;
  // A blocking write of large input could stall while the child is itself stalled on a full output
  // pipe, and neither side would go on.
  if (inFd >= 0) fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (inFd >= 0 && pendingIn.empty()) {
    close(inFd);
    inFd = -1;
  }
  // Set after fork, so the child keeps its own choice. From here on a write to a child that has
  // closed its input returns an error instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  auto nextSample = std::chrono::steady_clock::now();
  bool outOpen = true, errOpen = true;
  char buf[65536];
  // The loop ends when both outputs reach end of file, not when the child exits, so output still
  // in the pipes is not lost.
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) { outIdx = n; fds[n++] = {outPipe[0], POLLIN, 0}; }
    if (errOpen) { errIdx = n; fds[n++] = {errPipe[0], POLLIN, 0}; }
    if (inFd >= 0) { inIdx = n; fds[n++] = {inFd, POLLOUT, 0}; }
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now()).count());
    // A child killed here is reported with status 128 + 9 = 137, which is how a test recognises a
    // timeout.
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (options.sampleResources) {
      if (auto now = std::chrono::steady_clock::now(); now >= nextSample) {
        SampleResources(pid, result);
        nextSample = now + std::chrono::milliseconds(5);
      }
      // Limits the wait in poll to 5 ms, so samples go on while the program prints nothing.
      left = std::min(left, 5);
    }
    if (poll(fds, n, left) < 0 && errno != EINTR) break;
    // Reads at most one buffer each turn; what remains makes poll return again at once. POLLHUP
    // counts too, because a closed pipe may report it without POLLIN, and the read of 0 bytes then
    // marks the stream as ended.
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) into.append(buf, static_cast<size_t>(got));
      else open = false;
    };
    drain(outIdx, outPipe[0], result.out, outOpen);
    drain(errIdx, errPipe[0], result.err, errOpen);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(inFd, pendingIn.data(), pendingIn.size());
      if (put > 0) pendingIn.remove_prefix(static_cast<size_t>(put));
      // A full pipe (EAGAIN) means trying again later. Any other error, such as a child that has
      // closed its input, drops the rest, and the pipe is closed below.
      if (put < 0 && errno != EAGAIN) pendingIn = {};
      if (pendingIn.empty()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int wstatus = 0;
  rusage usage{};
  // Reaps the child and takes its resource usage in one call. On Linux ru_maxrss is in KiB.
  wait4(pid, &wstatus, 0, &usage);
  result.maxRssKiB = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

void WaitUntilEnded(int pid) {
  // An ended child stays a zombie until RunProgram reaps it: waitid with
  // WNOWAIT sees it end without reaping it.
  siginfo_t info{};
  // Repeated only when a signal interrupts the wait. Other errors end it too, such as a child that
  // has already been reaped.
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

// mkdtemp replaces the six X's in the string's own buffer and creates the folder with access for
// the owner alone. An empty result means that it failed.
std::string MakeTempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  char* made = mkdtemp(tmpl.data());
  return made ? std::string(made) : std::string();
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The same size and seed give the same bytes again. Whole 8-byte words come first; for 20 bytes
// that is two words, then four bytes from one further number each.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(size, '\0');
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t v = gen();
    std::memcpy(out.data() + i, &v, 8);
  }
  for (; i < size; ++i) out[i] = static_cast<char>(gen());
  return out;
}

namespace {

// Removes `dir` once this process has ended, however it ends (killed by a
// test runner's timeout too): a watcher waits for the end of a pipe whose
// only writer is this process, then runs rm. It has a session of its own,
// so a Ctrl-C or a kill of this process's group does not end it first.
void RemoveWhenThisProcessEnds(const std::string& dir) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  // Made before fork: the child of a process with threads calls only
  // async-signal-safe functions.
  std::string rm = "/bin/rm", flags = "-rf", dashes = "--", path = dir;
  char* argv[] = {rm.data(), flags.data(), dashes.data(), path.data(), nullptr};
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (null >= 0) {
      for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);  // not the test's output, which its runner reads to the end
    }
    // The watcher must close its own copy of the write end, or the read below would wait for
    // itself and never end.
    close(ends[1]);
    char byte;
    // Nothing is ever written, so the read returns 0 once the last write end is closed. Only an
    // interrupted read is repeated.
    while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
    execv(argv[0], argv);
    _exit(127);
  }
  if (null >= 0) close(null);
  close(ends[0]);
  if (pid < 0) close(ends[1]);
  // Otherwise the write end stays open until this process ends (not inherited by the programs it starts).
}

// One certificate for every emulator of this process: a client in this
// process (its transport reads the trusted certificates once) trusts each of
// them, and no emulator spends time making a key. Its folder goes when the
// process ends, also when it is killed.
struct SharedCertificate {
  // Members are initialised in the order they are declared: the paths need dir, and the
  // certificate needs both paths. Reordering them would use empty values.
  std::string dir = [] {
    std::string made = MakeTempDir("ztv-e2e-cert");
    if (!made.empty()) RemoveWhenThisProcessEnds(made);
    return made;
  }();
  std::string cert = dir + "/cert.pem";
  std::string key = dir + "/key.pem";
  std::string problem = zemu::GenerateSelfSignedCert(cert, key);
  // Covers the normal end of the process. The watcher then finds the folder gone, which rm -f
  // accepts.
  ~SharedCertificate() { RemoveTree(dir); }
};

}  // namespace

// Binding to port 0 lets the system choose a free port, and getsockname reads which one. The
// socket is closed without listening, so a connection to the port is refused.
int ClosedPort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  close(probe);
  return ntohs(addr.sin_port);
}

std::vector<std::string> SecretSentElsewhere(const zemu::Emulator& emu, const std::string& secret) {
  // The journal shows an Authorization value masked; the key sent there is known by its mask.
  const std::string masked = emu.JournaledAuthorization(secret);
  std::vector<std::string> out;
  for (const auto& j : emu.Journal()) {
    auto host = j.headers.find("host");
    // Requests addressed to the emulator's own host may carry the secret and are passed over. A
    // request without a Host header is examined like one to another host.
    if (host != j.headers.end() && host->second == emu.Server()) continue;
    bool carried = j.target.find(secret) != std::string::npos || j.body.find(secret) != std::string::npos;
    for (const auto& [name, value] : j.headers) {
      // A header counts if it contains the secret as plain text or equals the masked form exactly.
      carried = carried || value.find(secret) != std::string::npos || value == masked;
    }
    if (carried) out.push_back(j.method + " " + (host != j.headers.end() ? host->second : "(no host)") + j.target);
  }
  return out;
}

void EmulatorTest::SetUp() {
  home_ = MakeTempDir("ztv-home");
  work_ = MakeTempDir("ztv-work");
  data_ = MakeTempDir("ztv-emu");
  zemu::EmulatorOptions options;
  options.dataDir = data_;
  options.key = key_;
  // Made at the first SetUp and kept until the process ends. The problem is checked in each SetUp,
  // so a failed certificate fails every test that needs it and not just the first.
  static SharedCertificate shared;
  ASSERT_EQ(shared.problem, "") << "no certificate for the emulators";
  options.certFile = shared.cert;
  options.certKeyFile = shared.key;
  // Called after the defaults are filled in and before the emulator is built, so a test class can
  // still change them.
  ConfigureEmulator(options);
  emulator_ = std::make_unique<zemu::Emulator>(options);
  std::string problem = emulator_->Start();
  ASSERT_EQ(problem, "") << "emulator did not start";
  // Names the key and the emulator's address, so commands run through Ztv need neither flag.
  WriteConfig("{\"key\":\"" + key_ + "\",\"server\":\"" + emulator_->Server() + "\",\"scope\":\"\"}");
}

void EmulatorTest::TearDown() {
  // The emulator is missing if SetUp stopped early. It is stopped first because its data folder is
  // removed below.
  if (emulator_) emulator_->Stop();
  emulator_.reset();
  RemoveTree(home_);
  RemoveTree(work_);
  RemoveTree(data_);
}

// Returns copies in the order of the journal, so they stay valid after the journal is cleared.
std::vector<zemu::JournalEntry> EmulatorTest::Requests(const std::string& method, const std::string& pathPrefix) {
  std::vector<zemu::JournalEntry> out;
  for (auto& j : emulator_->Journal()) {
    if (j.method == method && j.path.starts_with(pathPrefix)) out.push_back(j);
  }
  return out;
}

void EmulatorTest::WriteConfig(const std::string& json) { WriteFile(ConfigPath(), json); }

std::vector<std::string> EmulatorTest::Targets() {
  std::vector<std::string> out;
  for (const auto& j : emu().Journal()) out.push_back(j.method + " " + j.target);
  return out;
}

void EmulatorTest::ReplyOnce(const std::string& method, const std::string& pathPrefix, const std::string& body,
                             int status) {
  // The rule matches on method and path prefix together. Its number of uses is left at the default
  // of FaultRule.
  zemu::FaultRule rule;
  rule.method = method;
  rule.pathPrefix = pathPrefix;
  rule.status = status;
  rule.body = body;
  emu().AddFault(rule);
}

std::map<std::string, std::string> EmulatorTest::BaseEnv() const {
  // HOME leads to the temporary folder, so the user's own configuration is not touched. The
  // certificate variable makes the child trust the emulator.
  return {{"HOME", home_}, {"SSL_CERT_FILE", emulator_->CertPath()}};
}

RunResult EmulatorTest::Ztv(const std::vector<std::string>& args, RunOptions options) {
  // The options are a copy, so the default folder can be filled in here. Relative paths in a
  // test's arguments therefore refer to work_.
  if (options.cwd.empty()) options.cwd = work_;
  return RunProgram(ZTV_BINARY, args, BaseEnv(), options);
}

}  // namespace e2e
