#include "netparts_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "harness.h"

namespace e2e::netparts {

std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/", "/sbin/", "/bin/"}) {
    const std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

bool Daemon::Start(const std::vector<std::string>& argv, const std::string& outputPath) {
  Stop();
  // execve wants writable, null-terminated pointer arrays. They point into args and env, so
  // neither vector may change once its pointers are taken.
  std::vector<std::string> args = argv;
  std::vector<char*> argvC;
  for (auto& a : args) argvC.push_back(a.data());
  argvC.push_back(nullptr);
  std::vector<std::string> env;
  for (const auto& [k, v] : ChildEnvironment({})) env.push_back(k + "=" + v);
  std::vector<char*> envC;
  for (auto& e : env) envC.push_back(e.data());
  envC.push_back(nullptr);
  // Appending keeps the output of earlier attempts when a port is retried. The descriptor closes
  // on exec, but its dup2 copies on 1 and 2 stay open.
  const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    setsid();  // its own group: a signal to the test does not reach it, and it leaves no terminal
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(argvC[0], argvC.data(), envC.data());
    // A failed execve still lets Start return true; it shows only when Running finds the child
    // gone.
    _exit(127);
  }
  close(out);
  return pid_ > 0;
}

bool Daemon::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // Once reaped, the id may be reused by the system, so Stop must not signal it.
    pid_ = -1;
    return false;
  }
  return true;
}

void Daemon::Stop() {
  if (pid_ <= 0) return;
  // Its group, of its own since setsid: the worker processes it started go
  // too, even when it must be killed, and hold none of its ports.
  kill(-pid_, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool HasIpv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool Accepts(const std::string& host, int port) {
  // A colon marks an IPv6 address, written without brackets: "::1", not "[::1]".
  const bool v6 = host.find(':') != std::string::npos;
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int rc = -1;
  if (v6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host.c_str(), &addr.sin6_addr);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  close(fd);
  return rc == 0;
}

namespace {

// Whether `path` names `pid`, as a daemon writes its pid file.
bool HoldsPid(const std::string& path, pid_t pid) {
  std::ifstream in(path);
  long written = 0;
  return static_cast<bool>(in >> written) && written == static_cast<long>(pid);
}

}  // namespace

std::vector<int> StartOnFreePorts(Daemon& daemon, const std::vector<std::string>& hosts, size_t count,
                                  const std::string& pidFile, const std::function<bool(const std::vector<int>&)>& start,
                                  std::string& problem) {
  std::mt19937 gen(std::random_device{}());
  // Below the ephemeral range (32768 and up), where the system's own picks
  // of other runs would collide with ours; other runs of these tests pick
  // from the same range, which the pid file settles.
  std::uniform_int_distribution<int> pick(10000, 32000);
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::vector<int> ports;
    while (ports.size() < count) {
      const int port = pick(gen);
      bool taken = std::find(ports.begin(), ports.end(), port) != ports.end();
      for (const auto& host : hosts) taken = taken || Accepts(host, port);
      if (!taken) ports.push_back(port);
    }
    std::remove(pidFile.c_str());  // a stale one would name another process
    if (!start(ports)) {
      problem = "the server could not be started";
      return {};
    }
    // The pid file comes once every port is bound, by this daemon alone; a
    // connection accepted before it may be another server's, or one of a
    // daemon still trying to bind its other ports, which then gives up and
    // ends. A daemon that ends could not bind a port: other ports then.
    while (daemon.Running()) {
      if (HoldsPid(pidFile, daemon.Pid())) {
        bool all = true;
        for (int port : ports) {
          for (const auto& host : hosts) all = all && Accepts(host, port);
        }
        if (all) return ports;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    daemon.Stop();
  }
  problem = "no free ports found in 20 attempts";
  return {};
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  // A file that cannot be opened gives no lines; a last line without a newline still counts.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace e2e::netparts
