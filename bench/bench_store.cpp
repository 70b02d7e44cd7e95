// The store's cost: every call loads and parses the whole file, and every
// changing call renders and writes it whole. These benchmarks time that cycle
// on stores shaped like real ones (ten records per application, a third of
// them with "appinfo") next to the floor (reading the bytes, and expat's bare
// parse of the same bytes without handlers) and the peers a user would pick
// instead (libplist, Python's plistlib), on the same bytes in the same run.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <ZAVCompat/ZAVCompat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef ZAV_BENCH_HAVE_LIBPLIST
#include <plist/plist.h>
#endif

#include "BenchSupport.hpp"

extern char **environ;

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

void BM_ExpatBare(benchmark::State &state)
{
    CFDataRef bytes = storeBytes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        int ok = XML_Parse(p, reinterpret_cast<const char *>(CFDataGetBytePtr(bytes)),
                           static_cast<int>(CFDataGetLength(bytes)), 1);
        benchmark::DoNotOptimize(ok);
        XML_ParserFree(p);
    }
    setBytes(state, bytes);
}

// File to objects and back to nothing, as every call does.
void BM_Load(benchmark::State &state)
{
    CFDataRef bytes = storeBytes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CFPropertyListRef plist =
            CFPropertyListCreateFromXMLData(nullptr, bytes, kCFPropertyListImmutable, nullptr);
        benchmark::DoNotOptimize(plist);
        CFRelease(plist);
    }
    setBytes(state, bytes);
}

// The load of a writer, which gets mutable containers and leaves.
void BM_LoadMutable(benchmark::State &state)
{
    CFDataRef bytes = storeBytes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CFPropertyListRef plist = CFPropertyListCreateFromXMLData(
            nullptr, bytes, kCFPropertyListMutableContainersAndLeaves, nullptr);
        benchmark::DoNotOptimize(plist);
        CFRelease(plist);
    }
    setBytes(state, bytes);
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
    CFDataRef bytes = storeBytes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        plist_t plist = nullptr;
        plist_from_xml(reinterpret_cast<const char *>(CFDataGetBytePtr(bytes)),
                       static_cast<uint32_t>(CFDataGetLength(bytes)), &plist);
        if (!plist) {
            state.SkipWithError("libplist could not parse the store");
            break;
        }
        plist_free(plist);
    }
    setBytes(state, bytes);
}
#endif

// The load, expat's bare parse and libplist's parse of the same bytes, one
// after the other in every iteration (in turning order, so that none always
// finds the caches warmed by another), each on the thread's CPU clock.
void BM_LoadPaired(benchmark::State &state)
{
    CFDataRef bytes = storeBytes(static_cast<int>(state.range(0)));
    const char *text = reinterpret_cast<const char *>(CFDataGetBytePtr(bytes));
    const auto length = static_cast<int>(CFDataGetLength(bytes));
    auto expat = [&] {
        XML_Parser p = XML_ParserCreate(nullptr);
        int ok = XML_Parse(p, text, length, 1);
        benchmark::DoNotOptimize(ok);
        XML_ParserFree(p);
        return ok == XML_STATUS_OK;
    };
    auto load = [&] {
        CFPropertyListRef plist =
            CFPropertyListCreateFromXMLData(nullptr, bytes, kCFPropertyListImmutable, nullptr);
        if (!plist) return false;
        CFRelease(plist);
        return true;
    };
#ifdef ZAV_BENCH_HAVE_LIBPLIST
    auto libplist = [&] {
        plist_t plist = nullptr;
        plist_from_xml(text, static_cast<uint32_t>(length), &plist);
        if (!plist) return false;
        plist_free(plist);
        return true;
    };
#endif
    double sums[3] = {0, 0, 0};
    auto timed = [&](int which) {
        const double t0 = zavbench::threadCpuNs();
        bool ok = true;
        if (which == 0) ok = expat();
        if (which == 1) ok = load();
#ifdef ZAV_BENCH_HAVE_LIBPLIST
        if (which == 2) ok = libplist();
#endif
        sums[which] += zavbench::threadCpuNs() - t0;
        return ok;
    };
    unsigned turn = 0;
    for (auto _ : state) {
        bool ok = true;
        for (int k = 0; k < 3; ++k)
            ok = timed(static_cast<int>((turn + k) % 3)) && ok;
        ++turn;
        if (!ok) {
            state.SkipWithError("a parse of the store failed");
            break;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["expat_ns"] = sums[0] / n;
    state.counters["load_ns"] = sums[1] / n;
#ifdef ZAV_BENCH_HAVE_LIBPLIST
    state.counters["libplist_ns"] = sums[2] / n;
#endif
    setBytes(state, bytes);
}

// Python's plistlib on the same file. Each iteration starts the helper
// script, which times the operation itself (process start-up and import are
// left out) and prints seconds per operation; that is the iteration's time.
void plistlibTime(benchmark::State &state, const char *operation)
{
    const int n = static_cast<int>(state.range(0));
    const std::string script = ZAV_BENCH_SOURCE_DIR "/plistlib_time.py";
    const std::string file = zavbench::storeCopyPath(n);
    for (auto _ : state) {
        std::string command =
            "'" ZAV_BENCH_PYTHON "' '" + script + "' " + operation + " '" + file + "'";
        FILE *out = popen(command.c_str(), "r");
        double perOperation = -1;
        if (!out || fscanf(out, "%lf", &perOperation) != 1) perOperation = -1;
        int status = out ? pclose(out) : -1;
        if (perOperation <= 0 || status != 0) {
            state.SkipWithError("the plistlib helper failed");
            break;
        }
        state.SetIterationTime(perOperation);
    }
    setBytes(state, storeBytes(n));
}

void BM_PlistlibLoad(benchmark::State &state)
{
    plistlibTime(state, "load");
}
void BM_PlistlibDump(benchmark::State &state)
{
    plistlibTime(state, "dump");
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
BENCHMARK(BM_PlistlibLoad)->Apply(sizes)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PlistlibDump)->Apply(sizes)->UseManualTime()->Iterations(3);
