#!/usr/bin/env bash
# Builds the benchmarks in Release mode, runs them and prints the report:
# the shape table (every call family on every store shape, each call timed
# in turn with expat's bare parse of the same bytes, with the load and with
# its floor, in one process, and judged against that floor; callgrind's
# instruction counts and the system calls beside), the
# store's steps against the floor and the peers, the targets, the peak
# memory of whole-store reads and that of a load beside its file. Every
# target is judged on figures timed in turn or on callgrind's counts, so
# that the report holds on a noisy machine.
#   bench/run.sh --quick        the shape table and the targets in under two
#                               minutes (callgrind and strace on a tenth of
#                               the records)
#   REPS=9 bench/run.sh         more repetitions of the step benchmarks
#                               (default 5); callgrind on every record
#   CG_JOBS=4                   callgrind processes at once (default 4)
#   bench/run.sh --benchmark_filter=Load     extra arguments go to zavrec_bench
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
if [[ ${1:-} == --quick ]]; then
  quick=1
  shift
fi

# libplist is a peer the benchmark compares with; only the benchmark links it.
scripts/need-packages.sh cmake g++ ninja-build pkg-config libexpat1-dev libbenchmark-dev \
  libplist-dev python3 valgrind strace

build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAV_BUILD_BENCH=ON \
      -DBUILD_TESTING=OFF >/dev/null
# ZAVCompat too: plistlib_time.py loads libZAVCompat.so.1 through ctypes.
cmake --build "$build" --target zavrec_bench zavrec_shapes zavrec_peak ZAVCompat zavrec >/dev/null
out="$build/results"
rm -rf "$out"
mkdir -p "$out/callgrind" "$out/fixtures"
shapes_bin="$build/bench/zavrec_shapes"

# The table's shapes for callgrind and strace: the size series (only there
# for the cost per megabyte) is left out.
mapfile -t shapes < <("$shapes_bin" --list | grep -v -e '^benchmark-42000$' -e '^benchmark-46000$')
if ((quick)); then scale=10; else scale=1; fi

# What counts rather than times, in the background: callgrind's
# instructions, strace's system calls and the counting allocator's peak do
# not care what else runs.
(
  for s in "${shapes[@]}"; do echo "$s"; done |
    xargs -P "${CG_JOBS:-4}" -I{} valgrind --tool=callgrind --collect-atstart=no \
      --callgrind-out-file="$out/callgrind/callgrind.out.{}" \
      "$shapes_bin" --callgrind --scale "$scale" --shape {} --out /dev/null \
      >"$out/callgrind.log" 2>&1
) &
callgrind_pid=$!
(
  strace -o "$out/strace.log" "$shapes_bin" --trace --scale "$scale" \
    $(printf -- '--shape %s ' "${shapes[@]}") --out "$out/trace-rows.json"
  "$build/bench/zavrec_peak" >"$out/peak.json"
) &
counts_pid=$!

if ((quick)); then
  "$shapes_bin" --quick --out "$out/shapes.json"
  "$build/bench/zavrec_bench" --benchmark_filter='LoadPaired|AllReadPaired' \
    --benchmark_repetitions=3 --benchmark_min_time=0.2 --benchmark_format=json "$@" \
    >"$out/bench.json"
  rounds=5
else
  "$shapes_bin" --out "$out/shapes.json"
  "$build/bench/zavrec_bench" --benchmark_repetitions="${REPS:-5}" \
    --benchmark_enable_random_interleaving=true --benchmark_format=json "$@" >"$out/bench.json"
  rounds=15
fi
"$shapes_bin" --fixtures "$out/fixtures" --shape benchmark-100 --shape benchmark-1000 \
  --shape benchmark-10000
python3 bench/plistlib_time.py "$build/compat/libZAVCompat.so.1" libexpat.so.1 "$rounds" \
  "$out"/fixtures/benchmark-{100,1000,10000}.plist >"$out/plistlib.json"
wait "$counts_pid" || { echo "strace or zavrec_peak failed" >&2; exit 1; }
wait "$callgrind_pid" || { echo "callgrind failed: see $out/callgrind.log" >&2; exit 1; }

python3 bench/report.py --bench "$out/bench.json" --peak "$out/peak.json" \
  --shapes "$out/shapes.json" --callgrind "$out/callgrind" --trace "$out/strace.log" \
  --trace-rows "$out/trace-rows.json" --scale "$scale" --plistlib "$out/plistlib.json" | tee "$out/report.txt"
python3 bench/report.py --shapes "$out/shapes.json" --callgrind "$out/callgrind" \
  --scale "$scale" --markdown >"$out/shapes.md"
echo "the shape table as Markdown: $out/shapes.md"
# The memory `zavrec load` holds beside its file: a dump of 100 MB (20 MB
# with --quick), each step a process of its own.
python3 bench/load_memory.py "$build/tools/zavrec" "$( ((quick)) && echo 20 || echo 100)" |
  tee "$out/load_memory.txt"
