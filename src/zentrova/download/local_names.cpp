// Local names for what the service hands out.
#include "zentrova/download/local_names.h"

#include "helpers/terminal/output.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

namespace {

// Characters file systems or shells give a meaning of their own; control
// characters are unsafe too (helpers::ControlCharacterSize).
bool IsUnsafeChar(char c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string sanitizeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool inRun = false;
  for (size_t i = 0; i < name.size(); ++i) {
    const size_t control = helpers::ControlCharacterSize(name.substr(i));
    if (control > 0 || IsUnsafeChar(name[i])) {
      if (!inRun) out += '_';
      inRun = true;
      if (control > 0) i += control - 1;
    } else {
      out += name[i];
      inRun = false;
    }
  }
  if (out.empty() || out == "." || out == "..") return "_";
  return out;
}

std::string unholdableNameReason(std::string_view name, bool reserved) {
  if (!reserved || name.empty()) return "";
  if (name.back() == '.' || name.back() == ' ') return "a name ending in a dot or a space cannot be kept on this system";
  // The device is named by what stands before the first dot, spaces at its
  // end left out ("nul .txt" is the device too).
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  bool device = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
                upper == "CONOUT$";
  if (!device && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    const std::string_view digit = std::string_view(upper).substr(3);
    device = (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00b9" || digit == "\u00b2" ||
             digit == "\u00b3";
  }
  return device ? "the name is that of a device on this system" : "";
}

std::string localNameFromUrl(const std::string& url) {
  // The signature of a signed address lives in its query: it is no part of the name.
  std::string_view path = url;
  if (size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string last;
  if (path.empty()) {
    last = ".";
  } else if (path == "/") {
    last = "/";
  } else {
    size_t slash = path.rfind('/');
    last = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  auto decoded = PathUnescape(last);
  return sanitizeFileName(decoded ? *decoded : last);
}

}  // namespace zentrova
