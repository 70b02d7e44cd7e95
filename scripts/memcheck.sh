#!/usr/bin/env bash
# Runs the function test programs of a build under Valgrind's memcheck and
# fails on any report: a memory error, or a leak of memory nothing points to.
#   scripts/memcheck.sh <build folder> [jobs]
# Python children of the tests are not traced (--trace-children=no); a child
# that a test forks is still the same program and runs under memcheck too,
# with a log of its own.
set -euo pipefail
dir=${1:?usage: memcheck.sh <build folder> [jobs]}
jobs=${2:-$(nproc)}
logs="$dir/memcheck"
rm -rf "$logs"
mkdir -p "$logs"

# Not run here: test_tool (the zavrec command, run as a child process that
# memcheck does not trace, so it would only measure the test harness),
# test_stress (the load test: writer and reader processes killed at random
# under a time budget that memcheck's slowdown would turn into a test of
# Valgrind) and test_faults (the fault sweep: its workers run with an
# allocator of their own preloaded, which memcheck's would replace; the
# sanitizer build runs it under LeakSanitizer instead).
skip='^test_(tool|stress|faults)$'

tests=()
for t in "$dir"/tests/test_*; do
  [[ -f $t && -x $t ]] || continue
  name=$(basename "$t")
  [[ $name =~ $skip ]] && continue
  tests+=("$t")
done
if ((${#tests[@]} == 0)); then
  echo "memcheck: no test programs in $dir/tests" >&2
  exit 1
fi

run_one() {
  local t=$1 logs=$2
  local name
  name=$(basename "$t")
  local start=$SECONDS rc=0
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
    --suppressions="$ZAV_MEMCHECK_SUPPRESSIONS" \
    --errors-for-leak-kinds=definite --trace-children=no \
    --log-file="$logs/$name.%p.valgrind" "$t" --gtest_brief=1 >"$logs/$name.out" 2>&1 || rc=$?
  # Every process memcheck watched (the program and its forked children)
  # writes its own log; with --quiet a log holds nothing but reports.
  local reports
  reports=$(find "$logs" -name "$name.*.valgrind" -size +0 | sort)
  if ((rc != 0)) || [[ -n $reports ]]; then
    echo "== memcheck FAILED: $name (exit $rc)"
    tail -n 40 "$logs/$name.out"
    for r in $reports; do
      echo "-- $r"
      cat "$r"
    done
    return 1
  fi
  echo "   memcheck ok: $name ($((SECONDS - start)) s)"
}
export -f run_one
# What memcheck reports of the system's own code (the dynamic loader).
ZAV_MEMCHECK_SUPPRESSIONS="$(cd "$(dirname "$0")" && pwd)/memcheck.supp"
export ZAV_MEMCHECK_SUPPRESSIONS

status=0
printf '%s\0' "${tests[@]}" |
  xargs -0 -n 1 -P "$jobs" bash -c 'run_one "$1" "$0"' "$logs" || status=1
if ((status != 0)); then
  echo "== memcheck found reports (logs in $logs)"
  exit 1
fi
echo "== memcheck: no reports in ${#tests[@]} test programs"
