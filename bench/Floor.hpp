// What the floor programs (zavrec_replace_floor, zavrec_bundle_floor)
// share: thread CPU time and a whole file's bytes. They link expat alone.
#pragma once

#include <time.h>

#include <cstdio>
#include <string>

namespace zavfloor {

inline double threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

inline bool readWhole(const char *path, std::string &bytes)
{
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

} // namespace zavfloor
