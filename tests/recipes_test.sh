#!/bin/sh
# The README's recipes, run as they are written there.
#
#   sh recipes_test.sh README.md BINDIR
#
# Reads every command of the README's "Recipes", "Reading the output" and
# "In scripts" sections (the lines indented by four spaces, each joined with
# the more deeply indented lines after it), runs each in a scratch directory
# of its own, with the wordrows from BINDIR first on the PATH, and compares
# the files it makes and what it prints with results computed here from the
# input bytes with od and awk. The commands of "In scripts" run with sh, the
# others with bash after the README's setup line (set -o pipefail). Each
# command is known by a piece of its text; a recipe with no check here, or a
# check whose recipe is gone, fails the test. Where the README says what a
# reader gets wrong without the recipe, the check shows that too.
#
# A recipe whose tool (sox, python3, pv, GNU parallel, rsync, gnuplot, numpy,
# pandas, the en_US locale's sources) is missing is skipped, and the test
# exits with 77, which ctest shows as skipped; mawk and gawk are each tried
# where installed, and the remote recipe goes through a stand-in for ssh
# where no sshd starts. Under CI=true, where .ci/run installs them all, a
# missing tool fails the test.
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
tab=$(printf '\t')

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

# run_recipe [STATUS]: runs $command; a status other than STATUS (default
# 0) fails the recipe.
run_recipe() {
  run_command
  if [ "$status" -ne "${1:-0}" ]; then
    fail "$recipe: exit status $status, not ${1:-0}"
    sed 's/^/  stderr: /' "$dir/stderr"
    return 1
  fi
}

# recipe_fails WHAT: runs $command, which must fail on WHAT (a producer
# that fails, an input that is refused).
recipe_fails() {
  run_command
  if [ "$status" -eq 0 ]; then
    fail "$recipe: exit status 0 on $1"
    sed 's/^/  stdout: /' "$dir/stdout"
    return 1
  fi
}

# run_command: runs $command in the current directory as the README says:
# a command of "In scripts" with sh, any other with bash after the setup
# line. Its standard output goes to ./stdout, its standard error to
# ./stderr, its status to $status.
run_command() {
  if [ "$section" = "In scripts" ]; then
    sh -c "$command" < /dev/null > "$dir/stdout" 2> "$dir/stderr"
  else
    bash -c "$setup
$command" < /dev/null > "$dir/stdout" 2> "$dir/stderr"
  fi
  status=$?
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

# WAV files in the layouts other programs write: by Python's wave module, by
# sox, and chunk by chunk here.

# le N BYTES: N as BYTES bytes, the low byte first.
le() {
  n=$1 i=0 escapes=
  while [ "$i" -lt "$2" ]; do
    escapes=$escapes$(printf '\\%03o' $((n & 255)))
    n=$((n >> 8))
    i=$((i + 1))
  done
  printf "$escapes"
}

# chunk ID FILE: a RIFF chunk holding FILE's bytes, padded to an even size.
chunk() {
  size=$(wc -c < "$2")
  printf '%s' "$1"
  le "$size" 4
  cat "$2"
  [ $((size % 2)) -eq 0 ] || printf '\000'
}

# wave FILE CHUNK-FILE...: a WAVE file of the chunks given, in order.
wave() {
  out=$1
  shift
  cat "$@" > wave.body
  { printf RIFF; le $(($(wc -c < wave.body) + 4)) 4; printf WAVE; cat wave.body; } > "$out"
}

# fmt_body TAG CHANNELS BITS: a 16-byte fmt chunk's body, at 44100 Hz.
fmt_body() {
  align=$(($2 * $3 / 8))
  le "$1" 2; le "$2" 2; le 44100 4; le $((44100 * align)) 4; le "$align" 2; le "$3" 2
}

# fmt_extensible CHANNELS BITS SUBFORMAT: WAVE_FORMAT_EXTENSIBLE's 40-byte
# body; SUBFORMAT 1 is PCM, 3 float.
fmt_extensible() {
  fmt_body 65534 "$1" "$2"
  le 22 2; le "$2" 2; le $(((1 << $1) - 1)) 4; le "$3" 4
  printf '\000\000\020\000\200\000\000\252\000\070\233\161'
}

# python_wave FILE CHANNELS BYTES-PER-SAMPLE FRAMES-FILE: FILE written by
# Python's wave module, a plain 44-byte header.
python_wave() {
  python3 -c '
import sys, wave
w = wave.open(sys.argv[1], "wb")
w.setnchannels(int(sys.argv[2]))
w.setsampwidth(int(sys.argv[3]))
w.setframerate(44100)
w.writeframes(open(sys.argv[4], "rb").read())
w.close()' "$@"
}

# write_wav LAYOUT CHANNELS: in.wav in that layout, its samples from frames.
write_wav() {
  fmt_body 1 "$2" 16 > fmt.body
  chunk 'fmt ' fmt.body > fmt.chunk
  chunk data frames > data.chunk
  case $1 in
    plain)
      python_wave in.wav "$2" 2 frames ;;
    list)
      # As ffmpeg writes it: a 90-byte LIST chunk, the data at byte 142.
      { printf 'INFOISFT'; le 78 4; printf '%-77s\000' 'Lavf60.16.100'; } > list.body
      chunk LIST list.body > list.chunk
      wave in.wav fmt.chunk list.chunk data.chunk ;;
    odd)
      # Chunks of odd length, each followed by its pad byte.
      { printf 'INFOICMT'; le 13 4; printf 'odd comment.'; printf '\000'; } > list.body
      printf 'ID3\003\000\000\000\000\000\000\000' > id3.body
      chunk LIST list.body > list.chunk
      chunk 'id3 ' id3.body > id3.chunk
      wave in.wav fmt.chunk list.chunk id3.chunk data.chunk ;;
    bwf)
      # Broadcast WAV: JUNK kept for an RF64 header, then fmt, fact and a
      # 602-byte bext; tags after the data.
      head -c 28 /dev/zero > junk.body
      le $(($(wc -c < frames) / $2 / 2)) 4 > fact.body
      { printf '%-256s' 'recipe test'; head -c 346 /dev/zero; } > bext.body
      { printf 'INFOINAM'; le 6 4; printf 'take1\000'; } > tail.body
      chunk JUNK junk.body > junk.chunk
      chunk fact fact.body > fact.chunk
      chunk bext bext.body > bext.chunk
      chunk LIST tail.body > tail.chunk
      wave in.wav junk.chunk fmt.chunk fact.chunk bext.chunk data.chunk tail.chunk ;;
    extensible)
      fmt_extensible "$2" 16 1 > ext.body
      chunk 'fmt ' ext.body > ext.chunk
      printf 'ID3\003\000\000\000\000\000\000\000' > id3.body
      chunk 'id3 ' id3.body > id3.chunk
      wave in.wav ext.chunk data.chunk id3.chunk ;;
    streamed)
      # As ffmpeg writes to a pipe, the sizes not known: 0xFFFFFFFF.
      { printf 'RIFF\377\377\377\377WAVE'; cat fmt.chunk; printf 'data\377\377\377\377'; cat frames; } > in.wav ;;
    sox)
      sox -t raw -r 44100 -e signed -b 16 -L -c "$2" frames in.wav ;;
  esac
}

# write_refused KIND: in.wav of a kind the recipe must refuse.
write_refused() {
  head -c 4000 frames > samples
  case $1 in
    8-bit) python_wave in.wav 2 1 samples; return ;;
    not-wav) cp samples in.wav; return ;;
    missing) return ;;
    24-bit) fmt_body 1 2 24 ;;
    float) fmt_body 3 2 32 ;;
    a-law) fmt_body 6 1 8 ;;
    extensible-float) fmt_extensible 2 32 3 ;;
  esac > fmt.body
  chunk 'fmt ' fmt.body > fmt.chunk
  le 500 4 > fact.body
  chunk fact fact.body > fact.chunk
  chunk data samples > data.chunk
  wave in.wav fmt.chunk fact.chunk data.chunk
}

# python_frames: in.wav's frames as Python's wave module reads them, into
# decoded; status 2 where this Python (before 3.12) cannot read
# WAVE_FORMAT_EXTENSIBLE.
python_frames() {
  python3 -c '
import sys, wave
w = wave.open("in.wav")
sys.stdout.buffer.writelines(iter(lambda: w.readframes(65536), b""))' > decoded 2> python.stderr && return 0
  if grep -q 'unknown format: 65534' python.stderr &&
    python3 -c 'import sys; sys.exit(sys.version_info >= (3, 12))'; then
    return 2
  fi
  sed 's/^/  python: /' python.stderr
  return 1
}

# Each check sets up the input its recipe names, runs it and compares.

# check_wav: for each layout, in.csv holds one row a frame, its samples in
# order, as the test wrote them and as Python reads them; every file that is
# not 16-bit PCM is refused with the message, in.csv left as it was.
check_wav() {
  need sox soxi python3 || return
  while read -r layout channels count; do
    rm -f in.wav in.csv
    { edge_bytes; random_bytes $((count * channels * 2 - 12)); } > frames
    write_wav "$layout" "$channels" || { fail "$recipe: could not write the $layout layout"; return; }
    if [ "$layout" = list ] && [ $(($(wc -c < in.wav) - $(wc -c < frames))) -ne 142 ]; then
      fail "$recipe: the list layout's data does not start at byte 142"; return
    fi
    python_frames
    case $? in
      0) same decoded frames "$layout: the frames Python read" || return ;;
      2) printf "note: %s: %s: this Python reads no WAVE_FORMAT_EXTENSIBLE\n" "$recipe" "$layout" ;;
      *) fail "$recipe: Python could not read the $layout layout"; return ;;
    esac
    model_rows "$channels" frames > expected.csv
    report "$channels" frames > expected.stdout
    run_recipe || return
    [ "$(wc -l < in.csv)" -eq "$count" ] ||
      { fail "$recipe: $layout: $(wc -l < in.csv) rows for $count frames"; return; }
    same in.csv expected.csv "$layout: in.csv" && same stdout expected.stdout "$layout: standard output" || return
  done <<'LAYOUTS'
plain 2 1000
list 2 3307
odd 1 2001
bwf 2 1500
extensible 6 400
streamed 2 1200
sox 3 700
LAYOUTS
  printf 'Unable to open input file: old\r\n' > old.csv
  for kind in 8-bit 24-bit float a-law extensible-float not-wav missing; do
    rm -f in.wav
    cp old.csv in.csv
    write_refused "$kind"
    recipe_fails "a $kind in.wav" || return
    grep -qx 'in.wav: not 16-bit PCM' stderr ||
      { fail "$recipe: $kind: no refusal on standard error"; sed 's/^/  stderr: /' stderr; return; }
    same in.csv old.csv "$kind: in.csv (left as it was)" || return
  done
}

# check_pipefail: what the README says of a pipeline whose first command
# fails (a gzip stream cut short): without the setup line a report line and
# status 0, with it a failure; and that dash has no pipefail.
check_pipefail() {
  { edge_bytes; random_bytes 20000; } > cut.bin
  gzip -c cut.bin | head -c 2000 > cut.gz
  pipeline='gzip -dc cut.gz | wordrows 8 /dev/stdin cut.csv'
  bash -c "$pipeline" > plain.stdout 2> /dev/null ||
    { fail "$recipe: the cut pipeline failed without pipefail, the README says it succeeds"; return; }
  grep -q ' lines processed' plain.stdout ||
    { fail "$recipe: the cut pipeline printed no report line without pipefail"; return; }
  command=$pipeline
  recipe_fails "a gzip stream cut short" || return
  if command -v dash > /dev/null; then
    ! dash -c 'set -o pipefail' 2> /dev/null ||
      fail "$recipe: dash has pipefail, the README says it has not"
  fi
}

# base_path: the PATH the checks start with; use_awk puts one before it.
base_path=$PATH

# use_awk NAME: NAME (mawk or gawk) becomes the recipe's awk, by a link
# first on the PATH. Status 2 when it is not installed (noted), 1 when that
# fails the check (under CI=true).
use_awk() {
  PATH=$base_path
  if ! found=$(command -v "$1"); then
    if [ "${CI:-}" = true ]; then
      fail "$recipe: $1 is not installed (.ci/run installs it)"
      return 1
    fi
    printf "note: %s: %s is not installed\n" "$recipe" "$1"
    return 2
  fi
  mkdir -p "$dir/$1" && ln -sf "$found" "$dir/$1/awk" && PATH=$dir/$1:$base_path
}

check_signed() {
  { edge_bytes; random_bytes 2000; } > samples
  model_rows 2 samples > in.csv
  model_rows 2 samples "" signed > expected.csv
  for name in mawk gawk; do
    use_awk "$name"
    case $? in 1) return 1 ;; 2) continue ;; esac
    rm -f signed.csv
    run_recipe || return
    same signed.csv expected.csv "$name: signed.csv" && same stdout /dev/null "$name: standard output" || return
  done
  PATH=$base_path
}

check_big_endian() {
  # An odd length: the last byte has no partner.
  { edge_bytes; random_bytes 3001; } > logger.bin
  model_rows 4 logger.bin swap > expected.csv
  report 4 logger.bin > expected.stdout
  run_recipe || return
  same logger.csv expected.csv "logger.csv" && same stdout expected.stdout "standard output" || return
  rm logger.bin
  recipe_fails "a missing logger.bin"
}

# check_pipe_through: dump.csv.gz holds the rows alone, the report line is
# on standard error (the terminal); a gzip stream cut short, or none, fails.
check_pipe_through() {
  { edge_bytes; random_bytes 5000; } > dump.bin
  gzip -c dump.bin > dump.bin.gz
  model_rows 8 dump.bin > expected.csv
  report 8 dump.bin > expected.stderr
  run_recipe || return
  gzip -dc dump.csv.gz > dump.csv || { fail "$recipe: dump.csv.gz is not a whole gzip file"; return; }
  same dump.csv expected.csv "dump.csv.gz (the rows alone)" &&
    same stderr expected.stderr "standard error (the report line)" &&
    same stdout /dev/null "standard output" || return
  head -c 2000 dump.bin.gz > cut.gz && mv cut.gz dump.bin.gz
  recipe_fails "a dump.bin.gz cut short" || return
  rm dump.bin.gz
  recipe_fails "a missing dump.bin.gz"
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
  same big.csv expected.csv "big.csv" && same stdout expected.stdout "standard output" || return
  rm big.bin
  recipe_fails "a missing big.bin"
}

# check_log: the report line kept in wordrows.log; a refusal fails the
# script with the message on standard error and dump.csv as it was, and
# what the README says: 2> err.log keeps nothing.
check_log() {
  { edge_bytes; random_bytes 1000; } > dump.bin
  report 8 dump.bin > expected.log
  run_recipe || return
  same wordrows.log expected.log "wordrows.log (the report line)" &&
    same stdout /dev/null "standard output" && same stderr /dev/null "standard error" || return
  rm dump.bin
  wordrows 8 dump.bin dump.csv > /dev/null 2> err.log
  same err.log /dev/null "err.log (from 2> err.log)" || return
  printf 'old\r\n' > dump.csv
  cp dump.csv old.csv
  printf 'Unable to open input file: dump.bin\r\n' > expected.stderr
  run_recipe 1 || return
  same stderr expected.stderr "standard error (the message from wordrows.log)" &&
    same dump.csv old.csv "dump.csv (left as it was)"
}

# check_count: the count of rows, and what the README says of the captured
# line: with its CR, a plain comparison is false and grep 'processed$'
# finds nothing.
check_count() {
  { edge_bytes; random_bytes 1000; } > dump.bin
  rows=$(( ($(wc -c < dump.bin) / 2 + 7) / 8 ))
  captured=$(wordrows 8 dump.bin dump.csv)
  [ "$captured" != "$rows lines processed" ] ||
    { fail "$recipe: the captured report line has no CR, the README says it has"; return; }
  ! wordrows 8 dump.bin dump.csv | grep -q 'processed$' ||
    { fail "$recipe: grep 'processed\$' found the report line, the README says not"; return; }
  printf '%d rows\n' "$rows" > expected.stdout
  model_rows 8 dump.bin > expected.csv
  run_recipe || return
  same stdout expected.stdout "standard output (the count)" && same dump.csv expected.csv "dump.csv" || return
  rm dump.bin
  printf 'Unable to open input file: dump.bin\r\n' > expected.stderr
  run_recipe 1 || return
  same stderr expected.stderr "standard error (the message)" && same stdout /dev/null "standard output"
}

# Inputs for the runs over many files: several sizes (none, one byte, a
# part row, more than a block), names a shell would split or expand, and
# one that is gone (a dangling link).
many_files() {
  : > empty.bin
  printf '\377' > one.bin
  { edge_bytes; random_bytes 1001; } > small.bin
  { edge_bytes; random_bytes 200000; } > large.bin
  { edge_bytes; random_bytes 501; } > 'two words.bin'
  { edge_bytes; random_bytes 301; } > "it's \$HOME; \"a\" *.bin"
  ln -s gone.dat missing.bin
}

# check_many_outputs: each file's CSV is the one a run alone makes, and
# the model's; standard output has each file's line, the file's name first
# (its report line, or the missing file's message), in the order they
# finished; the job log has every file, only the missing one failed.
check_many_outputs() {
  mkdir alone
  : > expected.lines
  converted=0
  for f in *.bin; do
    if [ "$f" = missing.bin ]; then
      [ ! -e missing.csv ] || { fail "$recipe: a refused file left missing.csv"; return; }
      printf 'missing.bin: Unable to open input file: missing.bin\r\n' >> expected.lines
      continue
    fi
    csv=${f%.bin}.csv
    wordrows 8 "$f" "alone/$csv" > /dev/null
    same "$csv" "alone/$csv" "$csv against a run alone" || return
    model_rows 8 "$f" > expected.csv
    same "$csv" expected.csv "$csv" || return
    { printf '%s: ' "$f"; report 8 "$f"; } >> expected.lines
    converted=$((converted + 1))
  done
  LC_ALL=C sort expected.lines > expected.sorted
  LC_ALL=C sort stdout > lines.sorted
  same lines.sorted expected.sorted "standard output (its lines in any order)" || return
  awk -F'\t' 'NR > 1 { n[($9 ~ /missing\.bin/ ? "missing.bin" : "other") " exit " $7]++ }
    END { for (k in n) print k ":", n[k] }' jobs.log | sort > exitvals
  printf 'missing.bin exit 1: 1\nother exit 0: %d\n' "$converted" > expected.exitvals
  same exitvals expected.exitvals "the exit values in jobs.log"
}

check_parallel() {
  need parallel || return
  many_files
  run_recipe 1 || return
  check_many_outputs || return
  # What the README says of --tag: the name comes again after the CR.
  parallel --tag wordrows 8 {} /dev/null ::: small.bin > tagged
  printf 'small.bin\t%s\rsmall.bin\t\n' "$(report 8 small.bin | tr -d '\r\n')" > expected.tagged
  same tagged expected.tagged "the line of parallel --tag"
}

# A stand-in for ssh, which parallel takes from PARALLEL_SSH: it drops
# ssh's options and the host's name, and runs the command in the host's
# home directory, ./host1 here, as sshd would run it there.
fake_ssh() {
  cat > fake-ssh <<'STANDIN'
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
STANDIN
  chmod +x fake-ssh
  PARALLEL_SSH=$dir/fake-ssh
  FAKE_SSH_HOME=$dir/host1
  FAKE_SSH_LOG=$dir/ssh.log
  export PARALLEL_SSH FAKE_SSH_HOME FAKE_SSH_LOG
}

# start_sshd: an sshd on 127.0.0.1 for this check alone, stopped when the
# check ends and by timeout after 5 minutes, with a key of its own that logs
# in only to run the command in ./host1 (logged in ssh.log), wordrows on
# its PATH. PARALLEL_SSH reaches it as "host1". On failure, why says why.
start_sshd() {
  sshd=$(command -v sshd || echo /usr/sbin/sshd)
  [ -x "$sshd" ] || { why="no sshd (openssh-server)"; return 1; }
  for tool in ssh ssh-keygen timeout; do
    command -v "$tool" > /dev/null || { why="no $tool"; return 1; }
  done
  mkdir sshd
  ssh-keygen -q -t ed25519 -N '' -f sshd/host_key && ssh-keygen -q -t ed25519 -N '' -f sshd/user_key ||
    { why="ssh-keygen failed"; return 1; }
  cat > sshd/authorized_keys <<KEYS
command="printf 'host1: %s\\n' \"\$SSH_ORIGINAL_COMMAND\" >> '$dir/ssh.log'; PATH='$bindir':\$PATH; cd '$dir/host1' && eval \"\$SSH_ORIGINAL_COMMAND\"" $(cat sshd/user_key.pub)
KEYS
  # Run as root, sshd wants the directory its service would make.
  [ "$(id -u)" -ne 0 ] || [ -d /run/sshd ] || mkdir -p -m 755 /run/sshd
  trap 'kill "${sshd_pid:-}" 2> /dev/null' EXIT
  sshd_pid=
  for try in 0 1 2 3 4; do
    port=$((20000 + ($$ + try * 997) % 40000))
    cat > sshd/config <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $dir/sshd/host_key
AuthorizedKeysFile $dir/sshd/authorized_keys
PidFile $dir/sshd/pid
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
LoginGraceTime 20
MaxStartups 100
MaxSessions 100
CONFIG
    timeout 300 "$sshd" -D -e -f "$dir/sshd/config" 2> sshd/log &
    sshd_pid=$!
    waited=0
    while [ "$waited" -lt 50 ] && kill -0 "$sshd_pid" 2> /dev/null && ! grep -q 'Server listening' sshd/log; do
      sleep 0.1
      waited=$((waited + 1))
    done
    grep -q 'Server listening' sshd/log && break
    kill "$sshd_pid" 2> /dev/null
    wait "$sshd_pid" 2> /dev/null
    sshd_pid=
    grep -q 'Bind to port' sshd/log || break
  done
  [ -n "$sshd_pid" ] || { why="sshd did not start: $(tail -n 1 sshd/log)"; return 1; }
  cat > sshd/ssh_config <<CONFIG
Host host1
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $dir/sshd/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $dir/sshd/known_hosts
  StrictHostKeyChecking no
  BatchMode yes
  LogLevel ERROR
CONFIG
  printf '#!/bin/sh\nexec ssh -F "%s" "$@"\n' "$dir/sshd/ssh_config" > ssh-to-host1
  chmod +x ssh-to-host1
  ./ssh-to-host1 host1 true 2> sshd/login || { why="no login to 127.0.0.1: $(tail -n 1 sshd/login)"; return 1; }
  : > ssh.log
  PARALLEL_SSH=$dir/ssh-to-host1
  export PARALLEL_SSH
}

# ssh_to_host1: host1 (home ./host1) through a real sshd where one starts,
# else through the stand-in, which CI=true does not accept.
ssh_to_host1() {
  mkdir host1
  start_sshd && return 0
  if [ "${CI:-}" = true ]; then
    fail "$recipe: $why (.ci/run installs openssh-server)"
    return 1
  fi
  printf "note: %s: through a stand-in for ssh: %s\n" "$recipe" "$why"
  fake_ssh
}

# rsync_protects_args: whether this rsync (3.2.4 and later) quotes the
# names it sends to the remote shell itself.
rsync_protects_args() {
  rsync --version | awk 'NR == 1 { sub(/^v/, "", $3); split($3, v, ".")
    exit !((v[1] * 1000 + v[2]) * 1000 + v[3] >= 3002004) }'
}

# failing_rsync NAME: an rsync first on the PATH whose copy back of NAME
# fails, as when the connection drops.
failing_rsync() {
  real=$(command -v rsync)
  mkdir -p failing
  cat > failing/rsync <<WRAPPER
#!/bin/sh
case "\$*" in
  *--rsync-path=*'$1'*) echo 'rsync: connection unexpectedly closed' >&2; exit 12 ;;
esac
exec '$real' "\$@"
WRAPPER
  chmod +x failing/rsync
  PATH=$dir/failing:$base_path
}

check_parallel_hosts() {
  need parallel rsync || return
  many_files
  ssh_to_host1 || return
  echo host1 > hosts.txt
  run_recipe 1 || return
  check_many_outputs || return
  [ "$bad" -eq 0 ] || return
  grep -q '^host1: .*rsync' ssh.log && grep -q '^host1: exec perl' ssh.log ||
    { fail "$recipe: the files did not go through ssh to host1"; return; }
  [ "$(awk -F'\t' 'NR > 1 { print $2 }' jobs.log | sort -u)" = host1 ] ||
    { fail "$recipe: jobs.log names a host other than host1"; return; }
  left=$(ls -A host1)
  [ -z "$left" ] || { fail "$recipe: files left on the host: $left"; return; }
  rm missing.bin
  # The runs below test rsync and the second command, not the host list: a
  # job count for host1 spares parallel's probe of its logins.
  echo 4/host1 > hosts.txt
  case $command in
    "RSYNC_OLD_ARGS=1 "*" && "*) ;;
    *) fail "$recipe: not RSYNC_OLD_ARGS=1, then a second command"; return ;;
  esac
  # What the README says of rsync 3.2.4 and later without RSYNC_OLD_ARGS=1:
  # the CSV of a name with a space does not come back, and parallel's
  # status is 0.
  if rsync_protects_args; then
    rm -f -- *.csv
    first=${command%% && *}
    bash -c "${first#RSYNC_OLD_ARGS=1 }" < /dev/null > plain.stdout 2> plain.stderr ||
      { fail "$recipe: without RSYNC_OLD_ARGS=1 parallel failed, the README says it reports success"; return; }
    [ ! -e 'two words.csv' ] ||
      { fail "$recipe: without RSYNC_OLD_ARGS=1 'two words.csv' came back, the README says not"; return; }
  fi
  # A CSV that does not come back fails the recipe, named by the message.
  rm -f -- *.csv jobs.log
  failing_rsync 'two words.csv'
  recipe_fails "a CSV that did not come back" || return
  PATH=$base_path
  grep -q 'two words\.csv' stderr ||
    { fail "$recipe: no message names the CSV that did not come back"; sed 's/^/  stderr: /' stderr; return; }
  [ -e small.csv ] || fail "$recipe: the other CSVs did not come back"
}

# check_awk_cr: the recipe with mawk and with gawk, and what the README
# says of each without RS: both keep the CR on the last field; mawk then
# compares it as text and matches no row, gawk still as a number.
check_awk_cr() {
  { edge_bytes; random_bytes 1402; } > dump.bin
  wordrows 8 dump.bin dump.csv > /dev/null
  expected=$(model_lf 8 dump.bin | awk -F, '$NF > 9999 { n++ } END { print n + 0 }')
  [ "$expected" -gt 0 ] || { fail "$recipe: the test's input has no last value above 9999"; return; }
  printf '%s\n' "$expected" > expected.stdout
  for name in mawk gawk; do
    use_awk "$name"
    case $? in 1) return 1 ;; 2) continue ;; esac
    [ "$(awk -F, 'NR == 1 { print ($NF ~ /\r$/) }' dump.csv)" = 1 ] ||
      { fail "$recipe: $name took the CR off the last field, the README says it keeps it"; return; }
    case $name in mawk) claim=0 ;; gawk) claim=$expected ;; esac
    got=$(awk -F, '$NF > 9999 { n++ } END { print n + 0 }' dump.csv)
    [ "$got" = "$claim" ] ||
      { fail "$recipe: $name without RS matched $got rows, the README says $claim"; return; }
    run_recipe || return
    same stdout expected.stdout "$name: standard output (the rows whose last value is above 9999)" || return
  done
  PATH=$base_path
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

# The rows through descriptor 3 to a reader: what the README says of
# /dev/stdout (the report line read as one more row), then the reader's
# result on the rows alone, the report line on standard error.
check_rows_pandas() {
  need_python || return
  { edge_bytes; random_bytes 5000; } > dump.bin
  ! wordrows 8 dump.bin /dev/stdout |
    python3 -c 'import sys, pandas; pandas.read_csv(sys.stdin, header=None, dtype="UInt16")' > /dev/null 2>&1 ||
    { fail "$recipe: pandas read the report line as a row of UInt16, the README says it refuses it"; return; }
  model_lf 8 dump.bin | awk -F, '{ for (i = 1; i <= NF; i++) s += $i } END { print s }' > expected.stdout
  report 8 dump.bin > expected.stderr
  run_recipe || return
  same stdout expected.stdout "standard output (the sum of every value)" &&
    same stderr expected.stderr "standard error (the report line)" || return
  rm dump.bin
  recipe_fails "a missing dump.bin"
}

check_rows_gnuplot() {
  need gnuplot || return
  { edge_bytes; random_bytes 3000; } > dump.bin
  model_lf 8 dump.bin | awk -F, '{ n++; if (n == 1 || $1 < min) min = $1; if ($1 > max) max = $1 }
    END { printf "Records: %d\nMinimum: %.4f\nMaximum: %.4f\n", n, min, max }' > expected.stats
  rows=$(awk '$1 == "Records:" { print $2 }' expected.stats)
  wordrows 8 dump.bin /dev/stdout | gnuplot -e 'set datafile separator comma; stats "-" using 1' 2> plain.stderr
  [ "$(awk '$1 == "Records:" { print $2 }' plain.stderr)" = $((rows + 1)) ] ||
    { fail "$recipe: gnuplot's stats did not count the report line, the README says it does"; return; }
  run_recipe || return
  awk '$1 == "Records:" || $1 == "Minimum:" || $1 == "Maximum:" { print $1, $2 }' stderr > stats
  same stats expected.stats "gnuplot's records, minimum and maximum of column 1" || return
  [ "$(tr -d '\r' < stderr | grep -cx "$rows lines processed")" = 1 ] ||
    { fail "$recipe: the report line is not on standard error"; return; }
  same stdout /dev/null "standard output"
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
    same stderr expected.stderr "standard error (the status of wordrows)" || return
  # What the README says: under pipefail the plain pipeline fails.
  command='wordrows 8 big.bin /dev/stdout | head -c 20'
  recipe_fails "a pipe closed early"
}

# name, the text that picks its command out, and the check.
checks='pipefail|set -o pipefail|check_pipefail
wav|soxi|check_wav
signed|32767|check_signed
big-endian|conv=swab|check_big_endian
pipe-through|gzip -dc|check_pipe_through
lf|tr -d|check_lf
progress|pv big.bin|check_progress
parallel|--bar|check_parallel
parallel-hosts|--sshloginfile|check_parallel_hosts
awk-cr|$NF > 9999|check_awk_cr
sort|sort -t,|check_sort
numpy|numpy.fromfile|check_numpy
pandas|.iloc|check_pandas
gnuplot|stats "dump.csv"|check_gnuplot
rows-pandas|.sum().sum()|check_rows_pandas
rows-gnuplot|stats "-"|check_rows_gnuplot
closed-pipe|head -c 20|check_closed_pipe
log|wordrows.log|check_log
count|${report%% *}|check_count
row-count|wc -l|check_row_count'

# One line a command: its section, a tab, the command.
commands=$(awk '
  function flush() { if (cmd != "") print cmd; cmd = "" }
  /^## / {
    flush()
    section = substr($0, 4)
    on = (section == "Recipes" || section == "Reading the output" || section == "In scripts")
    next
  }
  on && /^    [^ ]/ { flush(); cmd = section "\t" substr($0, 5); next }
  on && cmd != "" && /^     +[^ ]/ { sub(/^ +/, ""); cmd = cmd " " $0; next }
  { flush() }
  END { flush() }' "$readme")
if [ -z "$commands" ]; then
  printf "FAIL: no commands in the Recipes section of %s\n" "$readme"
  exit 1
fi
found=$(command -v wordrows)
if [ "$found" != "$bindir/wordrows" ]; then
  printf "FAIL: wordrows on the PATH is %s, not %s\n" "$found" "$bindir/wordrows"
  exit 1
fi
if ! command -v bash > /dev/null; then
  printf "FAIL: no bash, which the recipes are written for\n"
  exit 1
fi

# Every command must belong to exactly one check.
printf '%s\n' "$commands" > "$work/commands"
while IFS="$tab" read -r section command; do
  owners=$(printf '%s\n' "$checks" | while IFS='|' read -r name key fn; do
    case $command in *"$key"*) echo "$name" ;; esac
  done)
  case $owners in
    "") fail "no check for the recipe: $command" ;;
    *"
"*) fail "more than one check takes the recipe: $command" ;;
  esac
done < "$work/commands"

# with_key KEY: the lines of the commands whose text holds KEY.
with_key() {
  KEY=$1 awk -F'\t' 'index($2, ENVIRON["KEY"])' "$work/commands"
}
# The setup line the README says to run first; every command outside "In
# scripts" runs after it.
setup=$(with_key 'set -o pipefail' | cut -f 2)

printf '%s\n' "$checks" > "$work/checks"
passed=0
while IFS='|' read -r recipe key fn; do
  line=$(with_key "$key")
  if [ -z "$line" ]; then
    fail "$recipe: the README has no recipe with \"$key\""
    continue
  fi
  if [ "$(printf '%s\n' "$line" | wc -l)" -ne 1 ]; then
    fail "$recipe: more than one recipe has \"$key\""
    continue
  fi
  section=${line%%"$tab"*}
  command=${line#*"$tab"}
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
