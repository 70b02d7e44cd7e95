// Peak heap use of whole-store reads next to the store file's size. The
// program counts every byte it holds through malloc and its relatives (and so
// through operator new, the compat layer's objects and expat's buffers),
// which it takes over from glibc; it prints one JSON object per store size.
#include <malloc.h>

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

int main()
{
    zavbench::domainRoot();
    bool first = true;
    printf("[");
    for (int records : {100, 1000, 10000}) {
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
        printf("%s\n {\"records\": %d, \"file_bytes\": %ld, \"load_peak\": %zu, "
               "\"allread_peak\": %zu}",
               first ? "" : ",", records, fileBytes, load, allRead);
        first = false;
    }
    printf("\n]\n");
    return 0;
}
