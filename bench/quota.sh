#!/usr/bin/env bash
# wordrows under CPU quotas of a control group, as a container limit sets
# them: for each quota, the default workers against WORDROWS_THREADS=0 (and
# against each worker count given with -t, and a baseline build's default
# with -b), on random words into a fresh file in tmpfs.
#
# The script makes a group of its own (cgroup v2 where the cpu controller
# is there, else cgroup v1's cpu hierarchy), sets its quota, and starts
# each timed command from a shell that joins the group first; the group is
# removed at the end. It needs root. The commands take turns (A B C A B C
# ...) after one untimed turn; before every run, outside the group, `dd`
# writes as many bytes into the output file untimed and the file is
# deleted, so each run writes into memory the machine has just handed out,
# and then a pause of two periods lets the group's budget fill up again,
# so that no run pays for the one before. With -l the group sits two
# 250-character names deep, and each run joins such a group in every other
# hierarchy too, so that /proc/self/cgroup is longer than a page, as on
# hybrid hosts with long group paths. Each ratio is the median of the
# turn-by-turn ratios to WORDROWS_THREADS=0 (and, with -b, of the default
# to the baseline's); the wall seconds are medians.

set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
wordrows=$(dirname "$here")/build/wordrows
baseline=
dir=/dev/shm
size=64
runs=9
quotas="0.2 0.5 1 1.5 2 3 4"
threads="1 2"
cpus=
long=

usage() {
    cat <<EOF
Usage: $0 [options]
  -w PATH    wordrows executable                     (default: $wordrows)
  -b PATH    a baseline build, its default timed too (default: none)
  -d DIR     tmpfs directory for input and output    (default: $dir)
  -s MIB     input size                              (default: $size)
  -r N       timed turns, at least 3                 (default: $runs)
  -q LIST    quotas in processors                    (default: "$quotas")
  -t LIST    WORDROWS_THREADS values also timed      (default: "$threads")
  -c CPUS    run everything under taskset -c CPUS    (default: no taskset)
  -l         long group paths in every hierarchy     (default: short, in one)
EOF
}

arguments=("$@")
while getopts "w:b:d:s:r:q:t:c:lh" opt; do
    case $opt in
        w) wordrows=$OPTARG ;;
        b) baseline=$OPTARG ;;
        d) dir=$OPTARG ;;
        s) size=$OPTARG ;;
        r) runs=$OPTARG ;;
        q) quotas=$OPTARG ;;
        t) threads=$OPTARG ;;
        c) cpus=$OPTARG ;;
        l) long=1 ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
((runs >= 3)) || { echo "need at least 3 turns" >&2; exit 2; }
[[ -x $wordrows ]] || { echo "not found: $wordrows" >&2; exit 2; }
[[ -z $baseline || -x $baseline ]] || { echo "not found: $baseline" >&2; exit 2; }
if [[ -n $cpus && -z ${WORDROWS_QUOTA_PINNED:-} ]]; then
    WORDROWS_QUOTA_PINNED=1 exec taskset -c "$cpus" "$0" "${arguments[@]}"
fi

# The group: v2 when this process's v2 group can have the cpu controller,
# else v1's cpu hierarchy.
v2_root=/sys/fs/cgroup
[[ -f $v2_root/cgroup.controllers ]] || v2_root=/sys/fs/cgroup/unified
if [[ -f $v2_root/cgroup.controllers ]] && grep -qw cpu "$v2_root/cgroup.controllers"; then
    version=2
    group=$v2_root/wordrows-quota-$$
    echo +cpu >"$v2_root/cgroup.subtree_control" 2>/dev/null || true
elif [[ -f /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]]; then
    version=1
    group=/sys/fs/cgroup/cpu/wordrows-quota-$$
else
    echo "no cgroup with the cpu controller here" >&2
    exit 2
fi
# The groups a timed run joins: the one with the quota, and with -l, on
# cgroup v1, one of the same long path in every other hierarchy that takes
# a process as it is (cpuset wants its processors and memory nodes set
# first; a link names a hierarchy mounted under another name).
extra=()
if [[ -n $long ]]; then
    deep=$(printf 'w%.0s' {1..250})/$(printf 'w%.0s' {1..250})
    group=$group/$deep
    if ((version == 1)); then
        cpu_hierarchy=$(realpath /sys/fs/cgroup/cpu)
        for h in /sys/fs/cgroup/*; do
            [[ -L $h || $h == */cpuset || $(realpath "$h") == "$cpu_hierarchy" ]] && continue
            mountpoint -q "$h" && [[ -f $h/cgroup.procs ]] && extra+=("$h/wordrows-quota-$$/$deep")
        done
    fi
fi
made=("$group" "${extra[@]}")
for g in "${made[@]}"; do mkdir -p "$g"; done
joins=$(printf '%s/cgroup.procs ' "${made[@]}")
input=$dir/wordrows-quota-$$.bin
output=$dir/wordrows-quota-$$.txt
cleanup() {
    for g in "${made[@]}"; do
        rmdir "$g" 2>/dev/null || true
        [[ -n $long ]] && { rmdir "${g%/*}" "${g%/*/*}" 2>/dev/null || true; }
    done
    rm -f "$input" "$output"
}
trap cleanup EXIT

set_quota() {  # processors, as a decimal fraction
    local period=100000 quota
    quota=$(awk -v q="$1" -v p=$period 'BEGIN { printf "%d", q * p }')
    if ((version == 2)); then
        echo "$quota $period" >"$group/cpu.max"
    else
        echo $period >"$group/cpu.cfs_period_us"
        echo "$quota" >"$group/cpu.cfs_quota_us"
    fi
}

head -c $((size * 1024 * 1024)) /dev/urandom >"$input"
"$wordrows" 8 "$input" "$output" >/dev/null
text_bytes=$(stat -c %s "$output")

# Seconds of one run of "$@" into a fresh output.
time_run() {
    rm -f "$output"
    dd if=/dev/zero of="$output" bs=1M iflag=count_bytes count="$text_bytes" status=none
    rm -f "$output"
    sleep 0.2
    local start=$EPOCHREALTIME
    sh -c 'for f in $0; do echo $$ >"$f" || exit 1; done; exec "$@"' "$joins" "$@" 8 "$input" "$output" >/dev/null
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

names=("default" "THREADS=0")
commands=("$wordrows" "env WORDROWS_THREADS=0 $wordrows")
for t in $threads; do
    names+=("THREADS=$t")
    commands+=("env WORDROWS_THREADS=$t $wordrows")
done
if [[ -n $baseline ]]; then
    names+=("baseline default")
    commands+=("$baseline")
fi

cgroup_bytes=$(sh -c 'for f in $0; do echo $$ >"$f" || exit 1; done; exec wc -c </proc/self/cgroup' "$joins")
echo "wordrows under CPU quotas (cgroup v$version, /proc/self/cgroup $cgroup_bytes bytes): $size MiB of random words into a fresh tmpfs file, $runs turns"
printf '%-8s' quota
for name in "${names[@]}"; do printf ' | %-22s' "$name"; done
printf '\n%-8s' ""
for name in "${names[@]}"; do printf ' | %8s %13s' "wall s" "vs THREADS=0"; done
[[ -n $baseline ]] && printf ' | default vs baseline'
echo
for q in $quotas; do
    set_quota "$q"
    declare -A times=()
    for ((turn = 0; turn <= runs; turn++)); do
        for i in "${!commands[@]}"; do
            # shellcheck disable=SC2086
            t=$(time_run ${commands[$i]})
            ((turn > 0)) && times[$i]+="$t "
        done
    done
    printf '%-8s' "$q"
    for i in "${!commands[@]}"; do
        wall=$(tr ' ' '\n' <<<"${times[$i]}" | grep . | median)
        ratio=$(paste <(tr ' ' '\n' <<<"${times[$i]}" | grep .) <(tr ' ' '\n' <<<"${times[1]}" | grep .) |
            awk '{ print $1 / $2 }' | median)
        printf ' | %8.3f %13.3f' "$wall" "$ratio"
    done
    if [[ -n $baseline ]]; then
        last=$((${#commands[@]} - 1))
        ratio=$(paste <(tr ' ' '\n' <<<"${times[0]}" | grep .) <(tr ' ' '\n' <<<"${times[$last]}" | grep .) |
            awk '{ print $1 / $2 }' | median)
        printf ' | %19.3f' "$ratio"
    fi
    echo
    unset times
done
