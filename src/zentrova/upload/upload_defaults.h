#pragma once
// The chunk size and worker count of uploads: their defaults and the range
// -chunksize and -threads accept. A chunk size given as exactly the default
// counts as the default (a single file's chunks then grow with its size).

#include <cstdint>

namespace zentrova {

inline constexpr int64_t kDefaultChunkSize = int64_t{64} << 20;  // 64 MiB
inline constexpr int64_t kMinChunkSize = int64_t{16} << 20;
inline constexpr int64_t kMaxChunkSize = int64_t{4} << 30;
inline constexpr int64_t kDefaultThreads = 10;
inline constexpr int64_t kMinThreads = 1;
inline constexpr int64_t kMaxThreads = 100;

}  // namespace zentrova
