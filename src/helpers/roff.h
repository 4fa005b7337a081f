#pragma once
// Writes manual pages in the man macro language. Every text is escaped
// here, so callers hand over plain text: a backslash, a dash, a line that
// starts with "." or "'" and characters beyond ASCII come out as the
// formatters expect.

#include <initializer_list>
#include <string>
#include <string_view>

namespace helpers {

class RoffWriter {
 public:
  // .TH: the page's name (upper case by custom), section, date (YYYY-MM-DD),
  // source (program and version) and the manual's title.
  RoffWriter(std::string_view name, std::string_view section, std::string_view date, std::string_view source,
             std::string_view manual);

  void Section(std::string_view title);     // .SH
  void Subsection(std::string_view title);  // .SS
  void Paragraph();                         // .PP: a new paragraph
  // A tagged paragraph: the tag in bold on its own, the body indented.
  void Tagged(std::string_view tag);
  void Text(std::string_view text);  // one or more lines of filled text
  void Bold(std::string_view text);  // a line in bold
  // One line of pieces in several fonts, as in a synopsis.
  enum class Font { Roman, Bold, Italic };
  struct Piece {
    Font font;
    std::string_view text;
  };
  void Fonts(std::initializer_list<Piece> pieces);
  void Break();    // .br: the next text starts on a new line
  void Indent();   // .RS: later paragraphs are indented one step more
  void Outdent();  // .RE

  const std::string& Page() const { return out_; }

  // The text escaped for a roff text line or a font escape.
  static std::string Escape(std::string_view text);

 private:
  void Request(std::string_view name, std::string_view args = {});
  void Line(const std::string& escaped);
  std::string out_;
};

}  // namespace helpers
