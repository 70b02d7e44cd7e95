#include "BenchSupport.hpp"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace zavbench {
namespace {

void die(const std::string &what)
{
    // std::exit runs static destructors, so a domain already made is still removed.
    fprintf(stderr, "zavrec_bench: %s\n", what.c_str());
    std::exit(1);
}

void writeFile(const std::string &path, const void *bytes, size_t size)
{
    FILE *out = fopen(path.c_str(), "wb");
    // fclose counts as part of the write, since buffered bytes may fail only when flushed.
    if (!out || fwrite(bytes, 1, size, out) != size || fclose(out) != 0)
        die("cannot write " + path);
}

std::string makerFolder()
{
    return domainRoot() + "/Applications/Varno Software";
}

} // namespace

std::string bundlePath(int app)
{
    char buf[64];
    // Application 42 gives "/App 0042.app". bench_api.cpp spells out the path of application 0, so
    // the two must change together.
    snprintf(buf, sizeof buf, "/App %04d.app", app);
    return makerFolder() + buf;
}

// The fixture bundle that the "appinfo" entries of application `app` name.
void makeBundle(int app)
{
    const std::string contents = bundlePath(app) + "/Contents";
    std::filesystem::create_directories(contents);
    const std::string pkgInfo = contents + "/PkgInfo";
    // Paths depend on the application number alone, so shapes share bundles, and PkgInfo marks one
    // already made.
    if (access(pkgInfo.c_str(), F_OK) == 0) return;
    writeFile(pkgInfo, "APPLMrGl", 8);
    static const char info[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>CFBundleVersion</key>\n\t<string>1.0</string>\n</dict>\n</plist>\n";
    // The size leaves out the literal's closing NUL, which is not part of the XML.
    writeFile(contents + "/Info.plist", info, sizeof info - 1);
}

namespace {

struct Domain {
    std::string root;
    Domain()
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/zavrec-bench-XXXXXX";
        if (!mkdtemp(tmpl)) die("cannot make a temporary folder");
        root = tmpl;
        // The 1 overwrites a value inherited from the environment.
        setenv("ZAV_LOCAL_DOMAIN_ROOT", root.c_str(), 1);
        std::filesystem::create_directories(root + "/Library/Preferences");
    }
    ~Domain()
    {
        // With an error code remove_all reports failure instead of throwing, which in a destructor
        // would terminate the program.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

} // namespace

const std::string &domainRoot()
{
    static Domain domain;
    return domain.root;
}

std::string storePath()
{
    return domainRoot() + "/Library/Preferences/" ZAV_VENDOR_PREFIX_FOR_BENCH ".ZAV.plist";
}

int Shape::recordsOf(int app) const
{
    // With 25 records at 10 each, applications 0 and 1 get 10 and application 2 gets 5. An index
    // of apps() or more gives zero or less.
    const int left = records - app * perApp;
    return left < perApp ? left : perApp;
}

Shape benchmarkShape(int records)
{
    // In a full list of ten, records 0, 3, 6 and 9 carry "appinfo".
    return {"benchmark-" + std::to_string(records), records, 10, 3, 0};
}

// A nameLength of 20 pads "Application 0042" with four x's; one below 16 cuts into the number, and
// equal names would replace each other's lists in makeStore.
std::string appName(int app, int nameLength)
{
    char buf[32];
    snprintf(buf, sizeof buf, "Application %04d", app);
    std::string name = buf;
    // Long names keep the number first, so that they stay distinct.
    if (nameLength > 0) name.resize(static_cast<size_t>(nameLength), 'x');
    return name;
}

std::string lastApp(const Shape &shape)
{
    return appName(shape.apps() - 1, shape.nameLength);
}

std::string recordName(int r)
{
    char buf[32];
    snprintf(buf, sizeof buf, "Record %02d", r);
    return buf;
}

// The caller owns the result. Containers retain what is put in them, so each local reference is
// released once stored.
CFMutableDictionaryRef makeStore(const Shape &shape)
{
    CFMutableDictionaryRef root = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (int app = 0; app < shape.apps(); ++app) {
        if (shape.appinfoEvery > 0) makeBundle(app);
        CFStringRef path = CFStringCreateWithCString(nullptr, bundlePath(app).c_str(),
                                                     kCFStringEncodingUTF8);
        CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (int r = 0; r < shape.recordsOf(app); ++r) {
            CFMutableDictionaryRef rec = CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            CFStringRef name =
                CFStringCreateWithCString(nullptr, recordName(r).c_str(), kCFStringEncodingUTF8);
            CFDictionarySetValue(rec, CFSTR("name"), name);
            CFRelease(name);
            // Matched to keys by index. The codes are those of benchRecord with the first
            // character in the high byte; the flags put r % 8 in the top three bits, so record 5
            // gets 0xA0000000.
            const SInt32 values[4] = {0x55532020, 0x656E2020, 0x34323020,
                                      static_cast<SInt32>(static_cast<UInt32>(r % 8) << 29)};
            const CFStringRef keys[4] = {CFSTR("region"), CFSTR("language"), CFSTR("version"),
                                         CFSTR("information")};
            for (int k = 0; k < 4; ++k) {
                CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &values[k]);
                CFDictionarySetValue(rec, keys[k], n);
                CFRelease(n);
            }
            // The test for zero comes first to keep the modulo from dividing by it.
            if (shape.appinfoEvery > 0 && r % shape.appinfoEvery == 0) {
                const void *k[2] = {CFSTR("path"), CFSTR("creator")};
                const void *v[2] = {path, CFSTR("MrGl")};
                CFDictionaryRef info =
                    CFDictionaryCreate(nullptr, k, v, 2, &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks);
                CFDictionarySetValue(rec, CFSTR("appinfo"), info);
                CFRelease(info);
            }
            CFArrayAppendValue(list, rec);
            CFRelease(rec);
        }
        CFRelease(path);
        CFStringRef key = CFStringCreateWithCString(
            nullptr, appName(app, shape.nameLength).c_str(), kCFStringEncodingUTF8);
        CFDictionarySetValue(root, key, list);
        CFRelease(key);
        CFRelease(list);
    }
    return root;
}

namespace {
struct Stored {
    CFDataRef bytes = nullptr;
    std::string copyPath;
};

// The name alone is the key, so shapes that differ need different names. Map entries don't move on
// later inserts, so returned references stay valid.
const Stored &stored(const Shape &shape)
{
    static std::map<std::string, Stored> cache;
    auto it = cache.find(shape.name);
    if (it != cache.end()) return it->second;
    Stored s;
    CFMutableDictionaryRef root = makeStore(shape);
    s.bytes = CFPropertyListCreateXMLData(nullptr, root);
    CFRelease(root);
    if (!s.bytes) die("rendering the fixture store failed");
    s.copyPath = domainRoot() + "/store-" + shape.name + ".plist";
    writeFile(s.copyPath, CFDataGetBytePtr(s.bytes), static_cast<size_t>(CFDataGetLength(s.bytes)));
    // The entry takes over the one reference to the bytes; callers borrow it and must not release
    // it.
    return cache.emplace(shape.name, s).first->second;
}
} // namespace

CFDataRef storeBytes(const Shape &shape)
{
    return stored(shape).bytes;
}
const std::string &storeCopyPath(const Shape &shape)
{
    return stored(shape).copyPath;
}

void installStore(const Shape &shape)
{
    // Rewriting from the cached bytes discards whatever an earlier benchmark changed in the live
    // store.
    CFDataRef bytes = storeBytes(shape);
    writeFile(storePath(), CFDataGetBytePtr(bytes), static_cast<size_t>(CFDataGetLength(bytes)));
}

ZAVRec benchRecord(const std::string &name, UInt32 information)
{
    ZAVRec r;
    // Zeroes every field not set below; snprintf then cuts a name that is too long and still
    // terminates it.
    memset(&r, 0, sizeof r);
    snprintf(r.name, sizeof r.name, "%s", name.c_str());
    memcpy(r.region, "US  ", 4);
    memcpy(r.language, "en  ", 4);
    memcpy(r.version, "420 ", 4);
    r.information = information;
    return r;
}

double threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void releaseVersions(ZAVRecWithApp *recs, SInt32 n)
{
    // Clearing the pointer lets the array be reused or passed here again without a double release.
    for (SInt32 i = 0; i < n; ++i)
        if (recs[i].versionString) {
            CFRelease(recs[i].versionString);
            recs[i].versionString = nullptr;
        }
}

} // namespace zavbench
