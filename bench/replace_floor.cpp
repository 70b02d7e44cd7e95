// What the kernel alone costs a durable replacement of a file, beside
// expat's bare parse of the same bytes: the floor under every write, which
// loads the store (one parse at least) and then replaces it. In turn, in one
// process, thread CPU time: expat's parse, then the bare sequence a save
// makes (a new temporary made with O_EXCL, one write, fsync, close, rename
// over the file, the folder opened, synced and closed), each step timed.
//   zavrec_replace_floor FOLDER ROUNDS FILE...
// FOLDER is where the replaced file lies (the file system of the store).
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Floor.hpp"

namespace {

using zavfloor::readWhole;
using zavfloor::threadCpuNs;

constexpr const char *kSteps[] = {"create", "write", "fsync", "close", "rename", "folder sync"};
constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];

// One replacement, each step's CPU time added to `spent`; false on a failure.
bool replaceOnce(const std::string &folder, const std::string &bytes, double (&spent)[kStepCount])
{
    const std::string target = folder + "/floor.plist";
    const std::string temporary = target + ".tmp-floor";
    double at = threadCpuNs();
    auto lap = [&](int step) {
        const double now = threadCpuNs();
        spent[step] += now - at;
        at = now;
    };
    const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    lap(0);
    const bool written =
        write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    lap(1);
    const bool synced = fsync(fd) == 0;
    lap(2);
    close(fd);
    lap(3);
    const bool renamed = rename(temporary.c_str(), target.c_str()) == 0;
    lap(4);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool folderSynced = dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) close(dir);
    lap(5);
    return written && synced && renamed && folderSynced;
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
        double expat = 0, spent[kStepCount] = {};
        for (int r = 0; r < rounds; ++r) {
            const double t0 = threadCpuNs();
            XML_Parser p = XML_ParserCreate(nullptr);
            const int ok = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), 1);
            XML_ParserFree(p);
            expat += threadCpuNs() - t0;
            if (ok != XML_STATUS_OK || !replaceOnce(folder, bytes, spent)) {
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
        for (int s = 0; s < kStepCount; ++s)
            printf("  %-12s %8.1f us  %.2f x expat\n", kSteps[s], spent[s] / rounds / 1e3,
                   spent[s] / expat);
    }
    unlink((folder + "/floor.plist").c_str());
    return 0;
}
