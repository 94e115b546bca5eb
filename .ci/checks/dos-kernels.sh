#!/usr/bin/env bash
# wordrows.com on two real DOS kernels (tests/dos/kernels/), booted headless
# in qemu-system-i386: FreeDOS (kernel 2040, FreeCOM), the same kernel
# reporting DOS 2.11, and Enhanced DR-DOS (SvarCOM). One boot each runs its
# cases from one batch file, as the DOSBox session does, with a timeout on
# the boot, so that a question left on the screen fails instead of hanging:
# a write-protected floppy, a disk sector that fails to read (qemu's
# blkdebug), AUX, COM1 and CLOCK$ with no port behind them, standard
# output redirected into the output file, Ctrl-C pressed during a long run
# (the monitor's sendkey), hidden and system files, no free handle, a full
# disk and the cases DOSBox runs too. About half a minute on two cores.
#
# The test binary is the Linux dos_tests of the main build (build/), or one
# built here when that is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/target_build.sh

needed=()
for tool in i686-linux-gnu-g++:g++-i686-linux-gnu qemu-system-i386:qemu-system-x86 \
            mformat:mtools nasm:nasm mkfs.fat:dosfstools fdisk:fdisk cmake:cmake g++:g++; do
  command -v "${tool%%:*}" >/dev/null || [ -x "/usr/sbin/${tool%%:*}" ] || [ -x "/sbin/${tool%%:*}" ] ||
    needed+=("${tool#*:}")
done
[ -e /usr/include/gtest/gtest.h ] || needed+=(libgtest-dev)
install_packages "${needed[@]}"

work=$(mktemp -d /tmp/wordrows-dos-kernels-XXXXXX)
jobs=$(nproc)
trap 'rm -rf "$work"' EXIT

tests=build/tests
if [ ! -x "$tests/dos_tests" ]; then
  quiet cmake -S . -B "$work/linux"
  quiet cmake --build "$work/linux" -j "$jobs" --target dos_tests
  tests="$work/linux/tests"
fi

echo "== wordrows.com on FreeDOS and Enhanced DR-DOS in qemu"
start=$(date +%s)
status=0
sh tests/dos/run_dos_tests.sh "$PWD" "$work/dos" "$tests/dos_tests" kernels >"$work/cases.log" 2>&1 ||
  status=$?
grep -E '^(freedos|edrdos).*: the boot took|^\[  (PASSED|FAILED|SKIPPED) ' "$work/cases.log" || true
if [ "$status" != 0 ]; then
  cat "$work/cases.log" >&2
  echo "the real-kernel cases did not pass (status $status)" >&2
  exit 1
fi
echo "the real-kernel cases took $(( $(date +%s) - start )) s"
