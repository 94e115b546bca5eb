#!/usr/bin/env bash
# The build without GoogleTest, the Debian package and a stripped install:
# - configured with GoogleTest hidden, the command still builds, the
#   configure step says the tests are off, and the README's test command
#   fails rather than passing with no test;
# - the package passes lintian with no error and no warning (and the
#   pedantic and informational tags are shown), installs with dpkg, has its
#   manual found by man, converts the sample as the build does, and is
#   removed again;
# - cmake --install --strip installs a stripped binary.
set -euo pipefail
cd "$(dirname "$0")/../.."

export DEBIAN_FRONTEND=noninteractive
if ! command -v lintian >/dev/null || ! command -v man >/dev/null ||
   ! command -v dpkg-shlibdeps >/dev/null || ! command -v file >/dev/null; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends \
    g++ cmake make lintian man-db dpkg-dev file >/dev/null
fi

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

echo "== the Debian package"
build="$work/deb"
cmake -S . -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/wordrows_*.deb)
echo "$(basename "$deb"):"
dpkg-deb --contents "$deb" | awk '{ print "  " $1, $6 }'
echo "lintian -I --pedantic (shown, not judged):"
lintian -I --pedantic "$deb" 2>/dev/null | sed 's/^/  /' || true
# Any error or warning fails; lintian prints nothing on a clean package.
out=$(lintian --fail-on error,warning "$deb" 2>/dev/null) ||
  { echo "lintian failed on the package:" >&2; echo "$out" >&2; exit 1; }
[ -z "$out" ] || { echo "lintian:" >&2; echo "$out" >&2; exit 1; }
echo "lintian: nothing to say"

file -b "$(dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/bin/wordrows && echo "$work/usr/bin/wordrows")" |
  grep -q ', stripped' || { echo "the packaged binary is not stripped" >&2; exit 1; }

if dpkg -s wordrows >/dev/null 2>&1; then
  echo "a wordrows package is installed already; not touching it" >&2
  exit 1
fi
dpkg -i "$deb" >/dev/null
removed=0
remove() { [ "$removed" = 1 ] || dpkg -r wordrows >/dev/null; removed=1; }
trap 'remove; rm -rf "$work"' EXIT
manual=$(man -w wordrows)
[ "$manual" = /usr/share/man/man1/wordrows.1.gz ] ||
  { echo "man -w wordrows gives '$manual'" >&2; exit 1; }
echo "manual: $manual"
report=$(cd "$work" && /usr/bin/wordrows 8 "$OLDPWD/examples/sample.bin" installed.txt)
"$build/wordrows" 8 examples/sample.bin "$work/built.txt" >/dev/null
cmp "$work/installed.txt" "$work/built.txt"
[ "$report" = $'8 lines processed\r' ] || { echo "installed wordrows printed '$report'" >&2; exit 1; }
echo "installed /usr/bin/wordrows converts the sample: ${report%$'\r'}"
remove
if dpkg -s wordrows >/dev/null 2>&1 || [ -e /usr/bin/wordrows ]; then
  echo "dpkg -r left wordrows behind" >&2
  exit 1
fi
echo "removed again"

echo "== cmake --install --strip"
cmake --install "$build" --strip --prefix "$work/prefix" >/dev/null
file -b "$work/prefix/bin/wordrows" | grep -q ', stripped' ||
  { echo "cmake --install --strip left the binary unstripped" >&2; exit 1; }
for f in share/man/man1/wordrows.1.gz share/doc/wordrows/copyright share/doc/wordrows/changelog.gz; do
  [ -f "$work/prefix/$f" ] || { echo "cmake --install put no $f" >&2; exit 1; }
done
echo "stripped binary, manual, copyright and changelog installed"
