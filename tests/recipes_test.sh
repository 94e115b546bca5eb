#!/bin/sh
# The README's recipes, run as they are written there.
#
#   sh recipes_test.sh README.md BINDIR
#
# Reads every command of the README's "Recipes" and "Reading the output"
# sections (the indented lines), runs each with sh in a scratch directory of
# its own, with the wordrows from BINDIR first on the PATH, and compares the
# files it makes and what it prints with results computed here from the
# input bytes with od and awk. Each command is known by a piece of its text;
# a recipe with no check here, or a check whose recipe is gone, fails the
# test. Where the README says what a reader gets wrong without the recipe,
# the check shows that too.
#
# A recipe whose tool (pv, GNU parallel, rsync, gnuplot, numpy, pandas,
# the en_US locale's sources) is missing is skipped, and the test exits
# with 77, which ctest shows as skipped; under CI=true, where .ci/run
# installs them all, a missing tool fails the test.
set -u

readme=$1
bindir=$2
PATH=$bindir:$PATH
export PATH
LC_ALL=C
export LC_ALL

work=$(mktemp -d "${TMPDIR:-/tmp}/wordrows-recipes-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# What the recipes' tools leave in a temporary directory (parallel's job
# scripts, when a job fails on a host) goes with the rest.
mkdir "$work/tmp" || exit 1
TMPDIR=$work/tmp
export TMPDIR

failures=0
skipped=0

fail() {
  printf "FAIL: %s\n" "$*"
  failures=$((failures + 1))
  bad=1
}

# model_rows COLS FILE [swap] [signed]: the rows wordrows should write for
# FILE, worked out byte by byte. swap takes the high byte first; signed
# writes values of 32768 and up as negative numbers.
model_rows() {
  od -An -v -tu1 "$2" | awk -v cols="$1" -v swap="${3:-}" -v signed="${4:-}" '
    {
      for (i = 1; i <= NF; i++) {
        if (!have) { first = $i; have = 1; continue }
        have = 0
        if (swap == "swap") { lo = $i; hi = first } else { lo = first; hi = $i }
        word = lo + 256 * hi
        if (signed == "signed" && hi >= 128) word -= 65536
        printf "%s%d", (n % cols ? "," : ""), word
        n++
        if (n % cols == 0) printf "\r\n"
      }
    }
    END { if (n % cols) printf "\r\n" }'
}

# report COLS FILE: the report line for FILE at COLS values per row.
report() {
  size=$(wc -c < "$2")
  rows=$(( (size / 2 + $1 - 1) / $1 ))
  printf '%d lines processed\r\n' $((rows % 65536))
}

# Bytes that test the edges (0, 65535, 32768, 32767, 1, 256), then random ones.
edge_bytes() {
  printf '\000\000\377\377\000\200\377\177\001\000\000\001'
}
# Bytes from a fixed seed, so a failure can be run again.
random_bytes() {
  LC_ALL=C awk -v n="$1" 'BEGIN { srand(1); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }'
}

# same FILE EXPECTED-FILE WHAT
same() {
  if ! cmp -s "$1" "$2"; then
    fail "$recipe: $3 differs from the expected bytes"
    cmp "$1" "$2" | sed 's/^/  /'
    return 1
  fi
}

# run_recipe [STATUS]: runs $command in the current directory; its
# standard output goes to ./stdout, its standard error to ./stderr. A status
# other than STATUS (default 0) fails the recipe.
run_recipe() {
  sh -c "$command" > "$dir/stdout" 2> "$dir/stderr"
  status=$?
  if [ "$status" -ne "${1:-0}" ]; then
    fail "$recipe: exit status $status, not ${1:-0}"
    sed 's/^/  stderr: /' "$dir/stderr"
    return 1
  fi
}

# need TOOL...: whether every TOOL is on the PATH. A missing one skips the
# check (status 77), or fails it under CI=true.
need() {
  for tool; do
    command -v "$tool" > /dev/null 2>&1 && continue
    if [ "${CI:-}" = true ]; then
      fail "$recipe: $tool is not installed (.ci/run installs it)"
      return 1
    fi
    printf "skip: %s: %s is not installed\n" "$recipe" "$tool"
    return 77
  done
}

# A python3 that imports numpy and pandas goes on the PATH as python3: the
# first one on the PATH, or else Debian's (which python3-numpy and
# python3-pandas install for).
for py in "$(command -v python3)" /usr/bin/python3; do
  if [ -x "$py" ] && "$py" -c 'import numpy, pandas' > /dev/null 2>&1; then
    mkdir "$work/python"
    ln -s "$py" "$work/python/python3"
    PATH=$bindir:$work/python:$PATH
    break
  fi
done
need_python() {
  if [ -x "$work/python/python3" ]; then return 0; fi
  if [ "${CI:-}" = true ]; then
    fail "$recipe: no python3 with numpy and pandas (.ci/run installs python3-numpy and python3-pandas)"
    return 1
  fi
  printf "skip: %s: no python3 with numpy and pandas\n" "$recipe"
  return 77
}

# model_lf COLS FILE: the model rows ended by LF alone, for awk and sort.
model_lf() {
  model_rows "$@" | tr -d '\r'
}

# Each check sets up the input its recipe names, runs it and compares.

check_wav() {
  # A stereo WAV header of 44 bytes: 44100 Hz, 16 bits, 1000 frames.
  printf 'RIFF\304\017\000\000WAVEfmt \020\000\000\000\001\000\002\000' > header
  printf '\104\254\000\000\020\261\002\000\004\000\020\000data\240\017\000\000' >> header
  { edge_bytes; random_bytes 3988; } > frames
  cat header frames > in.wav
  [ "$(wc -c < header)" -eq 44 ] || { fail "$recipe: the test's header is not 44 bytes"; return; }
  model_rows 2 frames > expected.csv
  report 2 frames > expected.stdout
  run_recipe || return
  same in.csv expected.csv "in.csv" && same stdout expected.stdout "standard output"
}

check_signed() {
  { edge_bytes; random_bytes 2000; } > samples
  model_rows 2 samples > in.csv
  model_rows 2 samples "" signed > expected.csv
  run_recipe || return
  same signed.csv expected.csv "signed.csv" && same stdout /dev/null "standard output"
}

check_big_endian() {
  # An odd length: the last byte has no partner.
  { edge_bytes; random_bytes 3001; } > logger.bin
  model_rows 4 logger.bin swap > expected.csv
  report 4 logger.bin > expected.stdout
  run_recipe || return
  same logger.csv expected.csv "logger.csv" && same stdout expected.stdout "standard output"
}

check_pipe_to_stdout() {
  { edge_bytes; random_bytes 5000; } > dump.bin
  gzip -c dump.bin > dump.bin.gz
  { model_rows 8 dump.bin; report 8 dump.bin; } > expected.txt
  rm dump.bin
  run_recipe || return
  same dump.txt expected.txt "dump.txt (the rows, then the report line)" &&
    same stdout /dev/null "standard output"
}

check_lf() {
  { edge_bytes; random_bytes 5000; } > dump.bin
  model_rows 8 dump.bin | tr -d '\r' > expected.lf
  report 8 dump.bin > expected.stdout
  run_recipe || return
  same dump.lf expected.lf "dump.lf" && same stdout expected.stdout "standard output"
}

check_row_count() {
  # 65536 rows of 8 values: the report wraps to 0.
  head -c $((65536 * 16)) /dev/zero > big.bin
  printf '0 lines processed\r\n65536\n' > expected.stdout
  run_recipe || return
  same stdout expected.stdout "standard output"
}

check_progress() {
  need pv || return
  # Past several 64 KiB blocks, ending in a part row and an odd byte.
  { edge_bytes; random_bytes 300001; } > big.bin
  model_rows 8 big.bin > expected.csv
  report 8 big.bin > expected.stdout
  run_recipe || return
  same big.csv expected.csv "big.csv" && same stdout expected.stdout "standard output"
}

# Inputs for the runs over many files: several sizes (none, one byte, a
# part row, more than a block) and one that is gone (a dangling link).
many_files() {
  : > empty.bin
  printf '\377' > one.bin
  { edge_bytes; random_bytes 1001; } > small.bin
  { edge_bytes; random_bytes 200000; } > large.bin
  ln -s gone.dat missing.bin
}

# check_many_outputs: each file's CSV is the one a run alone makes, and
# the model's; standard output has each file's report line, or the missing
# file's message, in the order they finished; the job log and parallel's
# status (the number of failed files) show the refusal.
check_many_outputs() {
  mkdir alone
  for f in empty one small large; do
    wordrows 8 "$f.bin" "alone/$f.csv" >> alone/stdout
    same "$f.csv" "alone/$f.csv" "$f.csv against a run alone" || return
    model_rows 8 "$f.bin" > "expected.$f.csv"
    same "$f.csv" "expected.$f.csv" "$f.csv" || return
  done
  [ ! -e missing.csv ] || { fail "$recipe: a refused file left missing.csv"; return; }
  printf 'Unable to open input file: missing.bin\r\n' >> alone/stdout
  LC_ALL=C sort alone/stdout > expected.lines
  LC_ALL=C sort stdout > lines
  same lines expected.lines "standard output (its lines in any order)" || return
  awk -F'\t' 'NR > 1 { print $9, $7 }' jobs.log | sort > exitvals
  printf '%s\n' 'wordrows 8 empty.bin empty.csv 0' 'wordrows 8 large.bin large.csv 0' \
    'wordrows 8 missing.bin missing.csv 1' 'wordrows 8 one.bin one.csv 0' \
    'wordrows 8 small.bin small.csv 0' > expected.exitvals
  same exitvals expected.exitvals "the exit values in jobs.log"
}

check_parallel() {
  need parallel || return
  many_files
  run_recipe 1 || return
  check_many_outputs
}

# A stand-in for ssh, which parallel takes from PARALLEL_SSH: it drops
# ssh's options and the host's name, and runs the command in the host's
# home directory, ./host1 here, as sshd would run it there.
fake_ssh() {
  cat > fake-ssh <<'EOF'
#!/bin/sh
while [ $# -gt 0 ]; do
  case $1 in
    -[bcDEeFIiJLlmOopQRSWw]) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
host=$1
shift
[ "${1:-}" = -- ] && shift
printf '%s: %s\n' "$host" "$*" >> "$FAKE_SSH_LOG"
# As sshd does: the command runs in the login shell, named in SHELL,
# which parallel's remote wrapper needs (CI runs with SHELL unset).
SHELL=/bin/sh
export SHELL
cd "$FAKE_SSH_HOME" && exec /bin/sh -c "$*"
EOF
  chmod +x fake-ssh
  mkdir host1
  PARALLEL_SSH=$dir/fake-ssh
  FAKE_SSH_HOME=$dir/host1
  FAKE_SSH_LOG=$dir/ssh.log
  export PARALLEL_SSH FAKE_SSH_HOME FAKE_SSH_LOG
}

check_parallel_hosts() {
  need parallel rsync || return
  many_files
  # One host, reached through the stand-in: each file goes there and its
  # CSV comes back by rsync, as from a remote machine.
  fake_ssh
  echo host1 > hosts.txt
  run_recipe 1 || return
  check_many_outputs || return
  [ "$bad" -eq 0 ] || return
  grep -q '^host1: .*rsync' ssh.log && grep -q '^host1: exec perl' ssh.log ||
    { fail "$recipe: the files did not go through ssh to host1"; return; }
  [ "$(awk -F'\t' 'NR > 1 { print $2 }' jobs.log | sort -u)" = host1 ] ||
    { fail "$recipe: jobs.log names a host other than host1"; return; }
  left=$(ls -A host1)
  [ -z "$left" ] || fail "$recipe: files left on the host: $left"
}

check_awk_cr() {
  { edge_bytes; random_bytes 1402; } > dump.bin
  wordrows 8 dump.bin dump.csv > /dev/null
  expected=$(model_lf 8 dump.bin | awk -F, '$NF > 9999 { n++ } END { print n + 0 }')
  [ "$expected" -gt 0 ] || { fail "$recipe: the test's input has no last value above 9999"; return; }
  # What the README says of mawk: the CR makes every comparison one of text.
  if command -v mawk > /dev/null; then
    got=$(mawk -F, '$NF > 9999 { n++ } END { print n + 0 }' dump.csv)
    [ "$got" = 0 ] || { fail "$recipe: mawk without RS matched $got rows, the README says none"; return; }
  elif [ "${CI:-}" = true ]; then
    fail "$recipe: mawk is not installed"; return
  fi
  run_recipe || return
  printf '%s\n' "$expected" > expected.stdout
  same stdout expected.stdout "standard output (the rows whose last value is above 9999)"
}

check_sort() {
  need localedef || return
  if [ ! -e /usr/share/i18n/locales/en_US ]; then
    [ "${CI:-}" = true ] && { fail "$recipe: no en_US locale source (package locales)"; return; }
    printf "skip: %s: no en_US locale source (package locales)\n" "$recipe"
    return 77
  fi
  # en_US.UTF-8, built here, as the locale a user's shell has.
  localedef -i en_US -f UTF-8 "$dir/en_US.UTF-8" 2> /dev/null
  LOCPATH=$dir
  LC_ALL=en_US.UTF-8
  export LOCPATH LC_ALL
  [ "$(locale thousands_sep)" = , ] || { fail "$recipe: en_US.UTF-8 was not built"; return; }
  printf '1,200\r\n12,5\r\n3,9\r\n' > claim.csv
  [ "$(sort -t, -n claim.csv | head -n 1)" = "$(printf '3,9\r')" ] ||
    { fail "$recipe: plain sort -t, -n sorted right under en_US.UTF-8, the README says not"; return; }
  { edge_bytes; random_bytes 3000; } > dump.bin
  wordrows 8 dump.bin dump.csv > /dev/null
  run_recipe || return
  LC_ALL=C sort dump.csv > rows.sorted
  LC_ALL=C sort sorted.csv > result.sorted
  same result.sorted rows.sorted "sorted.csv (as a set of rows)" || return
  tr -d '\r' < sorted.csv | awk -F, 'NR > 1 && $3 + 0 < last { bad = NR } { last = $3 + 0 } END { exit bad > 0 }' ||
    { fail "$recipe: sorted.csv is not in the order of its third values"; return; }
  same stdout /dev/null "standard output"
}

# A dump whose last row is short: 63 rows of 8, the last of 4.
short_dump() {
  { edge_bytes; random_bytes 988; } > dump.bin
  wordrows 8 dump.bin dump.csv > /dev/null
}

check_numpy() {
  need_python || return
  short_dump
  # An odd byte at the end, which numpy drops as wordrows does.
  printf '\377' >> dump.bin
  # What the README says of numpy's text readers: a short last row is refused.
  python3 -c '
import numpy
for read in (numpy.loadtxt, numpy.genfromtxt):
    try:
        read("dump.csv", delimiter=",", dtype="u2")
    except ValueError:
        continue
    raise SystemExit(read.__name__ + " read the short last row")
' || { fail "$recipe: numpy read a short last row, the README says not"; return; }
  model_lf 8 dump.bin | awk -F, '{ for (i = 1; i <= NF; i++) { n++; if ($i > max) max = $i; if (n == 1 || $i < min) min = $i } }
    END { print n, min, max }' > expected.stdout
  run_recipe || return
  same stdout expected.stdout "standard output (count, min and max of the words)"
}

check_pandas() {
  need_python || return
  short_dump
  # What the README says: without a dtype, the short row's columns are floats.
  python3 -c '
import pandas
kinds = [str(t) for t in pandas.read_csv("dump.csv", header=None).dtypes]
raise SystemExit(kinds != ["int64"] * 4 + ["float64"] * 4)
' || { fail "$recipe: pandas kept the short row's columns integer, the README says not"; return; }
  model_rows 8 dump.bin | tail -n 1 | tr -d '\r' |
    awk -F, '{ s = "["; for (i = 1; i <= 8; i++) s = s (i > 1 ? ", " : "") (i <= NF ? $i : "<NA>"); print s "]" }' \
    > expected.stdout
  run_recipe || return
  same stdout expected.stdout "standard output (the last row)"
}

check_gnuplot() {
  need gnuplot || return
  { edge_bytes; random_bytes 3000; } > dump.bin
  wordrows 8 dump.bin dump.csv > /dev/null
  # What the README says: without the separator, a row is one column.
  gnuplot -e 'stats "dump.csv" using 2' > /dev/null 2> plain.stderr
  grep -q 'No valid data points' plain.stderr ||
    { fail "$recipe: gnuplot read a second column without the separator"; return; }
  model_lf 8 dump.bin | awk -F, '{ n++; if (n == 1 || $2 < min) min = $2; if ($2 > max) max = $2 }
    END { printf "Records: %d\nMinimum: %.4f\nMaximum: %.4f\n", n, min, max }' > expected.stats
  run_recipe || return
  awk '$1 == "Records:" || $1 == "Minimum:" || $1 == "Maximum:" { print $1, $2 }' stderr > stats
  same stats expected.stats "gnuplot's records, minimum and maximum of column 2"
}

check_rows_only() {
  need_python || return
  { edge_bytes; random_bytes 5000; } > dump.bin
  model_lf 8 dump.bin | awk -F, '{ for (i = 1; i <= NF; i++) s += $i } END { print s }' > expected.stdout
  run_recipe || return
  same stdout expected.stdout "standard output (the sum of every value)"
}

check_closed_pipe() {
  # Far more text than a pipe holds, so wordrows is still writing when
  # head has gone.
  { edge_bytes; random_bytes 100; head -c 1048576 /dev/zero; } > big.bin
  head -c 64 big.bin > start.bin
  model_rows 8 start.bin | head -c 20 > expected.stdout
  printf 'status 1\n' > expected.stderr
  run_recipe || return
  same stdout expected.stdout "standard output (the first 20 bytes)" &&
    same stderr expected.stderr "standard error (the status of wordrows)"
}

# name, the text that picks its command out, and the check.
checks='wav|tail -c +45|check_wav
signed|32767|check_signed
big-endian|conv=swab|check_big_endian
pipe-to-stdout|/dev/stdin /dev/stdout|check_pipe_to_stdout
lf|tr -d|check_lf
row-count|wc -l|check_row_count
progress|pv big.bin|check_progress
parallel|--bar|check_parallel
parallel-hosts|--sshloginfile|check_parallel_hosts
awk-cr|$NF > 9999|check_awk_cr
sort|sort -t,|check_sort
numpy|numpy.fromfile|check_numpy
pandas|.iloc|check_pandas
gnuplot|gnuplot|check_gnuplot
rows-only|grep -v|check_rows_only
closed-pipe|head -c 20|check_closed_pipe'

commands=$(awk '/^## /{ on = ($0 == "## Recipes" || $0 == "## Reading the output") }
  on && /^    [^ ]/{ sub(/^    /, ""); print }' "$readme")
if [ -z "$commands" ]; then
  printf "FAIL: no commands in the Recipes section of %s\n" "$readme"
  exit 1
fi
found=$(command -v wordrows)
if [ "$found" != "$bindir/wordrows" ]; then
  printf "FAIL: wordrows on the PATH is %s, not %s\n" "$found" "$bindir/wordrows"
  exit 1
fi

# Every command must belong to exactly one check.
printf '%s\n' "$commands" > "$work/commands"
while IFS= read -r command; do
  owners=$(printf '%s\n' "$checks" | while IFS='|' read -r name key fn; do
    case $command in *"$key"*) echo "$name" ;; esac
  done)
  case $owners in
    "") fail "no check for the recipe: $command" ;;
    *"
"*) fail "more than one check takes the recipe: $command" ;;
  esac
done < "$work/commands"

printf '%s\n' "$checks" > "$work/checks"
passed=0
while IFS='|' read -r recipe key fn; do
  command=$(grep -F -- "$key" "$work/commands")
  if [ -z "$command" ]; then
    fail "$recipe: the README has no recipe with \"$key\""
    continue
  fi
  if [ "$(printf '%s\n' "$command" | wc -l)" -ne 1 ]; then
    fail "$recipe: more than one recipe has \"$key\""
    continue
  fi
  dir=$work/$recipe
  mkdir "$dir"
  # Each check runs in a subshell of its own; its status is the verdict.
  (cd "$dir" && bad=0 && "$fn" && exit "$bad") < /dev/null
  case $? in
    0) printf "ok: %s: %s\n" "$recipe" "$command"; passed=$((passed + 1)) ;;
    77) skipped=$((skipped + 1)) ;;
    *) failures=$((failures + 1)) ;;
  esac
done < "$work/checks"

echo "$passed passed, $failures failed, $skipped skipped"
[ "$failures" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
