# Build for 32-bit x86 Linux, Debian's i386 (Debian: g++-i686-linux-gnu),
# whose programs run here on x86-64 without an emulator, given the 32-bit
# run-time libraries (Debian: libc6-i386 lib32stdc++6 lib32gcc-s1).
# .ci/checks/large-files-32bit.sh shows the whole sequence.
#
# Debian's g++-multilib (g++ -m32) would do as well, but it cannot be
# installed beside any of Debian's cross compilers.
#
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
#         -DCMAKE_FIND_ROOT_PATH=<GoogleTest built for i686>
set(CMAKE_SYSTEM_PROCESSOR i686)
set(WORDROWS_CROSS_TRIPLE i686-linux-gnu)
set(WORDROWS_CROSS_RUNS_HERE ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
