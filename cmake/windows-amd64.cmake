# Cross build for Windows on x86-64 with MinGW-w64 (GCC with POSIX threads,
# so std::thread and friends work). The libraries ztv.exe links with are
# built once by scripts/cross-libs.sh into ZTV_CROSS_CACHE (default
# $HOME/.cache/ztv-cross) and searched there; nothing from the Linux system
# folders is taken.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZTV_CROSS_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZTV_CROSS_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZTV_CROSS_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZTV_CROSS_TRIPLET}-windres)

if(NOT ZTV_CROSS_CACHE)
  if(DEFINED ENV{ZTV_CROSS_CACHE})
    set(ZTV_CROSS_CACHE "$ENV{ZTV_CROSS_CACHE}")
  else()
    set(ZTV_CROSS_CACHE "$ENV{HOME}/.cache/ztv-cross")
  endif()
endif()
set(ZTV_CROSS_CACHE "${ZTV_CROSS_CACHE}" CACHE PATH "Folder of the cross-built libraries")
file(GLOB ZTV_CROSS_PREFIXES LIST_DIRECTORIES true "${ZTV_CROSS_CACHE}/*")
list(FILTER ZTV_CROSS_PREFIXES EXCLUDE REGEX "/\\.build-")

set(CMAKE_FIND_ROOT_PATH /usr/${ZTV_CROSS_TRIPLET} ${ZTV_CROSS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
