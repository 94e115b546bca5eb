#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time from its
# committed seed corpus; any crash, sanitizer finding or mismatch with the
# model fails the check. FUZZ_SECONDS sets the time per target (default 20,
# a minute in all).
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib/target_build.sh

missing=()
need_clang_runtime fuzzer
command -v cmake >/dev/null || missing+=(cmake make)
install_packages "${missing[@]}"

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWORDROWS_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_column_count fuzz_word_rows fuzz_row_writer

seconds=${FUZZ_SECONDS:-20}
work=$(mktemp -d /tmp/wordrows-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
# The row writer's target tells at exit how many runs wrapped its ring.
export WORDROWS_FUZZ_TALLY=1
for target in fuzz_column_count fuzz_word_rows fuzz_row_writer; do
  echo "== $target, $seconds s"
  # New inputs go to a scratch corpus; the committed one is only read.
  mkdir -p "$work/$target"
  if ! "$build/$target" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$work/$target-" "$work/$target" "fuzz/corpus/$target" \
       >"$work/$target.log" 2>&1; then
    status=1
    tail -n 60 "$work/$target.log"
    for crash in "$work/$target"-*; do
      [ -e "$crash" ] || continue
      echo "finding: $crash"
      od -A d -t x1 "$crash" | head -20
    done
  fi
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)|wrapped the ring' \
    "$work/$target.log" || true
done
exit "$status"
