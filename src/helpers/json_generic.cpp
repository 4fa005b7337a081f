// Generic values: what a JSON text holds when no record describes it.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "helpers/json_scan.h"
#include "helpers/json_text.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

// The content of a string token the scanner has accepted.
std::string DecodeString(std::string_view raw) {
  std::string s;
  const std::string_view body = raw.substr(1, raw.size() - 2);
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '\\') {
      i += json_scan::AppendRuneOrReplacement(s, body.substr(i));
      continue;
    }
    const char e = body[i + 1];
    if (e == 'u') {
      const auto escape = json_scan::ReadUnicodeEscape(body.substr(i));
      utf8::AppendRune(s, escape->rune);  // an unpaired surrogate becomes U+FFFD
      i += escape->size;
      continue;
    }
    switch (e) {
      case 'b': s += '\b'; break;
      case 'f': s += '\f'; break;
      case 'n': s += '\n'; break;
      case 'r': s += '\r'; break;
      case 't': s += '\t'; break;
      default: s += e;  // " \ /
    }
    i += 2;
  }
  return s;
}

class Builder final : public json_scan::TokenSink {
 public:
  explicit Builder(nlohmann::json& root) : root_(root) {}

  void Open(char bracket) override {
    nlohmann::json& slot = Place(bracket == '{' ? nlohmann::json::object() : nlohmann::json::array());
    open_.push_back(&slot);
  }
  void Close(char) override { open_.pop_back(); }
  void Comma() override {}
  void Key(std::string_view rawString) override { key_ = DecodeString(rawString); }

  Result<void> Scalar(std::string_view raw) override {
    switch (raw.front()) {
      case '"': Place(DecodeString(raw)); return {};
      case 't': Place(true); return {};
      case 'f': Place(false); return {};
      case 'n': Place(nullptr); return {};
      default: break;
    }
    const std::string text(raw);
    errno = 0;
    const double d = std::strtod(text.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(d)) return Fail("number " + text + " is beyond the range of a double");
    Place(d);
    return {};
  }

 private:
  // Puts a value into the innermost open container, or makes it the root.
  // The containers on the open path are not touched while one inside them
  // grows, so the pointers to them stay valid.
  nlohmann::json& Place(nlohmann::json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return root_;
    }
    nlohmann::json& container = *open_.back();
    if (container.is_object()) {
      nlohmann::json& member = container[key_];
      member = std::move(value);
      return member;
    }
    container.push_back(std::move(value));
    return container.back();
  }

  nlohmann::json& root_;
  std::vector<nlohmann::json*> open_;
  std::string key_;
};

}  // namespace

Result<nlohmann::json> DecodeGenericJSON(std::string_view text) {
  nlohmann::json value;
  Builder sink(value);
  if (auto r = json_scan::Scan(text, sink, kMaxJSONDepth); !r) return std::unexpected(r.error());
  return value;
}

}  // namespace helpers
