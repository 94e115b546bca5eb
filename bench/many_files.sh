#!/usr/bin/env bash
# A batch of many small files, one process each, as a shell loop or GNU
# parallel runs the command: wordrows against `cat in > out` (the floor of
# a process that copies a file) and `od -An -tu2 -v` (a converter of the
# same words) on the same files. Files of 1,000 bytes and of 64 KiB.
#
# The three commands take turns batch by batch (A B C A B C ...) after one
# untimed warm-up batch that also leaves every output file in place, so
# that each timed batch rewrites files of the size it writes. Each ratio is
# the median of the batch-by-batch ratios. Peak RSS is /usr/bin/time's for
# one run of each on one file.

set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
wordrows=$(dirname "$here")/build-bench/wordrows
dir=/dev/shm
files=2000
runs=5
jobs=
cpus=

usage() {
    cat <<EOF
Usage: $0 [options]
  -w PATH   wordrows executable             (default: $wordrows)
  -d DIR    directory for inputs and outputs (default: $dir)
  -n N      files of each size               (default: $files)
  -r N      timed batches of each command, at least 3 (default: $runs)
  -j N      parallel's jobs                  (default: parallel's own, one per processor)
  -c CPUS   run everything under taskset -c CPUS (default: no taskset)
EOF
}

arguments=("$@")
while getopts "w:d:n:r:j:c:h" opt; do
    case $opt in
        w) wordrows=$OPTARG ;;
        d) dir=$OPTARG ;;
        n) files=$OPTARG ;;
        r) runs=$OPTARG ;;
        j) jobs=$OPTARG ;;
        c) cpus=$OPTARG ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
((runs >= 3)) || { echo "need at least 3 batches" >&2; exit 2; }
[[ -x $wordrows ]] || { echo "not found: $wordrows" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (package 'time')" >&2; exit 2; }
have_parallel=false
command -v parallel >/dev/null && have_parallel=true
# Pinned, the whole script runs under taskset, and every process it starts.
if [[ -n $cpus && -z ${WORDROWS_MANY_FILES_PINNED:-} ]]; then
    WORDROWS_MANY_FILES_PINNED=1 exec taskset -c "$cpus" "$0" "${arguments[@]}"
fi
jobs_option=()
[[ -n $jobs ]] && jobs_option=(-j "$jobs")

work=$(mktemp -d "$dir/wordrows-many.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Inputs: $work/in-SIZE/NNNN.bin, random bytes.
make_inputs() {
    local size=$1 i
    mkdir -p "$work/in-$size"
    for ((i = 0; i < files; i++)); do
        head -c "$size" /dev/urandom > "$work/in-$size/$i.bin"
    done
}

# One batch: every file of `size` through `command` (cat, od, wordrows)
# in a shell loop, outputs in $work/out-command-size.
loop_batch() {
    local command=$1 size=$2 out=$work/out-$1-$2 f
    mkdir -p "$out"
    case $command in
        cat) for f in "$work/in-$size"/*; do cat "$f" > "$out/${f##*/}.txt"; done ;;
        od) for f in "$work/in-$size"/*; do od -An -tu2 -v "$f" > "$out/${f##*/}.txt"; done ;;
        wordrows) for f in "$work/in-$size"/*; do "$wordrows" 8 "$f" "$out/${f##*/}.txt" > /dev/null; done ;;
    esac
}

# The same through GNU parallel.
parallel_batch() {
    local command=$1 size=$2 out=$work/par-$1-$2
    mkdir -p "$out"
    case $command in
        cat) parallel "${jobs_option[@]}" "cat {} > $out/{/}.txt" ::: "$work/in-$size"/* ;;
        od) parallel "${jobs_option[@]}" "od -An -tu2 -v {} > $out/{/}.txt" ::: "$work/in-$size"/* ;;
        wordrows) parallel "${jobs_option[@]}" "$wordrows 8 {} $out/{/}.txt > /dev/null" ::: "$work/in-$size"/* ;;
    esac
}

# Seconds that "$@" takes, from bash's clock.
seconds() {
    local start=$EPOCHREALTIME
    "$@"
    local end=$EPOCHREALTIME
    echo "$end $start" | awk '{ printf "%.4f", $1 - $2 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Times `runs` alternated batches of the three commands of one way (loop
# or parallel) and size; prints the medians per file and the ratios.
compare_way() {
    local way=$1 size=$2 r c
    local -A times=()
    local ratios_cat="" ratios_od=""
    for c in cat od wordrows; do "${way}_batch" "$c" "$size"; done  # warm-up, untimed
    for ((r = 0; r < runs; r++)); do
        local t_cat t_od t_w
        t_cat=$(seconds "${way}_batch" cat "$size")
        t_od=$(seconds "${way}_batch" od "$size")
        t_w=$(seconds "${way}_batch" wordrows "$size")
        times[cat]+="$t_cat "; times[od]+="$t_od "; times[wordrows]+="$t_w "
        ratios_cat+=$(awk -v a="$t_w" -v b="$t_cat" 'BEGIN { printf "%.4f ", a / b }')
        ratios_od+=$(awk -v a="$t_w" -v b="$t_od" 'BEGIN { printf "%.4f ", a / b }')
    done
    local m_cat m_od m_w
    m_cat=$(tr ' ' '\n' <<<"${times[cat]}" | grep . | median)
    m_od=$(tr ' ' '\n' <<<"${times[od]}" | grep . | median)
    m_w=$(tr ' ' '\n' <<<"${times[wordrows]}" | grep . | median)
    printf '%-9s %8s | %9.1f %9.1f %9.1f | %13.2fx %12.2fx\n' "$way" "$size" \
        "$(awk -v t="$m_cat" -v n="$files" 'BEGIN { print t / n * 1e6 }')" \
        "$(awk -v t="$m_od" -v n="$files" 'BEGIN { print t / n * 1e6 }')" \
        "$(awk -v t="$m_w" -v n="$files" 'BEGIN { print t / n * 1e6 }')" \
        "$(tr ' ' '\n' <<<"$ratios_cat" | grep . | median)" \
        "$(tr ' ' '\n' <<<"$ratios_od" | grep . | median)"
}

# Peak RSS in KiB of one run of "$@", its standard output discarded.
peak_kib() {
    /usr/bin/time -f %M -o "$work/time.txt" "$@" > /dev/null
    cat "$work/time.txt"
}

echo "many small files, one process each, started $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), ${cpus:+taskset -c $cpus, }$files files of each size in $dir, medians of $runs alternated batches after one untimed batch"
for size in 1000 65536; do make_inputs "$size"; done
# The outputs must be right before they are timed.
"$wordrows" 8 "$work/in-1000/0.bin" "$work/check.txt" > /dev/null
od -An -tu2 -v -w16 "$work/in-1000/0.bin" |
    awk '{ $1 = $1; gsub(/ /, ","); printf "%s\r\n", $0 }' | cmp -s - "$work/check.txt" ||
    { echo "wordrows output differs from od's words" >&2; exit 1; }

echo
echo "way          bytes | cat us/f   od us/f  wr us/f  | wordrows/cat  wordrows/od"
for size in 1000 65536; do
    compare_way loop "$size"
    if $have_parallel; then
        compare_way parallel "$size"
    fi
done
$have_parallel || echo "(GNU parallel not found: its rows are left out)"

echo
echo "peak RSS, one run, KiB: input bytes, cat, od, wordrows"
for size in 1000 65536; do
    f=$work/in-$size/0.bin
    printf '%8s %8s %8s %8s\n' "$size" \
        "$(peak_kib sh -c 'exec cat "$1" > "$2"' sh "$f" "$work/rss.txt")" \
        "$(peak_kib sh -c 'exec od -An -tu2 -v "$1" > "$2"' sh "$f" "$work/rss.txt")" \
        "$(peak_kib "$wordrows" 8 "$f" "$work/rss.txt")"
done
