#!/usr/bin/env bash
# Whole-process comparison of wordrows with the write limit (dd writing as
# many bytes as wordrows writes, there), GNU od and the literal
# byte-at-a-time baseline: into /dev/null, into a fresh file in tmpfs and
# into a fresh file on a disk file system (ext4 here); with every
# WORDROWS_THREADS from 0 to 8; from a pipe; on one processor; the
# processor time of the workers against one thread; voluntary context
# switches; the shapes table and peak RSS.
#
# The commands of a table take turns (A B C A B C ...), and each ratio is
# the median of the turn-by-turn ratios, which holds when the machine's
# speed drifts. A run into a file is timed right after an untimed write of
# the same size there (deleted before the run), because a machine that
# zeroes the pages it hands out and takes freed memory back after a pause
# makes a first write after one several times slower.

set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
build=$(dirname "$here")/build-bench
wordrows=$build/wordrows
literal=$build/bench/literal_wordrows
dir=/dev/shm
disk_dir=$(dirname "$here")
size_mib=256
literal_mib=32
od_mib=32
runs=5
cpus=
one_cpu=

usage() {
    cat <<EOF
Usage: $0 [options]
  -w PATH   wordrows executable          (default: $wordrows)
  -l PATH   literal_wordrows executable  (default: $literal)
  -d DIR    tmpfs directory for inputs and outputs (default: $dir)
  -e DIR    directory on a disk file system for outputs (default: $disk_dir)
  -s MIB    input size in MiB             (default: $size_mib)
  -L MIB    input size for literal_wordrows, a prefix of the input (default: $literal_mib)
  -O MIB    input size for od             (default: $od_mib)
  -r N      turns, at least 3; medians are reported (default: $runs)
  -c CPUS   run everything under taskset -c CPUS (default: no taskset)
  -1 CPU    the processor of the one-processor runs (default: the first of -c, or 0)
EOF
}

while getopts "w:l:d:e:s:L:O:r:c:1:h" opt; do
    case $opt in
        w) wordrows=$OPTARG ;;
        l) literal=$OPTARG ;;
        d) dir=$OPTARG ;;
        e) disk_dir=$OPTARG ;;
        s) size_mib=$OPTARG ;;
        L) literal_mib=$OPTARG ;;
        O) od_mib=$OPTARG ;;
        r) runs=$OPTARG ;;
        c) cpus=$OPTARG ;;
        1) one_cpu=$OPTARG ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
((runs >= 3)) || { echo "need at least 3 turns" >&2; exit 2; }
((literal_mib <= size_mib && od_mib <= size_mib)) || { echo "-L and -O must not exceed -s" >&2; exit 2; }
for exe in "$wordrows" "$literal"; do
    [[ -x $exe ]] || { echo "not found: $exe (build with -DWORDROWS_BENCH=ON)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (package 'time')" >&2; exit 2; }
one_cpu=${one_cpu:-${cpus%%[,-]*}}
one_cpu=${one_cpu:-0}
pin=
[[ -n $cpus ]] && pin="taskset -c $cpus "

started=$(date -u '+%Y-%m-%d %H:%M UTC')
work=$(mktemp -d "$dir/wordrows-bench.XXXXXX")
disk_work=$(mktemp -d "$disk_dir/wordrows-bench.XXXXXX")
trap 'rm -rf "$work" "$disk_work"' EXIT
q() { printf '%q' "$1"; }
W=$(q "$wordrows")
LIT=$(q "$literal")
OUT=$(q "$work/out.txt")
DISK_OUT=$(q "$disk_work/out.txt")
mib=$((1024 * 1024))
size=$((size_mib * mib))

# Inputs: random words, and the all-zero and all-0xFF extremes, all in tmpfs.
head -c "$size" /dev/urandom > "$work/random.bin"
head -c "$((literal_mib * mib))" "$work/random.bin" > "$work/literal.bin"
head -c "$((od_mib * mib))" "$work/random.bin" > "$work/od.bin"
head -c "$size" /dev/zero > "$work/zero.bin"
head -c "$size" /dev/zero | tr '\0' '\377' > "$work/ff.bin"

# A fast wrong result must not pass unnoticed: wordrows against the baseline
# on an input that ends in a partial row and an odd byte.
check=OK
for input in random zero ff; do
    head -c "$((mib + 5))" "$work/$input.bin" > "$work/check.bin"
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

# The median of the numbers on standard input, one a line.
median() {
    sort -g | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

output_bytes() {  # output size of the shell command $1, which writes $work/out.txt
    rm -f "$work/out.txt"
    bash -c "$1" > /dev/null
    stat -c %s "$work/out.txt"
    rm -f "$work/out.txt"
}

# The commands. $1 input, $2 values per row, $3 output; the environment
# settings go in front.
wordrows_cmd() { echo "$pin$W $2 $(q "$work/$1.bin") $3"; }
pipe_cmd() { echo "cat $(q "$work/random.bin") | $pin$W 8 /dev/stdin $1"; }
literal_cmd() { echo "$pin$LIT 8 $(q "$work/literal.bin") $1"; }
od_cmd() { echo "${pin}od -An -v -tu2 -w16 $(q "$work/od.bin") > $1"; }
dd_cmd() { echo "${pin}dd if=/dev/zero bs=1M iflag=count_bytes count=$2 of=$1 status=none"; }

wr_out=$(output_bytes "$(wordrows_cmd random 8 "$OUT")")
lit_out=$(output_bytes "$(literal_cmd "$OUT")")
od_out=$(output_bytes "$(od_cmd "$OUT")")

# Runs the named commands in turns, $runs turns after one warm-up turn:
#   turns OUTPUT NAME COMMAND [NAME COMMAND ...]
# OUTPUT is the file the commands write (or /dev/null): before each run it
# gets an untimed write of $wr_out bytes and is deleted. For each NAME it
# leaves wall seconds, cpu seconds (user + system) and voluntary context
# switches, one line per turn, in $work/NAME.wall, .cpu and .vcs.
turns() {
    local output=$1 i j name cmd t0 t1
    shift
    local args=("$@")
    for ((j = 0; j < ${#args[@]}; j += 2)); do
        : > "$work/${args[j]}.wall"; : > "$work/${args[j]}.cpu"; : > "$work/${args[j]}.vcs"
    done
    for ((i = 0; i <= runs; i++)); do
        for ((j = 0; j < ${#args[@]}; j += 2)); do
            name=${args[j]} cmd=${args[j + 1]}
            if [[ $output != /dev/null ]]; then
                dd if=/dev/zero bs=1M iflag=count_bytes count="$wr_out" of="$output" status=none
                rm -f "$output"
            fi
            t0=$EPOCHREALTIME
            /usr/bin/time -f "%U %S %w" -o "$work/time.txt" bash -c "$cmd" > /dev/null
            t1=$EPOCHREALTIME
            if ((i > 0)); then
                echo "$t0 $t1" | awk '{ printf "%.6f\n", $2 - $1 }' >> "$work/$name.wall"
                tail -n 1 "$work/time.txt" | awk '{ printf "%.3f\n", $1 + $2 }' >> "$work/$name.cpu"
                tail -n 1 "$work/time.txt" | awk '{ print $3 }' >> "$work/$name.vcs"
            fi
        done
    done
    [[ $output == /dev/null ]] || rm -f "$output"
}
med() { median < "$work/$1.$2"; }
# The median of the turn-by-turn ratios of NAME1's figure to NAME2's.
paired() { paste "$work/$1.$3" "$work/$2.$3" | awk '{ printf "%.5f\n", $1 / $2 }' | median; }
fmt() { awk -v v="$1" 'BEGIN { printf "%.2f", v }'; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v op="$2" -v t="$3" \
    'BEGIN { ok = (op == ">=") ? v >= t : v <= t; print ok ? "met" : "NOT met" }'; }

# The main table: into /dev/null, tmpfs and the disk.
main_table() {  # $1 tag, $2 output
    turns "$2" "wr_$1" "$(wordrows_cmd random 8 "$2")" \
        "wr0_$1" "WORDROWS_THREADS=0 $(wordrows_cmd random 8 "$2")" \
        "pipe_$1" "$(pipe_cmd "$2")" \
        "dd_$1" "$(dd_cmd "$2" "$wr_out")"
}
main_table null /dev/null
main_table tmpfs "$OUT"
main_table disk "$DISK_OUT"
turns /dev/null lit_null "$(literal_cmd /dev/null)" od_null "$(od_cmd /dev/null)"

# Every worker count, each against dd (into files) or against
# WORDROWS_THREADS=0 (into /dev/null), in the same turns.
threads_table() {  # $1 tag, $2 output, $3 the reference's name, $4 its command
    local t args=()
    for t in 1 2 3 4 5 6 7 8; do
        args+=("t${t}_$1" "WORDROWS_THREADS=$t $(wordrows_cmd random 8 "$2")")
    done
    turns "$2" "${args[@]}" "$3" "$4"
}
threads_table null /dev/null t0_null "WORDROWS_THREADS=0 $(wordrows_cmd random 8 /dev/null)"
threads_table tmpfs "$OUT" tdd_tmpfs "$(dd_cmd "$OUT" "$wr_out")"
threads_table disk "$DISK_OUT" tdd_disk "$(dd_cmd "$DISK_OUT" "$wr_out")"

# Processor time with the default workers against one thread, five runs
# under one /usr/bin/time a turn for a finer figure.
five() { echo "for i in 1 2 3 4 5; do $1; done"; }
turns /dev/null cpu_default "$(five "$(wordrows_cmd random 8 /dev/null)")" \
    cpu_one "$(five "WORDROWS_THREADS=0 $(wordrows_cmd random 8 /dev/null)")"

# One processor: the default settings (which then start no worker) against
# WORDROWS_THREADS=0; and the default workers squeezed onto it.
one_pin="taskset -c $one_cpu "
one_cmd() { echo "$one_pin$W 8 $(q "$work/random.bin") $1"; }
turns "$OUT" one_default "$(one_cmd "$OUT")" one_t0 "WORDROWS_THREADS=0 $(one_cmd "$OUT")" \
    one_t2 "WORDROWS_THREADS=2 $(one_cmd "$OUT")"

# A file under /proc, which the kernel builds anew for every read that does
# not follow the one before: wordrows against a plain cat of it.
r_kallsyms=-
if [[ -r /proc/kallsyms ]]; then
    turns /dev/null kallsyms "$pin$W 8 /proc/kallsyms /dev/null" cat_kallsyms "${pin}cat /proc/kallsyms > /dev/null"
    r_kallsyms=$(fmt "$(paired kallsyms cat_kallsyms wall)")
fi

# Shapes: output bytes per second relative to random words, 8 per row.
shapes=("random 1" "random 8" "random 1000" "random 65535" "zero 8" "ff 8")
declare -A shape_out shape_rss
shape_args_null=() shape_args_tmpfs=()
for s in "${shapes[@]}"; do
    read -r input per_row <<< "$s"
    tag=${input}_${per_row}
    shape_out[$s]=$(output_bytes "$(wordrows_cmd "$input" "$per_row" "$OUT")")
    shape_args_null+=("shape_null_$tag" "$(wordrows_cmd "$input" "$per_row" /dev/null)")
    shape_args_tmpfs+=("shape_tmpfs_$tag" "$(wordrows_cmd "$input" "$per_row" "$OUT")")
    rm -f "$work/out.txt"
    /usr/bin/time -f %M -o "$work/rss.txt" "$wordrows" "$per_row" "$work/$input.bin" "$work/out.txt" > /dev/null
    shape_rss[$s]=$(tail -n 1 "$work/rss.txt")
    rm -f "$work/out.txt"
done
turns /dev/null "${shape_args_null[@]}"
turns "$OUT" "${shape_args_tmpfs[@]}"
max_rss=0
for s in "${shapes[@]}"; do
    if ((shape_rss[$s] > max_rss)); then max_rss=${shape_rss[$s]}; fi
done

# The tables.
blocks=$(((size + 65535) / 65536))
echo "wordrows whole-process comparison, started $started"
echo "cpu: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cpus${cpus:+, run under taskset -c $cpus}; timer: /usr/bin/time, wall clock from bash EPOCHREALTIME"
echo "medians of $runs turns after one warm-up turn; cpu s: user + system; MB = 10^6 bytes; a run into a file follows an untimed write of the same size there"
echo "input: ${size_mib} MiB from /dev/urandom in $dir, 8 values per row; literal_wordrows reads its first ${literal_mib} MiB, od its first ${od_mib} MiB"
echo "tmpfs: $dir ($(stat -f -c %T "$work")); disk: $disk_dir ($(df -T "$disk_work" | awk 'NR == 2 { print $2 }'))"
echo "output check against literal_wordrows (1 MiB + 5 bytes; random, zero, 0xFF; 1, 7, 8, 1000, 65535 per row): $check"
echo
printf '%-22s | %-24s | %-24s | %-24s\n' "" "into /dev/null" "into a fresh tmpfs file" "into a fresh disk file"
printf '%-22s | %8s %6s %8s | %8s %6s %8s | %8s %6s %8s\n' command \
    "wall s" "cpu s" "vs dd" "wall s" "cpu s" "vs dd" "wall s" "cpu s" "vs dd"
main_row() {  # label name
    local line tag
    line=$(printf '%-22s' "$1")
    for tag in null tmpfs disk; do
        line+=$(printf ' | %8.4f %6.3f %7sx' "$(med "$2_$tag" wall)" "$(med "$2_$tag" cpu)" \
            "$(fmt "$(paired "$2_$tag" "dd_$tag" wall)")")
    done
    echo "$line"
}
main_row wordrows wr
main_row "wordrows, 0 threads" wr0
main_row "wordrows from a pipe" pipe
main_row "dd (write limit)" dd
echo
printf '%-22s | %8s %6s %9s\n' "into /dev/null" "wall s" "cpu s" "in MB/s"
for name in wr_null lit_null od_null; do
    case $name in wr_null) label=wordrows; bytes=$size ;; lit_null) label=literal_wordrows; bytes=$((literal_mib * mib)) ;;
                  od_null) label="od -An -v -tu2 -w16"; bytes=$((od_mib * mib)) ;; esac
    printf '%-22s | %8.4f %6.3f %9s\n' "$label" "$(med "$name" wall)" "$(med "$name" cpu)" "$(rate "$bytes" "$(med "$name" wall)")"
done
echo
printf '%-18s | %-33s | %-18s | %-18s\n' "WORDROWS_THREADS" "into /dev/null" "into tmpfs" "into disk"
printf '%-18s | %8s %6s %8s %8s | %8s %8s | %8s %8s\n' "" "wall s" "cpu s" "vs 0" "vcs/blk" "wall s" "vs dd" "wall s" "vs dd"
worst_file=0 worst_null=0 worst_vcs=0
for t in 1 2 3 4 5 6 7 8; do
    v_null=$(paired "t${t}_null" t0_null wall)
    v_tmpfs=$(paired "t${t}_tmpfs" tdd_tmpfs wall)
    v_disk=$(paired "t${t}_disk" tdd_disk wall)
    vcs=$(awk -v v="$(med "t${t}_null" vcs)" -v b="$blocks" 'BEGIN { printf "%.3f", v / b }')
    worst_file=$(awk -v a="$worst_file" -v b="$v_tmpfs" -v c="$v_disk" 'BEGIN { m = a; if (b > m) m = b; if (c > m) m = c; print m }')
    worst_null=$(awk -v a="$worst_null" -v b="$v_null" 'BEGIN { print (b > a) ? b : a }')
    worst_vcs=$(awk -v a="$worst_vcs" -v b="$vcs" 'BEGIN { print (b > a) ? b : a }')
    printf '%-18s | %8.4f %6.3f %7sx %8s | %8.4f %7sx | %8.4f %7sx\n' "$t" \
        "$(med "t${t}_null" wall)" "$(med "t${t}_null" cpu)" "$(fmt "$v_null")" "$vcs" \
        "$(med "t${t}_tmpfs" wall)" "$(fmt "$v_tmpfs")" "$(med "t${t}_disk" wall)" "$(fmt "$v_disk")"
done
printf '%-18s | %8.4f %6.3f\n' "0" "$(med t0_null wall)" "$(med t0_null cpu)"
echo
r_od=$(ratio "$(rate "$size" "$(med wr_null wall)")" "$(rate "$((od_mib * mib))" "$(med od_null wall)")")
r_lit=$(ratio "$(rate "$size" "$(med wr_null wall)")" "$(rate "$((literal_mib * mib))" "$(med lit_null wall)")")
r_tmpfs=$(fmt "$(paired wr_tmpfs dd_tmpfs wall)")
r_disk=$(fmt "$(paired wr_disk dd_disk wall)")
r_cpu=$(fmt "$(paired cpu_default cpu_one cpu)")
r_one=$(fmt "$(paired one_default one_t0 wall)")
r_one2=$(fmt "$(paired one_t2 one_t0 wall)")
r_pipe_tmpfs=$(fmt "$(paired pipe_tmpfs wr_tmpfs wall)")
r_pipe_null=$(fmt "$(paired pipe_null wr_null wall)")
printf '%-72s %9s  %-8s %s\n' ratio measured target ""
target() { printf '%-72s %8sx  %-8s %s\n' "$1" "$2" "$3 $4x" "$(verdict "$2" "$3" "$4")"; }
target "wordrows / dd time, into a tmpfs file" "$r_tmpfs" "<=" 1.05
target "wordrows / dd time, into a disk file" "$r_disk" "<=" 1.10
target "worst WORDROWS_THREADS=1..8 / dd time, into either file" "$(fmt "$worst_file")" "<=" 1.10
target "worst WORDROWS_THREADS=1..8 / WORDROWS_THREADS=0 time, into /dev/null" "$(fmt "$worst_null")" "<=" 1.00
target "worst voluntary context switches per 64 KiB block, into /dev/null" "$worst_vcs" "<=" 1
target "cpu time, default workers / WORDROWS_THREADS=0, into /dev/null" "$r_cpu" "<=" 1.15
target "taskset -c $one_cpu: default / WORDROWS_THREADS=0 time, into tmpfs" "$r_one" "<=" 1.05
target "wordrows / od, input MB/s, into /dev/null" "$r_od" ">=" 200
target "wordrows / literal_wordrows, input MB/s, into /dev/null" "$r_lit" ">=" 100
target "/proc/kallsyms: wordrows / cat time, into /dev/null" "$r_kallsyms" "<=" 2
printf '%-72s %8sx\n' "taskset -c $one_cpu: WORDROWS_THREADS=2 / WORDROWS_THREADS=0 time, into tmpfs" "$r_one2"
printf '%-72s %8sx\n' "from a pipe / from the file, time, into tmpfs" "$r_pipe_tmpfs"
printf '%-72s %8sx\n' "from a pipe / from the file, time, into /dev/null" "$r_pipe_null"
echo
printf '%-24s %10s | %-26s | %-26s | %9s\n' "" "" "into /dev/null" "into a fresh file in tmpfs" ""
printf '%-24s %10s | %9s %9s %6s | %9s %9s %6s | %9s\n' "wordrows shape" output \
    "median s" "out MB/s" "vs r/8" "median s" "out MB/s" "vs r/8" "peak RSS"
base_null=$(rate "${shape_out[random 8]}" "$(med shape_null_random_8 wall)")
base_tmpfs=$(rate "${shape_out[random 8]}" "$(med shape_tmpfs_random_8 wall)")
worst=1000
for s in "${shapes[@]}"; do
    read -r input per_row <<< "$s"
    tag=${input}_${per_row}
    case $input in random) label="random" ;; zero) label="all-zero" ;; ff) label="all-0xFF" ;; esac
    t_null=$(med "shape_null_$tag" wall)
    t_tmpfs=$(med "shape_tmpfs_$tag" wall)
    o_null=$(rate "${shape_out[$s]}" "$t_null")
    o_tmpfs=$(rate "${shape_out[$s]}" "$t_tmpfs")
    v_null=$(ratio "$o_null" "$base_null")
    v_tmpfs=$(ratio "$o_tmpfs" "$base_tmpfs")
    worst=$(awk -v a="$worst" -v b="$v_null" -v c="$v_tmpfs" \
        'BEGIN { m = a; if (b < m) m = b; if (c < m) m = c; print m }')
    printf '%-24s %10s | %9.4f %9s %6s | %9.4f %9s %6s | %5d KiB\n' "$label, $per_row per row" \
        "$(rate "${shape_out[$s]}" 1) MB" "$t_null" "$o_null" "$v_null" \
        "$t_tmpfs" "$o_tmpfs" "$v_tmpfs" "${shape_rss[$s]}"
done
echo
echo "worst shape / random 8 per row, output MB/s: $worst (target >= 0.5: $(verdict "$worst" ">=" 0.5))"
echo "peak RSS of wordrows (max of the shapes, /usr/bin/time %M): $max_rss KiB" \
     "(target <= 8192 KiB: $(verdict "$max_rss" "<=" 8192))"
echo
echo "commands (\$WORK: a fresh directory in $dir, \$DISK: one in $disk_dir; a file output is written untimed with dd and deleted before every run):"
shorten() { sed -e "s|$work|\$WORK|g" -e "s|$disk_work|\$DISK|g"; }
{
    wordrows_cmd random 8 "$OUT"
    echo "WORDROWS_THREADS=N $(wordrows_cmd random 8 "$DISK_OUT")"
    pipe_cmd "$OUT"
    dd_cmd "$OUT" "$wr_out"
    one_cmd "$OUT"
    literal_cmd /dev/null
    od_cmd /dev/null
    for s in "${shapes[@]}"; do read -r input per_row <<< "$s"; wordrows_cmd "$input" "$per_row" /dev/null; done
} | shorten | sed 's/^/  /'
[[ $check == OK ]]
