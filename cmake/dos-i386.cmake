# Build wordrows.com for MS-DOS on a 386 or later, with Debian's 32-bit x86
# cross compiler (Debian: g++-i686-linux-gnu) and its binutils: freestanding
# C++ compiled as 16-bit code (-m16), linked at offset 0x100 by
# src/dos/dos.ld and turned into a flat .COM by objcopy.
#
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake
#   cmake --build build-dos        # makes build-dos/wordrows.com
#
# src/dos/CMakeLists.txt lists the files the DOS build takes.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(WORDROWS_DOS ON)

set(WORDROWS_DOS_PREFIX i686-linux-gnu)
find_program(WORDROWS_DOS_CXX NAMES ${WORDROWS_DOS_PREFIX}-g++ REQUIRED)
find_program(WORDROWS_DOS_OBJCOPY NAMES ${WORDROWS_DOS_PREFIX}-objcopy REQUIRED)
set(CMAKE_CXX_COMPILER ${WORDROWS_DOS_CXX})
set(CMAKE_ASM_COMPILER ${WORDROWS_DOS_CXX})
set(CMAKE_OBJCOPY ${WORDROWS_DOS_OBJCOPY} CACHE FILEPATH "objcopy for the DOS target")

# Real-mode code for a 386: 32-bit operations through operand-size
# prefixes, no floating point or SSE, no run-time library, no unwind tables.
set(WORDROWS_DOS_FLAGS "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-stack-protector -fcf-protection=none -fno-asynchronous-unwind-tables -fno-threadsafe-statics -mno-80387")
set(CMAKE_CXX_FLAGS_INIT "${WORDROWS_DOS_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static -no-pie")
# The compiler checks build a library: a program needs the linker script.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The tests are Linux programs that run wordrows.com in DOSBox
# (tests/dos/), so the DOS build makes no tests of its own.
set(BUILD_TESTING OFF CACHE BOOL "Build the tests")
