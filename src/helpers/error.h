#pragma once
// Errors are values: every operation returns a Result carrying either its
// value or an Error whose text is shown to the user as it stands.

#include <expected>
#include <string>
#include <utility>

namespace helpers {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Makes the failing side of a Result from a message text.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// Wraps an error with a prefix of the caller's own, as in "request failed: <inner>".
inline std::unexpected<Error> Wrap(const std::string& prefix, const Error& inner) {
  return Fail(prefix + inner.message());
}

}  // namespace helpers
