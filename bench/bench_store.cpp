// The store's cost: every call loads and parses the whole file, and every
// changing call renders and writes it whole. These benchmarks time that cycle
// on stores shaped like real ones (ten records per application, a third of
// them with "appinfo") next to the floor: reading the bytes, and expat's bare
// parse of the same bytes without handlers.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <ZAVCompat/ZAVCompat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// A store of `records` records, ten per application.
CFMutableDictionaryRef makeStore(int records)
{
    CFMutableDictionaryRef root = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    char buf[64];
    for (int app = 0; app * 10 < records; ++app) {
        CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (int r = 0; r < 10 && app * 10 + r < records; ++r) {
            CFMutableDictionaryRef rec = CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            snprintf(buf, sizeof buf, "Record %02d", r);
            CFStringRef name = CFStringCreateWithCString(nullptr, buf, kCFStringEncodingUTF8);
            CFDictionarySetValue(rec, CFSTR("name"), name);
            CFRelease(name);
            const SInt32 values[4] = {0x55532020, 0x656E2020, 0x34323020, (SInt32)(r << 29)};
            const char *keys[4] = {"region", "language", "version", "information"};
            for (int k = 0; k < 4; ++k) {
                CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &values[k]);
                CFStringRef key = CFStringCreateWithCString(nullptr, keys[k], kCFStringEncodingUTF8);
                CFDictionarySetValue(rec, key, n);
                CFRelease(key);
                CFRelease(n);
            }
            if (r % 3 == 0) {
                snprintf(buf, sizeof buf, "/Applications/Varno Software/App %04d.app", app);
                CFStringRef path = CFStringCreateWithCString(nullptr, buf, kCFStringEncodingUTF8);
                const void *k[2] = {CFSTR("path"), CFSTR("creator")};
                const void *v[2] = {path, CFSTR("MrGl")};
                CFDictionaryRef info = CFDictionaryCreate(nullptr, k, v, 2,
                                                          &kCFTypeDictionaryKeyCallBacks,
                                                          &kCFTypeDictionaryValueCallBacks);
                CFDictionarySetValue(rec, CFSTR("appinfo"), info);
                CFRelease(info);
                CFRelease(path);
            }
            CFArrayAppendValue(list, rec);
            CFRelease(rec);
        }
        snprintf(buf, sizeof buf, "Application %04d", app);
        CFStringRef appName = CFStringCreateWithCString(nullptr, buf, kCFStringEncodingUTF8);
        CFDictionarySetValue(root, appName, list);
        CFRelease(appName);
        CFRelease(list);
    }
    return root;
}

struct Fixture {
    std::string dir;
    std::string path;
    CFDataRef bytes = nullptr;
};

// One store file per size, made once and kept for the run.
const Fixture &fixture(int records)
{
    static std::map<int, Fixture> cache;
    auto it = cache.find(records);
    if (it != cache.end()) return it->second;
    Fixture f;
    char tmpl[] = "/tmp/zavrec-bench-XXXXXX";
    f.dir = mkdtemp(tmpl);
    f.path = f.dir + "/store.plist";
    CFMutableDictionaryRef root = makeStore(records);
    f.bytes = CFPropertyListCreateXMLData(nullptr, root);
    CFRelease(root);
    if (!f.bytes) {
        fprintf(stderr, "rendering the fixture store failed\n");
        std::exit(1);
    }
    FILE *out = fopen(f.path.c_str(), "wb");
    fwrite(CFDataGetBytePtr(f.bytes), 1, CFDataGetLength(f.bytes), out);
    fclose(out);
    return cache.emplace(records, std::move(f)).first->second;
}

void setBytes(benchmark::State &state, const Fixture &f)
{
    state.SetBytesProcessed(state.iterations() * CFDataGetLength(f.bytes));
    state.counters["file_bytes"] = CFDataGetLength(f.bytes);
}

void BM_ReadFile(benchmark::State &state)
{
    const Fixture &f = fixture(state.range(0));
    CFStringRef path = CFStringCreateWithCString(nullptr, f.path.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false);
    for (auto _ : state) {
        CFDataRef data = nullptr;
        SInt32 err = 0;
        CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &err);
        benchmark::DoNotOptimize(data);
        if (data) CFRelease(data);
    }
    CFRelease(url);
    CFRelease(path);
    setBytes(state, f);
}

void BM_ExpatBare(benchmark::State &state)
{
    const Fixture &f = fixture(state.range(0));
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        int ok = XML_Parse(p, reinterpret_cast<const char *>(CFDataGetBytePtr(f.bytes)),
                           static_cast<int>(CFDataGetLength(f.bytes)), 1);
        benchmark::DoNotOptimize(ok);
        XML_ParserFree(p);
    }
    setBytes(state, f);
}

void BM_Load(benchmark::State &state)
{
    const Fixture &f = fixture(state.range(0));
    for (auto _ : state) {
        CFPropertyListRef plist =
            CFPropertyListCreateFromXMLData(nullptr, f.bytes, kCFPropertyListImmutable, nullptr);
        benchmark::DoNotOptimize(plist);
        CFRelease(plist);
    }
    setBytes(state, f);
}

void BM_LoadMutable(benchmark::State &state)
{
    const Fixture &f = fixture(state.range(0));
    for (auto _ : state) {
        CFPropertyListRef plist = CFPropertyListCreateFromXMLData(
            nullptr, f.bytes, kCFPropertyListMutableContainersAndLeaves, nullptr);
        benchmark::DoNotOptimize(plist);
        CFRelease(plist);
    }
    setBytes(state, f);
}

void BM_Render(benchmark::State &state)
{
    const Fixture &f = fixture(state.range(0));
    CFPropertyListRef plist =
        CFPropertyListCreateFromXMLData(nullptr, f.bytes, kCFPropertyListImmutable, nullptr);
    for (auto _ : state) {
        CFDataRef data = CFPropertyListCreateXMLData(nullptr, plist);
        benchmark::DoNotOptimize(data);
        CFRelease(data);
    }
    CFRelease(plist);
    setBytes(state, f);
}

// Rendering plus the atomic, durable write (temporary file, fsync, rename,
// fsync of the folder).
void BM_Save(benchmark::State &state)
{
    const Fixture &f = fixture(state.range(0));
    CFPropertyListRef plist =
        CFPropertyListCreateFromXMLData(nullptr, f.bytes, kCFPropertyListImmutable, nullptr);
    std::string target = f.dir + "/saved.plist";
    CFStringRef path = CFStringCreateWithCString(nullptr, target.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false);
    for (auto _ : state) {
        CFDataRef data = CFPropertyListCreateXMLData(nullptr, plist);
        SInt32 err = 0;
        bool ok = CFURLWriteDataAndPropertiesToResource(url, data, nullptr, &err);
        benchmark::DoNotOptimize(ok);
        CFRelease(data);
    }
    CFRelease(url);
    CFRelease(path);
    CFRelease(plist);
    setBytes(state, f);
}

} // namespace

BENCHMARK(BM_ReadFile)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ExpatBare)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Load)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LoadMutable)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Render)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Save)->Arg(100)->Arg(1000)->Arg(10000);

BENCHMARK_MAIN();
