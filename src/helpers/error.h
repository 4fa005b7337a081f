#pragma once
// Errors are values: every operation returns a Result carrying either its
// value or an Error whose text is shown to the user as it stands.

#include <expected>
#include <string>
#include <utility>

namespace helpers {

// How a failure counts in a command that works through several files.
enum class ErrorKind {
  Failure,   // the work was not done: the command ends with exit status 1
  Skip,      // left out by the command's own rules (an empty file, a link to a folder in a tree): the
             // message is shown, but a command of several files still succeeds
  Reported,  // every message was printed where it happened; only the exit status is left to set
  Stop,      // the command cannot go on (a proxy refused the login): no further item is tried, and the
             // front end prints this error alone
  Fatal,     // as Stop, printed as a dated line on standard error (a prompt that failed, a local folder
             // that cannot be made)
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Failure)
      : message_(std::move(message)), kind_(kind) {}
  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool isSkip() const { return kind_ == ErrorKind::Skip; }
  bool isReported() const { return kind_ == ErrorKind::Reported; }
  bool stops() const { return kind_ == ErrorKind::Stop || kind_ == ErrorKind::Fatal; }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Failure;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Makes the failing side of a Result from a message text.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// A skip: shown like any error, not counted as a failed transfer.
inline std::unexpected<Error> Skip(std::string message) {
  return std::unexpected<Error>(Error(std::move(message), ErrorKind::Skip));
}

// A failure whose messages were already printed; `summary` is for logs and
// tests, the printers show nothing of it.
inline std::unexpected<Error> Reported(std::string summary) {
  return std::unexpected<Error>(Error(std::move(summary), ErrorKind::Reported));
}

// Wraps an error with a prefix of the caller's own, as in "request failed: <inner>".
// An error that stops the command passes unchanged: it is printed once, as it was made.
inline std::unexpected<Error> Wrap(const std::string& prefix, const Error& inner) {
  if (inner.stops()) return std::unexpected<Error>(inner);
  return Fail(prefix + inner.message());
}

}  // namespace helpers
