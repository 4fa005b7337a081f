// Checking a text against the JSON grammar, with the scanner that reads
// every JSON text of the tool.

#include "helpers/json_scan.h"
#include "helpers/json_text.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

class Discard final : public json_scan::TokenSink {
 public:
  void Open(char) override {}
  void Close(char) override {}
  void Comma() override {}
  void Key(std::string_view) override {}
  Result<void> Scalar(std::string_view) override { return {}; }
};

}  // namespace

bool IsJSONText(std::string_view text) {
  Discard sink;
  return utf8::IsValid(text) && json_scan::Scan(text, sink, kMaxJSONDepth).has_value();
}

}  // namespace helpers
