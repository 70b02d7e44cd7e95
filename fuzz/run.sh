#!/bin/sh
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build/fuzz and runs each for the given
# number of seconds:
#   fuzz/run.sh 600                  every target, one after the other
#   fuzz/run.sh store_reads 600      the named targets only
#   FUZZ_PARALLEL=1 fuzz/run.sh 600  every target at once, one process each
# Targets: every fuzz/<name>.cpp (plist_reader, plist_differential,
# plist_binary, store_reads, trust_bundle).
# Findings go to fuzz/artifacts/<target>/; inputs found along the way to
# build/fuzz/corpus/<target>/ (the seeds in fuzz/corpus/<target>/ are read,
# never written); each run's output to build/fuzz/logs/<target>.log. The
# last lines give, per target, libFuzzer's count of executions and the
# number of findings. An input that runs longer than FUZZ_TIMEOUT seconds
# (default 25) is a finding too. FUZZ_JOBS=N runs N workers per target
# (-fork). fuzz/dict/<target>.dict, when there is one, guides the mutations.
#
# Needs the Debian packages clang, libclang-rt-14-dev (libFuzzer and the
# sanitizer runtimes), cmake, ninja-build and libexpat1-dev. Run as root, the
# script installs what is missing with apt-get; otherwise it prints the line
# to run and stops.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"

if [ $# -lt 1 ]; then
    echo "usage: $0 [TARGET...] SECONDS" >&2
    exit 2
fi
# The last argument.
for seconds in "$@"; do :; done
case "$seconds" in
    ''|*[!0-9]*) echo "$0: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac

"$root/scripts/need-packages.sh" clang libclang-rt-14-dev cmake ninja-build libexpat1-dev

targets=""
i=0
for t in "$@"; do
    i=$((i + 1))
    [ "$i" -eq $# ] && break
    targets="$targets $t"
done
if [ -z "$targets" ]; then
    for src in "$root"/fuzz/*.cpp; do
        targets="$targets $(basename "$src" .cpp)"
    done
fi

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAV_WERROR=ON \
    -DZAV_BUILD_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
for t in $targets; do
    cmake --build "$build" --target "fuzz_$t" -j "${FUZZ_BUILD_JOBS:-2}"
done

findings() { find "$root/fuzz/artifacts/$1" -type f 2>/dev/null | wc -l; }

run_one() {
    t=$1
    artifacts="$root/fuzz/artifacts/$t"
    work="$build/corpus/$t"
    mkdir -p "$artifacts" "$work" "$build/logs"
    seeds=""
    [ -d "$root/fuzz/corpus/$t" ] && seeds="$root/fuzz/corpus/$t"
    options="-timeout=${FUZZ_TIMEOUT:-25}"
    [ -n "${FUZZ_JOBS:-}" ] && options="$options -fork=$FUZZ_JOBS"
    [ -f "$root/fuzz/dict/$t.dict" ] && options="$options -dict=$root/fuzz/dict/$t.dict"
    echo "== $t for ${seconds}s (log: build/fuzz/logs/$t.log)"
    # shellcheck disable=SC2086
    "$build/fuzz/fuzz_$t" $options -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" $seeds >"$build/logs/$t.log" 2>&1
}

status=0
before=""
for t in $targets; do
    before="$before $t=$(findings "$t")"
done
if [ -n "${FUZZ_PARALLEL:-}" ]; then
    pids=""
    for t in $targets; do
        run_one "$t" &
        pids="$pids $!"
    done
    for p in $pids; do
        wait "$p" || status=1
    done
else
    for t in $targets; do
        run_one "$t" || status=1
    done
fi

for t in $targets; do
    log="$build/logs/$t.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#')
    old=0
    for b in $before; do
        [ "${b%%=*}" = "$t" ] && old=${b#*=}
    done
    echo "$t: ${execs:-0} executions, $(($(findings "$t") - old)) new findings"
done
exit $status
