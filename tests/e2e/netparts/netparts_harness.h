#pragma once
// Real network parts between ztv and the emulator: nginx as a TLS reverse
// proxy and tinyproxy as a forward proxy, each run by the test as a child
// process of its own, with a configuration written into the test's
// temporary folder, listening on loopback ports picked at random (below the
// ephemeral range, retried when another run holds the port), and stopped by
// its process id.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e::netparts {

// The path of a program found in the usual places, or empty.
std::string FindProgram(const std::string& name);

// A server program started by the test in a process group of its own,
// stopped (the group: SIGTERM, then SIGKILL) when the object goes.
class Daemon {
 public:
  Daemon() = default;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon() { Stop(); }
  // Starts `argv` (argv[0] the program) with standard output and error sent
  // to `outputPath`. False when it could not be started.
  bool Start(const std::vector<std::string>& argv, const std::string& outputPath);
  bool Running();
  void Stop();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// True when this machine has the IPv6 loopback address (a socket binds ::1).
bool HasIpv6Loopback();

// True when a TCP connection to host:port is accepted.
bool Accepts(const std::string& host, int port);

// Starts a server on `count` ports of its choosing: `start(ports)` writes
// the configuration for those ports and starts the daemon, which writes its
// process id to `pidFile` once it has bound all of them. Ports are picked at
// random until the daemon has written its pid file and accepts connections
// on every port at every address of `hosts` (one that ends could not bind a
// port). Returns the ports, or none with `problem` set.
std::vector<int> StartOnFreePorts(Daemon& daemon, const std::vector<std::string>& hosts, size_t count,
                                  const std::string& pidFile, const std::function<bool(const std::vector<int>&)>& start,
                                  std::string& problem);

// The lines of a file.
std::vector<std::string> Lines(const std::string& path);

}  // namespace e2e::netparts
