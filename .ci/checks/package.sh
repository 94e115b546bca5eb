#!/usr/bin/env bash
# The build without GoogleTest and a stripped install:
# - configured with GoogleTest hidden, the command still builds, the
#   configure step says the tests are off, and the README's test command
#   fails rather than passing with no test;
# - cmake --install --strip installs a stripped binary.
# The Debian package and the RPM are checked with the release
# (.ci/checks/release.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib/target_build.sh

missing=()
command -v g++ >/dev/null || missing+=(g++)
command -v cmake >/dev/null || missing+=(cmake make)
command -v file >/dev/null || missing+=(file)
install_packages "${missing[@]}"

work=$(mktemp -d /tmp/wordrows-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The README's test command, with the source tree copied so that its
# build/ is a fresh one.
echo "== without GoogleTest"
src="$work/src"
mkdir "$src"
git ls-files -z | xargs -0 cp --parents -t "$src"
(cd "$src" &&
  cmake -S . -B build -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" &&
  cmake --build build -j >/dev/null)
grep -q 'GoogleTest not found: the tests are off' "$work/configure.log" ||
  { echo "configure said nothing of the tests being off" >&2; cat "$work/configure.log" >&2; exit 1; }
[ -x "$src/build/wordrows" ] || { echo "no build/wordrows without GoogleTest" >&2; exit 1; }
if (cd "$src" && ctest --test-dir build --output-on-failure --no-tests=error) >"$work/ctest.log" 2>&1; then
  echo "the test command passed with no test configured" >&2
  cat "$work/ctest.log" >&2
  exit 1
fi
grep -q 'No tests were found' "$work/ctest.log" ||
  { echo "the test command failed, but not for want of tests:" >&2; cat "$work/ctest.log" >&2; exit 1; }
echo "the tests are off, and the test command fails: $(grep 'No tests were found' "$work/ctest.log")"

echo "== a build for the install"
build="$work/build"
cmake -S . -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j >/dev/null

echo "== cmake --install --strip"
cmake --install "$build" --strip --prefix "$work/prefix" >/dev/null
file -b "$work/prefix/bin/wordrows" | grep -q ', stripped' ||
  { echo "cmake --install --strip left the binary unstripped" >&2; exit 1; }
for f in share/man/man1/wordrows.1.gz share/doc/wordrows/copyright share/doc/wordrows/changelog.gz; do
  [ -f "$work/prefix/$f" ] || { echo "cmake --install put no $f" >&2; exit 1; }
done
echo "stripped binary, manual, copyright and changelog installed"
