#!/usr/bin/env bash
# Whole-process comparison of wordrows with the literal byte-at-a-time
# baseline, GNU od, and dd writing as many bytes as wordrows writes (the
# write limit), into /dev/null and into a fresh file in tmpfs; wordrows also
# reading the input from a pipe, reading /proc/kallsyms against cat, and the
# processor time of its workers against one thread, in paired turns.
# Prints one table of medians with the ratios, the shapes table and
# wordrows' peak RSS.
# Uses hyperfine when it is installed, otherwise repeated /usr/bin/time runs.

set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
build=$(dirname "$here")/build-bench
wordrows=$build/wordrows
literal=$build/bench/literal_wordrows
dir=/dev/shm
size_mib=256
literal_mib=32
od_mib=
runs=5
timer=auto

usage() {
    cat <<EOF
Usage: $0 [options]
  -w PATH   wordrows executable          (default: $wordrows)
  -l PATH   literal_wordrows executable  (default: $literal)
  -d DIR    tmpfs directory for inputs and outputs (default: $dir)
  -s MIB    input size in MiB             (default: $size_mib)
  -L MIB    input size for literal_wordrows, a prefix of the input (default: $literal_mib)
  -O MIB    input size for od             (default: the full input)
  -r N      timed runs per command, at least 3; the median is reported (default: $runs)
  -t TIMER  hyperfine, time or auto       (default: auto: hyperfine if installed)
EOF
}

while getopts "w:l:d:s:L:O:r:t:h" opt; do
    case $opt in
        w) wordrows=$OPTARG ;;
        l) literal=$OPTARG ;;
        d) dir=$OPTARG ;;
        s) size_mib=$OPTARG ;;
        L) literal_mib=$OPTARG ;;
        O) od_mib=$OPTARG ;;
        r) runs=$OPTARG ;;
        t) timer=$OPTARG ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
od_mib=${od_mib:-$size_mib}
((runs >= 3)) || { echo "need at least 3 runs" >&2; exit 2; }
((literal_mib <= size_mib && od_mib <= size_mib)) || { echo "-L and -O must not exceed -s" >&2; exit 2; }
for exe in "$wordrows" "$literal"; do
    [[ -x $exe ]] || { echo "not found: $exe (build with -DWORDROWS_BENCH=ON)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (package 'time')" >&2; exit 2; }
if [[ $timer == auto ]]; then
    timer="time"
    command -v hyperfine > /dev/null && timer=hyperfine
fi

started=$(date -u '+%Y-%m-%d %H:%M UTC')
work=$(mktemp -d "$dir/wordrows-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
out=$work/out.txt
q() { printf '%q' "$1"; }
W=$(q "$wordrows")
LIT=$(q "$literal")
OUT=$(q "$out")

# Median wall time in seconds of the shell command $2 over $runs runs after
# $3 warm-up runs (default 1); the command $1 (may be empty) runs before
# each run, outside the timing. Leaves the CPU time (user + system; the mean
# with hyperfine, the median otherwise) in $work/cpu.txt.
median() {
    sort -g | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

median_seconds() {
    local prepare=$1 cmd=$2 warmup=${3:-1}
    if [[ $timer == hyperfine ]]; then
        local args=(--shell=bash --style none --runs "$runs" --warmup "$warmup"
                    --export-csv "$work/times.csv")
        [[ -n $prepare ]] && args+=(--prepare "$prepare")
        # hyperfine's warnings would break up the table; show them only on failure.
        if ! hyperfine "${args[@]}" "$cmd" > /dev/null 2> "$work/hyperfine.txt"; then
            cat "$work/hyperfine.txt" >&2
            exit 1
        fi
        # Columns: command,mean,stddev,median,user,system,min,max
        awk -F, 'NR == 2 { print $(NF - 4); print $(NF - 3) + $(NF - 2) > "/dev/stderr" }' \
            "$work/times.csv" 2> "$work/cpu.txt"
    else
        local i t0 t1
        : > "$work/times.txt"
        : > "$work/cpus.txt"
        for ((i = 0; i < warmup + runs; i++)); do
            [[ -n $prepare ]] && bash -c "$prepare"
            t0=$EPOCHREALTIME
            /usr/bin/time -f "%U %S" -o "$work/time.txt" bash -c "$cmd" > /dev/null
            t1=$EPOCHREALTIME
            if ((i >= warmup)); then
                echo "$t0 $t1" | awk '{ printf "%.6f\n", $2 - $1 }' >> "$work/times.txt"
                tail -n 1 "$work/time.txt" | awk '{ printf "%.2f\n", $1 + $2 }' >> "$work/cpus.txt"
            fi
        done
        median < "$work/cpus.txt" > "$work/cpu.txt"
        median < "$work/times.txt"
    fi
}

# Peak resident set size in KiB of one run of the arguments.
peak_rss_kib() {
    /usr/bin/time -f %M -o "$work/rss.txt" "$@" > /dev/null
    tail -n 1 "$work/rss.txt"
}

# Bytes per median second, in MB/s (10^6 bytes).
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v op="$2" -v t="$3" \
    'BEGIN { ok = (op == ">=") ? v >= t : v <= t; print ok ? "met" : "NOT met" }'; }

# Inputs: random words, and the all-zero and all-0xFF extremes, all in tmpfs.
mib=$((1024 * 1024))
size=$((size_mib * mib))
head -c "$size" /dev/urandom > "$work/random.bin"
head -c "$((literal_mib * mib))" "$work/random.bin" > "$work/literal.bin"
head -c "$((od_mib * mib))" "$work/random.bin" > "$work/od.bin"
head -c "$size" /dev/zero > "$work/zero.bin"
head -c "$size" /dev/zero | tr '\0' '\377' > "$work/ff.bin"

# A fast wrong result must not pass unnoticed: wordrows against the baseline
# on an input that ends in a partial row and an odd byte.
head -c "$((mib + 5))" "$work/random.bin" > "$work/check.bin"
check=OK
for input in random zero ff; do
    [[ $input == random ]] || head -c "$((mib + 5))" "$work/$input.bin" > "$work/check.bin"
    for per_row in 1 7 8 1000 65535; do
        "$wordrows" "$per_row" "$work/check.bin" "$work/w.txt" > /dev/null
        "$literal" "$per_row" "$work/check.bin" "$work/l.txt" > /dev/null
        if ! cmp -s "$work/w.txt" "$work/l.txt"; then
            check="DIFFERS (first: $input input, $per_row per row): the figures below are of a wrong output"
            break 2
        fi
    done
done
rm -f "$work/w.txt" "$work/l.txt" "$work/check.bin"

output_bytes() {  # output size of the shell command $1, which writes $out
    rm -f "$out"
    bash -c "$1" > /dev/null
    stat -c %s "$out"
    rm -f "$out"
}

# The commands; each writes to $sink, /dev/null or a fresh $out.
wordrows_cmd() { echo "$W $2 $(q "$work/$1.bin") $3"; }
# The same with the formatting on the main thread alone.
wordrows1_cmd() { echo "WORDROWS_THREADS=0 $(wordrows_cmd "$@")"; }
# The same reading the input from a pipe.
pipe_cmd() { echo "cat $(q "$work/random.bin") | $W 8 /dev/stdin $1"; }
literal_cmd() { echo "$LIT 8 $(q "$work/literal.bin") $1"; }
od_cmd() { echo "od -An -v -tu2 -w16 $(q "$work/od.bin") > $1"; }
dd_cmd() { echo "dd if=/dev/zero bs=1M iflag=count_bytes count=$2 of=$1 status=none"; }

wr_out=$(output_bytes "$(wordrows_cmd random 8 "$OUT")")
lit_out=$(output_bytes "$(literal_cmd "$OUT")")
od_out=$(output_bytes "$(od_cmd "$OUT")")

declare -A null tmpfs cpu_null cpu_tmpfs
null[wordrows]=$(median_seconds "" "$(wordrows_cmd random 8 /dev/null)")
cpu_null[wordrows]=$(< "$work/cpu.txt")
tmpfs[wordrows]=$(median_seconds "rm -f $OUT" "$(wordrows_cmd random 8 "$OUT")")
cpu_tmpfs[wordrows]=$(< "$work/cpu.txt")
null[wordrows1]=$(median_seconds "" "$(wordrows1_cmd random 8 /dev/null)")
cpu_null[wordrows1]=$(< "$work/cpu.txt")
tmpfs[wordrows1]=$(median_seconds "rm -f $OUT" "$(wordrows1_cmd random 8 "$OUT")")
cpu_tmpfs[wordrows1]=$(< "$work/cpu.txt")
null[pipe]=$(median_seconds "" "$(pipe_cmd /dev/null)")
cpu_null[pipe]=$(< "$work/cpu.txt")
tmpfs[pipe]=$(median_seconds "rm -f $OUT" "$(pipe_cmd "$OUT")")
cpu_tmpfs[pipe]=$(< "$work/cpu.txt")
null[literal]=$(median_seconds "" "$(literal_cmd /dev/null)" 0)
cpu_null[literal]=$(< "$work/cpu.txt")
tmpfs[literal]=$(median_seconds "rm -f $OUT" "$(literal_cmd "$OUT")" 0)
cpu_tmpfs[literal]=$(< "$work/cpu.txt")
null[od]=$(median_seconds "" "$(od_cmd /dev/null)" 0)
cpu_null[od]=$(< "$work/cpu.txt")
tmpfs[od]=$(median_seconds "rm -f $OUT" "$(od_cmd "$OUT")" 0)
cpu_tmpfs[od]=$(< "$work/cpu.txt")
null[dd]=$(median_seconds "" "$(dd_cmd /dev/null "$wr_out")")
cpu_null[dd]=$(< "$work/cpu.txt")
tmpfs[dd]=$(median_seconds "rm -f $OUT" "$(dd_cmd "$OUT" "$wr_out")")
cpu_tmpfs[dd]=$(< "$work/cpu.txt")

# Processor time (user + system) of the command $1 against the command $2:
# the two take turns, $runs times each, every turn five runs under one
# /usr/bin/time for a finer figure; prints the median of the turn-by-turn
# ratios, which holds when the machine's speed drifts.
paired_cpu_ratio() {
    local i
    : > "$work/cpu_ratios.txt"
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f "%U %S" -o "$work/time_a.txt" bash -c "for i in 1 2 3 4 5; do $1; done" > /dev/null
        /usr/bin/time -f "%U %S" -o "$work/time_b.txt" bash -c "for i in 1 2 3 4 5; do $2; done" > /dev/null
        paste <(tail -n 1 "$work/time_a.txt") <(tail -n 1 "$work/time_b.txt") |
            awk '{ printf "%.4f\n", ($1 + $2) / ($3 + $4) }' >> "$work/cpu_ratios.txt"
    done
    median < "$work/cpu_ratios.txt" | awk '{ printf "%.2f", $1 }'
}
r_cpu=$(paired_cpu_ratio "$(wordrows_cmd random 8 /dev/null)" "$(wordrows1_cmd random 8 /dev/null)")

# A file under /proc, which the kernel builds anew for every read that does
# not follow the one before: wordrows against a plain cat of it.
kallsyms_cmd() { echo "$W 8 /proc/kallsyms /dev/null"; }
cat_kallsyms_cmd() { echo "cat /proc/kallsyms > /dev/null"; }
r_kallsyms=-
if [[ -r /proc/kallsyms ]]; then
    t_kallsyms=$(median_seconds "" "$(kallsyms_cmd)")
    t_cat_kallsyms=$(median_seconds "" "$(cat_kallsyms_cmd)")
    r_kallsyms=$(ratio "$t_kallsyms" "$t_cat_kallsyms")
fi

# Shapes: output bytes per second relative to random words, 8 per row.
shapes=("random 1" "random 8" "random 1000" "random 65535" "zero 8" "ff 8")
declare -A shape_out shape_null shape_tmpfs shape_rss
for s in "${shapes[@]}"; do
    read -r input per_row <<< "$s"
    shape_out[$s]=$(output_bytes "$(wordrows_cmd "$input" "$per_row" "$OUT")")
    if [[ $s == "random 8" ]]; then
        shape_null[$s]=${null[wordrows]}
        shape_tmpfs[$s]=${tmpfs[wordrows]}
    else
        shape_null[$s]=$(median_seconds "" "$(wordrows_cmd "$input" "$per_row" /dev/null)")
        shape_tmpfs[$s]=$(median_seconds "rm -f $OUT" "$(wordrows_cmd "$input" "$per_row" "$OUT")")
    fi
    rm -f "$out"
    shape_rss[$s]=$(peak_rss_kib "$wordrows" "$per_row" "$work/$input.bin" "$out")
    rm -f "$out"
done
max_rss=0
for s in "${shapes[@]}"; do
    if ((shape_rss[$s] > max_rss)); then max_rss=${shape_rss[$s]}; fi
done

# The table.
timer_name=$timer
cpu_kind=median
[[ $timer == hyperfine ]] && cpu_kind="mean, as hyperfine reports it"
[[ $timer == hyperfine ]] && timer_name=$(hyperfine --version)
[[ $timer == time ]] && timer_name="/usr/bin/time, wall clock from bash EPOCHREALTIME"
echo "wordrows whole-process comparison, started $started"
echo "cpu: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cpus; timer: $timer_name"
echo "wall s: median of $runs runs (after 1 warm-up run, none for literal_wordrows and od);" \
     "cpu s: user + system ($cpu_kind); MB = 10^6 bytes"
echo "input: ${size_mib} MiB from /dev/urandom in $dir, 8 values per row;" \
     "literal_wordrows reads its first ${literal_mib} MiB, od its first ${od_mib} MiB:" \
     "ratios are of throughputs"
echo "output check against literal_wordrows (1 MiB + 5 bytes; random, zero, 0xFF; 1, 7, 8, 1000, 65535 per row): $check"
echo
row() {  # name input_bytes output_bytes tool
    local in_null=- in_tmpfs=- t_null=${null[$4]} t_tmpfs=${tmpfs[$4]}
    if [[ $2 != - ]]; then in_null=$(rate "$2" "$t_null"); in_tmpfs=$(rate "$2" "$t_tmpfs"); fi
    printf '%-20s %7s %9s | %8.4f %6.2f %8s %8s | %8.4f %6.2f %8s %8s\n' "$1" \
        "$([[ $2 == - ]] && echo - || echo "$(($2 / mib)) MiB")" "$(rate "$3" 1) MB" \
        "$t_null" "${cpu_null[$4]}" "$in_null" "$(rate "$3" "$t_null")" \
        "$t_tmpfs" "${cpu_tmpfs[$4]}" "$in_tmpfs" "$(rate "$3" "$t_tmpfs")"
}
printf '%-20s %7s %9s | %-33s | %-33s\n' "" "" "" "into /dev/null" "into a fresh file in tmpfs"
printf '%-20s %7s %9s | %8s %6s %8s %8s | %8s %6s %8s %8s\n' command input output \
    "wall s" "cpu s" "in MB/s" "out MB/s" "wall s" "cpu s" "in MB/s" "out MB/s"
row wordrows "$size" "$wr_out" wordrows
row "wordrows, 1 thread" "$size" "$wr_out" wordrows1
row "wordrows from a pipe" "$size" "$wr_out" pipe
row literal_wordrows "$((literal_mib * mib))" "$lit_out" literal
row "od -An -v -tu2 -w16" "$((od_mib * mib))" "$od_out" od
row "dd (write limit)" - "$wr_out" dd
echo
in_rate() { rate "$1" "$2"; }
wr_in_null=$(in_rate "$size" "${null[wordrows]}")
wr_in_tmpfs=$(in_rate "$size" "${tmpfs[wordrows]}")
r_lit=$(ratio "$wr_in_null" "$(in_rate "$((literal_mib * mib))" "${null[literal]}")")
r_od=$(ratio "$wr_in_null" "$(in_rate "$((od_mib * mib))" "${null[od]}")")
r_dd=$(ratio "${tmpfs[wordrows]}" "${tmpfs[dd]}")
r_lit_t=$(ratio "$wr_in_tmpfs" "$(in_rate "$((literal_mib * mib))" "${tmpfs[literal]}")")
r_lit_1=$(ratio "$(in_rate "$size" "${null[wordrows1]}")" "$(in_rate "$((literal_mib * mib))" "${null[literal]}")")
r_dd_1=$(ratio "${tmpfs[wordrows1]}" "${tmpfs[dd]}")
r_od_t=$(ratio "$wr_in_tmpfs" "$(in_rate "$((od_mib * mib))" "${tmpfs[od]}")")
printf '%-66s %9s  %-8s %s\n' ratio measured target ""
printf '%-66s %8sx  %-8s %s\n' \
    "wordrows / literal_wordrows, input MB/s, into /dev/null" "$r_lit" ">= 100x" "$(verdict "$r_lit" ">=" 100)" \
    "wordrows / od, input MB/s, into /dev/null" "$r_od" ">= 200x" "$(verdict "$r_od" ">=" 200)" \
    "wordrows time / dd time, same output bytes, into tmpfs" "$r_dd" "<= 1.15x" "$(verdict "$r_dd" "<=" 1.15)" \
    "wordrows / literal_wordrows, input MB/s, into tmpfs" "$r_lit_t" "-" "" \
    "wordrows / od, input MB/s, into tmpfs" "$r_od_t" "-" "" \
    "wordrows cpu / 1 thread cpu, paired turns, into /dev/null" "$r_cpu" "<= 1.15x" "$(verdict "$r_cpu" "<=" 1.15)" \
    "wordrows, 1 thread / literal_wordrows, input MB/s, into /dev/null" "$r_lit_1" "-" "" \
    "wordrows, 1 thread, time / dd time, into tmpfs" "$r_dd_1" "-" "" \
    "wordrows from a pipe / from the file, input MB/s, into /dev/null" \
    "$(ratio "${null[wordrows]}" "${null[pipe]}")" "-" "" \
    "wordrows time / cat time, /proc/kallsyms into /dev/null" "$r_kallsyms" "<= 2x" \
    "$([[ $r_kallsyms == - ]] && echo "not measured: /proc/kallsyms unreadable" || verdict "$r_kallsyms" "<=" 2)"
echo
printf '%-24s %10s | %-26s | %-26s | %9s\n' "" "" "into /dev/null" "into a fresh file in tmpfs" ""
printf '%-24s %10s | %9s %9s %6s | %9s %9s %6s | %9s\n' "wordrows shape" output \
    "median s" "out MB/s" "vs r/8" "median s" "out MB/s" "vs r/8" "peak RSS"
base_null=$(rate "${shape_out[random 8]}" "${shape_null[random 8]}")
base_tmpfs=$(rate "${shape_out[random 8]}" "${shape_tmpfs[random 8]}")
worst=1000
for s in "${shapes[@]}"; do
    read -r input per_row <<< "$s"
    case $input in random) label="random" ;; zero) label="all-zero" ;; ff) label="all-0xFF" ;; esac
    o_null=$(rate "${shape_out[$s]}" "${shape_null[$s]}")
    o_tmpfs=$(rate "${shape_out[$s]}" "${shape_tmpfs[$s]}")
    v_null=$(ratio "$o_null" "$base_null")
    v_tmpfs=$(ratio "$o_tmpfs" "$base_tmpfs")
    worst=$(awk -v a="$worst" -v b="$v_null" -v c="$v_tmpfs" \
        'BEGIN { m = a; if (b < m) m = b; if (c < m) m = c; print m }')
    printf '%-24s %10s | %9.4f %9s %6s | %9.4f %9s %6s | %5d KiB\n' "$label, $per_row per row" \
        "$(rate "${shape_out[$s]}" 1) MB" "${shape_null[$s]}" "$o_null" "$v_null" \
        "${shape_tmpfs[$s]}" "$o_tmpfs" "$v_tmpfs" "${shape_rss[$s]}"
done
echo
echo "worst shape / random 8 per row, output MB/s: $worst (target >= 0.5: $(verdict "$worst" ">=" 0.5))"
echo "peak RSS of wordrows (max of the shapes, /usr/bin/time %M): $max_rss KiB" \
     "(target <= 8192 KiB: $(verdict "$max_rss" "<=" 8192))"
echo
echo "commands (\$WORK: a fresh directory in $dir; out.txt is deleted before every run into it):"
shorten() { sed "s|$work|\\\$WORK|g"; }
{
    wordrows_cmd random 8 /dev/null
    wordrows_cmd random 8 "$OUT"
    wordrows1_cmd random 8 /dev/null
    pipe_cmd /dev/null
    kallsyms_cmd
    cat_kallsyms_cmd
    literal_cmd /dev/null
    od_cmd /dev/null
    dd_cmd "$OUT" "$wr_out"
    for s in "${shapes[@]}"; do read -r input per_row <<< "$s"; wordrows_cmd "$input" "$per_row" /dev/null; done
} | shorten | sed 's/^/  /'
[[ $check == OK ]]
