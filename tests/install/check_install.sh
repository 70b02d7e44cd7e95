#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a user gets: the
# layout, the SONAMEs, a C program built through pkg-config, and the CMake
# package.
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in include/ZAVRecLib.h include/ZAVCompat/CoreFoundation.h lib/pkgconfig/zavreclib.pc \
         lib/cmake/ZAVRecLib/ZAVRecLibConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "missing $f"; exit 1; }
done
# The command, its man page and its completion; the command finds the
# libraries from where it lies.
for f in bin/zavrec share/man/man1/zavrec.1 share/bash-completion/completions/zavrec; do
  [ -e "$prefix/$f" ] || { echo "missing $f"; exit 1; }
done
case $(env -u LD_LIBRARY_PATH "$prefix/bin/zavrec" --version) in
  "zavrec "[0-9]*) ;;
  *) echo "the installed zavrec does not run"; exit 1 ;;
esac
readelf -d "$prefix/lib/libZAVRecLib.so" | grep -q 'SONAME.*\[libZAVRecLib.so.1\]' \
  || { echo "libZAVRecLib.so has the wrong SONAME"; exit 1; }
readelf -d "$prefix/lib/libZAVCompat.so" | grep -q 'SONAME.*\[libZAVCompat.so.1\]' \
  || { echo "libZAVCompat.so has the wrong SONAME"; exit 1; }

# A plain C program through pkg-config.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cc -std=c11 -Wall -Wextra -Werror "$src/tests/install/layout.c" -o "$work/layout" \
   $(pkg-config --cflags --libs zavreclib)
mkdir -p "$work/domain"
ZAV_LOCAL_DOMAIN_ROOT=$work/domain LD_LIBRARY_PATH=$prefix/lib "$work/layout"

# Callers ported from the Mac are often older C or C++98: the header compiles
# there too, pedantic warnings as errors.
printf '#include <ZAVRecLib.h>\nint main(void) { return ZAVRecGetCount("x") < 0; }\n' >"$work/old.c"
cp "$work/old.c" "$work/old.cpp"
for std in c89 c99; do
  cc -std=$std -pedantic -Wall -Wextra -Werror "$work/old.c" -o "$work/old-$std" \
     $(pkg-config --cflags --libs zavreclib) || { echo "the header does not build as $std"; exit 1; }
done
c++ -std=c++98 -pedantic -Wall -Wextra -Werror "$work/old.cpp" -o "$work/old-c++98" \
    $(pkg-config --cflags --libs zavreclib) || { echo "the header does not build as C++98"; exit 1; }

# The CMake package.
mkdir -p "$work/consumer"
cat > "$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(ZAVRecLib REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE ZAVRecLib::ZAVRecLib)
CM
cp "$src/tests/install/layout.c" "$work/consumer/main.c"
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
mkdir -p "$work/domain2"
ZAV_LOCAL_DOMAIN_ROOT=$work/domain2 LD_LIBRARY_PATH=$prefix/lib "$work/consumer/build/consumer"
echo "install check passed"
