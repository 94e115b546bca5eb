#!/usr/bin/env bash
# Builds everything a second time with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, any finding fatal, with asserts on, and runs
# the whole test suite there. The executable the black-box tests start is
# sanitized too.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib/target_build.sh

missing=()
need_clang_runtime asan
command -v cmake >/dev/null || missing+=(cmake make)
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v strace >/dev/null || missing+=(strace)
install_packages "${missing[@]}"

build=build-asan
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
# RelWithDebInfo without its NDEBUG: the asserts (the ring's rules, the
# kernels' preconditions) hold as the suite runs, and their tests run.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "$(nproc)"

# A finding ends the process with a report on stderr and a failing status.
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir "$build" --output-on-failure -j 4
