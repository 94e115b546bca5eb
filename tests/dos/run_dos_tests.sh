#!/bin/sh
# Builds wordrows.com from the source tree $1 into $2 and the harness's
# tools (tests/dos/tools/, with nasm), and runs the DOS cases of $3 (the
# dos_tests binary) on $4: "dosbox" (DOSBox) or "kernels" (FreeDOS and
# Enhanced DR-DOS booted in qemu). Exits 77 (skipped) when a tool is not
# installed (Debian: apt-get install g++-i686-linux-gnu mtools nasm, and
# dosbox, or qemu-system-x86 dosfstools fdisk).
set -eu
source=$1 build=$2 tests=$3 machine=${4:-dosbox}

case $machine in
  dosbox) needed="dosbox" filter="*/in_dosbox.*" ;;
  kernels) needed="qemu-system-i386 mkfs.fat fdisk" filter="*/on_*" ;;
  *) echo "no such machine: $machine"; exit 2 ;;
esac
for tool in $needed mformat mcopy mtype mattrib nasm i686-linux-gnu-g++; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ] && [ ! -x "/sbin/$tool" ]; then
    echo "skipped: $tool is not installed (Debian: apt-get install g++-i686-linux-gnu mtools nasm" \
         "dosbox qemu-system-x86 dosfstools fdisk)"
    exit 77
  fi
done
PATH=$PATH:/usr/sbin:/sbin

log="$build.log"
if ! { cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/dos-i386.cmake" &&
       cmake --build "$build"; } >"$log" 2>&1; then
  cat "$log"
  echo "the DOS build failed"
  exit 1
fi
echo "wordrows.com: $(wc -c <"$build/wordrows.com") bytes"
tools="$build/tools"
mkdir -p "$tools"
for asm in "$source"/tests/dos/tools/*.ASM; do
  nasm -f bin -o "$tools/$(basename "$asm" .ASM).COM" "$asm"
done
kib=$(i686-linux-gnu-nm "$build/src/dos/wordrows_dos" | awk '$3 == "__memory_kib" { print $1 }')
WORDROWS_COM="$build/wordrows.com" WORDROWS_DOS_MEMORY_KIB=$(printf %d "0x$kib") WORDROWS_DOS_TOOLS="$tools" \
WORDROWS_DOS_KERNELS="$source/tests/dos/kernels" exec "$tests" --gtest_filter="$filter"
