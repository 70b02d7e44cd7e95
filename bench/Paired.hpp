// Paired timing: two or three operations in turn within every iteration, on
// the thread's CPU clock. On a machine whose speed drifts from second to
// second, the ratio of their sums holds where the ratio of two separate
// benchmarks does not.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "BenchSupport.hpp"

namespace zavbench {

// Runs every operation once per iteration, the order turning by one each
// time (so that none always finds the caches warmed by another), and gives
// each operation's mean CPU time in nanoseconds. An operation that returns
// false ends the benchmark with `error`.
inline std::vector<double> timeInTurn(benchmark::State &state,
                                      const std::vector<std::function<bool()>> &operations,
                                      const char *error)
{
    const size_t n = operations.size();
    std::vector<double> sums(n, 0.0);
    size_t turn = 0;
    for (auto _ : state) {
        bool ok = true;
        for (size_t k = 0; k < n; ++k) {
            const size_t which = (turn + k) % n;
            const double t0 = threadCpuNs();
            ok = operations[which]() && ok;
            sums[which] += threadCpuNs() - t0;
        }
        ++turn;
        if (!ok) {
            state.SkipWithError(error);
            break;
        }
    }
    const double iterations = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1;
    for (double &s : sums)
        s /= iterations;
    return sums;
}

} // namespace zavbench
