#!/usr/bin/env bash
# Makes sure the named Debian packages are installed: as root it installs the
# missing ones with apt-get; otherwise it prints the apt-get line to run and
# fails. Messages go to standard error, so callers may keep stdout clean.
#   scripts/need-packages.sh cmake libexpat1-dev ...
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0
if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  # Everything apt is about to install, the dependencies it brings included
  # (never the packages it merely recommends).
  all=$(apt-get install -s --no-install-recommends "${missing[@]}" | sed -n 's/^Inst \([^ ]*\).*/\1/p' |
        tr '\n' ' ')
  echo "== installing: ${missing[*]}" >&2
  echo "   with what they need: ${all% }" >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
  echo "Missing packages. Install them as root with:" >&2
  echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
