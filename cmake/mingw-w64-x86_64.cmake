# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build-win        # makes build-win/wordrows.exe
#
# The posix-threads variant of the compiler is preferred: it supports
# std::thread, and -static links its threads library into the executable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WORDROWS_MINGW_PREFIX x86_64-w64-mingw32)
find_program(WORDROWS_MINGW_CXX NAMES ${WORDROWS_MINGW_PREFIX}-g++-posix ${WORDROWS_MINGW_PREFIX}-g++
             REQUIRED)
find_program(WORDROWS_MINGW_CC NAMES ${WORDROWS_MINGW_PREFIX}-gcc-posix ${WORDROWS_MINGW_PREFIX}-gcc)
find_program(WORDROWS_MINGW_WINDRES NAMES ${WORDROWS_MINGW_PREFIX}-windres)

set(CMAKE_CXX_COMPILER ${WORDROWS_MINGW_CXX})
if(WORDROWS_MINGW_CC)
  set(CMAKE_C_COMPILER ${WORDROWS_MINGW_CC})
endif()
if(WORDROWS_MINGW_WINDRES)
  set(CMAKE_RC_COMPILER ${WORDROWS_MINGW_WINDRES})
endif()

# Libraries and headers come from the MinGW sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${WORDROWS_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests are Linux programs; they run the Windows executable under Wine
# (.ci/checks/windows.sh), so the cross build makes no tests of its own.
set(BUILD_TESTING OFF CACHE BOOL "Build the tests")
