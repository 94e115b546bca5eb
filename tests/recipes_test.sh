#!/bin/sh
# The README's recipes, run as they are written there.
#
#   sh recipes_test.sh README.md BINDIR
#
# Reads every command of the README's "Recipes" section (the indented
# lines), runs each with sh in a scratch directory of its own, with the
# wordrows from BINDIR first on the PATH, and compares the files it makes
# and what it prints with results computed here from the input bytes with
# od and awk. Each command is known by a piece of its text; a recipe with no
# check here, or a check whose recipe is gone, fails the test.
set -u

readme=$1
bindir=$2
PATH=$bindir:$PATH
export PATH
LC_ALL=C
export LC_ALL

work=$(mktemp -d "${TMPDIR:-/tmp}/wordrows-recipes-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

failures=0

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

# run_recipe: runs $command in the current directory; its standard output
# goes to ./stdout. A failing status fails the recipe.
run_recipe() {
  sh -c "$command" > "$dir/stdout"
  status=$?
  if [ "$status" -ne 0 ]; then
    fail "$recipe: exit status $status"
    return 1
  fi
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

# name, the text that picks its command out, and the check.
checks='wav|tail -c +45|check_wav
signed|32767|check_signed
big-endian|conv=swab|check_big_endian
pipe-to-stdout|/dev/stdin /dev/stdout|check_pipe_to_stdout
lf|tr -d|check_lf
row-count|wc -l|check_row_count'

commands=$(awk '/^## /{ on = ($0 == "## Recipes") } on && /^    [^ ]/{ sub(/^    /, ""); print }' "$readme")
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
  if (cd "$dir" && bad=0 && "$fn" && exit "$bad") < /dev/null; then
    printf "ok: %s: %s\n" "$recipe" "$command"
    passed=$((passed + 1))
  else
    failures=$((failures + 1))
  fi
done < "$work/checks"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
