# Cross build for IBM Z Linux, a big-endian target (Debian:
# g++-s390x-linux-gnu), tests run under qemu-s390x. .ci/checks/cross.sh
# shows the whole sequence.
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake \
#         -DCMAKE_FIND_ROOT_PATH=<GoogleTest built for s390x>
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(WORDROWS_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
