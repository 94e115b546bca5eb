# The part shared by the cross builds for Linux with Debian's cross
# compilers (g++-<triple>): a toolchain file sets CMAKE_SYSTEM_PROCESSOR and
# WORDROWS_CROSS_TRIPLE, then includes this one.
#
# The target's programs run here under qemu-user (Debian: qemu-user), so
# ctest runs the tests as on the target; a toolchain file whose programs
# run here as they are (32-bit x86) sets WORDROWS_CROSS_RUNS_HERE.
# Libraries built for the target elsewhere (GoogleTest) are found through a
# prefix given on the command line:
#   -DCMAKE_FIND_ROOT_PATH=/path/to/prefix
set(CMAKE_SYSTEM_NAME Linux)

find_program(WORDROWS_CROSS_CXX NAMES ${WORDROWS_CROSS_TRIPLE}-g++ REQUIRED)
find_program(WORDROWS_CROSS_CC NAMES ${WORDROWS_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${WORDROWS_CROSS_CXX})
if(WORDROWS_CROSS_CC)
  set(CMAKE_C_COMPILER ${WORDROWS_CROSS_CC})
endif()

# -L: the dynamic loader and the shared libraries of the target.
if(NOT WORDROWS_CROSS_RUNS_HERE)
  find_program(WORDROWS_QEMU NAMES qemu-${CMAKE_SYSTEM_PROCESSOR})
endif()
if(WORDROWS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WORDROWS_QEMU} -L /usr/${WORDROWS_CROSS_TRIPLE})
endif()

# Libraries and headers from the target's directories only; programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${WORDROWS_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
