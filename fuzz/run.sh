#!/bin/sh
# Builds the named libFuzzer targets with clang in build/fuzz and runs each
# for the given number of seconds.
#   fuzz/run.sh plist_reader 600
# Crashes and other findings go to fuzz/artifacts/<target>/; inputs found
# along the way to build/fuzz/corpus/<target>/ (the seeds in
# fuzz/corpus/<target>/ are read, never written). FUZZ_JOBS=N runs N
# workers in parallel (libFuzzer's -fork).
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 TARGET... SECONDS" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
eval "seconds=\${$#}"
case "$seconds" in
    ''|*[!0-9]*) echo "$0: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZAV_BUILD_FUZZ=ON -DZAV_BUILD_TESTS=OFF >/dev/null

i=0
targets=""
for t in "$@"; do
    i=$((i + 1))
    [ "$i" -eq $# ] && break
    targets="$targets $t"
done

for t in $targets; do
    cmake --build "$build" --target "fuzz_$t"
done

status=0
for t in $targets; do
    artifacts="$root/fuzz/artifacts/$t"
    work="$build/corpus/$t"
    mkdir -p "$artifacts" "$work"
    seeds=""
    [ -d "$root/fuzz/corpus/$t" ] && seeds="$root/fuzz/corpus/$t"
    jobs=""
    [ -n "${FUZZ_JOBS:-}" ] && jobs="-fork=$FUZZ_JOBS"
    echo "== $t for ${seconds}s"
    # shellcheck disable=SC2086
    "$build/fuzz/fuzz_$t" $jobs -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" $seeds || status=1
done
exit $status
