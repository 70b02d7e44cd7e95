#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal
# build (its function tests also under Valgrind's memcheck) and once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
# Warnings are errors in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)

# Debian packages the build and the tests need.
"$here/scripts/need-packages.sh" cmake g++ make ninja-build pkg-config libexpat1-dev \
  libgtest-dev libbenchmark-dev python3 valgrind abigail-tools man-db groff-base \
  libplist-utils binutils

jobs=$(nproc)
run_build() {
  local dir=$1; shift
  echo "== configure $dir $*"
  cmake -S "$here" -B "$dir" -G Ninja -DZAV_WERROR=ON "$@" >/dev/null
  echo "== build $dir"
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The function tests of the normal build again, under Valgrind's memcheck.
"$here/scripts/memcheck.sh" build/test "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DZAV_SANITIZE=ON
echo "== all tests passed"
