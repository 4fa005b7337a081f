// What every byte stream has, whatever the system under it.
#include "helpers/platform/io.h"

namespace helpers {

Result<std::string> ReadWholeFile(const std::string& path) {
  auto file = OpenFile(path);
  if (!file) return std::unexpected(file.error());
  std::string content;
  char buffer[65536];
  for (;;) {
    auto n = (*file)->Read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return content;
    content.append(buffer, *n);
  }
}

Result<size_t> ReadCloser::ReadAt(char*, size_t, int64_t) {
  return Fail("this stream cannot be read at an offset");
}

}  // namespace helpers
