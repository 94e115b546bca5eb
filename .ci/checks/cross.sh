#!/usr/bin/env bash
# Cross-builds wordrows for 64-bit ARM (aarch64), for a big-endian target
# (s390x) and for a 32-bit one (armhf: 32-bit ARM, which has no AVX2 kernel
# and a 32-bit size_t) with Debian's cross compilers, runs the unit and
# black-box tests of each under qemu-user, and checks that each writes
# exactly the bytes the x86-64 build writes, for fixed-seed inputs and
# several column counts.
#
# GoogleTest is built for each target from Debian's sources (package
# googletest) into a prefix in a scratch directory; nothing is installed for
# the target system-wide, and no binfmt registration is needed.
# CROSS_TARGETS=s390x checks one target only.
set -euo pipefail
cd "$(dirname "$0")/../.."

targets=${CROSS_TARGETS:-aarch64 s390x armhf}

source .ci/lib/target_build.sh

missing=()
for arch in $targets; do
  command -v "$(triple "$arch")-g++" >/dev/null || missing+=("g++-$(triple "$arch")")
  command -v "$(qemu "$arch")" >/dev/null || missing+=(qemu-user)
done
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
command -v cmake >/dev/null || missing+=(cmake make)
command -v python3 >/dev/null || missing+=(python3)
install_packages "${missing[@]}"

work=$(mktemp -d /tmp/wordrows-cross-XXXXXX)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)

for arch in $targets; do
  echo "== $arch: build"
  build_for_target "$PWD/cmake/$(triple "$arch").cmake" "$work/$arch" "$arch"

  echo "== $arch: tests under $(qemu "$arch")"
  # ctest runs the test programs under the toolchain's emulator; the
  # black-box tests start wordrows through this wrapper.
  WORDROWS_EXE_WRAPPER="$(qemu "$arch") -L /usr/$(triple "$arch")" \
    ctest --test-dir "$work/$arch" --output-on-failure -j "$jobs"
done

echo "== the same bytes as on x86-64"
quiet cmake -S . -B "$work/host" -DBUILD_TESTING=OFF
quiet cmake --build "$work/host" -j "$jobs" --target wordrows

# Inputs from a fixed seed: empty, odd lengths, several 64 KiB blocks and a
# part block, every word value in order, and runs of 0 and 0xFF words.
mkdir "$work/in"
python3 - "$work/in" <<'PY'
import os, random, struct, sys
rng = random.Random(20261222)
inputs = {
    "empty": b"",
    "one-byte": b"\x07",
    "seven-bytes": rng.randbytes(7),
    "random-2-blocks-odd": rng.randbytes(2 * 65536 + 1),
    "random-1mib-and-3": rng.randbytes((1 << 20) + 3),
    "every-word": b"".join(struct.pack("<H", w) for w in range(65536)),
    "zeros": bytes(3 * 65536 + 10),
    "all-ff": b"\xff" * (65536 + 6),
}
for name, data in inputs.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(data)
PY

# Converts `input` with `cols` columns on x86-64 and under qemu (from a
# pipe when `how` is pipe, with the environment entry `setting` if given)
# and stops the script unless the status, the report line and the output
# file (or its absence) are the same.
same_run() {
  local arch=$1 cols=$2 input=$3 how=$4 setting=${5:-}
  local side status
  for side in x86-64 "$arch"; do
    local run=(env $setting "$work/host/wordrows")
    [ "$side" = x86-64 ] ||
      run=(env $setting "$(qemu "$arch")" -L "/usr/$(triple "$arch")" "$work/$arch/wordrows")
    rm -f "$work/out"
    status=0
    if [ "$how" = pipe ]; then
      cat "$input" | "${run[@]}" "$cols" /dev/stdin "$work/out" >"$work/report-$side" || status=$?
    else
      "${run[@]}" "$cols" "$input" "$work/out" >"$work/report-$side" || status=$?
    fi
    echo "status $status" >>"$work/report-$side"
    rm -f "$work/out-$side"
    [ ! -e "$work/out" ] || mv "$work/out" "$work/out-$side"
  done
  local same=yes
  cmp "$work/report-x86-64" "$work/report-$arch" || same=no
  if [ -e "$work/out-x86-64" ] || [ -e "$work/out-$arch" ]; then
    cmp "$work/out-x86-64" "$work/out-$arch" || same=no
  fi
  if [ $same = no ]; then
    echo "$arch differs from x86-64: $(basename "$input"), $cols columns, $how $setting" >&2
    exit 1
  fi
}

for arch in $targets; do
  runs=0
  for input in "$work"/in/*; do
    for cols in 1 3 8 1000 40000 65535 0; do
      same_run "$arch" "$cols" "$input" file
      same_run "$arch" "$cols" "$input" file WORDROWS_THREADS=0
      runs=$((runs + 2))
    done
    # A pipe is read by the main thread, block after block.
    same_run "$arch" 8 "$input" pipe
    runs=$((runs + 1))
  done
  echo "$arch: $runs runs give the same bytes as on x86-64"
done
