#pragma once
// Large transfer buffers: not zero-filled, and on systems that offer them
// backed by huge pages, which cuts page faults and TLB misses when a chunk
// is read, digested and sent.

#include <cstddef>
#include <memory>

namespace helpers {

struct LargeBufferFree {
  void operator()(char* p) const;
};
using LargeBuffer = std::unique_ptr<char[], LargeBufferFree>;

LargeBuffer AllocateLargeBuffer(size_t size);

}  // namespace helpers
