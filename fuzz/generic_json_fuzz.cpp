// The generic JSON printer: any JSON text decoded as a generic value
// (DecodeGenericJSON) and encoded again (EncodeJSON), as the tool prints
// replies it has no record for. Input: one byte for the indent (0 to 7, or
// the compact form), then the text.
//
// Properties: the printed text is valid JSON (strict UTF-8, no unpaired
// surrogate) whatever bytes came in; it decodes to the same value; members
// stand in strictly increasing byte order of their names; every number is
// in the printer's form (no "+" but in an exponent, no leading zeros, no
// trailing zeros of a fraction, exponent notation only below 1e-6 or from
// 1e21); printing the decoded output again gives the same text.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "helpers/json/json_text.h"

namespace {

void CheckOrder(const nlohmann::ordered_json& v) {
  if (v.is_object()) {
    const std::string* previous = nullptr;
    for (auto it = v.begin(); it != v.end(); ++it) {
      fuzz::Check(previous == nullptr || *previous < it.key(), "members are sorted by name", it.key());
      previous = &it.key();
      CheckOrder(it.value());
    }
  } else if (v.is_array()) {
    for (const auto& e : v) CheckOrder(e);
  }
}

// Every number token of a JSON text (strings skipped).
void CheckNumberForms(std::string_view text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    size_t end = i;
    while (end < text.size() && std::string_view("-+.eE0123456789").find(text[end]) != std::string_view::npos) ++end;
    const std::string number(text.substr(i, end - i));
    i = end - 1;
    const std::string_view body = number.starts_with("-") ? std::string_view(number).substr(1) : number;
    const size_t e = body.find('e');
    const std::string_view mantissa = body.substr(0, e);
    const size_t dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    fuzz::Check(!whole.empty() && (whole == "0" || whole[0] != '0'), "no leading zeros", number);
    if (dot != std::string_view::npos) {
      fuzz::Check(mantissa.size() > dot + 1 && mantissa.back() != '0', "no trailing zeros in a fraction", number);
    }
    const double magnitude = std::fabs(std::strtod(number.c_str(), nullptr));
    if (e != std::string_view::npos) {
      fuzz::Check(whole.size() == 1 && (magnitude < 1e-6 || magnitude >= 1e21),
                  "exponent notation only for very small or very large magnitudes", number);
      fuzz::Check(body.size() > e + 2 && (body[e + 1] == '+' || body[e + 1] == '-'), "a signed exponent", number);
    } else {
      fuzz::Check(magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21), "plain notation in between", number);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t settings = in.Byte();
  const int indent = (settings & 0x08) != 0 ? -1 : settings & 0x07;
  const auto value = helpers::DecodeGenericJSON(in.Rest());
  if (!value) return 0;

  const std::string printed = helpers::EncodeJSON(*value, indent);
  fuzz::Check(!printed.empty(), "every decoded value has a text");
  fuzz::Check(nlohmann::json::accept(printed), "the printed text is strictly valid JSON", printed);
  const auto back = helpers::DecodeGenericJSON(printed);
  fuzz::Check(back && *back == *value, "the printed text decodes to the same value", printed);
  CheckOrder(nlohmann::ordered_json::parse(printed));
  CheckNumberForms(printed);
  fuzz::Check(helpers::EncodeJSON(*back, indent) == printed, "printing the printed value again changes nothing",
              printed);
  return 0;
}
