#!/usr/bin/env bash
# The ABI of the two shared libraries against the baseline committed in abi/
# (abidw and abidiff, Debian package abigail-tools).
#
#   scripts/abi.sh check LIBZAVRECLIB LIBZAVCOMPAT   the test (CTest "abi")
#   scripts/abi.sh renew [BUILD]                     write abi/*.abi from BUILD
#                                                    (default build/test)
#
# Only the public interface is described: the exported functions and
# variables and the types of the public headers reachable from them, without
# source locations or build paths (the source folder's own, or "./" where
# -ffile-prefix-map took it off), so that the description is the same for
# every build type with debugging information and on every machine with the
# same toolchain. A change fails the check unless it only adds functions or
# variables; renew the baseline for a deliberate change (CONTRIBUTING.md).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
baseline=$here/abi

need() {
  command -v abidw >/dev/null && command -v abidiff >/dev/null && return
  echo "abi: abidw and abidiff are missing: install the Debian package abigail-tools" >&2
  exit 1
}

# describe LIBRARY: its ABI description on standard output.
describe() {
  local lib=$1 headers=(--headers-dir "$here/compat/include")
  case $(basename "$lib") in
    libZAVRecLib*) headers+=(--headers-dir "$here/include") ;;
  esac
  if ! readelf -S "$lib" | grep -q '\.debug_info'; then
    echo "abi: $lib has no debugging information (build type Release?): nothing to compare" >&2
    return 77
  fi
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --drop-undefined-syms \
    --type-id-style hash --exported-interfaces-only --drop-private-types "${headers[@]}" "$lib" |
    sed "s|path='$here/|path='|g; s|path='\./|path='|g"
}

case ${1:-} in
  check)
    need
    lib_rec=${2:?usage: abi.sh check LIBZAVRECLIB LIBZAVCOMPAT}
    lib_compat=${3:?usage: abi.sh check LIBZAVRECLIB LIBZAVCOMPAT}
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    status=0
    for lib in "$lib_rec" "$lib_compat"; do
      name=$(readelf -d "$lib" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
      rc=0
      describe "$lib" >"$work/$name.abi" || rc=$?
      [ "$rc" = 77 ] && exit 77
      [ "$rc" = 0 ] || exit 1
      if [ ! -f "$baseline/$name.abi" ]; then
        echo "abi: no baseline abi/$name.abi: run scripts/abi.sh renew" >&2
        exit 1
      fi
      rc=0
      abidiff --no-added-syms "$baseline/$name.abi" "$work/$name.abi" >"$work/$name.diff" || rc=$?
      if [ "$rc" != 0 ]; then
        echo "abi: $name differs from its baseline abi/$name.abi (abidiff status $rc):"
        cat "$work/$name.diff"
        echo "If the change is deliberate, renew the baseline: scripts/abi.sh renew" \
             "(CONTRIBUTING.md, \"Exports and ABI\")."
        status=1
      else
        echo "abi: $name matches abi/$name.abi"
      fi
    done
    exit $status
    ;;
  renew)
    need
    build=${2:-$here/build/test}
    mkdir -p "$baseline"
    for lib in "$build/src/libZAVRecLib.so.1" "$build/compat/libZAVCompat.so.1"; do
      [ -f "$lib" ] || { echo "abi: $lib is missing: build $build first" >&2; exit 1; }
      describe "$lib" >"$baseline/$(basename "$lib").abi"
      echo "abi: wrote abi/$(basename "$lib").abi"
    done
    ;;
  *)
    sed -n '2,15s/^# \{0,1\}//p' "$0" >&2
    exit 2
    ;;
esac
