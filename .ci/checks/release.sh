#!/usr/bin/env bash
# The release (packaging/release.sh) and each of its artefacts:
# - made twice from HEAD: into build/release, and then into another folder
#   with another scratch folder, 400 days later (faketime), under umask 077,
#   another time zone and locale; the two SHA256SUMS are the same, and
#   diffoscope shows any artefact that differs;
# - SHA256SUMS lists the ten artefacts and `sha256sum -c` passes;
# - in every archive the members are owned by root, stamped with the
#   commit's time and in sorted order (what two runs on one file system
#   cannot show: the order folders are read in), and the gzip headers hold
#   no time;
# - the source tarball is the tree of HEAD, and says so
#   (git get-tar-commit-id); the manual names the release's version;
# - the Debian package passes lintian with no error and no warning (and the
#   pedantic and informational tags are shown), installs with dpkg, has its
#   manual found by man, converts the sample, and is removed again;
# - the RPM carries exactly the stripped binary, the manual, the license
#   and NEWS, with NEWS as its %changelog, passes rpmlint with no error and
#   no warning, and installs, verifies, runs and is removed with rpm in a
#   scratch root (Debian's rpm has no database of the system's libraries,
#   so the install skips the dependency check);
# - the Windows zip holds wordrows.exe, README.txt, MANUAL.txt (the manual
#   as plain text), LICENSE.txt and NEWS.txt, the texts with CR LF; the
#   DOS zip WORDROWS.COM, README.TXT and LICENSE.TXT.
# static.sh checks and runs the static tarballs of build/release.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib/target_build.sh

# What the release takes, and the checks.
mapfile -t missing < <(packaging/release.sh --missing)
for tool in faketime:faketime diffoscope:diffoscope-minimal lintian:lintian man:man-db \
            rpmlint:rpmlint cpio:cpio unzip:unzip python3:python3; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
install_packages "${missing[@]}"

work=$(mktemp -d /tmp/wordrows-release-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
export TZ=UTC

echo "== the release, twice"
release=build/release
rm -rf "$release"
start=$SECONDS
quiet packaging/release.sh "$release"
echo "$release: $((SECONDS - start)) s"
mkdir "$work/other" "$work/tmp"
start=$SECONDS
# 400 days on (faketime) is another year, month and day.
(umask 077 && quiet faketime -f +400d env TMPDIR="$work/tmp" TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 \
  packaging/release.sh "$work/other/out")
echo "$work/other/out (on $(faketime -f +400d date -u +%F), umask 077, UTC+14, C.UTF-8): $((SECONDS - start)) s"
if ! cmp -s "$release/SHA256SUMS" "$work/other/out/SHA256SUMS"; then
  echo "the two releases differ:" >&2
  diff "$release/SHA256SUMS" "$work/other/out/SHA256SUMS" >&2 || true
  for file in $(diff "$release/SHA256SUMS" "$work/other/out/SHA256SUMS" | awk '/^</ { print $3 }'); do
    timeout 300 diffoscope --text - "$release/$file" "$work/other/out/$file" >&2 || true
  done
  exit 1
fi
echo "the same SHA256SUMS"

version=$(sed -n 's/^project(wordrows VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
epoch=$(git log -1 --format=%ct HEAD)
expected_files="SHA256SUMS
wordrows-$version-1.x86_64.rpm
wordrows-$version-dos.zip
wordrows-$version-linux-aarch64.tar.gz
wordrows-$version-linux-armhf.tar.gz
wordrows-$version-linux-i686.tar.gz
wordrows-$version-linux-s390x.tar.gz
wordrows-$version-linux-x86_64.tar.gz
wordrows-$version-win64.zip
wordrows-$version.tar.gz
wordrows_${version}_amd64.deb"
files=$(cd "$release" && LC_ALL=C ls)
[ "$files" = "$expected_files" ] ||
  { echo "the release's files differ:" >&2; diff <(echo "$expected_files") <(echo "$files") >&2; exit 1; }
(cd "$release" && quiet sha256sum -c SHA256SUMS)
[ "$(awk '{ print $2 }' "$release/SHA256SUMS")" = "$(echo "$expected_files" | grep -v SHA256SUMS)" ] ||
  { echo "SHA256SUMS does not list every artefact:" >&2; cat "$release/SHA256SUMS" >&2; exit 1; }
echo "SHA256SUMS lists the $(wc -l < "$release/SHA256SUMS") artefacts, and sha256sum -c passes"

echo "== the archives' members"
# Reads "<owner> <time> <name>" lines of the archive $1's members and stops
# the script unless every owner is $2, every time $3, and the names sorted
# (unless $4 is "fixed": the control archive's two members come in the
# order CPack writes them, not as a folder lists them).
check_members() {
  local members
  members=$(cat)
  [ -n "$members" ] || { echo "$1: no members" >&2; exit 1; }
  if awk -v owner="$2" -v time="$3" '$1 != owner || $2 != time' <<<"$members" | grep .; then
    echo "$1: these members are not owned by $2 or not stamped $3" >&2
    exit 1
  fi
  [ "${4:-}" = fixed ] || awk '{ print $3 }' <<<"$members" | LC_ALL=C sort -c ||
    { echo "$1: the members are not in sorted order" >&2; exit 1; }
}
tar_time=$(date -d "@$epoch" '+%F_%T')
zip_time=$(date -d "@$epoch" '+%Y%m%d.%H%M%S')
tar_members() { tar --numeric-owner --full-time -tv | awk '{ print $2, $4 "_" $5, $6 }'; }
for tarball in "$release"/*.tar.gz; do
  [ "$(od -An -tu4 -j4 -N4 "$tarball" | tr -d ' ')" = 0 ] ||
    { echo "$tarball: its gzip header holds a time" >&2; exit 1; }
  gzip -dc "$tarball" | tar_members | check_members "$tarball" 0/0 "$tar_time"
done
deb=$release/wordrows_${version}_amd64.deb
dpkg-deb --ctrl-tarfile "$deb" | tar_members | check_members "$deb control" 0/0 "$tar_time" fixed
dpkg-deb --fsys-tarfile "$deb" | tar_members | check_members "$deb data" 0/0 "$tar_time"
rpm=$release/wordrows-$version-1.x86_64.rpm
rpm -qp --qf '[%{FILEUSERNAME}:%{FILEGROUPNAME} %{FILEMTIMES} %{FILENAMES}\n]' "$rpm" 2>/dev/null |
  check_members "$rpm" root:root "$epoch"
for zip in "$release"/*.zip; do
  zipinfo -T "$zip" | awk '/^[-d]/ { print "-", $7, $8 }' | check_members "$zip" - "$zip_time"
done
echo "every archive: owned by root, stamped $(date -d "@$epoch" '+%F %T') UTC, sorted; no time in a gzip header"

echo "== the source tarball"
source_tarball=$release/wordrows-$version.tar.gz
commit=$(git get-tar-commit-id < <(gzip -dc "$source_tarball"))
[ "$commit" = "$(git rev-parse HEAD)" ] ||
  { echo "the source tarball is of '$commit', not of HEAD" >&2; exit 1; }
diff <(git ls-tree -r --name-only HEAD | sed "s|^|wordrows-$version/|" | LC_ALL=C sort) \
     <(tar -tzf "$source_tarball" | grep -v '/$' | LC_ALL=C sort) >&2 ||
  { echo "the source tarball's files are not those of HEAD" >&2; exit 1; }
echo "$(basename "$source_tarball"): the $(git ls-tree -r --name-only HEAD | wc -l) files of $commit"
manual_version=$(sed -n 's/^\.TH .*"wordrows \([^"]*\)".*/\1/p' man/wordrows.1)
[ "$manual_version" = "$version" ] ||
  { echo "the manual's .TH line names version '$manual_version', the release is $version" >&2; exit 1; }

# The sample's rows, as a model writes them, to compare the installed
# commands' output with.
python3 - examples/sample.bin "$work/sample.expected" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
words = [str(data[i] | data[i + 1] << 8) for i in range(0, len(data) - 1, 2)]
rows = [",".join(words[i:i + 8]) + "\r\n" for i in range(0, len(words), 8)]
open(sys.argv[2], "wb").write("".join(rows).encode())
PY

echo "== the Debian package"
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
cmp "$work/installed.txt" "$work/sample.expected"
[ "$report" = $'8 lines processed\r' ] || { echo "installed wordrows printed '$report'" >&2; exit 1; }
echo "installed /usr/bin/wordrows converts the sample: ${report%$'\r'}"
remove
if dpkg -s wordrows >/dev/null 2>&1 || [ -e /usr/bin/wordrows ]; then
  echo "dpkg -r left wordrows behind" >&2
  exit 1
fi
echo "removed again"

echo "== the RPM"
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
version_release=$(rpm -qp --qf '%{VERSION}-%{RELEASE}' "$rpm" 2>/dev/null)
head=$(rpm -qp --changelog "$rpm" 2>/dev/null | head -n 1)
[[ $head == "* "*" - $version_release" ]] ||
  { echo "the RPM's changelog starts with '$head', not an entry for $version_release" >&2; exit 1; }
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
cmp "$work/rpm-installed.txt" "$work/sample.expected"
[ "$report" = $'8 lines processed\r' ] || { echo "the RPM's wordrows printed '$report'" >&2; exit 1; }
echo "installed with rpm into a scratch root, verified, converts the sample: ${report%$'\r'}"
rpm --root "$root" -e wordrows 2>/dev/null
left=$(find "$root/usr" -type f)
[ -z "$left" ] || { echo "rpm -e left files behind: $left" >&2; exit 1; }
echo "removed again"

echo "== the zips"
# Stops the script unless the file $1 ends every line with CR LF: no LF
# without a CR before it, no CR alone, a last line ended too.
check_crlf() {
  if [ "$(grep -c $'\r$' "$1")" != "$(wc -l < "$1")" ] ||
     [ "$(tr -d '\n' < "$1" | tr -cd '\r' | wc -c)" != "$(wc -l < "$1")" ] ||
     [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" != '\r\n' ]; then
    echo "$1 does not end its lines with CR LF" >&2
    exit 1
  fi
}
# Unzips the zip $1 into $work/$2 and stops the script unless it holds
# exactly the files $3 (sorted, space-separated).
unzip_exactly() {
  local listed
  listed=$(unzip -Z1 "$1" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
  [ "$listed" = "$3 " ] ||
    { echo "$(basename "$1") holds '$listed', not '$3'" >&2; exit 1; }
  unzip -q "$1" -d "$work/$2"
}

win=wordrows-$version-win64/bin
unzip_exactly "$release/wordrows-$version-win64.zip" windows \
  "$win/LICENSE.txt $win/MANUAL.txt $win/NEWS.txt $win/README.txt $win/wordrows.exe"
win=$work/windows/$win
for text in LICENSE NEWS packaging/windows/README.TXT; do
  name=$(basename "${text%.TXT}").txt
  check_crlf "$win/$name"
  tr -d '\r' < "$win/$name" | cmp - "$text"
done
check_crlf "$win/MANUAL.txt"
# The manual set as text: ASCII alone, each section there, no roff left.
if LC_ALL=C grep -n '[^ -~'$'\r'']' "$win/MANUAL.txt" >&2; then
  echo "MANUAL.txt holds more than ASCII text" >&2; exit 1
fi
sections=$(grep '^\.SH' man/wordrows.1 | sed 's/^\.SH *//; s/"//g')
while read -r section; do
  grep -qx "$section"$'\r' "$win/MANUAL.txt" ||
    { echo "MANUAL.txt has no section $section" >&2; exit 1; }
done <<<"$sections"
! grep -n '^\.[A-Za-z]\|\\f[BIRP]' "$win/MANUAL.txt" >&2 ||
  { echo "MANUAL.txt holds roff" >&2; exit 1; }
file -b "$win/wordrows.exe" | grep -q '^PE32+ executable (console) x86-64' ||
  { echo "the zip's wordrows.exe is $(file -b "$win/wordrows.exe")" >&2; exit 1; }
echo "$(basename "$release"/*-win64.zip): wordrows.exe, README.txt, MANUAL.txt ($(echo "$sections" | wc -l) sections), LICENSE.txt, NEWS.txt, the texts with CR LF"

unzip_exactly "$release/wordrows-$version-dos.zip" dos "LICENSE.TXT README.TXT WORDROWS.COM"
for text in LICENSE src/dos/README.TXT; do
  name=$(basename "${text%.TXT}").TXT
  check_crlf "$work/dos/$name"
  tr -d '\r' < "$work/dos/$name" | cmp - "$text"
done
echo "$(basename "$release"/*-dos.zip): WORDROWS.COM, README.TXT and LICENSE.TXT with CR LF"
