#!/usr/bin/env bash
# Builds the unit tests and the executable with clang under ThreadSanitizer
# and runs them: the unit tests (the row writer with 0 to 8 workers, from
# files and pipes), then the command with 1, 2 and 8 workers on an input of
# a few MiB, which wraps the ring of blocks many times, from a file and from
# a pipe. Any report is fatal; every output must equal the one-thread run's.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib/target_build.sh

missing=()
need_clang_runtime tsan
command -v cmake >/dev/null || missing+=(cmake make)
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
install_packages "${missing[@]}"

build=build-tsan
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j "$(nproc)" --target unit_tests wordrows

# A report ends the process at once with status 66.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
# ThreadSanitizer of clang 14 cannot map its shadow memory where addresses
# are randomized across 32 bits or more; without randomization it always
# can. A container that refuses the switch runs the programs as they are.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi

work=$(mktemp -d /tmp/wordrows-tsan-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== unit tests"
if ! "${run[@]}" "$build/tests/unit_tests" >"$work/unit.log" 2>&1; then
  tail -n 80 "$work/unit.log"
  exit 1
fi
grep -E '^\[  PASSED  \]' "$work/unit.log"

# 3 MiB and an odd byte: 48 blocks, three times round the largest ring.
head -c $((3 * 1024 * 1024 + 1)) /dev/urandom >"$work/in.bin"
exe="$build/wordrows"
status=0
for columns in 7 -1; do
  WORDROWS_THREADS=0 "${run[@]}" "$exe" "$columns" "$work/in.bin" "$work/one.txt" >/dev/null
  for threads in 1 2 8; do
    for source in file pipe; do
      echo "== $threads workers, from a $source, $columns columns"
      out="$work/out-$threads-$source.txt"
      rc=0
      if [ "$source" = file ]; then
        WORDROWS_THREADS=$threads "${run[@]}" "$exe" "$columns" "$work/in.bin" "$out" \
          >"$work/report" 2>"$work/tsan.log" || rc=$?
      else
        cat "$work/in.bin" | WORDROWS_THREADS=$threads "${run[@]}" "$exe" "$columns" /dev/stdin "$out" \
          >"$work/report" 2>"$work/tsan.log" || rc=$?
      fi
      if [ "$rc" -ne 0 ] || [ -s "$work/tsan.log" ] || ! cmp -s "$out" "$work/one.txt"; then
        status=1
        echo "status $rc"
        head -n 60 "$work/tsan.log"
        cat "$work/report"
        cmp "$out" "$work/one.txt" || true
      fi
    done
  done
done
exit "$status"
