#include "helpers/identifiers.h"

#include <limits>

namespace helpers {

namespace {

bool IsLowerASCII(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigitASCII(char c) { return c >= '0' && c <= '9'; }
bool IsAlnumASCII(char c) { return IsDigitASCII(c) || IsLowerASCII(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace

const std::set<std::string, std::less<>> validEntityTypes = {"app",      "job",        "file",     "folder",
                                                             "workflow", "discussion", "dbcluster"};

std::optional<std::string> MatchUID(std::string_view arg) {
  // ^([a-z]+)-([A-Za-z0-9]{24})-(\d+)$ by hand: the kind cannot contain "-",
  // so the first "-" ends it and every later part has a fixed place.
  size_t i = 0;
  while (i < arg.size() && IsLowerASCII(arg[i])) ++i;
  if (i == 0 || i >= arg.size() || arg[i] != '-') return std::nullopt;
  const std::string_view kind = arg.substr(0, i);
  ++i;
  constexpr size_t kOpaqueLength = 24;
  if (arg.size() < i + kOpaqueLength + 2) return std::nullopt;
  for (size_t k = 0; k < kOpaqueLength; ++k) {
    if (!IsAlnumASCII(arg[i + k])) return std::nullopt;
  }
  i += kOpaqueLength;
  if (arg[i] != '-') return std::nullopt;
  ++i;
  if (i >= arg.size()) return std::nullopt;
  for (; i < arg.size(); ++i) {
    if (!IsDigitASCII(arg[i])) return std::nullopt;
  }
  return std::string(kind);
}

bool IsValidUID(std::string_view arg, std::string_view expectedType) {
  const auto kind = MatchUID(arg);
  return kind.has_value() && *kind == expectedType;
}

bool IsFileUid(std::string_view arg) { return IsValidUID(arg, "file"); }
bool IsAppUid(std::string_view arg) { return IsValidUID(arg, "app"); }
bool IsJobUid(std::string_view arg) { return IsValidUID(arg, "job"); }

std::optional<int64_t> ParseDecimalInt(std::string_view text) {
  bool neg = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned so that the most negative value fits.
  const uint64_t limit = neg ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t n = 0;
  for (char c : text) {
    if (!IsDigitASCII(c)) return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    if (n > (limit - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

bool IsFolderId(std::string_view arg) {
  const auto v = ParseDecimalInt(arg);
  return v.has_value() && *v >= 1;
}

Result<void> ValidateID(const std::string& id, const std::string& paramName, QueryParams& params) {
  if (id.empty()) return {};
  if (!ParseDecimalInt(id)) return Fail("Invalid " + paramName + " - expected an integer");
  params[paramName].push_back(id);
  return {};
}

bool ContainsWildcard(std::string_view arg) { return arg.find_first_of("*?") != std::string_view::npos; }

std::string TransformToSQLWildcards(std::string_view nameWithWildcards) {
  // The service's patterns take "%" for any run of characters, "_" for one
  // character, and a backslash makes the next character literal. Only "*"
  // and "?" are wildcards for the user, so the name's own backslashes, "%"
  // and "_" are escaped; otherwise `rm 'report%.csv'` could match (and
  // remove) files the user never named. One pass gives the same result as
  // escaping backslash and "%" first, then replacing "*", "_" and "?" in turn.
  std::string out;
  out.reserve(nameWithWildcards.size());
  for (char c : nameWithWildcards) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '%': out += "\\%"; break;
      case '*': out += '%'; break;
      case '_': out += "\\_"; break;
      case '?': out += '_'; break;
      default: out += c;
    }
  }
  return out;
}

std::string ParseEntityType(std::string_view uid) {
  const std::string_view first = uid.substr(0, uid.find('-'));
  if (validEntityTypes.contains(first)) return std::string(first);
  return {};
}

}  // namespace helpers
