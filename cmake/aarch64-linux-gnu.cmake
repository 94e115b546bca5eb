# Cross build for 64-bit ARM Linux (Debian: g++-aarch64-linux-gnu), tests
# run under qemu-aarch64. .ci/checks/cross.sh shows the whole sequence.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DCMAKE_FIND_ROOT_PATH=<GoogleTest built for aarch64>
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(WORDROWS_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
