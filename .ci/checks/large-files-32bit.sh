#!/usr/bin/env bash
# A 32-bit build (Debian's i386: a 32-bit size_t, and a 32-bit off_t and
# time_t unless the build asks for 64 bits) run natively on x86-64: its unit
# and black-box tests, the big-input test, and a sparse input just over
# 4 GiB converted from the file (read at offsets) and from a pipe, with the
# report's row count and the last rows checked byte for byte.
#
# The compiler is Debian's i686 cross compiler, as g++-multilib (g++ -m32)
# cannot be installed beside the cross compilers of cross.sh. GoogleTest is
# built for i686 from Debian's sources (package googletest) into a scratch
# directory.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib/target_build.sh

missing=()
command -v i686-linux-gnu-g++ >/dev/null || missing+=(g++-i686-linux-gnu)
# The loader and the libraries that 32-bit programs run with here.
[ -e /lib/ld-linux.so.2 ] && [ -e /usr/lib32/libstdc++.so.6 ] ||
  missing+=(libc6-i386 lib32stdc++6 lib32gcc-s1)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
command -v cmake >/dev/null || missing+=(cmake make)
command -v strace >/dev/null || missing+=(strace)
install_packages "${missing[@]}"

work=$(mktemp -d /tmp/wordrows-32bit-XXXXXX)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
export LC_ALL=C

echo "== i686: build"
build_for_target "$PWD/cmake/i686-linux-gnu.cmake" "$work/build" i686
exe="$work/build/wordrows"

echo "== i686: tests"
ctest --test-dir "$work/build" --output-on-failure --no-tests=error -j "$jobs"
WORDROWS_BIG_TESTS=1 ctest --test-dir "$work/build" --output-on-failure --no-tests=error -L big

# 4 GiB of holes, then the words 65535, 1, 2, 4660, 43981 and 7, and an odd
# byte: 2^31 + 6 words. The file takes a few KiB on disk.
big="$work/big.bin"
truncate -s $((1 << 32)) "$big"
printf '\377\377\001\000\002\000\064\022\315\253\007\000\011' >>"$big"
words=$(((1 << 32) / 2 + 6))

# Converts the big input with `cols` columns into standard output (from a
# pipe when `how` is pipe, with the environment entry `setting` if given)
# and stops the script unless the run ends with status 0 and the text ends
# in `rows` and the report of `count` rows.
check_end() {
  local cols=$1 how=$2 rows=$3 count=$4 setting=${5:-}
  local want="${rows}${count} lines processed"$'\r\n'
  if [ "$how" = pipe ]; then
    cat "$big" | {
      status=0
      env $setting "$exe" "$cols" /dev/stdin /dev/stdout || status=$?
      echo "$status" >"$work/status"
    } | tail -c ${#want} >"$work/end"
  else
    {
      status=0
      env $setting "$exe" "$cols" "$big" /dev/stdout || status=$?
      echo "$status" >"$work/status"
    } | tail -c ${#want} >"$work/end"
  fi
  if [ "$(cat "$work/status")" != 0 ] || ! printf %s "$want" | cmp -s - "$work/end"; then
    echo "i686, $cols columns, $how${setting:+ $setting}: status $(cat "$work/status"), the text ends in" >&2
    od -c "$work/end" | tail -n 5 >&2
    echo "and should end in" >&2
    printf %s "$want" | od -c | tail -n 5 >&2
    exit 1
  fi
  echo "i686, $cols columns, $how${setting:+ $setting}: the last rows and the report are right"
}

# With 7 columns the known words start at column 2 (2^31 % 7) and fill the
# row; the 7 makes a row of its own. With 65535 the last row is 32774 words.
seven_rows=$'0,0,0,0,0,0,0\r\n0,0,65535,1,2,4660,43981\r\n7\r\n'
check_end 7 file "$seven_rows" $(((words + 6) / 7 % 65536))
check_end 7 pipe "$seven_rows" $(((words + 6) / 7 % 65536))
check_end -1 file $'0,0,65535,1,2,4660,43981,7\r\n' $(((words + 65534) / 65535 % 65536)) \
  WORDROWS_THREADS=0
