#!/usr/bin/env bash
# Checks the built Debian packages as a user gets them:
#   contents   each package holds its files and nothing of the tests, no
#              private header, no run path in any program or library
#   metadata   zavreclib-common is the arch-all package the others depend
#              on; the private compat node binds only packages of the same
#              upstream version
#   callers    in a scratch root (dpkg -x, nothing on the machine changes): a
#              C caller built through the packaged pkg-config file and one
#              built through the packaged CMake package run against the
#              packaged libraries; the packaged zavrec runs and keeps the
#              store in /var/lib/zavreclib; man finds every page; the
#              Ansible collection's playbooks converge through it
#   install    as root, where a mount namespace may lay an overlay over the
#              system's folders: dpkg installs, removes and purges the
#              packages for real, the maintainer scripts make the group and
#              the folder, the purge keeps a folder that holds a registry
#              and says so, and removes an empty one; the README's
#              uninstall line takes every package built. The machine's own
#              folders never change; elsewhere this step is skipped, saying
#              why.
#   scripts/check-debs.sh FOLDER-WITH-THE-DEBS
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
debs=$(cd "${1:?usage: check-debs.sh FOLDER}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
unset LD_LIBRARY_PATH
fail() { echo "check-debs: $*" >&2; exit 1; }
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=$root/usr/lib/$arch
packages=(zavreclib-common libzavcompat1 libzavreclib1 libzavreclib-dev zavrec)
folder=/var/lib/zavreclib
store=$folder/com.varnosoftware.ZAV.plist

deb_of() { ls "$debs"/"$1"_*.deb 2>/dev/null | head -1; }
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }

contents() {
  local p deb f
  for p in "${packages[@]}"; do
    deb=$(deb_of "$p")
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
  has zavreclib-common /usr/share/doc/zavreclib-common/README.Debian
  ! grep -q 'Testing' "$work"/*.files || fail "a package holds a test-only file"
  # The compat layer's own functions are declared in no installed header.
  [ ! -e "$root/usr/include/ZAVCompat/FileAccess.h" ] || fail "the private header is packaged"
  ! grep -rqE '\bZAVCompat[A-Z][A-Za-z]*[[:space:]]*\(' "$root/usr/include" \
    || fail "a packaged header declares a private function: $(grep -rlE '\bZAVCompat[A-Z][A-Za-z]*[[:space:]]*\(' "$root/usr/include")"
  # No run path: the libraries lie in the system's library folder.
  for f in "$root/usr/bin/zavrec" "$lib"/libZAV*.so.1.0.0; do
    ! readelf -d "$f" | grep -qE 'R(UN)?PATH' || fail "$f has a run path: $(readelf -d "$f" | grep -E 'R(UN)?PATH')"
  done
}

metadata() {
  local upstream private p
  [ "$(field zavreclib-common Architecture)" = all ] || fail "zavreclib-common is not arch-all"
  for p in libzavreclib1 zavrec; do
    field "$p" Depends | grep -q 'zavreclib-common (= ' || fail "$p does not depend on zavreclib-common"
  done
  # The private node: libzavcompat1 provides the virtual package of its
  # upstream version, its symbols file binds ZAVCOMPAT_PRIVATE to that
  # name, and the packages that use the node depend on it.
  upstream=$(field libzavcompat1 Version)
  upstream=${upstream%-*}
  private=libzavcompat1-private-$upstream
  field libzavcompat1 Provides | grep -qw -- "$private" || fail "libzavcompat1 does not provide $private"
  dpkg-deb --ctrl-tarfile "$(deb_of libzavcompat1)" | tar -xO ./symbols >"$work/symbols"
  grep -qx "| libzavcompat1 #MINVER#, $private" "$work/symbols" \
    || fail "debian/libzavcompat1.symbols names another version than $upstream: $(grep '^|' "$work/symbols")"
  grep -q '^ ZAVCompatReadFile@ZAVCOMPAT_PRIVATE .* 1$' "$work/symbols" \
    || fail "the private names do not take the private template"
  ! grep -q '^ ZAVCompat[A-Za-z]*@ZAVCOMPAT_1\.0' "$work/symbols" || fail "a private name at ZAVCOMPAT_1.0"
  for p in libzavreclib1 zavrec; do
    field "$p" Depends | grep -qw -- "$private" || fail "$p does not depend on $private"
  done
}

callers() {
  # The packaged pkg-config file, read from the scratch root.
  local flags where f
  flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$lib/pkgconfig pkg-config --cflags --libs zavreclib)
  mkdir -p "$work/domain"
  cc -std=c89 -pedantic -Wall -Werror "$here/tests/install/layout.c" -o "$work/caller" $flags \
     -Wl,-rpath,"$lib"
  ZAV_LOCAL_DOMAIN_ROOT=$work/domain "$work/caller" >/dev/null || fail "the pkg-config caller does not run"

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

  # The packaged tool, from the scratch root: with no run path it finds the
  # packaged libraries there only through LD_LIBRARY_PATH. With no setting
  # it names the Linux folders of a build for the prefix /usr, the store in
  # the folder zavreclib-common makes (a command that changes nothing makes
  # nothing there).
  where=$(env -u ZAV_LOCAL_DOMAIN_ROOT LD_LIBRARY_PATH="$lib" "$root/usr/bin/zavrec" where)
  for line in "store file: *$store" 'layout: *Linux folders (ZAV_LOCAL_DOMAIN_ROOT is not set)' \
    "preferences: *$folder" 'applications: */opt' 'debug marker: */etc/zavreclib/debug'; do
    grep -qx "$line" <<<"$where" || fail "zavrec where: $where"
  done

  # man finds a page for every function in the packaged manual.
  for f in ZAVRecLib $(sed -n 's/^ *\(ZAVRec[A-Za-z]*\);$/\1/p' "$here/src/ZAVRecLib.map"); do
    MANPATH=$root/usr/share/man MANWIDTH=80 man -P cat 3 "$f" 2>/dev/null | grep -q "$f" \
      || fail "man 3 $f shows no page from the package"
  done

  # The Ansible collection's playbooks against the packaged zavrec.
  LD_LIBRARY_PATH="$lib" "$here/ansible/tests/run.sh" "$root/usr/bin/zavrec" \
    || fail "the Ansible collection fails on the packaged zavrec"
}

# install_in_overlay: run in a mount namespace of its own, the system's
# /etc, /usr and /var laid under overlays whose changes go to $work.
install_in_overlay() {
  local d
  for d in etc usr var; do
    mkdir -p "$work/overlay/$d/upper" "$work/overlay/$d/work"
    mount -t overlay overlay \
      -o "lowerdir=/$d,upperdir=$work/overlay/$d/upper,workdir=$work/overlay/$d/work" "/$d"
    # Nothing below happens unless every folder it changes is the overlay.
    [ "$(findmnt -no FSTYPE "/$d")" = overlay ] || fail "/$d is not an overlay"
  done
  export DEBIAN_FRONTEND=noninteractive
  ! getent group zavreclib >/dev/null || fail "the group zavreclib exists before the install"
  [ ! -e "$folder" ] || fail "$folder exists before the install"

  dpkg -i "${@}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
  getent group zavreclib >/dev/null || fail "the install made no group zavreclib"
  [ "$(stat -c '%U:%G %a' "$folder")" = "root:zavreclib 2775" ] \
    || fail "$folder is $(stat -c '%U:%G %a' "$folder"), not root:zavreclib 2775"
  # The installed tool, with no run path and no setting, finds the
  # libraries and the store (in the overlay: nothing is written before it
  # says so); its write makes the store in the group.
  env -u ZAV_LOCAL_DOMAIN_ROOT zavrec where | grep -qx "store file: *$store" \
    || fail "the installed zavrec keeps its store elsewhere than $store"
  env -u ZAV_LOCAL_DOMAIN_ROOT zavrec write App Name --version '100 ' >/dev/null \
    || fail "the installed zavrec cannot write"
  [ "$(stat -c %G "$store")" = zavreclib ] || fail "the store's group is $(stat -c %G "$store")"

  # Removed, the folder and the registry stay; purged, a folder that holds
  # the registry stays too, and the purge says so.
  dpkg --remove zavrec libzavreclib-dev libzavreclib1 libzavcompat1 zavreclib-common \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --remove failed"; }
  [ -f "$store" ] || fail "the removal took the registry"
  dpkg --purge zavreclib-common >"$work/dpkg.log" 2>&1 \
    || { cat "$work/dpkg.log"; fail "dpkg --purge failed"; }
  [ -f "$store" ] || fail "the purge took the registry"
  grep -q "$folder is not empty, so it was kept" "$work/dpkg.log" \
    || fail "the purge of a folder with a registry says nothing: $(cat "$work/dpkg.log")"

  # An empty folder goes with the purge.
  dpkg -i "$(deb_of zavreclib-common)" >"$work/dpkg.log" 2>&1 \
    || { cat "$work/dpkg.log"; fail "dpkg -i zavreclib-common failed"; }
  find "$folder" -mindepth 1 -delete
  dpkg --purge zavreclib-common >"$work/dpkg.log" 2>&1 \
    || { cat "$work/dpkg.log"; fail "dpkg --purge failed"; }
  [ ! -e "$folder" ] || fail "the purge left the empty $folder"

  # As the README has it: every package built installed, the -dbgsym ones
  # too, and its one uninstall line takes them all, folder and group kept
  # as the purge says.
  local f p left=
  dpkg -i "$debs"/*.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i of every package failed"; }
  apt-get purge -y zavreclib-common libzavcompat1 >"$work/dpkg.log" 2>&1 \
    || { cat "$work/dpkg.log"; fail "the README's uninstall line failed"; }
  for f in "$debs"/*.deb; do
    p=$(dpkg-deb -f "$f" Package)
    if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv 'not-installed'; then
      left+=" $p"
    fi
  done
  [ -z "$left" ] || fail "the README's uninstall line left:$left"
}

# Whether this process may lay an overlay in a mount namespace of its own.
overlay_possible() {
  [ "$(id -u)" = 0 ] || return 1
  mkdir -p "$work/probe/upper" "$work/probe/work"
  unshare --mount --propagation private mount -t overlay overlay \
    -o "lowerdir=/etc,upperdir=$work/probe/upper,workdir=$work/probe/work" /etc 2>/dev/null
}

install_for_real() {
  if ! overlay_possible; then
    echo "check-debs: not root, or no overlay in a mount namespace here: the packages are" \
         "not installed and their maintainer scripts not run"
    return
  fi
  local p debs_list=()
  for p in "${packages[@]}"; do debs_list+=("$(deb_of "$p")"); done
  export -f install_in_overlay fail deb_of
  export work folder store debs
  unshare --mount --propagation private bash -euo pipefail -c 'install_in_overlay "$@"' _ \
    "${debs_list[@]}"
  echo "check-debs: dpkg installs, removes and purges the packages; the maintainer scripts" \
       "make the group and the folder and keep a registry"
}

"$here/scripts/need-packages.sh" adduser
contents
metadata
callers
install_for_real
echo "check-debs: the packages install, build a caller and run"
