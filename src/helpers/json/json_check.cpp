// Checking a text against the JSON grammar, with the scanner that reads
// every JSON text of the tool.

#include "helpers/json/json_scan.h"
#include "helpers/json/json_text.h"
#include "helpers/utf8.h"

namespace helpers {

bool IsJSONText(std::string_view text) {
  json_scan::Discard sink;
  return utf8::IsValid(text) && json_scan::Scan(text, sink, kMaxJSONDepth).has_value();
}

}  // namespace helpers
