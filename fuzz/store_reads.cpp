// Fuzzes every exported read and count over a store file made of the input.
// "@ROOT@" in the input stands for the local domain's root, so that
// "appinfo" paths can name the installed fixture applications. The names
// asked for are a small fixed set (the core products, an empty
// name, one of exactly 31 bytes) and those the input itself holds: its
// top-level keys and the record names of their lists.
//
// Beyond "no crash, no leak", each input must keep these promises:
// - results stay in their ranges and no read writes past the array it was
//   given (a guard element after the array must be left as it was);
// - the plain reads and their Installer twins give the same bytes;
// - a count n > 0 means a sequential read with room for more delivers n,
//   and the all-applications read with room for all delivers the total;
// - an item read agrees with the record read of the same name;
// - reads never write: the store file is byte for byte as it was, and the
//   Preferences folder holds nothing else afterwards;
// - no object of the compat layer outlives the input.

#include <ZAVRecLib.h>
#include <ZAVCompat/Testing.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"

#define CHECK ZAVFUZZ_CHECK

namespace {

constexpr SInt32 kMaxArray = 8;
constexpr SInt32 kMaxAll = 48;
// Every read loads the whole store: a few names keep the run fast.
constexpr size_t kMaxNamesFromInput = 5;
constexpr size_t kMaxRecordNames = 6;

zavfuzz::Domain &domain()
{
    static zavfuzz::Domain d;
    return d;
}

// Installed core products, so that the WithApp reads find applications and
// read their bundles.
void makeInstalledProducts()
{
    struct Product {
        const char *folder, *pkgInfo, *version;
    };
    for (const Product &p : {Product{"MirelloGallery.app", "APPLMrGl", "4.2.0"},
                             Product{"Varno Develop.app", "APPLVrDv", "4.3"}}) {
        std::string contents = domain().makerDir() + "/" + p.folder + "/Contents";
        zavfuzz::makeDirs(contents);
        std::string info = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>" +
                           std::string(p.version) + "</string></dict></plist>\n";
        zavfuzz::writeFile(contents + "/Info.plist", info.data(), info.size());
        zavfuzz::writeFile(contents + "/PkgInfo", p.pkgInfo, 8);
    }
}

// Things that "appinfo" paths of hostile stores name: a FIFO (a read that
// opened it would wait for ever), a link loop, a link to an application, a
// folder, and a plain file whose Finder information gives a creator code.
void makeHostileObjects()
{
    const std::string root = domain().root();
    mkfifo((root + "/fifo").c_str(), 0644);
    symlink("loop", (root + "/loop").c_str());
    symlink((domain().makerDir() + "/MirelloGallery.app").c_str(), (root + "/link.app").c_str());
    zavfuzz::makeDirs(root + "/folder");
    // The same inside the maker's folder, which the WithApp reads walk.
    mkfifo((domain().makerDir() + "/fifo").c_str(), 0644);
    symlink("loop", (domain().makerDir() + "/loop").c_str());
    symlink("..", (domain().makerDir() + "/up").c_str());
    const std::string plain = root + "/plain";
    zavfuzz::writeFile(plain, "x", 1);
    char finderInfo[32] = "APPLMrGl";
    // Not every file system takes user attributes; the file stays plain then.
    setxattr(plain.c_str(), "user.com.apple.FinderInfo", finderInfo, sizeof finderInfo, 0);
}

void addName(std::vector<std::string> &names, const std::string &name)
{
    for (const std::string &n : names)
        if (n == name) return;
    names.push_back(name);
}

// A string as a name of at most 31 bytes, or false.
bool nameOf(CFTypeRef value, std::string &out)
{
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return false;
    char buffer[64];
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer,
                            kCFStringEncodingUTF8))
        return false;
    if (std::strlen(buffer) >= sizeof(ZAVRec::name)) return false;
    out = buffer;
    return true;
}

void namesFromInput(const uint8_t *data, size_t size, std::vector<std::string> &apps,
                    std::vector<std::string> &records)
{
    CFDataRef bytes = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
    CFPropertyListRef root =
        CFPropertyListCreateFromXMLData(nullptr, bytes, kCFPropertyListImmutable, nullptr);
    CFRelease(bytes);
    if (!root) return;
    if (CFGetTypeID(root) == CFDictionaryGetTypeID()) {
        auto dict = static_cast<CFDictionaryRef>(root);
        CFIndex n = CFDictionaryGetCount(dict);
        std::vector<const void *> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        size_t taken = 0;
        for (CFIndex i = 0; i < n && taken < kMaxNamesFromInput; ++i) {
            std::string name;
            if (!nameOf(keys[static_cast<size_t>(i)], name)) continue;
            addName(apps, name);
            ++taken;
            CFTypeRef list = values[static_cast<size_t>(i)];
            if (CFGetTypeID(list) != CFArrayGetTypeID()) continue;
            auto array = static_cast<CFArrayRef>(list);
            for (CFIndex j = 0; j < CFArrayGetCount(array) && j < 4; ++j) {
                CFTypeRef element = CFArrayGetValueAtIndex(array, j);
                if (CFGetTypeID(element) != CFDictionaryGetTypeID()) continue;
                std::string recordName;
                if (nameOf(
                        CFDictionaryGetValue(static_cast<CFDictionaryRef>(element), CFSTR("name")),
                        recordName))
                    if (records.size() < kMaxRecordNames) addName(records, recordName);
            }
        }
    }
    CFRelease(root);
}

// Arrays with one guard element after the `count` the call is told of.
template <typename T> struct Guarded {
    explicit Guarded(SInt32 count) : count(count), storage(static_cast<size_t>(count) + 1)
    {
        std::memset(storage.data(), 0, sizeof(T) * static_cast<size_t>(count));
        std::memset(&storage[static_cast<size_t>(count)], 0xA5, sizeof(T));
    }
    T *data() { return storage.data(); }
    bool guardIntact() const
    {
        const auto *g =
            reinterpret_cast<const unsigned char *>(&storage[static_cast<size_t>(count)]);
        for (size_t i = 0; i < sizeof(T); ++i)
            if (g[i] != 0xA5) return false;
        return true;
    }
    SInt32 count;
    std::vector<T> storage;
};

// Every name field the reads filled ends within its 32 bytes.
bool terminated(const char (&field)[32])
{
    return std::memchr(field, '\0', sizeof field);
}

// The version strings are the caller's: every one found in the zeroed
// elements is released, whatever the result was.
void releaseVersionStrings(ZAVRecWithApp *recs, SInt32 count)
{
    for (SInt32 i = 0; i < count; ++i) {
        if (recs[i].versionString) {
            CHECK(recs[i].installed == 1);
            CFRelease(recs[i].versionString);
            recs[i].versionString = nullptr;
        }
    }
}

void readsOfApplication(const std::string &app, const std::vector<std::string> &records,
                        bool withRecords)
{
    const char *a = app.c_str();
    SInt32 n = ZAVRecGetCount(a);
    CHECK(n >= 0);

    for (SInt32 k : {SInt32(1), n + 1 < kMaxArray ? n + 1 : kMaxArray}) {
        Guarded<ZAVRec> plain(k), installer(k);
        SInt32 got = ZAVRecArrayRead(a, k, plain.data());
        CHECK(got >= -1 && got <= k);
        CHECK(plain.guardIntact());
        for (SInt32 i = 0; i < got; ++i)
            CHECK(terminated(plain.data()[i].name));
        CHECK(ZAVRecArrayReadInstaller(a, k, installer.data()) == got);
        CHECK(std::memcmp(plain.data(), installer.data(), sizeof(ZAVRec) * size_t(k)) == 0);
        // Counting decodes every acceptable record, so a read with room for
        // them all delivers that many.
        if (n > 0 && k > n) CHECK(got == n);

        Guarded<ZAVRecWithApp> withApp(k);
        SInt32 gotWithApp = ZAVRecArrayReadWithApp(a, k, withApp.data());
        CHECK(gotWithApp >= -1 && gotWithApp <= k);
        CHECK(withApp.guardIntact());
        for (SInt32 i = 0; i < gotWithApp; ++i)
            CHECK(std::strcmp(withApp.data()[i].appName, a) == 0 &&
                  terminated(withApp.data()[i].rec.name));
        releaseVersionStrings(withApp.data(), k);
    }

    if (!withRecords) return;
    for (const std::string &r : records) {
        ZAVRec rec, twin;
        std::memset(&rec, 0, sizeof rec);
        std::memcpy(rec.name, r.c_str(), r.size() + 1);
        twin = rec;
        SInt32 got = ZAVRecRead(a, &rec);
        CHECK(got == 0 || got == 1);
        CHECK(std::strcmp(rec.name, r.c_str()) == 0);
        CHECK(ZAVRecReadInstaller(a, &twin) == got);
        CHECK(std::memcmp(&rec, &twin, sizeof rec) == 0);

        // Two of the seven selectors (the last one invalid) per name, a
        // different pair for each name.
        const UInt32 first = static_cast<UInt32>(r.size() % 7);
        for (UInt32 item : {first, (first + 3) % 7}) {
            UInt32 value = 0xDEADBEEF;
            SInt32 itemGot = ZAVRecItemRead(a, r.c_str(), item, &value);
            if (item > kZAVItemInformationBit29) {
                CHECK(itemGot == 0);
                continue;
            }
            CHECK(itemGot == got);
            if (!got) continue;
            const char *codes[] = {rec.region, rec.language, rec.version};
            if (item <= kZAVItemVersion)
                CHECK(std::memcmp(&value, codes[item], 4) == 0);
            else
                CHECK(value == ((rec.information >> (31 - (item - kZAVItemInformationBit31))) & 1));
        }

        ZAVRecWithApp withApp;
        std::memset(&withApp, 0, sizeof withApp);
        SInt32 gotWithApp = ZAVRecReadWithApp(a, r.c_str(), &withApp);
        CHECK(gotWithApp == 0 || gotWithApp == 1);
        CHECK(std::strcmp(withApp.rec.name, r.c_str()) == 0);
        if (gotWithApp == 1) CHECK(std::strcmp(withApp.appName, a) == 0);
        releaseVersionStrings(&withApp, 1);

        ZAVAppInfo info;
        std::memset(&info, 0, sizeof info);
        SInt32 gotInfo = ZAVRecReadAppInfo(a, r.c_str(), &info);
        CHECK(gotInfo == 0 || gotInfo == 1);
    }
}

void allReads()
{
    SInt32 total = ZAVRecGetAllCount();
    CHECK(total >= 0);
    for (SInt32 k : {SInt32(1), total + 1 < kMaxAll ? total + 1 : kMaxAll}) {
        Guarded<ZAVRecAll> all(k);
        SInt32 got = ZAVRecAllRead(k, all.data());
        CHECK(got >= -1 && got <= k);
        CHECK(all.guardIntact());
        for (SInt32 i = 0; i < got; ++i)
            CHECK(terminated(all.data()[i].appName) && terminated(all.data()[i].rec.name));
        if (k > total && got != -1) CHECK(got == total);

        Guarded<ZAVRecWithApp> withApp(k);
        SInt32 gotWithApp = ZAVRecAllReadWithApp(k, withApp.data());
        CHECK(gotWithApp >= -1 && gotWithApp <= k);
        CHECK(withApp.guardIntact());
        for (SInt32 i = 0; i < gotWithApp; ++i)
            CHECK(terminated(withApp.data()[i].appName) && terminated(withApp.data()[i].rec.name));
        releaseVersionStrings(withApp.data(), k);
    }
}

// Names in the Preferences folder other than the store.
bool preferencesHoldOnlyTheStore()
{
    DIR *dir = opendir(domain().prefsDir().c_str());
    if (!dir) return false;
    bool only = true;
    const std::string store = ZAV_VENDOR_PREFIX ".ZAV.plist";
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != store) only = false;
    }
    closedir(dir);
    return only;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    domain();
    makeInstalledProducts();
    makeHostileObjects();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const long before = ZAVCompatGetLiveObjectCount();
    const std::string store = domain().storePath();
    std::string bytes(reinterpret_cast<const char *>(data), size);
    for (size_t at = bytes.find("@ROOT@"); at != std::string::npos; at = bytes.find("@ROOT@", at))
        bytes.replace(at, 6, domain().root());
    data = reinterpret_cast<const uint8_t *>(bytes.data());
    size = bytes.size();
    zavfuzz::writeFile(store, data, size);

    std::vector<std::string> apps = {"MirelloGallery", "Varno Develop", "", std::string(31, 'A')};
    std::vector<std::string> records = {"MirelloGallery", "Varno Develop"};
    namesFromInput(data, size, apps, records);
    CHECK(ZAVCompatGetLiveObjectCount() == before);

    for (const std::string &app : apps)
        readsOfApplication(app, records, true);
    // Names that only the lists of odd inputs carry: counts and arrays only.
    for (const std::string &app : {std::string(), std::string(31, 'A')})
        readsOfApplication(app, records, false);
    allReads();

    std::string after;
    CHECK(zavfuzz::readFile(store, after));
    CHECK(after.size() == size && std::memcmp(after.data(), data, size) == 0);
    CHECK(preferencesHoldOnlyTheStore());
    CHECK(ZAVCompatGetLiveObjectCount() == before);
    return 0;
}
