#!/usr/bin/env bash
# A batch of many small files, one process each, as a shell loop or GNU
# parallel runs the command: wordrows against `cat in > out` (the floor of
# a process that copies a file), `od -An -tu2 -v` (a converter of the same
# words) on the same files, and `cat text > out` of wordrows's own text for
# each file (the floor of a process that writes that many bytes: the text
# is about three times the input). Files of 1,000 bytes and of 64 KiB.
# The static build (-DWORDROWS_STATIC=ON), when there is one, is one more
# command, with its time over the dynamic build's.
#
# The commands take turns batch by batch (A B C A B C ...) after one
# untimed warm-up batch that also leaves every output file in place, so
# that each timed batch rewrites files of the size it writes. Each ratio is
# the median of the batch-by-batch ratios. Peak RSS is /usr/bin/time's for
# one run of each on one file.

set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
wordrows=$(dirname "$here")/build-bench/wordrows
static=$(dirname "$here")/build-static/wordrows
dir=/dev/shm
files=2000
runs=5
jobs=
cpus=

usage() {
    cat <<EOF
Usage: $0 [options]
  -w PATH   wordrows executable             (default: $wordrows)
  -s PATH   the static build's executable, '' for none (default: $static, if it is there)
  -d DIR    directory for inputs and outputs (default: $dir)
  -n N      files of each size               (default: $files)
  -r N      timed batches of each command, at least 3 (default: $runs)
  -j N      parallel's jobs                  (default: parallel's own, one per processor)
  -c CPUS   run everything under taskset -c CPUS (default: no taskset)
EOF
}

arguments=("$@")
static_given=false
while getopts "w:s:d:n:r:j:c:h" opt; do
    case $opt in
        w) wordrows=$OPTARG ;;
        s) static=$OPTARG; static_given=true ;;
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
if [[ -n $static && ! -x $static ]]; then
    $static_given && { echo "not found: $static" >&2; exit 2; }
    static=
fi
commands=(cat od text wordrows)
[[ -n $static ]] && commands+=(static)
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
        text) for f in "$work/text-$size"/*; do cat "$f" > "$out/${f##*/}"; done ;;
        od) for f in "$work/in-$size"/*; do od -An -tu2 -v "$f" > "$out/${f##*/}.txt"; done ;;
        wordrows) for f in "$work/in-$size"/*; do "$wordrows" 8 "$f" "$out/${f##*/}.txt" > /dev/null; done ;;
        static) for f in "$work/in-$size"/*; do "$static" 8 "$f" "$out/${f##*/}.txt" > /dev/null; done ;;
    esac
}

# The same through GNU parallel.
parallel_batch() {
    local command=$1 size=$2 out=$work/par-$1-$2
    mkdir -p "$out"
    case $command in
        cat) parallel "${jobs_option[@]}" "cat {} > $out/{/}.txt" ::: "$work/in-$size"/* ;;
        text) parallel "${jobs_option[@]}" "cat {} > $out/{/}" ::: "$work/text-$size"/* ;;
        od) parallel "${jobs_option[@]}" "od -An -tu2 -v {} > $out/{/}.txt" ::: "$work/in-$size"/* ;;
        wordrows) parallel "${jobs_option[@]}" "$wordrows 8 {} $out/{/}.txt > /dev/null" ::: "$work/in-$size"/* ;;
        static) parallel "${jobs_option[@]}" "$static 8 {} $out/{/}.txt > /dev/null" ::: "$work/in-$size"/* ;;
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

# Times `runs` alternated batches of the commands of one way (loop or
# parallel) and size; prints the medians per file and the ratios: wordrows
# over cat, od and text, and the static build over wordrows.
compare_way() {
    local way=$1 size=$2 r c t
    local -A times=() ratios=()
    for c in "${commands[@]}"; do "${way}_batch" "$c" "$size"; done  # warm-up, untimed
    for ((r = 0; r < runs; r++)); do
        local -A now=()
        for c in "${commands[@]}"; do
            t=$(seconds "${way}_batch" "$c" "$size")
            now[$c]=$t
            times[$c]+="$t "
        done
        for c in cat od text; do
            ratios[$c]+=$(awk -v a="${now[wordrows]}" -v b="${now[$c]}" 'BEGIN { printf "%.4f ", a / b }')
        done
        [[ -z $static ]] ||
            ratios[static]+=$(awk -v a="${now[static]}" -v b="${now[wordrows]}" 'BEGIN { printf "%.4f ", a / b }')
    done
    local -A per_file=() ratio=()
    for c in "${commands[@]}"; do
        per_file[$c]=$(tr ' ' '\n' <<<"${times[$c]}" | grep . | median |
                       awk -v n="$files" '{ printf "%.1f", $1 / n * 1e6 }')
    done
    for c in "${!ratios[@]}"; do ratio[$c]=$(tr ' ' '\n' <<<"${ratios[$c]}" | grep . | median); done
    printf '%-9s %6s | %8s %8s %8s %8s | %7.2fx %7.2fx %7.2fx' "$way" "$size" \
        "${per_file[cat]}" "${per_file[od]}" "${per_file[text]}" "${per_file[wordrows]}" \
        "${ratio[cat]}" "${ratio[od]}" "${ratio[text]}"
    [[ -z $static ]] || printf ' | %8s %7.2fx' "${per_file[static]}" "${ratio[static]}"
    printf '\n'
}

# Peak RSS in KiB of one run of "$@", its standard output discarded.
peak_kib() {
    /usr/bin/time -f %M -o "$work/time.txt" "$@" > /dev/null
    cat "$work/time.txt"
}

echo "many small files, one process each, started $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), ${cpus:+taskset -c $cpus, }$files files of each size in $dir, medians of $runs alternated batches after one untimed batch"
for size in 1000 65536; do
    make_inputs "$size"
    mkdir -p "$work/text-$size"
    for f in "$work/in-$size"/*; do "$wordrows" 8 "$f" "$work/text-$size/${f##*/}.txt" > /dev/null; done
done
# The outputs must be right before they are timed.
"$wordrows" 8 "$work/in-1000/0.bin" "$work/check.txt" > /dev/null
od -An -tu2 -v -w16 "$work/in-1000/0.bin" |
    awk '{ $1 = $1; gsub(/ /, ","); printf "%s\r\n", $0 }' | cmp -s - "$work/check.txt" ||
    { echo "wordrows output differs from od's words" >&2; exit 1; }
if [[ -n $static ]]; then
    for size in 1000 65536; do
        "$wordrows" 8 "$work/in-$size/1.bin" "$work/check.txt" > /dev/null
        "$static" 8 "$work/in-$size/1.bin" "$work/check-static.txt" > /dev/null
        cmp -s "$work/check.txt" "$work/check-static.txt" ||
            { echo "the static build's output differs from wordrows's" >&2; exit 1; }
    done
fi

echo
echo "microseconds a file (us/f), and wordrows's time over the others'${static:+; the static build's over wordrows's}"
echo "way        bytes |      cat       od     text wordrows |     /cat      /od    /text${static:+ |   static /wordrows}"
for size in 1000 65536; do
    compare_way loop "$size"
    if $have_parallel; then
        compare_way parallel "$size"
    fi
done
$have_parallel || echo "(GNU parallel not found: its rows are left out)"

echo
echo "peak RSS, one run, KiB: input bytes, cat, od, wordrows${static:+, static}"
for size in 1000 65536; do
    f=$work/in-$size/0.bin
    printf '%8s %8s %8s %8s' "$size" \
        "$(peak_kib sh -c 'exec cat "$1" > "$2"' sh "$f" "$work/rss.txt")" \
        "$(peak_kib sh -c 'exec od -An -tu2 -v "$1" > "$2"' sh "$f" "$work/rss.txt")" \
        "$(peak_kib "$wordrows" 8 "$f" "$work/rss.txt")"
    [[ -z $static ]] || printf ' %8s' "$(peak_kib "$static" 8 "$f" "$work/rss.txt")"
    printf '\n'
done
