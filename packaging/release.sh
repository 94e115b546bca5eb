#!/usr/bin/env bash
# packaging/release.sh OUT
#
# Makes every artefact of a release of the committed tree (HEAD) into the
# new or empty folder OUT, and SHA256SUMS over them:
#   wordrows-<version>.tar.gz               the source (git archive of HEAD)
#   wordrows_<version>_amd64.deb            the Debian package
#   wordrows-<version>-1.x86_64.rpm         the RPM
#   wordrows-<version>-linux-<cpu>.tar.gz   the static build, for x86_64,
#                                           aarch64, armhf, i686 and s390x
#   wordrows-<version>-win64.zip            wordrows.exe
#   wordrows-<version>-dos.zip              WORDROWS.COM
# Everything is built from the source tarball itself, so nothing that is not
# committed gets in. The same commit gives the same bytes in any folder, at
# any time, under any umask, time zone or locale: every timestamp is the
# commit's time (SOURCE_DATE_EPOCH, which CPack, rpmbuild, tar and
# strip-nondeterminism honour), and every archive has fixed owners and
# modes and its members in sorted order.
#
# It installs nothing: it names the Debian packages it needs and stops when
# one is missing; `release.sh --missing` only prints their names, for a
# script to install. CMAKE_BUILD_PARALLEL_LEVEL sets the build jobs
# (default: every processor).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUT | --missing" >&2
  exit 2
fi

# command:package for each tool the release takes.
needed=()
for tool in git:git cmake:cmake make:make g++:g++ gzip:gzip tar:tar file:file \
            dpkg-shlibdeps:dpkg-dev rpmbuild:rpm groff:groff-base \
            strip-nondeterminism:strip-nondeterminism sha256sum:coreutils \
            aarch64-linux-gnu-g++:g++-aarch64-linux-gnu \
            arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf \
            i686-linux-gnu-g++:g++-i686-linux-gnu \
            s390x-linux-gnu-g++:g++-s390x-linux-gnu \
            x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64; do
  command -v "${tool%%:*}" >/dev/null || needed+=("${tool#*:}")
done
if [ "$1" = --missing ]; then
  [ ${#needed[@]} -eq 0 ] || printf '%s\n' "${needed[@]}"
  exit 0
fi
if [ ${#needed[@]} -gt 0 ]; then
  echo "release.sh needs these Debian packages: apt-get install ${needed[*]}" >&2
  exit 1
fi

out=$1
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -n "$(ls -A "$out")" ]; then
  echo "release.sh: $out is not empty" >&2
  exit 1
fi

# What may differ between two runs is set here: the time of every stamp,
# the modes of new files, the time zone of zip's local times, the locale.
commit=$(git -C "$repo" rev-parse --verify HEAD)
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct "$commit")
umask 022
export TZ=UTC LC_ALL=C
unset CFLAGS CXXFLAGS LDFLAGS CPPFLAGS
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

version=$(git -C "$repo" show "$commit:CMakeLists.txt" |
          sed -n 's/^project(wordrows VERSION \([0-9.]*\) .*/\1/p')
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/wordrows-release-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs a command with its output kept aside, shown only when it fails.
quiet() {
  if ! "$@" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "release.sh: failed: $*" >&2
    exit 1
  fi
}

echo "wordrows $version from $commit (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"

# The source: git archive's members are sorted, owned by root, stamped with
# the commit's time and carry its id (git get-tar-commit-id).
source_tarball=$out/wordrows-$version.tar.gz
git -C "$repo" -c tar.umask=0022 archive --format=tar --prefix="wordrows-$version/" "$commit" |
  gzip -9n >"$source_tarball"
tar -xzf "$source_tarball" -C "$work"
src=$work/wordrows-$version

# Configures and builds the source into $work/$1, the further cmake options
# following, and runs cpack there with the generators $CPACK_GENERATORS.
build_and_pack() {
  local build=$work/$1 generator
  shift
  quiet cmake -S "$src" -B "$build" -DBUILD_TESTING=OFF "$@"
  quiet cmake --build "$build"
  for generator in $CPACK_GENERATORS; do
    (cd "$build" && quiet cpack -G "$generator")
  done
}

# A tarball made by cpack lists its members in the order the folders are
# read from the disk; GNU tar writes them again sorted, with one time,
# root's ownership and the modes a umask of 022 gives.
sort_tarball() {
  local unpacked
  unpacked=$(mktemp -d "$work/unpacked-XXXXXX")
  tar -xzf "$1" -C "$unpacked"
  (cd "$unpacked" &&
    tar --sort=name --format=ustar --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
        --numeric-owner --mode=u+rwX,go=rX -cf - -- *) | gzip -9n >"$1"
  rm -rf "$unpacked"
}

echo "building: the packages for x86-64"
CPACK_GENERATORS="DEB RPM" build_and_pack native
cp "$work/native/wordrows_${version}_amd64.deb" "$work/native/wordrows-$version-1.x86_64.rpm" "$out"

for cpu in x86_64 aarch64 armhf i686 s390x; do
  echo "building: static $cpu"
  case $cpu in
    x86_64) toolchain=() ;;
    armhf) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-linux-gnueabihf.cmake") ;;
    *) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/$cpu-linux-gnu.cmake") ;;
  esac
  CPACK_GENERATORS=TGZ build_and_pack "static-$cpu" -DWORDROWS_STATIC=ON "${toolchain[@]}"
  tarball=$out/wordrows-$version-linux-$cpu.tar.gz
  cp "$work/static-$cpu/$(basename "$tarball")" "$tarball"
  sort_tarball "$tarball"
done

echo "building: Windows, DOS"
CPACK_GENERATORS=ZIP build_and_pack windows -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake"
CPACK_GENERATORS=ZIP build_and_pack dos -DCMAKE_TOOLCHAIN_FILE="$src/cmake/dos-i386.cmake"
cp "$work/windows/wordrows-$version-win64.zip" "$work/dos/wordrows-$version-dos.zip" "$out"
# Sorted members, one time, modes 644 and 755.
quiet strip-nondeterminism --type zip --timestamp "$SOURCE_DATE_EPOCH" \
  "$out/wordrows-$version-win64.zip" "$out/wordrows-$version-dos.zip"

(cd "$out" && sha256sum -- * >SHA256SUMS)
echo "in $out:"
(cd "$out" && ls -l --time-style=+ -- * | awk '{ printf "  %9d  %s\n", $5, $NF }')
