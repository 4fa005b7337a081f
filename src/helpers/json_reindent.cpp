// Re-indenting: the tokens of a text are copied as they are and only the
// white space between them is written anew.

#include "helpers/json_scan.h"
#include "helpers/json_text.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

class Layout final : public json_scan::TokenSink {
 public:
  Layout(std::string& out, const JSONLayout& layout) : out_(out), layout_(layout) {}

  void Open(char bracket) override {
    BeginValue();
    out_ += bracket;
    ++level_;
    justOpened_ = true;
  }
  void Close(char bracket) override {
    --level_;
    if (!justOpened_) NewLine();
    justOpened_ = false;
    out_ += bracket;
  }
  void Comma() override {
    out_ += ',';
    NewLine();
  }
  void Key(std::string_view rawString) override {
    BeginValue();
    String(rawString);
    out_ += layout_.indent >= 0 ? ": " : ":";
    inMember_ = true;
  }
  Result<void> Scalar(std::string_view raw) override {
    BeginValue();
    if (raw.front() == '"') {
      String(raw);
    } else {
      out_ += raw;
    }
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

  void String(std::string_view raw) {
    if (!layout_.escapeHTML) {
      out_ += raw;
      return;
    }
    size_t i = 0;
    while (i < raw.size()) {
      if (raw[i] == '\\') {  // an escape stays as written
        out_.append(raw, i, 2);
        i += 2;
        continue;
      }
      const utf8::Decoded d = utf8::DecodeRune(raw.substr(i));
      if (const std::string_view escape = json_scan::SafetyEscape(d.rune); !escape.empty()) {
        out_ += escape;
      } else {
        out_.append(raw, i, d.size);
      }
      i += d.size;
    }
  }

  std::string& out_;
  const JSONLayout& layout_;
  size_t level_ = 0;
  bool justOpened_ = false;
  bool inMember_ = false;
};

}  // namespace

Result<std::string> ReindentJSON(std::string_view text, const JSONLayout& layout) {
  std::string out;
  out.reserve(text.size() + (layout.indent >= 0 ? text.size() / 2 : 0));
  Layout sink(out, layout);
  if (auto r = json_scan::Scan(text, sink, layout.maxDepth); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace helpers
