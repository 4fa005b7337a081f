#pragma once
// App runs and jobs (`run`, `terminate`): how `run` waits for a workstation,
// and the job states that end that wait.

#include <chrono>
#include <set>
#include <string>

#include "helpers/ticker.h"

namespace zentrova {

// The wait for a workstation's address: one description at once, then one
// per tick, given up at the first tick taken after more than `limit`.
struct WorkstationWait {
  std::chrono::nanoseconds period = std::chrono::seconds(15);
  std::chrono::nanoseconds limit = std::chrono::seconds(600);
  helpers::Clock* clock = nullptr;  // nullptr: the steady clock
};

// A job found in one of these states ends the wait with an error.
extern const std::set<std::string> httpsAppTerminalStates;

}  // namespace zentrova
