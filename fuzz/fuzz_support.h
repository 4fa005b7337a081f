#pragma once
// Shared by the fuzz targets: a property that does not hold stops the run
// with a message (libFuzzer then keeps the input as a crash), and a reader
// that cuts the input into the values a target needs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/flagset.h"

namespace fuzz {

[[noreturn]] inline void Violated(const char* property, std::string_view detail) {
  std::fprintf(stderr, "property violated: %s\n", property);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", helpers::QuoteText(std::string(detail)).c_str());
  std::abort();
}

inline void Check(bool holds, const char* property, std::string_view detail = {}) {
  if (!holds) Violated(property, detail);
}

// The pieces of `data` between `separator` bytes (n separators give n+1 pieces).
inline std::vector<std::string> Split(std::string_view data, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = data.find(separator, start);
    pieces.emplace_back(data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// Takes settings from the front of the input; what is left is the text under test.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, or 0 once the input is used up.
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // The next eight bytes, most significant first (missing bytes are 0).
  uint64_t Word() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | Byte();
    return v;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace fuzz
