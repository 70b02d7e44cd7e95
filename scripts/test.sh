#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, in three steps:
#   normal_build     GCC with the flags the Debian packages are built with,
#                    every test, the function tests again under Valgrind's
#                    memcheck, the Ansible collection's playbooks against its
#                    zavrec
#   sanitizer_build  clang with AddressSanitizer and UndefinedBehaviorSanitizer,
#                    every test; the benchmarks and the fuzz targets are built
#                    too, so that the whole tree builds with both compilers
#   package_build    the Debian packages (their tests are the ones just run),
#                    lintian, and the packages installed and used
#                    (scripts/build-debs.sh, scripts/check-debs.sh)
# Warnings are errors in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)

# Debian packages the builds and the tests need.
"$here/scripts/need-packages.sh" cmake g++ clang libclang-rt-14-dev make ninja-build pkg-config \
  libexpat1-dev libgtest-dev libbenchmark-dev python3 valgrind abigail-tools man-db groff-base \
  libplist-utils dpkg-dev binutils

jobs=$(nproc)

# configure_build_test DIR CMAKE-ARGUMENTS...
configure_build_test() {
  local dir=$1; shift
  # A folder configured with another compiler would be configured afresh by
  # CMake without the options given here (a "sanitizer" build without the
  # sanitizers): start such a folder anew.
  local arg cxx=
  for arg in "$@"; do
    case $arg in -DCMAKE_CXX_COMPILER=*) cxx=${arg#-DCMAKE_CXX_COMPILER=} ;; esac
  done
  if [ -n "$cxx" ] && [ -f "$dir/CMakeCache.txt" ] &&
     ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?$cxx\$" "$dir/CMakeCache.txt"; then
    echo "== $dir was configured with another compiler: configuring it anew"
    rm -rf "$dir"
  fi
  echo "== configure $dir $*"
  cmake -S "$here" -B "$dir" -G Ninja -DZAV_WERROR=ON "$@" >/dev/null
  echo "== build $dir"
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

# The compiler and linker flags of the packages, as debian/rules asks
# dpkg-buildflags for them: hardening on, NDEBUG (no assert). CMake takes
# no CPPFLAGS: they go with the compilers' flags, as debhelper passes them.
debian_flags() {
  local DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CPPFLAGS_MAINT_APPEND=-DNDEBUG
  export DEB_BUILD_MAINT_OPTIONS DEB_CPPFLAGS_MAINT_APPEND
  local cppflags
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  printf '%s\n' \
    "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $cppflags" \
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
    "-DCMAKE_SHARED_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
    "-DCMAKE_MODULE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
}

normal_build() {
  local flags
  mapfile -t flags < <(debian_flags)
  configure_build_test build/test -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=None "${flags[@]}"
  "$here/scripts/memcheck.sh" build/test "$jobs"
  "$here/ansible/tests/run.sh" build/test/tools/zavrec
}

sanitizer_build() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    configure_build_test build/sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=Debug -DZAV_SANITIZE=ON -DZAV_BUILD_BENCH=ON -DZAV_BUILD_FUZZ=ON
}

package_build() {
  echo "== packages"
  DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck "$here/scripts/build-debs.sh"
}

# step FUNCTION: runs it and says how long it took.
step() {
  local start=$SECONDS
  "$1"
  echo "== $1: $((SECONDS - start)) s"
}

step normal_build
step sanitizer_build
step package_build
echo "== all tests passed in $SECONDS s"
