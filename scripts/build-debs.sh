#!/usr/bin/env bash
# Builds the Debian packages (zavreclib-common, libzavcompat1, libzavreclib1,
# libzavreclib-dev, zavrec) with dpkg-buildpackage -us -uc -b, after
# installing the build dependencies that debian/control declares (as root,
# without recommended packages, naming each package it installs; otherwise
# it prints the apt-get line and stops), then checks them with lintian and
# with scripts/check-debs.sh (their files, a caller built and run, and, as
# root, the packages installed and purged in an overlay of the system).
#
#   scripts/build-debs.sh              the packages in build/deb/
#   DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck scripts/build-debs.sh
#                                      without the tests (and GoogleTest), as
#                                      the test command builds them
#
# dpkg-buildpackage writes its results beside the source folder, so the
# tree is copied to build/deb/zavreclib first.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
out=$here/build/deb
src=$out/zavreclib

scripts/need-packages.sh dpkg-dev debhelper lintian

rm -rf "$out"
mkdir -p "$src"
# What git tracks, and new files it does not ignore: no build folders.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  xargs -0 cp --parents -t "$src"

# The build dependencies of debian/control that are missing, versions and
# profile markers taken off.
missing=$(cd "$src" && dpkg-checkbuilddeps 2>&1 >/dev/null |
  sed -n 's/.*Unmet build dependencies: //p' | sed 's/([^)]*)//g; s/<[^>]*>//g; s/|[^ ]*//g') || true
if [ -n "${missing// /}" ]; then
  # shellcheck disable=SC2086
  scripts/need-packages.sh $missing
fi

jobs=$(nproc)
((jobs > 8)) && jobs=8
case " ${DEB_BUILD_OPTIONS:-} " in
  *" parallel="*) ;;
  *) export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$jobs" ;;
esac
start=$(date +%s)
(cd "$src" && dpkg-buildpackage -us -uc -b)
echo "== packages built in $(($(date +%s) - start)) s:"
ls -1 "$out"/*.deb

echo "== lintian"
lintian --fail-on error --display-info --pedantic --no-tag-display-limit "$out"/*.changes || {
  echo "lintian found errors" >&2
  exit 1
}

"$here/scripts/check-debs.sh" "$out"
