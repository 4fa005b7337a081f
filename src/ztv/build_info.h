#pragma once
// Values fixed when the program is built (see cmake/build_info.cmake).

#include <string_view>

namespace ztv {
extern const char* const Version;
extern const char* const OsArch;
extern const char* const BuildTime;
extern const char* const commitID;
extern const char* const jobExecutionEnabled;
extern const char* const defaultURL;

// Only the exact text "true" enables the job commands (run, terminate).
inline bool JobExecutionEnabled() { return std::string_view(jobExecutionEnabled) == "true"; }
}  // namespace ztv
