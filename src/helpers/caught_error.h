#pragma once
// What an exception becomes where it would otherwise end the process with an
// abort (and a core file): at the top of the program and at the top of a
// thread. Memory running out is the one expected in practice: chunk buffers
// and replies can be large.

#include <functional>
#include <utility>

#include "helpers/error.h"

namespace helpers {

// The error of the exception being handled; call it inside a catch block.
// Memory running out is "out of memory"; any other exception gives its own
// text.
Error CaughtError();

// Runs `body`, which returns a Result; an exception it throws becomes the
// error it returns.
template <class Body>
auto ErrorsAsValues(Body&& body) -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return std::unexpected(CaughtError());
  }
}

// Runs the body of a thread whose outcome nobody waits for (an animation, a
// timed redraw). An exception it throws is printed once as an error (as
// text: such threads draw only for a terminal) and the process ends with
// status 1 through ExitNow: no caller is there to hand the error to.
void RunOrExit(const std::function<void()>& body);

}  // namespace helpers
