/*
 * Allocates buffers in two ways by size, both released with free: plain malloc below 2 MiB, and
 * from there on memory aligned to 2 MiB so that whole huge pages can back it.
 */
#include "helpers/platform_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace helpers {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

void LargeBufferFree::operator()(char* p) const { std::free(p); }

LargeBuffer AllocateLargeBuffer(size_t size) {
  if (size < kHugePage) {
    // malloc(0) may return null, which would look like a failure.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    return LargeBuffer(static_cast<char*>(p));
  }
  // Rounds up to whole pages: 3 MiB becomes 4 MiB.
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
  // Advice only: without transparent huge pages the buffer is ordinary memory.
  (void)::madvise(p, rounded, MADV_HUGEPAGE);
  return LargeBuffer(static_cast<char*>(p));
}

}  // namespace helpers
