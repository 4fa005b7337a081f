#pragma once
// Values fixed when the program is built (see cmake/build_info.cmake).

namespace ztv {
extern const char* const Version;
extern const char* const OsArch;
extern const char* const BuildTime;
extern const char* const commitID;
extern const char* const jobExecutionEnabled;
extern const char* const defaultURL;
}  // namespace ztv
