#include "helpers/roff.h"

#include "helpers/strings.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

// An argument of a request, in double quotes (a quote inside is \(dq).
std::string Quoted(std::string_view text, bool escape = true) {
  std::string escaped = escape ? RoffWriter::Escape(text) : std::string(text);
  std::string out = "\"";
  for (char c : escaped) {
    if (c == '"') out += "\\(dq";
    else out += c;
  }
  return out + "\"";
}

// Input lines are kept below this many bytes, broken at spaces.
constexpr size_t kLineWidth = 79;

}  // namespace

RoffWriter::RoffWriter(std::string_view name, std::string_view section, std::string_view date,
                       std::string_view source, std::string_view manual) {
  // The date is read as a date only when it is written as it is.
  Request("TH", Quoted(name) + " " + Quoted(section) + " " + Quoted(date, /*escape=*/false) + " " +
                    Quoted(source) + " " + Quoted(manual));
  // Left-aligned and without hyphenation: commands, identifiers and paths
  // stay whole and keep single spaces.
  Request("nh");
  Request("ad", "l");
}

std::string RoffWriter::Escape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      if (c == '\\') out += "\\e";
      else if (c == '-') out += "\\-";
      else if (c == '\t') out += ' ';
      else if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
      else if (c != '\n') out += "\\[uFFFD]";  // a control character shows as a replacement
      else out += '\n';
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    i += d.size;
    out += "\\[u";
    AppendHex(out, static_cast<uint32_t>(d.rune), d.rune > 0xFFFF ? 6 : 4, /*upper=*/true);
    out += "]";
  }
  return out;
}

void RoffWriter::Request(std::string_view name, std::string_view args) {
  out_ += ".";
  out_ += name;
  if (!args.empty()) {
    out_ += " ";
    out_ += args;
  }
  out_ += "\n";
}

void RoffWriter::Line(const std::string& escaped) {
  // Filled text, so input lines may break anywhere between words. Each input
  // line is written trimmed: a leading space would force a break, and a
  // leading "." or "'" would make the line a request.
  std::string line;
  const auto emit = [this, &line] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) return;
    if (line[0] == '.' || line[0] == '\'') out_ += "\\&";
    out_ += line + "\n";
    line.clear();
  };
  size_t i = 0;
  while (i < escaped.size()) {
    if (escaped[i] == '\n') {
      emit();
      ++i;
      continue;
    }
    if (escaped[i] == ' ') {
      if (!line.empty()) line += ' ';
      while (i < escaped.size() && escaped[i] == ' ') ++i;
      continue;
    }
    size_t end = escaped.find_first_of(" \n", i);
    if (end == std::string::npos) end = escaped.size();
    const std::string_view word(escaped.data() + i, end - i);
    if (!line.empty() && line.size() + word.size() > kLineWidth) emit();
    line += word;
    i = end;
  }
  emit();
}

void RoffWriter::Section(std::string_view title) { Request("SH", Quoted(title)); }
void RoffWriter::Subsection(std::string_view title) { Request("SS", Quoted(title)); }
void RoffWriter::Paragraph() { Request("PP"); }

void RoffWriter::Tagged(std::string_view tag) {
  Request("TP");
  Bold(tag);
}

void RoffWriter::Text(std::string_view text) { Line(Escape(text)); }

void RoffWriter::Bold(std::string_view text) {
  if (TrimSpace(text).empty()) return;
  Line("\\fB" + Escape(TrimSpace(text)) + "\\fR");
}

void RoffWriter::Fonts(std::initializer_list<Piece> pieces) {
  std::string line;
  for (const Piece& p : pieces) {
    line += p.font == Font::Bold ? "\\fB" : p.font == Font::Italic ? "\\fI" : "\\fR";
    line += Escape(p.text);
  }
  Line(line + "\\fR");
}

void RoffWriter::Break() { Request("br"); }
void RoffWriter::Indent() { Request("RS"); }
void RoffWriter::Outdent() { Request("RE"); }

}  // namespace helpers
