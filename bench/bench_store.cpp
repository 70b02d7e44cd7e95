// The store's cost: every call loads and parses the whole file, and every
// changing call renders and writes it whole. These benchmarks time that cycle
// on stores shaped like real ones (ten records per application, a third of
// them with "appinfo") next to the floor (reading the bytes, and expat's bare
// parse of the same bytes without handlers) and the peers a user would pick
// instead (libplist; Python's plistlib is timed in turn with the load by
// plistlib_time.py), on the same bytes in the same run.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <ZAVCompat/ZAVCompat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#ifdef ZAV_BENCH_HAVE_LIBPLIST
#include <plist/plist.h>
#endif

#include "BenchSupport.hpp"
#include "Paired.hpp"

namespace {

using zavbench::storeBytes;

void setBytes(benchmark::State &state, CFDataRef bytes)
{
    state.SetBytesProcessed(state.iterations() * CFDataGetLength(bytes));
    state.counters["file_bytes"] = static_cast<double>(CFDataGetLength(bytes));
}

CFURLRef fileURL(const std::string &path)
{
    CFStringRef text = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, text, kCFURLPOSIXPathStyle, false);
    CFRelease(text);
    return url;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_ReadFile(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    CFURLRef url = fileURL(zavbench::storeCopyPath(n));
    for (auto _ : state) {
        CFDataRef data = nullptr;
        SInt32 err = 0;
        CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &err);
        benchmark::DoNotOptimize(data);
        if (data) CFRelease(data);
    }
    CFRelease(url);
    setBytes(state, storeBytes(n));
}

// The operations compared, each once; false when it failed.
bool expatBare(CFDataRef bytes)
{
    XML_Parser p = XML_ParserCreate(nullptr);
    int ok = XML_Parse(p, reinterpret_cast<const char *>(CFDataGetBytePtr(bytes)),
                       static_cast<int>(CFDataGetLength(bytes)), 1);
    benchmark::DoNotOptimize(ok);
    XML_ParserFree(p);
    return ok == XML_STATUS_OK;
}

// File to objects and back to nothing, as every call does.
bool load(CFDataRef bytes, CFOptionFlags mutability)
{
    CFPropertyListRef plist = CFPropertyListCreateFromXMLData(nullptr, bytes, mutability, nullptr);
    benchmark::DoNotOptimize(plist);
    if (!plist) return false;
    CFRelease(plist);
    return true;
}

#ifdef ZAV_BENCH_HAVE_LIBPLIST
bool libplistParse(CFDataRef bytes)
{
    plist_t plist = nullptr;
    plist_from_xml(reinterpret_cast<const char *>(CFDataGetBytePtr(bytes)),
                   static_cast<uint32_t>(CFDataGetLength(bytes)), &plist);
    if (!plist) return false;
    plist_free(plist);
    return true;
}
#endif

// One operation on the store of state.range(0) records in every iteration.
template <typename Operation>
void timeEach(benchmark::State &state, Operation operation, const char *error)
{
    CFDataRef bytes = storeBytes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!operation(bytes)) {
            state.SkipWithError(error);
            break;
        }
    }
    setBytes(state, bytes);
}

void BM_ExpatBare(benchmark::State &state)
{
    timeEach(state, expatBare, "expat could not parse the store");
}

void BM_Load(benchmark::State &state)
{
    timeEach(
        state, [](CFDataRef b) { return load(b, kCFPropertyListImmutable); }, "the load failed");
}

// The load of a writer, which gets mutable containers and leaves.
void BM_LoadMutable(benchmark::State &state)
{
    timeEach(
        state, [](CFDataRef b) { return load(b, kCFPropertyListMutableContainersAndLeaves); },
        "the load failed");
}

void BM_Render(benchmark::State &state)
{
    CFDataRef bytes = storeBytes(static_cast<int>(state.range(0)));
    CFPropertyListRef plist =
        CFPropertyListCreateFromXMLData(nullptr, bytes, kCFPropertyListImmutable, nullptr);
    for (auto _ : state) {
        CFDataRef data = CFPropertyListCreateXMLData(nullptr, plist);
        benchmark::DoNotOptimize(data);
        CFRelease(data);
    }
    CFRelease(plist);
    setBytes(state, bytes);
}

// Rendering plus the atomic, durable write (temporary file, fsync, rename,
// fsync of the folder), as the library saves.
void BM_Save(benchmark::State &state)
{
    CFDataRef bytes = storeBytes(static_cast<int>(state.range(0)));
    CFPropertyListRef plist =
        CFPropertyListCreateFromXMLData(nullptr, bytes, kCFPropertyListImmutable, nullptr);
    CFURLRef url = fileURL(zavbench::domainRoot() + "/saved.plist");
    for (auto _ : state) {
        CFDataRef data = CFPropertyListCreateXMLData(nullptr, plist);
        SInt32 err = 0;
        bool ok = CFURLWriteDataAndPropertiesToResource(url, data, nullptr, &err);
        if (!ok) state.SkipWithError("the save failed");
        CFRelease(data);
    }
    CFRelease(url);
    CFRelease(plist);
    setBytes(state, bytes);
}

// The steps of a save beyond rendering, each on its own clock: writing the
// temporary, its fsync, the rename, the folder's fsync. Each counter is the
// mean time of its step in nanoseconds.
void BM_SaveSteps(benchmark::State &state)
{
    CFDataRef bytes = storeBytes(static_cast<int>(state.range(0)));
    const std::string folder = zavbench::domainRoot();
    const std::string target = folder + "/steps.plist";
    double write = 0, fileSync = 0, rename = 0, folderSync = 0;
    for (auto _ : state) {
        std::string tmp = target + ".tmp-XXXXXX";
        auto t0 = std::chrono::steady_clock::now();
        int fd = mkostemp(tmp.data(), O_CLOEXEC);
        const UInt8 *p = CFDataGetBytePtr(bytes);
        size_t left = static_cast<size_t>(CFDataGetLength(bytes));
        while (fd >= 0 && left > 0) {
            ssize_t w = ::write(fd, p, left);
            if (w <= 0) break;
            p += w;
            left -= static_cast<size_t>(w);
        }
        auto t1 = std::chrono::steady_clock::now();
        bool ok = fd >= 0 && left == 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        auto t2 = std::chrono::steady_clock::now();
        ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
        auto t3 = std::chrono::steady_clock::now();
        int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        auto t4 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("a save step failed");
            break;
        }
        write += seconds(t1 - t0);
        fileSync += seconds(t2 - t1);
        rename += seconds(t3 - t2);
        folderSync += seconds(t4 - t3);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["write_ns"] = write / n * 1e9;
    state.counters["fsync_ns"] = fileSync / n * 1e9;
    state.counters["rename_ns"] = rename / n * 1e9;
    state.counters["dirsync_ns"] = folderSync / n * 1e9;
    setBytes(state, bytes);
}

#ifdef ZAV_BENCH_HAVE_LIBPLIST
void BM_LibplistParse(benchmark::State &state)
{
    timeEach(state, libplistParse, "libplist could not parse the store");
}
#endif

// The load, expat's bare parse, the rendering of the loaded tree and
// libplist's parse of the same bytes in turn within every iteration.
void BM_LoadPaired(benchmark::State &state)
{
    CFDataRef bytes = storeBytes(static_cast<int>(state.range(0)));
    CFPropertyListRef plist =
        CFPropertyListCreateFromXMLData(nullptr, bytes, kCFPropertyListImmutable, nullptr);
    std::vector<std::function<bool()>> operations = {
        [&] { return expatBare(bytes); },
        [&] { return load(bytes, kCFPropertyListImmutable); },
        [&] {
            CFDataRef data = CFPropertyListCreateXMLData(nullptr, plist);
            if (data) CFRelease(data);
            return data != nullptr;
        },
    };
#ifdef ZAV_BENCH_HAVE_LIBPLIST
    operations.push_back([&] { return libplistParse(bytes); });
#endif
    const std::vector<double> ns =
        zavbench::timeInTurn(state, operations, "a parse of the store failed");
    if (plist) CFRelease(plist);
    state.counters["expat_ns"] = ns[0];
    state.counters["load_ns"] = ns[1];
    state.counters["render_ns"] = ns[2];
    if (ns.size() > 3) state.counters["libplist_ns"] = ns[3];
    setBytes(state, bytes);
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(100)->Arg(1000)->Arg(10000);
}

} // namespace

BENCHMARK(BM_ReadFile)->Apply(sizes);
BENCHMARK(BM_ExpatBare)->Apply(sizes);
BENCHMARK(BM_Load)->Apply(sizes);
BENCHMARK(BM_LoadMutable)->Apply(sizes);
BENCHMARK(BM_Render)->Apply(sizes);
BENCHMARK(BM_Save)->Apply(sizes);
BENCHMARK(BM_SaveSteps)->Apply(sizes);
#ifdef ZAV_BENCH_HAVE_LIBPLIST
BENCHMARK(BM_LibplistParse)->Apply(sizes);
#endif
BENCHMARK(BM_LoadPaired)->Apply(sizes);
