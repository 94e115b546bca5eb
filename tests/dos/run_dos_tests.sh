#!/bin/sh
# Builds wordrows.com from the source tree $1 into $2 and runs the DOSBox
# cases ($3, the dos_tests binary) against it. Exits 77 (skipped) when
# DOSBox, mtools or the DOS build's cross compiler is not installed
# (Debian: apt-get install dosbox mtools g++-i686-linux-gnu).
set -eu
source=$1 build=$2 tests=$3

for tool in dosbox mformat mcopy mtype mattrib i686-linux-gnu-g++; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (Debian: apt-get install dosbox mtools g++-i686-linux-gnu)"
    exit 77
  fi
done

log="$build.log"
if ! { cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/dos-i386.cmake" &&
       cmake --build "$build"; } >"$log" 2>&1; then
  cat "$log"
  echo "the DOS build failed"
  exit 1
fi
echo "wordrows.com: $(wc -c <"$build/wordrows.com") bytes"
WORDROWS_COM="$build/wordrows.com" exec "$tests"
