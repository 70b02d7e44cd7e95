// Every family of exported calls on stores of 100, 1,000 and 10,000 records
// in the run's temporary local domain. Each call loads (and a changing call
// saves) the whole store, so the figures that matter are the ratios to the
// load alone (bench_store.cpp) on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Paired.hpp"
#include "ZAVRecLib.h"
#include "store/Store.hpp"

namespace {

using zavbench::benchRecord;
using zavbench::installStore;
using zavbench::lastApp;

void fail(benchmark::State &state, const char *call)
{
    state.SkipWithError(call);
}

// ZAVRecRead of the first and of the last record of the last application.
void readOne(benchmark::State &state, const char *name)
{
    const int n = static_cast<int>(state.range(0));
    installStore(n);
    const std::string app = lastApp(n);
    for (auto _ : state) {
        ZAVRec r = benchRecord(name);
        if (ZAVRecRead(app.c_str(), &r) != 1) return fail(state, "ZAVRecRead");
    }
}
void BM_ReadFirst(benchmark::State &state)
{
    readOne(state, "Record 00");
}
void BM_ReadLast(benchmark::State &state)
{
    readOne(state, "Record 09");
}

void BM_ArrayRead(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    installStore(n);
    const std::string app = lastApp(n);
    ZAVRec recs[10];
    for (auto _ : state) {
        if (ZAVRecArrayRead(app.c_str(), 10, recs) != 10) return fail(state, "ZAVRecArrayRead");
    }
}

void BM_GetCount(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    installStore(n);
    const std::string app = lastApp(n);
    for (auto _ : state) {
        if (ZAVRecGetCount(app.c_str()) != 10) return fail(state, "ZAVRecGetCount");
    }
}

void BM_GetAllCount(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    installStore(n);
    for (auto _ : state) {
        if (ZAVRecGetAllCount() != n) return fail(state, "ZAVRecGetAllCount");
    }
}

// The all-applications read of an array sized by the count. The snapshot
// switch gives the curve of the nested reads that each load the file again.
void allRead(benchmark::State &state, bool snapshots)
{
    const int n = static_cast<int>(state.range(0));
    installStore(n);
    zav::setCallSharing(snapshots);
    std::vector<ZAVRecAll> recs(static_cast<size_t>(n));
    for (auto _ : state) {
        if (ZAVRecAllRead(n, recs.data()) != n) {
            fail(state, "ZAVRecAllRead");
            break;
        }
    }
    zav::setCallSharing(true);
    state.counters["applications"] = n / 10;
}
void BM_AllRead(benchmark::State &state)
{
    allRead(state, true);
}
void BM_AllReadNoSnapshot(benchmark::State &state)
{
    allRead(state, false);
}

// ZAVRecAllRead and one ZAVRecArrayRead of the same store in turn within
// every iteration, each on the thread's CPU clock (system time included:
// the application checks ask the file system).
void BM_AllReadPaired(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    installStore(n);
    const std::string app = lastApp(n);
    std::vector<ZAVRecAll> all(static_cast<size_t>(n));
    ZAVRec list[10];
    const std::vector<double> ns =
        zavbench::timeInTurn(state,
                             {[&] { return ZAVRecArrayRead(app.c_str(), 10, list) == 10; },
                              [&] { return ZAVRecAllRead(n, all.data()) == n; }},
                             "ZAVRecAllRead or ZAVRecArrayRead");
    state.counters["arrayread_ns"] = ns[0];
    state.counters["allread_ns"] = ns[1];
}

void BM_AllReadWithApp(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    installStore(n);
    std::vector<ZAVRecWithApp> recs(static_cast<size_t>(n));
    for (auto _ : state) {
        SInt32 got = ZAVRecAllReadWithApp(n, recs.data());
        for (SInt32 i = 0; i < got; ++i) {
            if (recs[i].versionString) CFRelease(recs[i].versionString);
            recs[i].versionString = nullptr;
        }
        if (got != n) return fail(state, "ZAVRecAllReadWithApp");
    }
}

// An update of an existing record: the store keeps its size.
void BM_WriteUpdate(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    installStore(n);
    const std::string app = lastApp(n);
    UInt32 flip = 0;
    for (auto _ : state) {
        ZAVRec r = benchRecord("Record 05", (flip ^= 1u << 31));
        if (ZAVRecWrite(app.c_str(), &r) != 1) return fail(state, "ZAVRecWrite");
    }
}

// An append of a new record: the store grows by one record per iteration, a
// few hundred bytes on stores of hundreds of kilobytes.
void BM_WriteAppend(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    installStore(n);
    const std::string app = lastApp(n);
    int serial = 0;
    char name[32];
    for (auto _ : state) {
        snprintf(name, sizeof name, "Added %d", serial++);
        ZAVRec r = benchRecord(name);
        if (ZAVRecWrite(app.c_str(), &r) != 1) return fail(state, "ZAVRecWrite");
    }
}

void BM_ItemWrite(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    installStore(n);
    const std::string app = lastApp(n);
    UInt32 value = 0;
    for (auto _ : state) {
        value ^= 1;
        if (ZAVRecItemWrite(app.c_str(), "Record 05", kZAVItemInformationBit31, &value) != 1)
            return fail(state, "ZAVRecItemWrite");
    }
}

// A delete of one record; the store is put back, untimed, before the next.
void BM_Delete(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string app = lastApp(n);
    const ZAVRec r = benchRecord("Record 04");
    for (auto _ : state) {
        state.PauseTiming();
        installStore(n);
        state.ResumeTiming();
        if (ZAVRecDelete(app.c_str(), &r) != 1) return fail(state, "ZAVRecDelete");
    }
}

void BM_WriteAppInfo(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    installStore(n);
    const std::string app = lastApp(n);
    const std::string bundle = zavbench::domainRoot() + "/Applications/Varno Software/App 0000.app";
    ZAVAppInfo info;
    memset(&info, 0, sizeof info);
    info.creator = 0x4D72476C; // "MrGl"
    FSRef ref;
    FSSpec spec;
    if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(bundle.c_str()), &ref, nullptr) != 0 ||
        FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != 0)
        return fail(state, "the fixture bundle has no FSSpec");
    memcpy(&info.spec, &spec, sizeof spec);
    for (auto _ : state) {
        if (ZAVRecWriteAppInfo(app.c_str(), "Record 01", &info) != 1)
            return fail(state, "ZAVRecWriteAppInfo");
    }
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(100)->Arg(1000)->Arg(10000);
}

} // namespace

BENCHMARK(BM_ReadFirst)->Apply(sizes);
BENCHMARK(BM_ReadLast)->Apply(sizes);
BENCHMARK(BM_ArrayRead)->Apply(sizes);
BENCHMARK(BM_GetCount)->Apply(sizes);
BENCHMARK(BM_GetAllCount)->Apply(sizes);
BENCHMARK(BM_AllRead)->Apply(sizes);
// Each application loads the file twice more: one repetition is plenty.
BENCHMARK(BM_AllReadNoSnapshot)->Apply(sizes)->Repetitions(1);
BENCHMARK(BM_AllReadPaired)->Apply(sizes);
BENCHMARK(BM_AllReadWithApp)->Apply(sizes);
BENCHMARK(BM_WriteUpdate)->Apply(sizes);
BENCHMARK(BM_WriteAppend)->Apply(sizes);
BENCHMARK(BM_ItemWrite)->Apply(sizes);
BENCHMARK(BM_Delete)->Apply(sizes);
BENCHMARK(BM_WriteAppInfo)->Apply(sizes);

int main(int argc, char **argv)
{
    // The domain first: no library call may look at the machine's folders.
    zavbench::domainRoot();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
