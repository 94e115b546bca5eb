#!/usr/bin/env bash
# Cross-builds wordrows.exe with MinGW-w64 and runs the black-box tests of
# the executable against it under Wine: headless, in a fresh prefix.
#
# The test binary is the Linux cli_tests of the main build (build/), or one
# built here when that is missing; CLI_TESTS=path names another.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib/target_build.sh

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64)
command -v wine >/dev/null || missing+=(wine64 wine)
command -v python3 >/dev/null || missing+=(python3)
command -v cmake >/dev/null || missing+=(cmake make)
command -v groff >/dev/null || missing+=(groff-base)
install_packages "${missing[@]}"

work=$(mktemp -d /tmp/wordrows-windows-XXXXXX)
export WINEPREFIX="$work/wineprefix" WINEARCH=win64 WINEDEBUG=-all
# Wine hands a program the names as their UTF-8 bytes say only in a UTF-8
# locale; in another it recodes them.
export LC_ALL=C.UTF-8
unset DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

cmake -S . -B "$work/win" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$work/win" -j >/dev/null
exe="$work/win/wordrows.exe"

# Self-contained: only DLLs that come with Windows itself.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "wordrows.exe imports: $(echo $dlls)"
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*) ;;
    *) echo "wordrows.exe needs $dll, which Windows does not have" >&2; exit 1 ;;
  esac
done

cli_tests=${CLI_TESTS:-build/tests/cli_tests}
if [ ! -x "$cli_tests" ]; then
  cmake -S . -B "$work/linux" >/dev/null
  cmake --build "$work/linux" -j --target cli_tests >/dev/null
  cli_tests="$work/linux/tests/cli_tests"
fi

# One server for all the tests; the prefix is set up before them, so its
# set-up messages stay out of the tests' standard error.
mkdir -p "$WINEPREFIX"
wineserver -p
wine wineboot --init >/dev/null 2>&1

# A first run: the usage line reaches a pipe with CR LF exactly once.
usage=$( (wine "$exe" || true) | od -An -c | tr -s ' \n' ' ')
case "$usage" in
  *'< o u t f i l e > \r \n ') ;;
  *) echo "unexpected usage output under Wine:$usage" >&2; exit 1 ;;
esac

# On a console (Wine makes one for a terminal) a message shows a name as it
# was typed, through the console's wide output. A second try is for Wine's
# own failures to start a process, as below.
missing="$work/無い/出力.txt"
expected="Unable to open output file: $missing"
printf '\001\000' > "$work/日本語.bin"
for _ in 1 2; do
  shown=$(timeout 120 script -qec "wine '$exe' 3 '$work/日本語.bin' '$missing'" /dev/null </dev/null |
          tr -d '\r' || true)
  [[ "$shown" != *"$expected"* ]] || break
done
if [[ "$shown" != *"$expected"* ]]; then
  echo "unexpected message on a Wine console: $(printf %s "$shown" | od -An -c)" >&2
  exit 1
fi

export WORDROWS_EXE="$exe" WORDROWS_EXE_WRAPPER=wine WORDROWS_TARGET_WINDOWS=1
# Wine itself now and then fails to start a process (seen once in about 15
# full runs: status 1, no output at all). Tests that fail are run once more,
# alone; a failure that repeats is a real one.
if ! "$cli_tests" --gtest_output="xml:$work/cli.xml"; then
  failed=$(python3 - "$work/cli.xml" <<'PY'
import sys, xml.etree.ElementTree as tree
cases = tree.parse(sys.argv[1]).iter("testcase")
print(":".join(c.get("classname") + "." + c.get("name") for c in cases if c.find("failure") is not None))
PY
)
  [ -n "$failed" ] || exit 1
  echo "== running the failed tests once more under Wine: $failed"
  "$cli_tests" --gtest_filter="$failed"
fi

# CON and CONIN$ are the console (none here, under Wine), never the pipe
# on standard input; "-" as a name is among the black-box tests.
for name in CON 'CONIN$'; do
  status=0
  shown=$(cd "$work" && printf '\001\000' | wine "$exe" 8 "$name" rows.csv | tr -d '\r') || status=$?
  if [ "$status" != 1 ] || [ "$shown" != "Unable to open input file: $name" ] || [ -e "$work/rows.csv" ]; then
    echo "$name as the input with a pipe on standard input: status $status, $shown" >&2
    exit 1
  fi
done
echo "CON and CONIN\$ are not standard input"

# Named pipes as the input, served by pipe_feeder.exe: the rows are those
# of the same bytes from a file.
x86_64-w64-mingw32-g++-posix -O2 -municode -static -o "$work/pipe_feeder.exe" \
  tests/windows/pipe_feeder.cpp
# The rows of the file $1 (of its first $3 bytes, if given), 8 to a row, into $2.
rows_of() {
  python3 - "$@" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
if len(sys.argv) > 3:
    data = data[:int(sys.argv[3])]
words = [str(data[i] | data[i + 1] << 8) for i in range(0, len(data) - 1, 2)]
rows = [",".join(words[i:i + 8]) + "\r\n" for i in range(0, len(words), 8)]
open(sys.argv[2], "wb").write("".join(rows).encode())
PY
}

# The README's command, as written there, on a byte-mode pipe that pauses
# after its first 1000 bytes (500 words: 62 rows and 4 values): while it
# waits, the output holds those rows and values, all but the CR LF of the
# row still open.
recipe=$(sed -n '/^### Windows/,/^### /s/^    \(wordrows .*\\\\\.\\pipe\\.*\)$/\1/p' README.md)
set -f
# shellcheck disable=SC2086
set -- $recipe
set +f
[ "$#" = 4 ] || { echo "no named-pipe command in README.md's Windows section: $recipe" >&2; exit 1; }
mkdir "$work/recipe"
head -c 100001 /dev/urandom > "$work/recipe/adc.bin"
rows_of "$work/recipe/adc.bin" "$work/recipe/adc.expected"
rows_of "$work/recipe/adc.bin" "$work/recipe/first.expected" 1000
paused=$(( $(wc -c < "$work/recipe/first.expected") - 2 ))
status=0
(cd "$work/recipe" && timeout 120 wine "$work/pipe_feeder.exe" byte "$3" adc.bin 1000 "$4" \
   "$paused" "\"$exe\" ${recipe#wordrows }" > printed.txt) || status=$?
if [ "$status" != 0 ] || ! cmp -s "$work/recipe/adc.expected" "$work/recipe/$4" ||
   [ "$(tr -d '\r' < "$work/recipe/printed.txt")" != "$(wc -l < "$work/recipe/adc.expected") lines processed" ]; then
  echo "README's named pipe ($recipe): status $status (4: no rows while the pipe paused)," \
       "printed $(cat "$work/recipe/printed.txt"), rows $(cmp "$work/recipe/adc.expected" "$work/recipe/$4" 2>&1)" >&2
  exit 1
fi
echo "README's named pipe: rows as they come and exact, the report right"

# A message-mode pipe, with messages shorter and longer than a read.
head -c 300001 /dev/urandom > "$work/messages.bin"
rows_of "$work/messages.bin" "$work/messages.expected"
pipe='\\.\pipe\wordrows-messages'
for size in 1000 65536 65537 200001; do
  rm -f "$work/messages.txt"
  status=0
  timeout 120 wine "$work/pipe_feeder.exe" message "$pipe" "$work/messages.bin" "$size" \
    "$work/messages.txt" 0 "\"$exe\" 8 $pipe \"$work/messages.txt\"" >/dev/null || status=$?
  if [ "$status" != 0 ] || ! cmp -s "$work/messages.expected" "$work/messages.txt"; then
    echo "a message-mode pipe in messages of $size bytes: status $status, rows differ" >&2
    exit 1
  fi
done
echo "message-mode pipe input: rows exact for messages of 1000 to 200001 bytes"
