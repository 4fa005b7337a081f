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
