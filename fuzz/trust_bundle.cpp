// Fuzzes the reading of an application's Info.plist and PkgInfo through the
// trust checks. The input is the bundle's Contents/Info.plist, then
// "\n--PkgInfo--\n", then its Contents/PkgInfo (no separator: no PkgInfo).
// The bundle lies in the maker's folder as MirelloGallery.app; the store
// holds the core product's own record and a second record whose "appinfo"
// names the bundle, so the plain and WithApp reads both look at it.
//
// Beyond "no crash, no leak", each input must keep these promises:
// - a numeric version made of a version text holds only decimal digits
//   (every hexadecimal digit 0 to 9), and a text without a digit gives none;
// - the creator code of the bundle is bytes 4 to 7 of a PkgInfo that has
//   them;
// - the plain read of the second record is delivered exactly when its
//   "appinfo" checks out;
// - a WithApp element with a version string is marked installed, and its
//   version code ends in a space;
// - no object of the compat layer outlives the input.

#include <ZAVRecLib.h>
#include <ZAVCompat/Testing.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.hpp"
#include "frame/Frame.hpp"
#include "platform/Platform.hpp"
#include "store/Store.hpp"
#include "trust/Trust.hpp"

#define CHECK ZAVFUZZ_CHECK

namespace {

const char kSeparator[] = "\n--PkgInfo--\n";

zavfuzz::Domain &domain()
{
    static zavfuzz::Domain d;
    return d;
}

std::string bundlePath()
{
    return domain().makerDir() + "/MirelloGallery.app";
}

OSType codeFromBytes(const char *p)
{
    return (OSType(UInt8(p[0])) << 24) | (OSType(UInt8(p[1])) << 16) | (OSType(UInt8(p[2])) << 8) |
           OSType(UInt8(p[3]));
}

// Four printable ASCII bytes that XML carries as they are.
bool isPlainCode(const std::string &code)
{
    if (code.size() != 4) return false;
    for (char c : code)
        if (c < 0x20 || c > 0x7E || c == '<' || c == '&' || c == '>') return false;
    return true;
}

std::string recordXML(const char *name, const char *version, const std::string &creator)
{
    return "<dict><key>name</key><string>" + std::string(name) +
           "</string><key>region</key><integer>1431511072</integer>"
           "<key>language</key><integer>1701716000</integer><key>version</key><integer>" +
           std::to_string(static_cast<SInt32>(codeFromBytes(version))) +
           "</integer><key>information</key><integer>0</integer>"
           "<key>appinfo</key><dict><key>path</key><string>" +
           bundlePath() + "</string><key>creator</key><string>" + creator +
           "</string></dict></dict>";
}

void writeStore(const std::string &pkgCreator)
{
    std::string creator = isPlainCode(pkgCreator) ? pkgCreator : "MrGl";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>MirelloGallery</key><array>" +
                      recordXML("MirelloGallery", "420 ", "MrGl") +
                      recordXML("Plugin", "420 ", creator) +
                      "</array><key>Varno Develop</key><array>" +
                      recordXML("Varno Develop", "430 ", "VrDv") + "</array></dict></plist>\n";
    zavfuzz::writeFile(domain().storePath(), xml.data(), xml.size());
}

// Every nibble 0 to 9: the digits of a text read as hexadecimal.
bool decimalNibbles(UInt32 v)
{
    for (int i = 0; i < 8; ++i, v >>= 4)
        if ((v & 0xF) > 9) return false;
    return true;
}

bool hasASCIIDigit(CFStringRef s)
{
    for (CFIndex i = 0; i < CFStringGetLength(s); ++i) {
        UniChar c = CFStringGetCharacterAtIndex(s, i);
        if (c >= '0' && c <= '9') return true;
    }
    return false;
}

void checkVersionText(CFTypeRef value)
{
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return;
    auto text = static_cast<CFStringRef>(value);
    UInt32 v = 0x5A5A5A5A;
    int ok = CFStringGetMajorVersionInteger(text, &v);
    CHECK(ok == 0 || ok == 1);
    CHECK(ok == (hasASCIIDigit(text) ? 1 : 0));
    if (ok)
        CHECK(decimalNibbles(v));
    else
        CHECK(v == 0x5A5A5A5A);
}

void checkWithApp(ZAVRecWithApp &element)
{
    if (element.versionString) {
        CHECK(element.installed == 1);
        CHECK(CFGetTypeID(element.versionString) == CFStringGetTypeID());
        UInt32 v;
        if (CFStringGetMajorVersionInteger(element.versionString, &v))
            CHECK(element.installedVersion[3] == ' ');
        CFRelease(element.versionString);
        element.versionString = nullptr;
    }
}

ZAVRec recordNamed(const char *name, const char *version)
{
    ZAVRec rec;
    std::memset(&rec, 0, sizeof rec);
    std::strcpy(rec.name, name);
    std::memcpy(rec.version, version, 4);
    return rec;
}

// The trust routines on the bundle and the store's record dictionaries.
void trustRoutines(const std::string &pkgInfo)
{
    CFStringRef path =
        CFStringCreateWithCString(nullptr, bundlePath().c_str(), kCFStringEncodingUTF8);
    CHECK(path);
    CFURLRef url = CFStringCreateWithFilepath(path);
    CHECK(url);

    // The version texts of the dictionary, and the one the library picks.
    if (CFBundleRef bundle = CFBundleCreate(nullptr, url)) {
        if (CFDictionaryRef info = CFBundleGetInfoDictionary(bundle)) {
            for (const char *key :
                 {"CFBundleVersion", "CFBundleShortVersionString", "CFBundleLongVersionString"}) {
                CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
                checkVersionText(CFDictionaryGetValue(info, k));
                CFRelease(k);
            }
        }
        CFRelease(bundle);
    }
    if (CFStringRef text = CFStringCopyVersionString(path)) {
        checkVersionText(text);
        CFRelease(text);
    }
    (void)CFURLBundleGetVersionNumber(url);

    // The creator code comes from PkgInfo when it has one there.
    CFStringRef creator = CFStringCopyHFSCreator(path);
    if (pkgInfo.size() >= 8 && codeFromBytes(pkgInfo.data() + 4) != 0) {
        CHECK(creator);
        bool ascii = true;
        for (size_t i = 4; i < 8; ++i)
            if (pkgInfo[i] <= 0 || pkgInfo[i] > 0x7E) ascii = false;
        if (ascii) CHECK(CFStringGetOSType(creator) == codeFromBytes(pkgInfo.data() + 4));
    }
    if (creator) CFRelease(creator);

    LSItemInfoRecord item{};
    CHECK(LSCopyItemInfoForURL(url, kLSRequestAllInfo, &item) == noErr);
    const LSItemInfoFlags app = kLSItemInfoIsApplication | kLSItemInfoIsPackage;
    CHECK((item.flags & app) == app);
    if (item.extension) CFRelease(item.extension);
    if (item.iconFileName) CFRelease(item.iconFileName);

    const char *versions[] = {"420 ", "430 ", "4   ", "    "};
    for (const char *version : versions) {
        ZAVRec rec = recordNamed("MirelloGallery", version);
        int equal = ZAVRecIsEqualToCFURLBundle(&rec, url);
        CHECK(equal == 0 || equal == 1);
        for (const char *product : {"MirelloGallery", "Varno Develop"}) {
            ZAVRecWithApp target;
            std::memset(&target, 0, sizeof target);
            int installed = ZAVRecIsInstalled(&rec, product, &target);
            CHECK(installed == 0 || installed == 1);
            if (installed) CHECK(target.installed == 1);
            checkWithApp(target);
        }
    }
    ZAVRecWithApp target;
    std::memset(&target, 0, sizeof target);
    ZAVRecWithAppSetFromURL(&target, url);
    CHECK(target.installed == 1);
    checkWithApp(target);
    std::memset(&target, 0, sizeof target);
    ZAVRecWithAppSetFromPath(&target, path);
    CHECK(target.installed == 1);
    checkWithApp(target);

    // The records' "appinfo" against the bundle.
    Boolean exists = false;
    CFDictionaryRef root = ZAVRootCopyFromFile(false, &exists);
    CHECK(root && exists);
    CFStringRef product =
        CFStringCreateWithCString(nullptr, "MirelloGallery", kCFStringEncodingUTF8);
    auto list = static_cast<CFArrayRef>(CFDictionaryGetValue(root, product));
    CFRelease(product);
    CHECK(list && CFArrayGetCount(list) == 2);
    int pluginValid = -1;
    for (CFIndex i = 0; i < 2; ++i) {
        auto record = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
        UInt8 hasAppInfo = 0;
        std::memset(&target, 0, sizeof target);
        int valid = ZAVDictionaryIsValidAppInfo(record, &hasAppInfo, &target);
        CHECK(valid == 0 || valid == 1);
        CHECK(hasAppInfo == 1);
        if (!valid) CHECK(target.installed == 0 && !target.versionString);
        checkWithApp(target);
        CHECK(ZAVDictionaryIsValidAppInfo(record, nullptr, nullptr) == valid);
        CHECK(ZAVDictionaryIsValid(record) == 1);
        CHECK(ZAVRecAndKeyIsCoreProduct(record, "MirelloGallery") == (i == 0 ? 1 : 0));
        if (i == 1) pluginValid = valid;
    }
    CFRelease(root);

    ZAVRec plugin = recordNamed("Plugin", "    ");
    CHECK(ZAVRecRead("MirelloGallery", &plugin) == pluginValid);

    CFRelease(url);
    CFRelease(path);
}

void exportedReads()
{
    for (const char *product : {"MirelloGallery", "Varno Develop"}) {
        ZAVRec rec = recordNamed(product, "    ");
        SInt32 got = ZAVRecRead(product, &rec);
        CHECK(got == 0 || got == 1);
        for (const char *name : {product, "Plugin"}) {
            ZAVRecWithApp element;
            std::memset(&element, 0, sizeof element);
            got = ZAVRecReadWithApp(product, name, &element);
            CHECK(got == 0 || got == 1);
            checkWithApp(element);
            ZAVAppInfo info;
            std::memset(&info, 0, sizeof info);
            got = ZAVRecReadAppInfo(product, name, &info);
            CHECK(got == 0 || got == 1);
        }
        SInt32 count = ZAVRecGetCount(product);
        CHECK(count >= 0 && count <= 2);
        ZAVRecWithApp elements[3];
        std::memset(elements, 0, sizeof elements);
        got = ZAVRecArrayReadWithApp(product, 3, elements);
        CHECK(got >= -1 && got <= 2);
        for (ZAVRecWithApp &e : elements)
            checkWithApp(e);
    }
    ZAVRecWithApp all[4];
    std::memset(all, 0, sizeof all);
    SInt32 got = ZAVRecAllReadWithApp(4, all);
    CHECK(got >= -1 && got <= 3);
    for (ZAVRecWithApp &e : all)
        checkWithApp(e);
    ZAVRecAll plain[4];
    std::memset(plain, 0, sizeof plain);
    got = ZAVRecAllRead(4, plain);
    CHECK(got >= -1 && got <= 3);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    domain();
    zavfuzz::makeDirs(bundlePath() + "/Contents");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const long before = ZAVCompatGetLiveObjectCount();
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t at = input.find(kSeparator);
    std::string info = input.substr(0, at);
    const std::string contents = bundlePath() + "/Contents";
    std::string pkgInfo;
    if (at == std::string::npos) {
        unlink((contents + "/PkgInfo").c_str());
    } else {
        pkgInfo = input.substr(at + sizeof kSeparator - 1);
        zavfuzz::writeFile(contents + "/PkgInfo", pkgInfo.data(), pkgInfo.size());
    }
    zavfuzz::writeFile(contents + "/Info.plist", info.data(), info.size());
    writeStore(pkgInfo.size() >= 8 ? pkgInfo.substr(4, 4) : std::string());

    {
        // The internal routines hand some results to the caller's pool, as
        // inside an exported call.
        zav::Pool pool;
        CHECK(pool);
        trustRoutines(pkgInfo);
    }
    exportedReads();
    CHECK(ZAVCompatGetLiveObjectCount() == before);
    return 0;
}
