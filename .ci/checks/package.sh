#!/usr/bin/env bash
# The build without GoogleTest, the Debian package and a stripped install:
# - configured with GoogleTest hidden, the command still builds, the
#   configure step says the tests are off, and the README's test command
#   fails rather than passing with no test;
# - the package passes lintian with no error and no warning (and the
#   pedantic and informational tags are shown), installs with dpkg, has its
#   manual found by man, converts the sample as the build does, and is
#   removed again;
# - the RPM carries exactly the stripped binary, the manual, the license
#   and NEWS, with NEWS as its %changelog, passes rpmlint with no error and
#   no warning, and installs, verifies, runs and is removed with rpm in a
#   scratch root (Debian's rpm has no database of the system's libraries,
#   so the install skips the dependency check);
# - cmake --install --strip installs a stripped binary.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib/target_build.sh

missing=()
command -v g++ >/dev/null || missing+=(g++)
command -v cmake >/dev/null || missing+=(cmake make)
command -v lintian >/dev/null || missing+=(lintian)
command -v man >/dev/null || missing+=(man-db)
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v file >/dev/null || missing+=(file)
command -v rpmbuild >/dev/null || missing+=(rpm)
command -v rpmlint >/dev/null || missing+=(rpmlint)
command -v cpio >/dev/null || missing+=(cpio)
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
# The command links the C library alone (doc/HACKING.md, Packaging).
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ||
  { echo "the package depends on more than the C library: $depends" >&2; exit 1; }
echo "Depends: $depends"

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

echo "== the RPM"
(cd "$build" && cpack -G RPM >/dev/null)
rpm=$(ls "$build"/wordrows-*.rpm)
echo "$(basename "$rpm"):"
rpm -qlpv "$rpm" 2>/dev/null | awk '{ print "  " $1, $NF }'
expected_files='/usr/bin/wordrows
/usr/share/doc/wordrows
/usr/share/doc/wordrows/NEWS
/usr/share/licenses/wordrows
/usr/share/licenses/wordrows/LICENSE
/usr/share/man/man1/wordrows.1.gz'
files=$(rpm -qlp "$rpm" 2>/dev/null)
[ "$files" = "$expected_files" ] ||
  { echo "the RPM's files differ from those expected:" >&2; diff <(echo "$expected_files") <(echo "$files") >&2; exit 1; }
[ "$(rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$rpm" 2>/dev/null | grep -c '^l /usr/share/licenses/wordrows/LICENSE$')" = 1 ] ||
  { echo "the RPM does not mark LICENSE as its license" >&2; exit 1; }
libraries=$(rpm -qpR "$rpm" 2>/dev/null | grep -v '^rpmlib(\|^rtld(' | sed 's/(.*//' | sort -u)
[ "$libraries" = libc.so.6 ] ||
  { echo "the RPM needs more than the C library:" $libraries >&2; exit 1; }
echo "requires: $(rpm -qpR "$rpm" 2>/dev/null | grep -o 'GLIBC_[0-9.]*' | sort -V | tail -n 1) of libc.so.6 and newer"
version=$(rpm -qp --qf '%{VERSION}-%{RELEASE}' "$rpm" 2>/dev/null)
head=$(rpm -qp --changelog "$rpm" 2>/dev/null | head -n 1)
[[ $head == "* "*" - $version" ]] ||
  { echo "the RPM's changelog starts with '$head', not an entry for $version" >&2; exit 1; }
echo "changelog: $head"
echo "rpmlint -c cmake/rpmlint.toml:"
if ! out=$(rpmlint -c cmake/rpmlint.toml "$rpm" 2>&1); then
  echo "rpmlint failed on the RPM:" >&2; echo "$out" >&2; exit 1
fi
echo "$out" | sed 's/^/  /'
echo "$out" | grep -q ' 0 errors, 0 warnings' ||
  { echo "rpmlint has errors or warnings for the RPM" >&2; exit 1; }

root="$work/rpm-root"
mkdir "$root"
rpm --root "$root" -i --nodeps "$rpm" 2>/dev/null
rpm --root "$root" -V --nodeps wordrows
file -b "$root/usr/bin/wordrows" | grep -q ', stripped' ||
  { echo "the RPM's binary is not stripped" >&2; exit 1; }
gzip -t "$root/usr/share/man/man1/wordrows.1.gz"
cmp "$root/usr/share/licenses/wordrows/LICENSE" LICENSE
report=$(cd "$work" && "$root/usr/bin/wordrows" 8 "$OLDPWD/examples/sample.bin" rpm-installed.txt)
cmp "$work/rpm-installed.txt" "$work/built.txt"
[ "$report" = $'8 lines processed\r' ] || { echo "the RPM's wordrows printed '$report'" >&2; exit 1; }
echo "installed with rpm into a scratch root, verified, converts the sample: ${report%$'\r'}"
rpm --root "$root" -e wordrows 2>/dev/null
left=$(find "$root/usr" -type f)
[ -z "$left" ] || { echo "rpm -e left files behind: $left" >&2; exit 1; }
echo "removed again"

echo "== cmake --install --strip"
cmake --install "$build" --strip --prefix "$work/prefix" >/dev/null
file -b "$work/prefix/bin/wordrows" | grep -q ', stripped' ||
  { echo "cmake --install --strip left the binary unstripped" >&2; exit 1; }
for f in share/man/man1/wordrows.1.gz share/doc/wordrows/copyright share/doc/wordrows/changelog.gz; do
  [ -f "$work/prefix/$f" ] || { echo "cmake --install put no $f" >&2; exit 1; }
done
echo "stripped binary, manual, copyright and changelog installed"
