// Re-indenting: the tokens of a text are copied as they are and only the
// white space between them is written anew.

#include "helpers/json/json_scan.h"
#include "helpers/json/json_text.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

class Layout final : public json_scan::TokenSink {
 public:
  Layout(json_scan::PieceWriter& writer, const JSONLayout& layout)
      : writer_(writer), out_(writer.text()), layout_(layout) {}

  void Open(char bracket) override {
    BeginValue();
    out_ += bracket;
    ++level_;
    justOpened_ = true;
    writer_.MaybeFlush();
  }
  void Close(char bracket) override {
    --level_;
    if (!justOpened_) NewLine();
    justOpened_ = false;
    out_ += bracket;
    writer_.MaybeFlush();
  }
  void Comma() override {
    out_ += ',';
    NewLine();
    writer_.MaybeFlush();
  }
  void Key(std::string_view rawString) override {
    BeginValue();
    String(rawString);
    out_ += layout_.indent >= 0 ? ": " : ":";
    inMember_ = true;
    writer_.MaybeFlush();
  }
  Result<void> Scalar(std::string_view raw) override {
    BeginValue();
    if (raw.front() == '"') {
      String(raw);
    } else {
      out_ += raw;
    }
    writer_.MaybeFlush();
    return {};
  }

 private:
  // The first member or element of a container starts its first line; a
  // member's value follows its name on the same line.
  void BeginValue() {
    if (inMember_) {
      inMember_ = false;
      return;
    }
    if (justOpened_) NewLine();
    justOpened_ = false;
  }

  void NewLine() {
    if (layout_.indent >= 0) json_scan::NewLineIndent(out_, layout_.indent, level_);
  }

  // A string as written, but for the characters that must not reach a
  // terminal raw (always escaped) and, with escapeHTML, the ones that must
  // not reach HTML raw. The same value either way.
  void String(std::string_view raw) {
    size_t start = 0;
    size_t i = 0;
    while (i < raw.size()) {
      const auto b = static_cast<unsigned char>(raw[i]);
      if (b == '\\') {  // an escape stays as written
        i += 2;
        continue;
      }
      if (b < 0x80 && !layout_.escapeHTML) {
        ++i;
        continue;
      }
      const utf8::Decoded d = utf8::DecodeRune(raw.substr(i));
      const std::string_view safety = layout_.escapeHTML ? json_scan::SafetyEscape(d.rune) : std::string_view();
      if (!safety.empty() || json_scan::IsTerminalControl(d.rune)) {
        out_.append(raw, start, i - start);
        if (safety.empty()) {
          json_scan::AppendUnicodeEscape(out_, d.rune);
        } else {
          out_ += safety;
        }
        start = i + d.size;
      }
      i += d.size;
    }
    out_.append(raw, start, raw.size() - start);
  }

  json_scan::PieceWriter& writer_;
  std::string& out_;  // the writer's text
  const JSONLayout& layout_;
  size_t level_ = 0;
  bool justOpened_ = false;
  bool inMember_ = false;
};

}  // namespace

Result<std::string> ReindentJSON(std::string_view text, const JSONLayout& layout) {
  json_scan::PieceWriter writer(nullptr);
  writer.text().reserve(text.size() + (layout.indent >= 0 ? text.size() / 2 : 0));
  Layout sink(writer, layout);
  if (auto r = json_scan::Scan(text, sink, layout.maxDepth); !r) return std::unexpected(r.error());
  return std::move(writer.text());
}

Result<void> WriteReindentedJSON(std::string_view text, const JSONLayout& layout, const JSONSink& sink) {
  // Nothing is handed on before the whole text is known to be valid.
  json_scan::Discard check;
  if (auto r = json_scan::Scan(text, check, layout.maxDepth); !r) return r;
  json_scan::PieceWriter writer(&sink);
  Layout lay(writer, layout);
  (void)json_scan::Scan(text, lay, layout.maxDepth);  // valid, as checked
  writer.Flush();
  return {};
}

}  // namespace helpers
