# Shell functions for the checks; sourced. Every check installs what it
# lacks through install_packages; quiet and build_for_target, for the checks
# that build wordrows for another target, need $work (a scratch directory)
# and $jobs set.

# Installs the Debian packages named, if any: each check names those whose
# command or file it does not find, so a machine that has them all is not
# touched.
install_packages() {
  [ $# -gt 0 ] || return 0
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$@" >/dev/null
}

# Adds to the array `missing` clang and Debian's package of its runtime
# library $1 (fuzzer, asan, tsan), when either is not there.
need_clang_runtime() {
  command -v clang++ >/dev/null || missing+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt."$1"-x86_64.a >/dev/null 2>&1 ||
    missing+=(libclang-rt-14-dev)
}

# Runs a command with its output kept aside, shown only when it fails.
quiet() {
  if ! "$@" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "failed: $*" >&2
    return 1
  fi
}

# Builds GoogleTest from Debian's sources (package googletest) with the
# toolchain file $1 into a prefix under $work, then wordrows and its tests
# into the directory $2 against it. $3 names the target's scratch files.
build_for_target() {
  local toolchain=$1 build=$2 name=$3
  quiet cmake -S /usr/src/googletest -B "$work/gtest-build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$work/gtest-$name"
  quiet cmake --build "$work/gtest-build-$name" -j "$jobs"
  quiet cmake --install "$work/gtest-build-$name"
  quiet cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_FIND_ROOT_PATH="$work/gtest-$name"
  quiet cmake --build "$build" -j "$jobs"
}

# A target's GNU triple (which names its compiler, its libraries' directory
# and its toolchain file in cmake/) and its qemu-user emulator.
triple() {
  case $1 in
    armhf) echo arm-linux-gnueabihf ;;
    *) echo "$1-linux-gnu" ;;
  esac
}
qemu() {
  case $1 in
    armhf) echo qemu-arm ;;
    *) echo "qemu-$1" ;;
  esac
}
