/*
 * Binds named flags to variables of the caller, fills those variables from a command line and
 * describes the flags for usage texts. Each definition writes the default at once and stores the
 * raw target pointer, so the targets must outlive parsing and all definitions must come before
 * Parse(). Parse() looks names up with Find(), converts the text by kind and keeps what follows
 * the flags for Args(). Entries() works from the stored default texts, not the targets, so
 * Usage(), which is built on it, reads the same before and after parsing.
 */
#include "helpers/flagset.h"

#include <algorithm>
#include <limits>

#include "helpers/strings.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

// Syntax and Range stay apart because the user sees a different text for each.
enum class NumError { None, Syntax, Range };

// Call it with a real error: None would also give "parse error".
const char* NumErrorText(NumError e) { return e == NumError::Range ? "value out of range" : "parse error"; }

// Setting bit 0x20 turns 'A' into 'a'. Other characters may change too, but only letters can land
// in a..z, so comparing the result with letters is exact.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// "_" may only stand between digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which lets "0x_1F" pass.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Refuses a leading "_" and the second one of "1__2".
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing "_", as in "12_", is refused here.
  return saw != '_';
}

// Unsigned part of an integer flag value: the base comes from the prefix
// (0x hexadecimal, 0o or a plain leading 0 octal, 0b binary, else decimal)
// and "_" may separate digits.
NumError ParseUnsignedAuto(std::string_view s, uint64_t& out) {
  // On a syntax error out stays 0; on overflow it becomes the largest uint64_t, which
  // ParseInt64Auto relies on.
  out = 0;
  if (s.empty()) return NumError::Syntax;
  const std::string_view s0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // Three characters are required so that a digit follows the prefix. A bare "0x" falls through
    // to the octal case, where 'x' is refused as a digit.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // "010" gives 8 and "08" is an error. For "0" nothing is left to read, the loop does not run
      // and the result is 0.
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t maxVal = std::numeric_limits<uint64_t>::max();
  // The smallest n for which n * base no longer fits. For base 10 it is 1844674407370955162, whose
  // tenfold exceeds 18446744073709551615.
  const uint64_t cutoff = maxVal / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      // Skipped here and checked once at the end, since the placement rule needs the whole text.
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      // Letters count from 10 in every base; the test against base below then refuses those that
      // do not belong, such as the "a" of "12a".
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return NumError::Syntax;
    }
    if (d >= base) return NumError::Syntax;
    if (n >= cutoff) {
      out = maxVal;
      return NumError::Range;
    }
    n *= base;
    const uint64_t n1 = n + d;
    // The product fits but adding the digit may wrap: 18446744073709551610 + 6 becomes 0, which is
    // less than n.
    if (n1 < n) {
      out = maxVal;
      return NumError::Range;
    }
    n = n1;
  }
  // Takes s0, not s, because the base prefix has been cut from s and decides where "_" may stand.
  if (underscores && !UnderscoreOK(s0)) return NumError::Syntax;
  out = n;
  return NumError::None;
}

// Signed form of ParseUnsignedAuto: strips one sign, reads the magnitude, then checks it against
// the limit for that sign. On any error out is 0.
NumError ParseInt64Auto(std::string_view s, int64_t& out) {
  out = 0;
  if (s.empty()) return NumError::Syntax;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  const NumError e = ParseUnsignedAuto(s, un);
  // A Range result needs no return here: un then holds the maximum, which fails one of the two
  // limit tests below.
  if (e == NumError::Syntax) return e;
  const uint64_t cutoff = uint64_t{1} << 63;
  // The negative side reaches one further: 9223372036854775808 is too large as a positive number
  // but valid after "-".
  if (!neg && un >= cutoff) return NumError::Range;
  if (neg && un > cutoff) return NumError::Range;
  // Negating in unsigned arithmetic avoids signed overflow for the lowest value, whose magnitude
  // does not fit int64_t.
  out = neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
  return NumError::None;
}

// Whether a rune is shown as it is in a quoted text: letters, marks, digits,
// punctuation, symbols and the ASCII space. Controls, other spaces, format
// characters, surrogates, private-use and non-characters are escaped, and
// so are the unassigned planes 4 to 13.
bool IsPrintable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return false;
  if (r < 0x0600) return true;
  struct Range {
    char32_t lo, hi;
  };
  // Both bounds are included, and the scan visits the rows one by one, so it does not depend on
  // their order.
  static constexpr Range kHidden[] = {
      {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
      {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0x40000, 0xDFFFF}, {0xE0000, 0xE00FF}, {0xF0000, 0x10FFFF},
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  for (const Range& range : kHidden) {
    if (r >= range.lo && r <= range.hi) return false;
  }
  return true;
}

void AppendEscape(std::string& out, const char* prefix, uint32_t value, int digits) {
  out += prefix;
  AppendHex(out, value, digits);
}

}  // namespace

// The name appears only in the heading of Usage(); an empty one gives plain "Usage:".
FlagSet::FlagSet(std::string programName) : program_(std::move(programName)) {}

// The target is usable even if Parse() never meets the flag. Kind::String must match the pointer's
// type, as Parse() casts it back from void* by kind.
void FlagSet::String(const std::string& name, std::string* target, const std::string& def, const std::string& usage) {
  *target = def;
  flags_.push_back({name, Kind::String, usage, def, target});
}

// The default is also kept as decimal text, where "0" is the form Entries() leaves out.
void FlagSet::Int64(const std::string& name, int64_t* target, int64_t def, const std::string& usage) {
  *target = def;
  flags_.push_back({name, Kind::Int64, usage, std::to_string(def), target});
}

// The default text must be exactly "true" or "false", since Entries() compares it with "false".
void FlagSet::Bool(const std::string& name, bool* target, bool def, const std::string& usage) {
  *target = def;
  flags_.push_back({name, Kind::Bool, usage, def ? "true" : "false", target});
}

// The pointer leads into flags_, so defining another flag may invalidate it. A name nobody defined
// gives nullptr.
FlagSet::Flag* FlagSet::Find(const std::string& name) {
  // The last definition of a name wins.
  for (auto it = flags_.rbegin(); it != flags_.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

// Handles one flag per round, with i at the next unread entry. An error returns at once: flags
// already handled keep their new values, and Args() is empty.
Result<void> FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  rest_.clear();
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" or anything not starting with "-" ends the flags.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    // Refuses "---x", "-=v" and "--=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + s);
    // From here i points at the entry after the flag, the one a separate value is taken from.
    ++i;

    bool hasValue = false;
    std::string value;
    // Only the first "=" splits, so "-o=a=b" gives the value "a=b". "-o=" gives an empty value
    // that still counts as given.
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }

    Flag* flag = Find(name);
    if (flag == nullptr) return Fail("flag provided but not defined: -" + name);

    // A switch never takes the next entry: in "-json false" the word "false" is the first non-flag
    // and ends the parsing.
    if (flag->kind == Kind::Bool) {
      bool v = true;
      if (hasValue) {
        auto parsed = ParseBool(value);
        if (!parsed) {
          return Fail(Sprintf("invalid boolean value %s for -%s: %s", QuoteText(value).c_str(), name.c_str(),
                              parsed.error().message().c_str()));
        }
        v = *parsed;
      }
      *static_cast<bool*>(flag->target) = v;
      continue;
    }

    // Text and integer flags take the next entry, whatever it looks like.
    if (!hasValue && i < args.size()) {
      // In "-name -json" the text "-json" becomes the value of name.
      value = args[i++];
      hasValue = true;
    }
    // Reached when a text or integer flag is the last entry and has no "=".
    if (!hasValue) return Fail("flag needs an argument: -" + name);

    if (flag->kind == Kind::String) {
      *static_cast<std::string*>(flag->target) = value;
      continue;
    }
    int64_t n = 0;
    // Parses into a local first, so a bad number leaves the target as it was.
    if (const NumError e = ParseInt64Auto(value, n); e != NumError::None) {
      return Fail(Sprintf("invalid value %s for flag -%s: %s", QuoteText(value).c_str(), name.c_str(), NumErrorText(e)));
    }
    *static_cast<int64_t*>(flag->target) = n;
  }
  // Starts at the entry that stopped the loop, or after "--"; empty when everything was consumed.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

std::vector<FlagSet::Entry> FlagSet::Entries() const {
  // Pointers into flags_ spare copying the flags, which this const method does not change.
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) {
    // One entry per name: the last definition, as Find() sees it.
    auto same = [&](const Flag* g) { return g->name == f.name; };
    // Dropping the earlier flag before adding the later one keeps names unique, so the sort below
    // has no ties.
    std::erase_if(sorted, same);
    sorted.push_back(&f);
  }
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::vector<Entry> entries;
  for (const Flag* f : sorted) {
    Entry e{.name = f->name, .usage = f->usage, .takesValue = f->kind != Kind::Bool};
    // A name in back quotes inside the description is the value
    // placeholder; otherwise the kind names it.
    bool quoted = false;
    if (const size_t open = e.usage.find('`'); open != std::string::npos) {
      if (const size_t close = e.usage.find('`', open + 1); close != std::string::npos) {
        // The placeholder is taken before usage is rewritten, as both positions refer to the old
        // text. "write to `file` now" gives "file" and "write to file now"; a lone back quote
        // stays as it is.
        e.placeholder = e.usage.substr(open + 1, close - open - 1);
        e.usage = e.usage.substr(0, open) + e.placeholder + e.usage.substr(close + 1);
        quoted = true;
      }
    }
    if (!quoted) e.placeholder = f->kind == Kind::String ? "string" : f->kind == Kind::Int64 ? "int" : "";
    // The value that hides a default depends on the kind: a text flag with default "0" still shows
    // it, in quotes.
    switch (f->kind) {
      case Kind::String:
        if (!f->defText.empty()) e.defaultText = QuoteText(f->defText);
        break;
      case Kind::Int64:
        if (f->defText != "0") e.defaultText = f->defText;
        break;
      case Kind::Bool:
        if (f->defText != "false") e.defaultText = f->defText;
        break;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string FlagSet::Usage() const {
  std::string out = program_.empty() ? "Usage:\n" : "Usage of " + program_ + ":\n";
  for (const Entry& e : Entries()) {
    // A one-letter switch makes exactly four characters, "  -h", which is the limit tested below.
    std::string entry = "  -" + e.name;
    if (!e.placeholder.empty()) entry += " " + e.placeholder;
    // Short one-letter switches keep their description on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (char c : e.usage) {
      if (c == '\n') {
        // Continuation lines get the same indent as the first line of a description.
        entry += "\n    \t";
      } else {
        entry += c;
      }
    }
    if (!e.defaultText.empty()) entry += " (default " + e.defaultText + ")";
    out += entry + "\n";
  }
  return out;
}

// Matches exact spellings only: "tRUE", "yes" and an empty text are errors.
Result<bool> ParseBool(const std::string& text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") return false;
  return Fail("parse error");
}

// Walks the text rune by rune; bytes that are not valid UTF-8 are kept visible as \x escapes.
std::string QuoteText(const std::string& text) {
  std::string out = "\"";
  std::string_view s(text);
  while (!s.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(s);
    const std::string_view raw = s.substr(0, d.size);
    s.remove_prefix(d.size);
    const char32_t r = d.rune;
    // The size tells a bad byte from a genuine U+FFFD, which takes three bytes in UTF-8 and is
    // printed as it is.
    if (r == utf8::kRuneError && d.size == 1) {
      AppendEscape(out, "\\x", static_cast<unsigned char>(raw[0]), 2);
      continue;
    }
    // Must come before the IsPrintable() test, which would let both characters through without a
    // backslash.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (IsPrintable(r)) {
      out.append(raw);
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < ' ' || r == 0x7F) {
          AppendEscape(out, "\\x", r, 2);
        } else if (r < 0x10000) {
          AppendEscape(out, "\\u", r, 4);
        } else {
          AppendEscape(out, "\\U", r, 8);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace helpers
