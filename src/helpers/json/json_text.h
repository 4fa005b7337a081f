#pragma once
// JSON texts: the encoder with the tool's escapes and number forms, the
// grammar check, the re-indenter that lays a text out again without
// re-encoding it, the decoder of generic values, and the decoding of
// replies into values with the decoder's message as the error text.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helpers/error.h"

namespace helpers {

// ---- encoding (json_encode.cpp) ----

// Encodes a value with the tool's text rules: strings as QuoteJSON writes
// them, doubles in the shortest form that reads back as the same value,
// members in the value's own order (declared order for an ordered value,
// sorted for a generic one). indent < 0 gives the compact form, otherwise
// every member and element stands on a line of its own, `indent` spaces per
// level. A value without a JSON text (a NaN, an infinity) gives "".
std::string EncodeJSON(const nlohmann::ordered_json& value, int indent = -1);
std::string EncodeJSON(const nlohmann::json& value, int indent = -1);
// Receives a long JSON text in pieces as it is made; false refuses the
// piece, and the rest of the text is then dropped.
using JSONSink = std::function<bool(std::string_view)>;
// EncodeJSON handed to `sink` piece by piece instead of being held whole.
// Meant for values that have a JSON text (a decoded generic value always
// has); at a NaN or an infinity the text stops where it stands and the
// result is false, as it is when the sink refused a piece.
bool WriteJSON(const nlohmann::json& value, int indent, const JSONSink& sink);

// One JSON string literal (quotes included): <, > and & written as \u003c,
// \u003e and \u0026, U+2028 and U+2029 escaped, control characters as \n \r
// \t or \u00XX (C1 controls too), the bidirectional controls and marks as
// \u escapes, every invalid UTF-8 byte as \ufffd.
std::string QuoteJSON(std::string_view text);

// ---- checking (json_check.cpp) ----

// Whether `text` is one JSON value, optionally surrounded by JSON white
// space, by the grammar alone and in UTF-8: a number of any size and an
// escaped surrogate without its partner are valid, as the grammar has it.
bool IsJSONText(std::string_view text);

// ---- re-indenting (json_reindent.cpp) ----

// Nesting deeper than this is refused with "exceeded max depth".
inline constexpr size_t kMaxJSONDepth = 10000;

struct JSONLayout {
  int indent = -1;  // spaces per nesting level; below 0 the compact form
  // Also write <, >, &, U+2028 and U+2029 inside strings as \u escapes.
  bool escapeHTML = false;
  size_t maxDepth = kMaxJSONDepth;
};

// Lays a JSON text out again: member order, the text of every number and
// the content of every string stay exactly as written, but for the
// characters that act on a terminal (U+0080 to U+009F, the bidirectional
// controls and marks), always written as \u escapes, and escapeHTML's;
// the white space between tokens is replaced by the layout and the white
// space around the document is dropped. A text that is not one valid JSON
// value fails with the decoder's message ("unexpected end of JSON input",
// "invalid character 'x' after array element"...).
Result<std::string> ReindentJSON(std::string_view text, const JSONLayout& layout);
// The same handed to `sink` piece by piece. The text is checked whole
// first, so a text that fails gives nothing to the sink.
Result<void> WriteReindentedJSON(std::string_view text, const JSONLayout& layout, const JSONSink& sink);

// ---- generic values (json_generic.cpp) ----

// Decodes a JSON text into a generic value: members sorted by name (the last
// of duplicate names wins), every number a double, invalid UTF-8 and
// unpaired surrogate escapes in strings read as U+FFFD. Fails for a text
// that is not valid JSON and for a number beyond the double range.
Result<nlohmann::json> DecodeGenericJSON(std::string_view text);

// ---- reading event by event (json_events.cpp) ----

// Receives what a JSON text holds, in order, with no value built: for a
// reader that keeps only the parts it needs of a large text. Strings (keys
// too) come decoded as DecodeGenericJSON decodes them, numbers as written,
// the literals as "true", "false" and "null". Returning false ends the
// reading.
class JSONEvents {
 public:
  virtual ~JSONEvents() = default;
  virtual bool Open(char bracket) = 0;   // '{' or '['
  virtual bool Close(char bracket) = 0;  // '}' or ']'
  virtual bool Key(std::string name) = 0;
  virtual bool String(std::string text) = 0;
  virtual bool Number(std::string_view text) = 0;
  virtual bool Literal(std::string_view word) = 0;
};

// Hands the content of `text` to `events`. A text that is not one valid
// JSON value nested at most kMaxJSONDepth deep fails with the decoder's
// message; a reading ended by `events` fails with "reading stopped".
Result<void> ReadJSONEvents(std::string_view text, JSONEvents& events);

// ---- replies into values (json_decode.cpp) ----

// Decodes a JSON text with the JSON library; a failure carries the
// library's message without its internal "[json.exception...] " tag. A text
// nesting deeper than `maxDepth` is refused with "exceeded max depth" before
// the library sees it: the library needs many times its size in memory.
Result<nlohmann::json> DecodeJSON(std::string_view text, size_t maxDepth = kMaxJSONDepth);
// The same for a text that holds a secret (the configuration file with the
// key): the message gives the kind of error and its position only, never
// an excerpt of the text.
Result<nlohmann::json> DecodeJSONWithoutExcerpt(std::string_view text);

// The same text with every invalid UTF-8 byte and every escaped surrogate
// without its partner inside its strings replaced by U+FFFD, so that one
// badly encoded name does not make a whole reply unreadable (DecodeJSON
// refuses both). Everything outside strings is left for the decoder to judge.
std::string ReplaceInvalidJSONText(std::string_view text);

// Whether `text` nests brackets (outside strings) deeper than kMaxJSONDepth:
// a quick look that does not judge the grammar, for a decoder that must not
// be handed such a text.
bool NestsTooDeep(std::string_view text);

// Finds an object member by name without regard to letter case (exact match
// preferred); nullptr when absent or when `object` is not an object.
const nlohmann::json* FindMemberCI(const nlohmann::json& object, std::string_view name);

}  // namespace helpers
