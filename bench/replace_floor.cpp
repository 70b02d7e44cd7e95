// What the kernel alone costs a durable replacement of a file, beside
// expat's bare parse of the same bytes: the floor under every write, which
// loads the store (one parse at least) and then replaces it. In turn, in one
// process, thread CPU time: expat's parse, then the bare sequence a save
// makes (a new temporary made by mkstemp, one write, fsync, close, rename
// over the file, the folder opened, synced and closed), each step timed.
//   zavrec_replace_floor FOLDER ROUNDS FILE...
// FOLDER is where the replaced file lies (the file system of the store).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Floor.hpp"

namespace {

using zavfloor::kReplaceStepCount;
using zavfloor::kReplaceSteps;
using zavfloor::readWhole;
using zavfloor::threadCpuNs;

// One replacement, each step's CPU time added to `spent`; false on a failure.
bool replaceOnce(const std::string &folder, const std::string &bytes,
                 double (&spent)[kReplaceStepCount])
{
    double at = threadCpuNs();
    return zavfloor::durableReplace(folder, folder + "/floor.plist", bytes.data(), bytes.size(),
                                    [&](int step) {
                                        const double now = threadCpuNs();
                                        spent[step] += now - at;
                                        at = now;
                                    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: zavrec_replace_floor FOLDER ROUNDS FILE...\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int rounds = atoi(argv[2]);
    if (rounds <= 0) return 2;
    for (int a = 3; a < argc; ++a) {
        std::string bytes;
        if (!readWhole(argv[a], bytes)) {
            fprintf(stderr, "zavrec_replace_floor: cannot read %s\n", argv[a]);
            return 1;
        }
        double expat = 0, spent[kReplaceStepCount] = {};
        for (int r = 0; r < rounds; ++r) {
            const double t0 = threadCpuNs();
            const bool ok = zavfloor::expatBare(bytes.data(), bytes.size());
            expat += threadCpuNs() - t0;
            if (!ok || !replaceOnce(folder, bytes, spent)) {
                fprintf(stderr, "zavrec_replace_floor: %s failed\n", argv[a]);
                return 1;
            }
        }
        double total = 0;
        for (double s : spent)
            total += s;
        printf("%s: %zu bytes, %d rounds; expat %.1f us; the replacement %.1f us = %.2f x expat\n",
               argv[a], bytes.size(), rounds, expat / rounds / 1e3, total / rounds / 1e3,
               total / expat);
        for (int s = 0; s < kReplaceStepCount; ++s)
            printf("  %-12s %8.1f us  %.2f x expat\n", kReplaceSteps[s], spent[s] / rounds / 1e3,
                   spent[s] / expat);
    }
    unlink((folder + "/floor.plist").c_str());
    return 0;
}
