#!/usr/bin/env bash
# Installs the built Debian packages into a scratch root (dpkg -x, nothing
# on the machine changes) and checks them as a user gets them: each package
# holds its files, a C caller built through the packaged pkg-config file and
# one built through the packaged CMake package run against the packaged
# libraries with no LD_LIBRARY_PATH, the packaged zavrec runs and keeps the
# default store place, and man finds every page.
#   scripts/check-debs.sh FOLDER-WITH-THE-DEBS
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
debs=${1:?usage: check-debs.sh FOLDER}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
unset LD_LIBRARY_PATH
fail() { echo "check-debs: $*" >&2; exit 1; }
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=$root/usr/lib/$arch

for p in libzavcompat1 libzavreclib1 libzavreclib-dev zavrec; do
  deb=$(ls "$debs"/${p}_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || fail "no package $p in $debs"
  dpkg -x "$deb" "$root"
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/$p.files"
done
has() { grep -qx "$2" "$work/$1.files" || fail "$1 lacks $2"; }
has libzavcompat1 "/usr/lib/$arch/libZAVCompat.so.1.0.0"
has libzavreclib1 "/usr/lib/$arch/libZAVRecLib.so.1.0.0"
for f in /usr/include/ZAVRecLib.h /usr/include/ZAVCompat/CoreFoundation.h \
         "/usr/lib/$arch/libZAVRecLib.so" "/usr/lib/$arch/libZAVCompat.so" \
         "/usr/lib/$arch/pkgconfig/zavreclib.pc" "/usr/lib/$arch/cmake/ZAVRecLib/ZAVRecLibConfig.cmake" \
         /usr/share/man/man3/ZAVRecLib.3.gz /usr/share/man/man3/ZAVRecRead.3.gz; do
  has libzavreclib-dev "$f"
done
for f in /usr/bin/zavrec /usr/share/man/man1/zavrec.1.gz /usr/share/bash-completion/completions/zavrec; do
  has zavrec "$f"
done
! grep -q 'Testing' "$work"/*.files || fail "a package holds a test-only file"

# The packaged pkg-config file, read from the scratch root.
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$lib/pkgconfig
flags=$(pkg-config --cflags --libs zavreclib)
mkdir -p "$work/domain"
cc -std=c89 -pedantic -Wall -Werror "$here/tests/install/layout.c" -o "$work/caller" $flags \
   -Wl,-rpath,"$lib"
ZAV_LOCAL_DOMAIN_ROOT=$work/domain "$work/caller" >/dev/null || fail "the pkg-config caller does not run"
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR

# The packaged CMake package.
mkdir -p "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(ZAVRecLib REQUIRED)
add_executable(caller caller.c)
target_link_libraries(caller PRIVATE ZAVRecLib::ZAVRecLib)
CM
cp "$here/tests/install/layout.c" "$work/consumer/caller.c"
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
ZAV_LOCAL_DOMAIN_ROOT=$work/domain "$work/consumer/build/caller" >/dev/null \
  || fail "the CMake caller does not run"

# The packaged tool: it runs from the scratch root and, with no setting,
# names the Linux folders of a build for the prefix /usr (a command that
# changes nothing makes nothing there).
where=$(env -u ZAV_LOCAL_DOMAIN_ROOT "$root/usr/bin/zavrec" where)
for line in 'store file: */var/lib/zavreclib/com.varnosoftware.ZAV.plist' \
  'layout: *Linux folders (ZAV_LOCAL_DOMAIN_ROOT is not set)' \
  'preferences: */var/lib/zavreclib' 'applications: */opt' \
  'debug marker: */etc/zavreclib/debug'; do
  grep -qx "$line" <<<"$where" || fail "zavrec where: $where"
done

# man finds a page for every function in the packaged manual.
for f in ZAVRecLib $(sed -n 's/^ *\(ZAVRec[A-Za-z]*\);$/\1/p' "$here/src/ZAVRecLib.map"); do
  MANPATH=$root/usr/share/man MANWIDTH=80 man -P cat 3 "$f" 2>/dev/null | grep -q "$f" \
    || fail "man 3 $f shows no page from the package"
done
echo "check-debs: the packages install, build a caller and run"
