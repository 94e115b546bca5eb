# Cross build for 32-bit ARM Linux with hardware floating point, Debian's
# armhf (Debian: g++-arm-linux-gnueabihf), tests run under qemu-arm.
# .ci/checks/cross.sh shows the whole sequence.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
#         -DCMAKE_FIND_ROOT_PATH=<GoogleTest built for armhf>
set(CMAKE_SYSTEM_PROCESSOR arm)
set(WORDROWS_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
