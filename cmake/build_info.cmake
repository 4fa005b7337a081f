# Writes the build information source; run at every build by ztv_build_info.
string(TIMESTAMP BUILD_TIME "%Y-%m-%d-%H%M%S")
set(COMMIT "0000000000000000000000000000000000000000")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SRC_DIR} rev-parse HEAD
    OUTPUT_VARIABLE GIT_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE GIT_RESULT ERROR_QUIET)
  if(GIT_RESULT EQUAL 0 AND GIT_COMMIT MATCHES "^[0-9a-f]+$")
    set(COMMIT "${GIT_COMMIT}")
  endif()
endif()
set(CONTENT "// Generated at build time.
#include \"ztv/build_info.h\"

namespace ztv {
const char* const Version = \"${VERSION}\";
const char* const OsArch = \"${OS_ARCH}\";
const char* const BuildTime = \"${BUILD_TIME}\";
const char* const commitID = \"${COMMIT}\";
const char* const jobExecutionEnabled = \"${JOB_EXECUTION}\";
const char* const defaultURL = \"${DEFAULT_URL}\";
}  // namespace ztv
")
# Rewrite only when the text changed (the time stamp changes each second).
if(EXISTS "${OUT}")
  file(READ "${OUT}" OLD)
else()
  set(OLD "")
endif()
if(NOT OLD STREQUAL CONTENT)
  file(WRITE "${OUT}" "${CONTENT}")
endif()
