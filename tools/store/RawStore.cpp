#include "store/RawStore.hpp"

#include "commands/Commands.hpp"
#include "FileAccess.h"
#include "cli/Format.hpp"
#include "frame/Frame.hpp"
#include "platform/Platform.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef ZAV_VENDOR_PREFIX
#define ZAV_VENDOR_PREFIX "com.varnosoftware"
#endif

namespace zavrec {

zavsys::LocalDomain localDomain()
{
    return zav::localDomain();
}

OSStatus unlessMemFull(OSStatus status)
{
    if (status == memFullErr) throw std::bad_alloc();
    return status;
}

CFStringRef constantKey(const char *text)
{
    CFStringRef key = ZAVCFStringMakeConstantString(text);
    if (!key) throw std::bad_alloc();
    return key;
}

std::string preferencesFolder()
{
    return localDomain().preferences;
}

std::string storeFileName()
{
    return std::string(ZAV_VENDOR_PREFIX) + ".ZAV.plist";
}

std::string storePath()
{
    const std::string folder = preferencesFolder();
    return (folder == "/" ? "" : folder) + "/" + storeFileName();
}

std::string stringText(CFStringRef s)
{
    if (!s) return {};
    const CFIndex units = CFStringGetLength(s);
    // The string's own storage, unless a U+0000 inside ends it early as a C
    // string: then its UTF-16 units outnumber what the C string holds.
    if (const char *p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) {
        const size_t n = std::strlen(p);
        CFIndex counted = 0;
        for (size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            counted += ((c & 0xC0) != 0x80) + (c >= 0xF0);
        }
        if (counted == units) return std::string(p, n);
    }
    const CFRange all = CFRangeMake(0, units);
    CFIndex size = 0;
    unlessOutOfMemory([&] {
        return CFStringGetBytes(s, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size);
    });
    std::string text(static_cast<size_t>(size), '\0');
    unlessOutOfMemory([&] {
        return CFStringGetBytes(s, all, kCFStringEncodingUTF8, 0, false,
                                reinterpret_cast<UInt8 *>(text.data()), size, &size);
    });
    text.resize(static_cast<size_t>(size));
    return text;
}

CFRef<CFStringRef> makeString(const std::string &text)
{
    CFRef<CFStringRef> s(unlessOutOfMemory([&] {
        return CFStringCreateWithBytes(
            kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(text.data()),
            static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
    }));
    if (s) return s;
    // Not UTF-8: a text with a lone surrogate is made from its UTF-16 units.
    std::vector<UniChar> units;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        const size_t n = textCharAt(text, i, &cp);
        if (n == 0) return s;
        if (cp >= 0x10000) {
            units.push_back(static_cast<UniChar>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<UniChar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<UniChar>(cp));
        }
        i += n;
    }
    s.reset(unlessOutOfMemory([&] {
        return CFStringCreateWithCharacters(kCFAllocatorDefault, units.data(),
                                            static_cast<CFIndex>(units.size()));
    }));
    return s;
}

std::string typeName(CFTypeRef v)
{
    if (!v) return "nothing";
    CFTypeID t = CFGetTypeID(v);
    if (t == CFStringGetTypeID()) return "a string";
    if (t == CFNumberGetTypeID()) return "a number";
    if (t == CFArrayGetTypeID()) return "a list";
    if (t == CFDictionaryGetTypeID()) return "a dictionary";
    if (t == CFBooleanGetTypeID()) return "a boolean";
    if (t == CFDataGetTypeID()) return "data";
    if (t == CFDateGetTypeID()) return "a date";
    return "an object of another kind";
}

StoreFile loadStore(bool keepBytes)
{
    StoreFile f;
    f.path = storePath();
    struct stat st;
    if (stat(f.path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            f.state = StoreFile::State::Missing;
        } else {
            f.state = StoreFile::State::Unreadable;
            f.problem = std::strerror(errno);
        }
        return f;
    }
    f.state = StoreFile::State::Unreadable;
    if (S_ISDIR(st.st_mode)) {
        f.problem = "it is a folder, not a file";
        return f;
    }
    if (!S_ISREG(st.st_mode)) {
        f.problem = "it is not a regular file";
        return f;
    }
    CFRef<CFPropertyListRef> plist;
    if (!keepBytes) {
        // Read straight into the parser's buffer: the file is held once.
        CFPropertyListRef made = nullptr;
        const int err = ZAVCompatCreatePropertyListFromFile(
            f.path.c_str(), 0, kCFPropertyListImmutable, nullptr, &made, nullptr);
        plist.reset(made);
        if (err == ENOMEM) throw std::bad_alloc();
        if (err != 0) {
            f.problem = "it cannot be read";
            return f;
        }
    } else {
        CFRef<CFURLRef> url(unlessOutOfMemory([&] {
            return CFURLCreateFromFileSystemRepresentation(
                kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(f.path.c_str()),
                static_cast<CFIndex>(f.path.size()), false);
        }));
        CFDataRef rawData = nullptr;
        SInt32 err = 0;
        if (!url || !unlessOutOfMemory([&] {
                return CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url.get(),
                                                                &rawData, nullptr, nullptr, &err);
            }) ||
            err != 0 || !rawData) {
            if (rawData) CFRelease(rawData);
            f.problem = "it cannot be read";
            return f;
        }
        CFRef<CFDataRef> data(rawData);
        f.bytes.assign(reinterpret_cast<const char *>(CFDataGetBytePtr(rawData)),
                       static_cast<size_t>(CFDataGetLength(rawData)));
        f.read = true;
        plist.reset(unlessOutOfMemory([&] {
            return CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data.get(),
                                                   kCFPropertyListImmutable, nullptr);
        }));
    }
    if (!plist) {
        f.problem = "it is not a valid property list";
        return f;
    }
    f.isPropertyList = true;
    if (CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) {
        f.problem = "its top level is " + typeName(plist.get()) + ", not a dictionary";
        return f;
    }
    f.state = StoreFile::State::Loaded;
    f.root.reset(static_cast<CFDictionaryRef>(CFRetain(plist.get())));
    return f;
}

std::vector<std::string> applicationNames(CFDictionaryRef root)
{
    std::vector<std::string> names;
    if (!root) return names;
    CFIndex n = CFDictionaryGetCount(root);
    std::vector<const void *> keys(static_cast<size_t>(n));
    if (n > 0) CFDictionaryGetKeysAndValues(root, keys.data(), nullptr);
    for (const void *k : keys)
        if (k && CFGetTypeID(k) == CFStringGetTypeID())
            names.push_back(stringText(static_cast<CFStringRef>(k)));
    std::sort(names.begin(), names.end());
    return names;
}

CFTypeRef applicationValue(CFDictionaryRef root, const std::string &app)
{
    if (!root) return nullptr;
    CFRef<CFStringRef> key = makeString(app);
    if (!key) return nullptr;
    return CFDictionaryGetValue(root, key.get());
}

bool nameFitsField(CFStringRef name)
{
    char field[32];
    return askLibrary([&] { return CFStringGetGenericCString(name, field, sizeof field) != 0; });
}

static std::string quoted(const std::string &key)
{
    return "\"" + key + "\"";
}

static std::string formatDouble(double d)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}

// Why the number under a code or flag key does not read as a signed 32-bit
// integer, or empty when it does.
static std::string numberProblem(CFNumberRef n)
{
    SInt32 v32;
    if (CFNumberGetValue(n, kCFNumberSInt32Type, &v32)) return {};
    if (CFNumberIsFloatType(n)) {
        double d = 0;
        CFNumberGetValue(n, kCFNumberFloat64Type, &d);
        if (std::isfinite(d) && d != std::floor(d))
            return "is " + formatDouble(d) + ", not a whole number";
        return "is " + formatDouble(d) + ", outside the signed 32-bit range";
    }
    SInt64 v64 = 0;
    CFNumberGetValue(n, kCFNumberSInt64Type, &v64);
    return "is " + std::to_string(static_cast<long long>(v64)) +
           ", outside the signed 32-bit range";
}

bool creatorOfPath(const std::string &path, OSType *creator)
{
    FSRef ref;
    if (unlessMemFull(
            FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr)) != noErr)
        return false;
    LSItemInfoRecord info;
    std::memset(&info, 0, sizeof info);
    OSStatus st = LSCopyItemInfoForRef(&ref, kLSRequestTypeCreator, &info);
    if (info.extension) CFRelease(info.extension);
    if (info.iconFileName) CFRelease(info.iconFileName);
    if (unlessMemFull(st) != noErr) return false;
    *creator = info.creator;
    return true;
}

std::string creatorText(OSType creator)
{
    char bytes[5];
    codeFromValue(creator, bytes);
    bytes[4] = '\0';
    CFRef<CFStringRef> s(unlessOutOfMemory([&] {
        return CFStringCreateWithCString(kCFAllocatorDefault, bytes, kCFStringEncodingUTF8);
    }));
    if (!s)
        s.reset(unlessOutOfMemory([&] {
            return CFStringCreateWithCString(kCFAllocatorDefault, bytes, kCFStringEncodingMacRoman);
        }));
    return stringText(s.get());
}

static void examineAppInfo(CFDictionaryRef dict, RawRecord &r)
{
    CFTypeRef info = CFDictionaryGetValue(dict, constantKey("appinfo"));
    if (!info) return;
    if (CFGetTypeID(info) != CFDictionaryGetTypeID()) {
        r.appInfoProblem = "\"appinfo\" is " + typeName(info) + ", not a dictionary";
        return;
    }
    r.hasAppInfo = true;
    auto infoDict = static_cast<CFDictionaryRef>(info);
    CFTypeRef path = CFDictionaryGetValue(infoDict, constantKey("path"));
    CFTypeRef creator = CFDictionaryGetValue(infoDict, constantKey("creator"));
    if (path && CFGetTypeID(path) == CFStringGetTypeID()) {
        r.hasAppPath = true;
        r.appPath = stringText(static_cast<CFStringRef>(path));
    }
    if (creator && CFGetTypeID(creator) == CFStringGetTypeID()) {
        r.hasAppCreator = true;
        r.appCreator = stringText(static_cast<CFStringRef>(creator));
    }
    // Whether the file checks out is the library's check's to say.
    const zav::AppInfoCheck check =
        askLibrary([&] { return zav::checkAppInfo(dict, nullptr, nullptr); });
    switch (check.finding) {
    case zav::AppInfoFinding::NoAppInfo:
    case zav::AppInfoFinding::Passed:
        return;
    case zav::AppInfoFinding::PathNotString:
        r.trustProblems.push_back(path ? "its application information's \"path\" is " +
                                             typeName(path) + ", not a string"
                                       : "its application information has no \"path\"");
        return;
    case zav::AppInfoFinding::CreatorNotString:
        r.trustProblems.push_back(creator ? "its application information's \"creator\" is " +
                                                typeName(creator) + ", not a string"
                                          : "its application information has no \"creator\"");
        return;
    case zav::AppInfoFinding::FileGone:
        r.trustProblems.push_back("its application file " + displayText(r.appPath) + " is gone");
        return;
    case zav::AppInfoFinding::CreatorUnreadable:
        r.trustProblems.push_back("the creator code of its application file " +
                                  displayText(r.appPath) + " cannot be read");
        return;
    case zav::AppInfoFinding::CreatorDiffers:
        r.trustProblems.push_back(
            "the file at " + displayText(r.appPath) + " has the creator code " +
            quote(creatorText(check.foundCreator)) + ", not " + quote(r.appCreator));
        return;
    }
}

static void examineMinimumVersion(CFDictionaryRef dict, RawRecord &r)
{
    if (askLibrary([&] { return zav::checkMinimumVersion(dict); }).met) return;
    // Below it: "version" is a number that reads as a whole one.
    SInt32 v = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, constantKey("version"))),
                     kCFNumberSInt32Type, &v);
    char code[4];
    codeFromValue(static_cast<uint32_t>(v), code);
    constexpr UInt32 least = zav::kMinimumVersion;
    const std::string leastText = std::to_string(least / 1000) + "." +
                                  std::to_string(least / 100 % 10) + "." +
                                  std::to_string(least / 10 % 10);
    r.trustProblems.push_back("it is a \"Varno Develop\" record below version " + leastText +
                              " (its version code is " + codeText(code) + ")");
}

RawRecord examineRecord(CFTypeRef element, long index)
{
    RawRecord r;
    r.index = index;
    r.elementType = typeName(element);
    if (!element || CFGetTypeID(element) != CFDictionaryGetTypeID()) return r;
    r.isDictionary = true;
    auto dict = static_cast<CFDictionaryRef>(element);

    CFTypeRef name = CFDictionaryGetValue(dict, constantKey("name"));
    if (!name) {
        r.decodeProblems.push_back("\"name\" is missing");
    } else if (CFGetTypeID(name) != CFStringGetTypeID()) {
        r.decodeProblems.push_back("\"name\" is " + typeName(name) + ", not a string");
    } else {
        r.hasName = true;
        r.name = stringText(static_cast<CFStringRef>(name));
        if (!nameFitsField(static_cast<CFStringRef>(name)))
            r.decodeProblems.push_back("\"name\" takes " + std::to_string(r.name.size()) +
                                       " bytes, more than the 31 a record holds");
    }
    for (const char *key : {"region", "language", "version", "information"}) {
        CFRef<CFStringRef> k = makeString(key);
        CFTypeRef v = CFDictionaryGetValue(dict, k.get());
        if (!v) {
            r.decodeProblems.push_back(quoted(key) + " is missing");
        } else if (CFGetTypeID(v) != CFNumberGetTypeID()) {
            r.decodeProblems.push_back(quoted(key) + " is " + typeName(v) + ", not a number");
        } else {
            std::string p = numberProblem(static_cast<CFNumberRef>(v));
            if (!p.empty()) r.decodeProblems.push_back(quoted(key) + " " + p);
        }
    }
    examineAppInfo(dict, r);
    examineMinimumVersion(dict, r);
    return r;
}

std::vector<RawRecord> examineList(CFArrayRef list)
{
    std::vector<RawRecord> out;
    CFIndex n = CFArrayGetCount(list);
    for (CFIndex i = 0; i < n; ++i)
        out.push_back(examineRecord(CFArrayGetValueAtIndex(list, i), i));
    return out;
}

} // namespace zavrec
