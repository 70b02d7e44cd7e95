#!/usr/bin/env bash
# Builds the benchmarks in Release mode, runs them, and prints each figure as
# a ratio to expat's bare parse of the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAV_BUILD_BENCH=ON \
      -DZAV_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target zavrec_bench
out=build/bench/results.json
build/bench/bench/zavrec_bench --benchmark_repetitions=${REPS:-3} \
  --benchmark_report_aggregates_only=true --benchmark_format=json "$@" >"$out"
python3 bench/report.py "$out"
