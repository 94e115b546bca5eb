#!/usr/bin/env bash
# Builds wordrows.com for MS-DOS (cmake/dos-i386.cmake) and checks it:
# - the DOS cases in DOSBox (tests/dos/): conversions against the row
#   model, every refusal with the files checked, the input under other
#   spellings as the output, NUL, a full floppy, a full root directory, a
#   read-only file, no free handle, standard output to a log, the status
#   seen by IF ERRORLEVEL, the usage line's path (dos-kernels.sh runs the
#   same cases and more on real kernels);
# - the start-up code up to the 386 check, and its refusal, use 8086
#   instructions only (DOSBox emulates no processor older than a 386, so
#   this is checked in the code itself);
# - the memory the linker script derives (dos.ld's __memory_kib, which the
#   program prints when DOS gives it less) is the figure README.md and
#   README.TXT give;
# - cpack makes wordrows-<version>-dos.zip with WORDROWS.COM as built and
#   README.TXT and LICENSE.TXT with CR LF.
#
# The test binary is the Linux dos_tests of the main build (build/), or one
# built here when that is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/target_build.sh

needed=()
for tool in i686-linux-gnu-g++:g++-i686-linux-gnu dosbox:dosbox mformat:mtools nasm:nasm \
            unzip:unzip cmake:cmake g++:g++; do
  command -v "${tool%%:*}" >/dev/null || needed+=("${tool#*:}")
done
[ -e /usr/include/gtest/gtest.h ] || needed+=(libgtest-dev)
install_packages "${needed[@]}"

work=$(mktemp -d /tmp/wordrows-dos-XXXXXX)
jobs=$(nproc)
trap 'rm -rf "$work"' EXIT

tests=build/tests
if [ ! -x "$tests/dos_tests" ] || [ ! -x "$tests/dos_unit_tests" ]; then
  quiet cmake -S . -B "$work/linux"
  quiet cmake --build "$work/linux" -j "$jobs" --target dos_tests dos_unit_tests
  tests="$work/linux/tests"
fi
echo "== the command tail and the DOS names"
quiet "$tests/dos_unit_tests"
echo "passed"

echo "== wordrows.com in DOSBox"
status=0
sh tests/dos/run_dos_tests.sh "$PWD" "$work/dos" "$tests/dos_tests" dosbox || status=$?
[ "$status" = 0 ] || { echo "the DOSBox cases did not pass (status $status)" >&2; exit 1; }

echo "== the memory figure"
hex=$(i686-linux-gnu-nm "$work/dos/src/dos/wordrows_dos" | awk '$3 == "__memory_kib" { print $1 }')
[ -n "$hex" ] || { echo "no __memory_kib in the DOS build" >&2; exit 1; }
kib=$((16#$hex))
for doc in README.md src/dos/README.TXT; do
  given=$(tr '\n' ' ' < "$doc" | grep -oE '[0-9]+ KiB of free memory' | grep -oE '^[0-9]+' | sort -u)
  [ "$given" = "$kib" ] ||
    { echo "$doc gives ${given:-no figure} KiB of free memory, the build needs $kib KiB" >&2; exit 1; }
done
echo "wordrows.com needs $kib KiB, as README.md and README.TXT say"

echo "== 8086 code until the processor is known"
elf="$work/dos/src/dos/wordrows_dos"
address() { i686-linux-gnu-nm "$elf" | awk -v s="$1" '$3 == s { print "0x" $1 }'; }
# Bytes that start an instruction only a 186, 286 or 386 has: the operand
# and address size prefixes, FS and GS, the 0F opcodes, PUSHA and the rest
# of 60h to 6Fh, shifts by an immediate count, ENTER and LEAVE.
later='^(66|67|64|65|0f|6[0-9a-f]|c0|c1|c8|c9)$'
for range in "_start cpu_is_386" "no_386 needs_386"; do
  set -- $range
  first=$(i686-linux-gnu-objdump -d -M i8086 --start-address="$(address "$1")" \
            --stop-address="$(address "$2")" "$elf" |
          awk -F'\t' '/^ +[0-9a-f]+:\t/ { split($2, b, " "); print b[1] }')
  [ -n "$first" ] || { echo "no code found from $1 to $2" >&2; exit 1; }
  if echo "$first" | grep -Eq "$later"; then
    echo "$1 to $2 holds an instruction an 8086 does not have:" >&2
    i686-linux-gnu-objdump -d -M i8086 --start-address="$(address "$1")" \
      --stop-address="$(address "$2")" "$elf" >&2
    exit 1
  fi
  echo "$1 to $2: $(echo "$first" | wc -l) instructions, all 8086"
done

echo "== the DOS package"
(cd "$work/dos" && quiet cpack -G ZIP)
zip=$(ls "$work"/dos/wordrows-*-dos.zip)
echo "$(basename "$zip"):"
unzip -Z1 "$zip" | sed 's/^/  /'
[ "$(unzip -Z1 "$zip" | sort | tr '\n' ' ')" = "LICENSE.TXT README.TXT WORDROWS.COM " ] ||
  { echo "the package holds other files than WORDROWS.COM, README.TXT and LICENSE.TXT" >&2; exit 1; }
mkdir "$work/unzipped"
unzip -q "$zip" -d "$work/unzipped"
cmp "$work/unzipped/WORDROWS.COM" "$work/dos/wordrows.com"
for text in README.TXT LICENSE.TXT; do
  # Every line ends in CR LF: no LF without a CR before it, no CR alone.
  if tr -d '\r' < "$work/unzipped/$text" | cmp -s - "$work/unzipped/$text" ||
     [ "$(grep -c $'\r$' "$work/unzipped/$text")" != "$(wc -l < "$work/unzipped/$text")" ]; then
    echo "$text does not end its lines with CR LF" >&2
    exit 1
  fi
done
tr -d '\r' < "$work/unzipped/LICENSE.TXT" | cmp - LICENSE
echo "WORDROWS.COM as built, README.TXT and LICENSE.TXT with CR LF"
