// Generic values: what a JSON text holds when no record describes it.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "helpers/json/json_scan.h"
#include "helpers/json/json_text.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

class Builder final : public json_scan::TokenSink {
 public:
  explicit Builder(nlohmann::json& root) : root_(root) {}

  void Open(char bracket) override {
    nlohmann::json& slot = Place(bracket == '{' ? nlohmann::json::object() : nlohmann::json::array());
    open_.push_back(&slot);
  }
  void Close(char) override { open_.pop_back(); }
  void Comma() override {}
  void Key(std::string_view rawString) override { key_ = json_scan::DecodeString(rawString); }

  Result<void> Scalar(std::string_view raw) override {
    switch (raw.front()) {
      case '"': Place(json_scan::DecodeString(raw)); return {};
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
