// Peak heap use of whole-store reads next to the store file's size. The
// program counts every byte it holds through malloc and its relatives (and so
// through operator new, the compat layer's objects and expat's buffers),
// which it takes over from glibc; it prints one JSON object per store size.
// Beside it, the maximum resident size of a process that makes one such
// read, less that of a process that does everything but the read.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchSupport.hpp"
#include "ZAVRecLib.h"
#include "store/Store.hpp"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

// Single-threaded: the reads below run on the main thread only.
size_t gInUse = 0;
size_t gPeak = 0;

void *counted(void *p)
{
    if (p) {
        gInUse += malloc_usable_size(p);
        if (gInUse > gPeak) gPeak = gInUse;
    }
    return p;
}

void uncount(void *p)
{
    if (p) gInUse -= malloc_usable_size(p);
}

} // namespace

extern "C" {
void *malloc(size_t size)
{
    return counted(__libc_malloc(size));
}
void *calloc(size_t n, size_t size)
{
    return counted(__libc_calloc(n, size));
}
void free(void *p)
{
    uncount(p);
    __libc_free(p);
}
void *realloc(void *p, size_t size)
{
    const size_t before = p ? malloc_usable_size(p) : 0;
    void *q = __libc_realloc(p, size);
    if (!q && size != 0) return nullptr; // p is untouched
    gInUse -= before;
    return counted(q);
}
void *memalign(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}
void *aligned_alloc(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = counted(p);
    return 0;
}
}

namespace {

// Bytes above what was held before `fn` at the peak of its run.
template <typename Fn> size_t peakOf(Fn fn)
{
    const size_t base = gInUse;
    gPeak = gInUse;
    fn();
    return gPeak - base;
}

} // namespace

// The child's part: in the domain its parent made, an output array of
// `records` elements, touched, and one ZAVRecAllRead of the store there
// unless idle. Prints the maximum resident size in kilobytes: the memory's
// high-water mark, which (unlike getrusage's) starts afresh at exec rather
// than with the parent's size at fork.
int child(int records, bool idle)
{
    std::vector<ZAVRecAll> recs(static_cast<size_t>(records));
    memset(recs.data(), 1, recs.size() * sizeof(ZAVRecAll));
    if (!idle && ZAVRecAllRead(records, recs.data()) != records) return 1;
    FILE *status = fopen("/proc/self/status", "r");
    if (!status) return 1;
    char line[256];
    long kilobytes = -1;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %ld", &kilobytes) == 1) break;
    fclose(status);
    if (kilobytes < 0) return 1;
    printf("%ld\n", kilobytes);
    return 0;
}

// The maximum resident size of a child of this program, in bytes; -1 when
// it failed.
long childResident(const char *self, int records, bool idle)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        const std::string n = std::to_string(records);
        execl(self, self, idle ? "--idle" : "--read", n.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[64] = {};
    ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (pid < 0 || got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return atol(buf) * 1024;
}

int main(int argc, char **argv)
{
    if (argc == 3) return child(atoi(argv[2]), strcmp(argv[1], "--idle") == 0);
    zavbench::domainRoot();
    bool first = true;
    printf("[");
    for (int records : {100, 1000, 10000, 100000}) {
        zavbench::installStore(records);
        const long fileBytes = CFDataGetLength(zavbench::storeBytes(records));
        std::vector<ZAVRecAll> recs(static_cast<size_t>(records));
        // Once untimed and uncounted: process-wide constants are made on
        // first use.
        if (ZAVRecAllRead(records, recs.data()) != records) {
            fprintf(stderr, "zavrec_peak: ZAVRecAllRead failed\n");
            return 1;
        }
        const size_t load = peakOf([] {
            CFDictionaryRef root = ZAVRootCopyFromFile(false, nullptr);
            if (root) CFRelease(root);
        });
        const size_t allRead = peakOf([&] { ZAVRecAllRead(records, recs.data()); });
        // With each bundle's version text: what the call keeps of every
        // Info.plist it reads stays small beside the store.
        std::vector<ZAVRecWithApp> withApp(static_cast<size_t>(records));
        const size_t allReadWithApp = peakOf([&] {
            const SInt32 got = ZAVRecAllReadWithApp(records, withApp.data());
            zavbench::releaseVersions(withApp.data(), got > 0 ? got : 0);
        });
        const long reading = childResident(argv[0], records, false);
        const long idle = childResident(argv[0], records, true);
        const long resident = reading >= 0 && idle >= 0 ? reading - idle : -1;
        printf("%s\n {\"records\": %d, \"file_bytes\": %ld, \"load_peak\": %zu, "
               "\"allread_peak\": %zu, \"withapp_peak\": %zu, \"allread_rss\": %ld}",
               first ? "" : ",", records, fileBytes, load, allRead, allReadWithApp, resident);
        first = false;
    }
    printf("\n]\n");
    return 0;
}
