#!/usr/bin/env bash
# Builds the benchmarks in Release mode, runs them (every figure in one run,
# in random interleaving, so that the ratios hold on a noisy machine) and
# prints one table: each figure as a ratio to expat's bare parse of the same
# bytes and to Python's plistlib.load of them, then the targets, the
# all-applications curves and the peak memory of whole-store reads.
#   REPS=9 bench/run.sh                      more repetitions (default 5)
#   bench/run.sh --benchmark_filter=Load     extra arguments go to the benchmark
set -euo pipefail
cd "$(dirname "$0")/.."

# libplist is a peer the benchmark compares with; only the benchmark links it.
scripts/need-packages.sh cmake g++ ninja-build pkg-config libexpat1-dev libbenchmark-dev \
  libplist-dev python3

build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAV_BUILD_BENCH=ON \
      -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target zavrec_bench zavrec_peak >/dev/null
out="$build/results.json"
"$build/bench/zavrec_bench" --benchmark_repetitions="${REPS:-5}" \
  --benchmark_enable_random_interleaving=true --benchmark_format=json "$@" >"$out"
"$build/bench/zavrec_peak" >"$build/peak.json"
python3 bench/report.py "$out" "$build/peak.json"
