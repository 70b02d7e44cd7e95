#!/bin/sh
# Builds the zavrec command and the demonstration program, then walks through
# what the library does with zavrec in a fresh, temporary local domain with
# fixture application bundles. Nothing outside that temporary folder is
# touched. Exits non-zero when a step does not show what it says.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

# ---- build ---------------------------------------------------------------------
# What the build needs (installed as root, otherwise named); the README
# names the same list.
packages="cmake g++ make ninja-build pkg-config libexpat1-dev"
# shellcheck disable=SC2086
scripts/need-packages.sh $packages
build=build/demo
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator="Unix Makefiles"
  command -v ninja >/dev/null 2>&1 && generator=Ninja
  # Only the library, the command and the demo program: no test framework needed.
  mkdir -p build
  if ! cmake -S . -B "$build" -G "$generator" -DBUILD_TESTING=OFF >build/demo-configure.log 2>&1; then
    cat build/demo-configure.log >&2
    echo "run.sh: configuring failed; the build needs: $packages" >&2
    exit 1
  fi
fi
echo "Building zavrec and the demonstration program in $build ..."
if ! cmake --build "$build" --target zavrec zavrec_demo -j "$(nproc 2>/dev/null || echo 2)" \
  >build/demo-build.log 2>&1; then
  cat build/demo-build.log >&2
  echo "run.sh: the build failed" >&2
  exit 1
fi

# ---- a fresh local domain --------------------------------------------------------
domain=$(mktemp -d "${TMPDIR:-/tmp}/zavrec-demo-XXXXXX")
trap 'rm -rf "$domain"' EXIT
trap 'exit 130' INT TERM
export ZAV_LOCAL_DOMAIN_ROOT="$domain"
PATH="$here/$build/tools:$PATH"
export PATH
apps="$domain/Applications"
maker="$apps/Varno Software"

# An application bundle: Contents/Info.plist with a version, Contents/PkgInfo
# with the creator code.
make_bundle() { # path creator version
  mkdir -p "$1/Contents/MacOS"
  cat >"$1/Contents/Info.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>CFBundleSignature</key>
	<string>$2</string>
	<key>CFBundleVersion</key>
	<string>$3</string>
</dict>
</plist>
EOF
  printf 'APPL%s' "$2" >"$1/Contents/PkgInfo"
}

# ---- the steps -------------------------------------------------------------------
number=0
step() { # title, then lines saying what the step shows
  number=$((number + 1))
  printf '\n== %d. %s\n' "$number" "$1"
  shift
  for line in "$@"; do printf '   %s\n' "$line"; done
}

# Prints a command the way one would type it (followed by $redirect).
redirect=
show_command() {
  printf '\n$'
  for arg in "$@"; do
    case $arg in
      *[!A-Za-z0-9_./=:@%+-]* | '') printf " '%s'" "$arg" ;;
      *) printf ' %s' "$arg" ;;
    esac
  done
  printf '%s\n' "$redirect"
}

fail() {
  printf '\n!! %s\n' "$1" >&2
  exit 1
}

# z STATUS ARGS...: runs zavrec, prints what it writes and its exit status,
# and stops the demonstration when the exit status is not the expected one.
out=
z() {
  expected=$1
  shift
  show_command zavrec "$@"
  if out=$(zavrec "$@" 2>&1); then status=0; else status=$?; fi
  [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/    /'
  printf '    [exit status %s]\n' "$status"
  [ "$status" = "$expected" ] || fail "zavrec $1 gave exit status $status, not $expected"
}

# z_into FILE STATUS ARGS...: the same, with standard output into FILE.
z_into() {
  file=$1 expected=$2
  shift 2
  redirect=" >$file"
  show_command zavrec "$@"
  redirect=
  if zavrec "$@" >"$file"; then status=0; else status=$?; fi
  printf '    [exit status %s]\n' "$status"
  [ "$status" = "$expected" ] || fail "zavrec $1 gave exit status $status, not $expected"
}

# expect TEXT: the last command's output holds this text in one line.
expect() {
  printf '%s\n' "$out" | grep -F -q -- "$1" || fail "the output above should hold: $1"
}

# expect_only TEXT: the last command's output is exactly this.
expect_only() {
  [ "$out" = "$1" ] || fail "the output above should be: $1"
}

# setup TEXT COMMAND...: a step of the demonstration's own, such as making
# a fixture bundle: said in words, not shown as a command to type.
setup() {
  printf '\n(%s)\n' "$1"
  shift
  "$@"
}

echo
echo "ZAVRecLib demonstration with the zavrec command"
echo "The local domain is the fresh folder $domain"
echo "(ZAV_LOCAL_DOMAIN_ROOT); the store, the applications and the debug marker"
echo "are looked for only inside it, in the Mac layout. Without the setting the"
echo "library uses the Linux folders (as packaged: the store in /var/lib/zavreclib,"
echo "applications below /opt, the debug marker /etc/zavreclib/debug)."

step "Where the registry lies" \
  "The store is one XML property list in the local domain's Preferences folder." \
  "It does not exist yet; the first write creates it."
z 0 where
expect "store exists:   no"

step "Register records" \
  "Each application keeps a list of records under its own name. A record has a" \
  "name, three four-character codes (a shorter code is padded with spaces) and" \
  "a flag word of which bits 31, 30 and 29 are addressed."
z 0 write MirelloGallery MirelloGallery --region US --language en --version 420 --flag 31=on
z 0 write MirelloGallery Viewer --region DE --language de --version 150
z 0 write "Varno Develop" "Varno Develop" --region FR --language fr --version 410
z 0 where
expect "store exists:   yes"

step "List them" \
  "ACCEPTED says whether the library's plain reads hand the record out. The" \
  "\"Varno Develop\" record of version 4.1.0 is held back: the library vouches" \
  "for that product only from version 4.2.0 on. The count follows the plain reads."
z 0 list
expect "Varno Develop   Varno Develop   'FR  '  'fr  '    '410 '   off    off    off    no"
z 0 count
expect_only 2
z 0 show "Varno Develop" "Varno Develop"
expect 'reason:             it is a "Varno Develop" record below version 4.2.0'

step "Install a core product and see it detected" \
  "MirelloGallery is a core product: the reads that carry installation" \
  "information look for its application (creator code 'MrGl') in the maker's" \
  "folder, Applications/Varno Software, with the version its record states."
z 0 show MirelloGallery MirelloGallery
expect "installed:          no"
setup "Set-up: the demonstration places an application bundle MirelloGallery.app, creator code 'MrGl', version 4.2.0, in Applications/Varno Software." \
  make_bundle "$maker/MirelloGallery.app" MrGl 4.2.0
z 0 show MirelloGallery MirelloGallery
expect "installed:          yes"
expect "installed version:  '420 '"
expect "version text:       4.2.0"

step "Record where a record's application lies" \
  "A record may name its application file and creator code. The plain reads" \
  "then accept it only while that file exists with that creator code."
setup "Set-up: the demonstration places an application bundle Viewer.app, creator code 'MrVw', version 1.5, in Applications." \
  make_bundle "$apps/Viewer.app" MrVw 1.5
z 0 appinfo MirelloGallery Viewer --set "$apps/Viewer.app"
z 0 appinfo MirelloGallery Viewer
expect "creator:  'MrVw'"
z 0 show MirelloGallery Viewer
expect "accepted:           yes"
expect "version text:       1.5"

step "Move the application away" \
  "Its record turns \"not accepted\", and show says why. The plain reads and the" \
  "count pass it over; check lists it as a problem (exit status 1)."
setup "Set-up: the demonstration moves Viewer.app from Applications into a folder Archive." \
  sh -c 'mkdir -p "$1/Archive" && mv "$2/Viewer.app" "$1/Archive/Viewer.app"' sh "$domain" "$apps"
z 0 show MirelloGallery Viewer
expect "accepted:           no"
expect "reason:             its application file $apps/Viewer.app is gone"
z 0 count MirelloGallery
expect_only 1
z 1 check
expect "2 problems found"

step "Repair" \
  "Record the application where it now lies, and raise the \"Varno Develop\"" \
  "record to version 4.2.0 (write changes only the fields it is given)."
z 0 appinfo MirelloGallery Viewer --set "$domain/Archive/Viewer.app"
z 0 write "Varno Develop" "Varno Develop" --version 420
z 0 list
expect "Varno Develop   Varno Develop   'FR  '  'fr  '    '420 '   off    off    off    yes"
z 0 check
expect "no problems found"

step "Copy the registry with dump and load" \
  "dump writes every record with every key, typed, for load to read back, on" \
  "this machine or on many. A load with nothing to change saves nothing, and" \
  "its output is empty; with --dry-run the exit status says whether anything" \
  "would change: 0 no, 3 yes."
z_into "$domain/reference.json" 0 dump
z 0 load --dry-run "$domain/reference.json"
expect_only ""
z 0 write MirelloGallery Viewer --region FR
z 3 load --dry-run "$domain/reference.json"
expect "changed \"MirelloGallery\"[1] \"Viewer\": region 'FR  ' -> 'DE  '"
z 0 load "$domain/reference.json"
expect "changed \"MirelloGallery\"[1] \"Viewer\": region 'FR  ' -> 'DE  '"
z 0 load "$domain/reference.json"
expect_only ""

step "Delete" \
  "A record by its name, then an application's whole list. What is not there" \
  "gives exit status 1 and one sentence on standard error."
z 0 delete MirelloGallery Viewer
z 0 delete "Varno Develop"
z 0 list
z 0 count
expect_only 1
z 1 show MirelloGallery Viewer
expect "zavrec: the application 'MirelloGallery' has no record named 'Viewer'"

step "Mistakes in the command line" \
  "A usage error gives exit status 2, names the bad value and changes nothing."
z 2 write MirelloGallery MirelloGallery --region USAXX
z 2 frobnicate

step "The same library called from a program" \
  "zavrec uses only the library's public C functions. The demonstration program" \
  "calls them directly, in a fresh local domain of its own, and shows the store" \
  "file's text."
ZAV_LOCAL_DOMAIN_ROOT="$domain/program" && mkdir -p "$ZAV_LOCAL_DOMAIN_ROOT"
show_command zavrec_demo
if "./$build/demo/zavrec_demo" >"$domain/program.out" 2>&1; then status=0; else status=$?; fi
sed 's/^/    /' "$domain/program.out"
[ "$status" = 0 ] || fail "the demonstration program gave exit status $status"

printf '\nThe demonstration went as described. The temporary domain is removed now.\n'
