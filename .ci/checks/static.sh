#!/usr/bin/env bash
# The static build (-DWORDROWS_STATIC=ON) for x86-64, aarch64, armhf, i686
# and s390x, as the tarballs of the release (packaging/release.sh) hold it:
# those of build/release when it is a release of HEAD (release.sh makes it
# just before), or of a release of HEAD made here:
# - every binary has no dynamic section and no interpreter;
# - the tarball has its name, its five files in one top folder, a stripped
#   binary, and the manual, README, LICENSE and NEWS of the source tree;
# - the x86-64 binary passes the black-box tests (cli_tests, fault_tests);
# - in an empty root (a chroot holding the binary and its input and output
#   folders: no /lib, no /proc, no /dev) the x86-64 and i686 binaries write
#   the bytes, report lines and statuses of the dynamic build for the worked
#   example, a 3 MiB input (worker threads) and two refusals; there closed
#   standard descriptors are filled without /dev/null, and /dev/stdin and
#   /dev/stdout, which do not exist, are refused as any missing name is;
# - the aarch64 and armhf binaries do the same under qemu-user with no
#   sysroot (no -L), and the s390x one (big-endian) too.
# Without root the empty root is entered through a user namespace (unshare
# -r); where neither works that part is skipped, with a message.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib/target_build.sh

cross=(aarch64 armhf i686 s390x)
# What the release takes, and the tests.
mapfile -t missing < <(packaging/release.sh --missing)
command -v qemu-aarch64 >/dev/null && command -v qemu-arm >/dev/null && command -v qemu-s390x >/dev/null ||
  missing+=(qemu-user)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v strace >/dev/null || missing+=(strace)
command -v python3 >/dev/null || missing+=(python3)
install_packages "${missing[@]}"

work=$(mktemp -d /tmp/wordrows-static-XXXXXX)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)

echo "== the dynamic build, with the black-box tests"
quiet cmake -S . -B "$work/dynamic"
quiet cmake --build "$work/dynamic" -j "$jobs" --target wordrows cli_tests fault_tests
dynamic=$work/dynamic/wordrows
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/dynamic/CMakeCache.txt")

release=build/release
if [ ! -f "$release/SHA256SUMS" ] ||
   [ "$(git get-tar-commit-id < <(gzip -dc "$release/wordrows-$version.tar.gz"))" != "$(git rev-parse HEAD)" ]; then
  release=$work/release
  echo "== a release of HEAD"
  quiet packaging/release.sh "$release"
fi
echo "== the static tarballs of $release"

# Stops the script unless the binary $1 has no dynamic section and no
# interpreter.
check_static() {
  readelf -d "$1" | grep -q '^There is no dynamic section in this file\.$' ||
    { echo "$1 has a dynamic section:" >&2; readelf -d "$1" >&2; exit 1; }
  ! readelf -l "$1" | grep -q INTERP ||
    { echo "$1 names an interpreter:" >&2; readelf -l "$1" | grep -A1 INTERP >&2; exit 1; }
}

# Stops the script unless the release's tarball for $1 has its name, its
# five files under one top folder, a stripped static binary and the source
# tree's documents; unpacks it into $work/$1/unpacked.
check_tarball() {
  local build=$work/$1 top=wordrows-$version-linux-$1 doc
  local tarball=$release/$top.tar.gz
  mkdir "$build"
  [ -f "$tarball" ] || { echo "$1: no $(basename "$tarball"):" >&2; ls "$release" >&2; exit 1; }
  local files expected
  files=$(tar -tzf "$tarball" | grep -v '/$' | sort)
  expected=$(printf "$top/%s\n" bin/wordrows share/doc/wordrows/LICENSE share/doc/wordrows/NEWS \
    share/doc/wordrows/README.md share/man/man1/wordrows.1.gz)
  [ "$files" = "$expected" ] ||
    { echo "$1: the tarball's files differ:" >&2; diff <(echo "$expected") <(echo "$files") >&2; exit 1; }
  # Unpacked as README.md says to install it.
  mkdir "$build/unpacked"
  tar -xzf "$tarball" --strip-components=1 -C "$build/unpacked"
  for doc in README.md LICENSE NEWS; do cmp "$build/unpacked/share/doc/wordrows/$doc" "$doc"; done
  gzip -dc "$build/unpacked/share/man/man1/wordrows.1.gz" | cmp - man/wordrows.1
  local exe=$build/unpacked/bin/wordrows
  [ -x "$exe" ] || { echo "$1: the tarball's wordrows is not executable" >&2; exit 1; }
  ! readelf -S "$exe" | grep -q '\.symtab' || { echo "$1: the tarball's wordrows is not stripped" >&2; exit 1; }
  check_static "$exe"
  echo "$1: $(basename "$tarball"), its binary $(stat -c %s "$exe") bytes, stripped, static"
}

# The runs below use the binary the tarball holds.
for arch in x86_64 "${cross[@]}"; do
  check_tarball "$arch"
done

echo "== x86_64: the black-box tests against the static binary"
export WORDROWS_EXE=$work/x86_64/unpacked/bin/wordrows
quiet "$work/dynamic/tests/cli_tests"
quiet "$work/dynamic/tests/fault_tests" --gtest_filter=-big.*
echo "cli_tests and fault_tests pass"
unset WORDROWS_EXE

# The root the binaries run in: bin/, in/ and out/, nothing else.
root=$work/root
mkdir -p "$root/bin" "$root/in" "$root/out"
printf '\001\000\377\377\064\022\000\200\007' >"$root/in/example.bin"
python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(30).randbytes(3 * 1048576 + 1))' \
  >"$root/in/big.bin"

# name, columns, input; each case writes out/<name>.txt. The 3 MiB input is
# past the size that starts the worker threads.
cases=(
  "example 3 in/example.bin"
  "big 8 in/big.bin"
  "missing 3 in/missing.bin"
  "zero 0 in/example.bin"
)

# Runs every case through "${@:2}" (wordrows, its arguments to follow)
# from $root, and keeps in $work/$1 each case's report line and status
# (<name>.report) and the output file it left, if any (<name>.txt).
run_cases() {
  local into=$work/$1 line name cols input status
  shift
  mkdir "$into"
  for line in "${cases[@]}"; do
    read -r name cols input <<<"$line"
    status=0
    (cd "$root" && "$@" "$cols" "$input" "out/$name.txt") >"$into/$name.report" || status=$?
    echo "status $status" >>"$into/$name.report"
  done
  find "$root/out" -type f -exec mv -t "$into" {} +
}

# Stops the script unless the runs kept in $work/$1 match the dynamic
# build's, file for file and byte for byte.
same_as_dynamic() {
  diff -r "$work/dynamic-runs" "$work/$1" >/dev/null ||
    { echo "$1 differs from the dynamic build:" >&2; diff -rq "$work/dynamic-runs" "$work/$1" >&2; exit 1; }
  echo "$1: the same bytes, report lines and statuses as the dynamic build (${#cases[@]} cases)"
}

run_cases dynamic-runs "$dynamic"
printf '1,65535,4660\r\n32768\r\n' | cmp - "$work/dynamic-runs/example.txt"
printf '2 lines processed\r\nstatus 0\n' | cmp - "$work/dynamic-runs/example.report"
printf 'Unable to open input file: in/missing.bin\r\nstatus 1\n' | cmp - "$work/dynamic-runs/missing.report"
printf 'Invalid number of columns: 0\r\nstatus 1\n' | cmp - "$work/dynamic-runs/zero.report"
[ "$(ls "$work/dynamic-runs" | grep -c '\.txt$')" = 2 ] ||
  { echo "the refusals left output files: $(ls "$work/dynamic-runs")" >&2; exit 1; }

echo "== the empty root"
if [ "$(id -u)" = 0 ]; then
  enter=(chroot)
elif unshare -r true 2>/dev/null; then
  enter=(unshare -r chroot)
else
  enter=()
  echo "skipped: chroot needs root, and no user namespace can be made here (unshare -r)"
fi
if [ ${#enter[@]} -gt 0 ]; then
  # Only the dynamic binary's loader is missing there, and so it cannot start.
  cp "$dynamic" "$root/bin/wordrows"
  status=0
  "${enter[@]}" "$root" /bin/wordrows 3 in/example.bin out/x.txt >/dev/null 2>&1 || status=$?
  [ "$status" = 127 ] || { echo "the dynamic build started in the empty root: status $status" >&2; exit 1; }
  for arch in x86_64 i686; do
    cp "$work/$arch/unpacked/bin/wordrows" "$root/bin/wordrows"
    listing=$(cd "$root" && find . | sort | tr '\n' ' ')
    [ "$listing" = ". ./bin ./bin/wordrows ./in ./in/big.bin ./in/example.bin ./out " ] ||
      { echo "the root holds more than the binary and its files: $listing" >&2; exit 1; }
    run_cases "root-$arch" "${enter[@]}" "$root" /bin/wordrows
    same_as_dynamic "root-$arch"

    # Standard descriptors closed: a placeholder fills each, /dev/null or
    # not. With standard output closed the report goes nowhere.
    status=0
    report=$("${enter[@]}" "$root" /bin/wordrows 3 in/example.bin out/closed.txt <&- 2>&-) || status=$?
    [ "$status/$report" = $'0/2 lines processed\r' ] && cmp -s "$root/out/closed.txt" "$work/dynamic-runs/example.txt" ||
      { echo "root-$arch, standard input and error closed: status $status, '$report'" >&2; exit 1; }
    status=0
    "${enter[@]}" "$root" /bin/wordrows 3 in/example.bin out/closed.txt >&- || status=$?
    [ "$status" = 0 ] && cmp -s "$root/out/closed.txt" "$work/dynamic-runs/example.txt" ||
      { echo "root-$arch, standard output closed: status $status" >&2; exit 1; }
    # /dev/stdin and /dev/stdout are names like any other, and there is no /dev.
    for names in "/dev/stdin out/stdin.txt:Unable to open input file: /dev/stdin" \
                 "in/example.bin /dev/stdout:Unable to open output file: /dev/stdout"; do
      status=0
      report=$(echo 1234 | "${enter[@]}" "$root" /bin/wordrows 3 ${names%%:*}) || status=$?
      [ "$status/$report" = "1/${names#*:}"$'\r' ] ||
        { echo "root-$arch, wordrows 3 ${names%%:*}: status $status, '$report'" >&2; exit 1; }
    done
    rm -f "$root/out"/*
    echo "root-$arch: closed standard descriptors filled, /dev/stdin and /dev/stdout refused as missing"
  done
  rm "$root/bin/wordrows"
fi

echo "== qemu-user, no sysroot"
for arch in "${cross[@]}"; do
  [ "$arch" != i686 ] || continue
  run_cases "qemu-$arch" env -u QEMU_LD_PREFIX "$(qemu "$arch")" "$work/$arch/unpacked/bin/wordrows"
  same_as_dynamic "qemu-$arch"
done
