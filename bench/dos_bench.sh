#!/usr/bin/env bash
# The speed of wordrows.com in DOSBox at a fixed emulated speed (normal
# core, cycles=fixed N: N instructions a millisecond), as emulated cycles
# per input byte: the time of a run on 1 MiB of random bytes less that of
# a run on an empty file (DOSBox's own start and end), times N a
# millisecond, over 1048576 bytes. Runs take turns (empty, full, empty,
# full ...), one warm-up turn and -r counted ones, and the figure is the
# median of the turn-by-turn differences. The rows of the 1 MiB run are
# compared with those of the native build (-n) before any figure is
# printed.
#
# Each rate of -s is measured in turn (default: 200000, then 20000). A host
# that cannot emulate N instructions a millisecond stretches the run and
# makes the figure larger than the instructions the program takes; a rate
# the host keeps up with gives the same figure as any lower one.
#
#   bench/dos_bench.sh [-c build-dos/wordrows.com] [-n build/wordrows] [-r 5] [-k 8] [-s "200000 20000"]
set -euo pipefail

com=build-dos/wordrows.com native=build/wordrows turns=5 columns=8 rates="200000 20000"
while getopts c:n:r:k:s: option; do
  case $option in
    s) rates=$OPTARG ;;
    c) com=$OPTARG ;;
    n) native=$OPTARG ;;
    r) turns=$OPTARG ;;
    k) columns=$OPTARG ;;
    *) exit 2 ;;
  esac
done
command -v dosbox >/dev/null || { echo "dosbox is not installed" >&2; exit 1; }
[ -f "$com" ] || { echo "no $com: build it first (cmake/dos-i386.cmake)" >&2; exit 1; }
[ -x "$native" ] || { echo "no $native to check the rows against" >&2; exit 1; }

work=$(mktemp -d /tmp/wordrows-dos-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c" "$work/home"
cp "$com" "$work/c/WORDROWS.COM"
: > "$work/c/EMPTY.BIN"
python3 -c 'import random, sys; random.seed(1); sys.stdout.buffer.write(random.randbytes(1 << 20))' \
  > "$work/c/IN.BIN"

# A run of DOSBox that converts `$1` and quits.
run() {
  cat > "$work/dosbox.conf" <<CONF
[sdl]
output=surface
[cpu]
core=normal
cputype=386
cycles=fixed $rate
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[autoexec]
mount c "$work/c"
c:
WORDROWS.COM $columns $1 OUT.TXT > PRINTED.TXT
exit
CONF
  HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 600 dosbox -conf "$work/dosbox.conf" -noconsole >/dev/null 2>&1
}

# Seconds taken by `run $1`.
timed() {
  local start=$EPOCHREALTIME
  run "$1"
  awk -v a="$EPOCHREALTIME" -v b="$start" 'BEGIN { printf "%.6f\n", a - b }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rate=${rates%% *}
"$native" "$columns" "$work/c/IN.BIN" "$work/native.txt" >/dev/null
run IN.BIN
cmp "$work/c/OUT.TXT" "$work/native.txt" ||
  { echo "wordrows.com's rows differ from the native build's" >&2; exit 1; }
echo "wordrows.com: $(wc -c < "$com") bytes; 1 MiB of random bytes, $columns values per row; $turns turns"

for rate in $rates; do
  timed EMPTY.BIN >/dev/null
  timed IN.BIN >/dev/null
  differences=() fulls=() empties=()
  for ((turn = 0; turn < turns; ++turn)); do
    empty=$(timed EMPTY.BIN)
    full=$(timed IN.BIN)
    empties+=("$empty") fulls+=("$full")
    differences+=("$(awk -v a="$full" -v b="$empty" 'BEGIN { printf "%.6f\n", a - b }')")
  done
  difference=$(median "${differences[@]}")
  echo "cycles=fixed $rate: median run $(median "${empties[@]}") s empty, $(median "${fulls[@]}") s 1 MiB;" \
       "$(awk -v d="$difference" -v r="$rate" 'BEGIN { printf "%.1f", d * r * 1000 / 1048576 }') cycles per input byte"
done
