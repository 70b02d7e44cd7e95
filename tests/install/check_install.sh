#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a user gets: the
# layout, the SONAMEs and run paths, the pkg-config file, C89, C99 and C++98
# callers built through pkg-config with the usual -Wl,-rpath, a caller built
# through the CMake package, and the manual pages. Every program runs as a
# user's would: with no LD_LIBRARY_PATH.
set -euo pipefail
build=$1
src=$2
libdir=${3:-lib} # the build's CMAKE_INSTALL_LIBDIR (lib/x86_64-linux-gnu for Debian)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
unset LD_LIBRARY_PATH
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$prefix/$libdir

for f in include/ZAVRecLib.h include/ZAVCompat/CoreFoundation.h "$libdir/pkgconfig/zavreclib.pc" \
         "$libdir/cmake/ZAVRecLib/ZAVRecLibConfig.cmake" share/man/man3/ZAVRecLib.3; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
# Nothing of the tests is installed, nor the compat layer's private header:
# no installed header declares one of its own functions.
[ ! -e "$prefix/include/ZAVCompat/Testing.h" ] || fail "the test-only header is installed"
[ ! -e "$prefix/include/ZAVCompat/FileAccess.h" ] || fail "the private header is installed"
! grep -rqE '\bZAVCompat[A-Z][A-Za-z]*[[:space:]]*\(' "$prefix/include" \
  || fail "an installed header declares a private function"
! ls "$lib" | grep -q Testing || fail "the test-only library is installed"
# The command, its man page and its completion; the command finds the
# libraries from where it lies.
for f in bin/zavrec share/man/man1/zavrec.1 share/bash-completion/completions/zavrec; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
case $("$prefix/bin/zavrec" --version) in
  "zavrec "[0-9]*) ;;
  *) fail "the installed zavrec does not run" ;;
esac
readelf -d "$lib/libZAVRecLib.so" | grep -q 'SONAME.*\[libZAVRecLib.so.1\]' \
  || fail "libZAVRecLib.so has the wrong SONAME"
readelf -d "$lib/libZAVCompat.so" | grep -q 'SONAME.*\[libZAVCompat.so.1\]' \
  || fail "libZAVCompat.so has the wrong SONAME"
# libZAVRecLib finds libZAVCompat beside it, and names no build folder.
runpath=$(readelf -d "$lib/libZAVRecLib.so.1" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
[ "$runpath" = '$ORIGIN' ] || fail "libZAVRecLib.so.1 has the run path '$runpath', not \$ORIGIN"

# The pkg-config file: plain paths into this prefix.
pc=$lib/pkgconfig/zavreclib.pc
! grep -q '//' "$pc" || fail "doubled slashes in zavreclib.pc: $(grep '//' "$pc")"
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --variable=libdir zavreclib)" = "$lib" ] || fail "zavreclib.pc: wrong libdir"
[ "$(pkg-config --variable=includedir zavreclib)" = "$prefix/include" ] \
  || fail "zavreclib.pc: wrong includedir"
pkg-config --libs zavreclib | grep -q -- '-lZAVCompat' || fail "zavreclib.pc does not link ZAVCompat"
flags=$(pkg-config --cflags --libs zavreclib)
case $flags in *//*) fail "doubled slashes in the pkg-config flags: $flags" ;; esac

run() { # run <domain name> <program>: in a fresh local domain of its own
  mkdir -p "$work/$1"
  ZAV_LOCAL_DOMAIN_ROOT=$work/$1 "$2" >/dev/null || fail "$2 did not run"
}

# Callers ported from the Mac are often older C or C++98: the header
# compiles in every standard, pedantic warnings as errors, and they run.
for std in c89 c99 c11; do
  cc -std=$std -pedantic -Wall -Wextra -Werror "$src/tests/install/layout.c" \
     -o "$work/layout-$std" $flags -Wl,-rpath,"$lib" || fail "the header does not build as $std"
  run "domain-$std" "$work/layout-$std"
done
c++ -x c++ -std=c++98 -pedantic -Wall -Wextra -Werror "$src/tests/install/layout.c" \
    -o "$work/layout-c++98" $flags -Wl,-rpath,"$lib" || fail "the header does not build as C++98"
run domain-c++98 "$work/layout-c++98"

# A caller that calls no compat function, linked as distributions that pass
# --as-needed by default link it: libZAVCompat is then no dependency of the
# program, and only libZAVRecLib's own run path finds it.
printf '#include <ZAVRecLib.h>\nint main(void) { return ZAVRecGetCount("x") != 0; }\n' \
  >"$work/registry-only.c"
cc -Wl,--as-needed "$work/registry-only.c" -o "$work/registry-only" $flags -Wl,-rpath,"$lib"
! readelf -d "$work/registry-only" | grep -q 'NEEDED.*libZAVCompat' \
  || fail "--as-needed kept libZAVCompat: the check below proves nothing"
run domain-registry-only "$work/registry-only"

# The CMake package: the target brings both libraries and the run path.
mkdir -p "$work/consumer"
cat > "$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(ZAVRecLib REQUIRED)
add_executable(consumer main.c)
add_executable(registry-only registry-only.c)
target_link_libraries(consumer PRIVATE ZAVRecLib::ZAVRecLib)
target_link_libraries(registry-only PRIVATE ZAVRecLib::ZAVRecLib)
target_link_options(registry-only PRIVATE -Wl,--as-needed)
CM
cp "$src/tests/install/layout.c" "$work/consumer/main.c"
cp "$work/registry-only.c" "$work/consumer/registry-only.c"
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
run domain-cmake "$work/consumer/build/consumer"
run domain-cmake-registry-only "$work/consumer/build/registry-only"

# "man 3 <function>" shows a page that names it, for each of the eighteen.
names=$(sed -n 's/^ *\(ZAVRec[A-Za-z]*\);$/\1/p' "$src/src/ZAVRecLib.map")
[ "$(echo $names | wc -w)" = 18 ] || fail "src/ZAVRecLib.map does not list eighteen names"
for f in ZAVRecLib $names; do
  MANPATH=$prefix/share/man MANWIDTH=80 man -P cat 3 "$f" 2>/dev/null | grep -q "$f" \
    || fail "man 3 $f shows no page for it"
done
echo "install check passed"
