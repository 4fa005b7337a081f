// Local names for what the service hands out.
#include "zentrova/local_names.h"

#include "zentrova/ztvclient.h"

namespace zentrova {

namespace {

bool IsUnsafeChar(unsigned char c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return c < 0x20 || c == 0x7f;
  }
}

}  // namespace

std::string sanitizeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool inRun = false;
  for (size_t i = 0; i < name.size(); ++i) {
    // U+0080 to U+009F (C2 80 to C2 9F) are the terminal's 8-bit controls.
    const bool c1 = static_cast<unsigned char>(name[i]) == 0xC2 && i + 1 < name.size() &&
                    static_cast<unsigned char>(name[i + 1]) >= 0x80 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (c1 || IsUnsafeChar(static_cast<unsigned char>(name[i]))) {
      if (!inRun) out += '_';
      inRun = true;
      if (c1) ++i;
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
