// Application info: where the application file of a record lies, kept as
// the "appinfo" entry ("path" and "creator") of its record dictionary and
// handed across as a ZAVAppInfo.

#include <cstring>

#include "api/Api.hpp"
#include "frame/Frame.hpp"
#include "platform/Platform.hpp"
#include "records/Records.hpp"
#include "store/Store.hpp"
#include "trust/Trust.hpp"

namespace {

bool hasType(const void *value, CFTypeID type)
{
    return value && CFGetTypeID(value) == type;
}

} // namespace

int ZAVDictionaryGetAppInfo(CFDictionaryRef record, ZAVAppInfo *appInfo)
{
    if (!record || !appInfo) {
        ZAV_GOTO(ZAVDictionaryGetAppInfo, 972);
        return 0;
    }
    const zav::Keys &k = zav::keys();
    const void *entry = CFDictionaryGetValue(record, k.appinfo);
    if (!hasType(entry, CFDictionaryGetTypeID())) {
        ZAV_GOTO(ZAVDictionaryGetAppInfo, 974);
        return 0;
    }
    auto info = static_cast<CFDictionaryRef>(entry);
    const void *path = CFDictionaryGetValue(info, k.path);
    if (!hasType(path, CFStringGetTypeID())) {
        ZAV_GOTO(ZAVDictionaryGetAppInfo, 975);
        return 0;
    }
    const void *creator = CFDictionaryGetValue(info, k.creator);
    if (!hasType(creator, CFStringGetTypeID())) {
        ZAV_GOTO(ZAVDictionaryGetAppInfo, 976);
        return 0;
    }
    // Filled only when the path names an existing object.
    FSSpec spec;
    if (!CFStringGetFSSpec(static_cast<CFStringRef>(path), &spec)) {
        ZAV_GOTO(ZAVDictionaryGetAppInfo, 977);
        return 0;
    }
    memcpy(&appInfo->spec, &spec, sizeof spec);
    appInfo->creator = CFStringGetOSType(static_cast<CFStringRef>(creator));
    return 1;
}

int ZAVDictionarySetAppInfo(CFMutableDictionaryRef record, const ZAVAppInfo *appInfo)
{
    if (!record || !appInfo) {
        ZAV_GOTO(ZAVDictionarySetAppInfo, 992);
        return 0;
    }
    FSSpec spec;
    memcpy(&spec, &appInfo->spec, sizeof spec);
    zav::CFRef<CFStringRef> path(CFStringCreateWithFSSpec(&spec));
    if (!path) return 0;
    zav::CFRef<CFStringRef> creator(CFStringCreateWithOSType(appInfo->creator));
    if (!creator) {
        ZAV_GOTO(ZAVDictionarySetAppInfo, 994);
        return 0;
    }
    const zav::Keys &k = zav::keys();
    const void *keys[] = {k.path, k.creator};
    const void *values[] = {path.get(), creator.get()};
    zav::CFRef<CFDictionaryRef> info(zav::watched([&] {
        return CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2,
                                  &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    }));
    if (!info) {
        ZAV_GOTO(ZAVDictionarySetAppInfo, 996);
        return 0;
    }
    zav::watched([&] { CFDictionarySetValue(record, k.appinfo, info.get()); });
    return 1;
}

namespace {

// The first record dictionary of the list with the key record's name;
// NULL when there is none. Elements that are not dictionaries are passed
// over.
CFDictionaryRef findRecord(CFArrayRef list, const ZAVRec &key)
{
    zav::RequestMatch matches(&key, zav::keys().name);
    for (CFIndex j = 0; j < CFArrayGetCount(list); ++j) {
        const void *value = CFArrayGetValueAtIndex(list, j);
        if (!hasType(value, CFDictionaryGetTypeID())) {
            ZAV_CONTINUE(ZAVRecAppInfoRW, 536);
            continue;
        }
        auto element = static_cast<CFDictionaryRef>(value);
        if (matches(element)) return element;
    }
    return nullptr;
}

// Reading changes nothing: it takes no lock and never saves, so it works on
// a store that the caller may only read. It loads the store as a writer
// does (an empty root when there is none), so that its results and lines
// are the writer's.
SInt32 readAppInfo(const char *appName, const ZAVRec &key, ZAVAppInfo *readInfo)
{
    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(kLoadForWriting, nullptr));
    if (!root) {
        ZAV_GOTO(ZAVRecAppInfoRW, 530);
        return 0;
    }
    CFArrayRef list = ZAVRootGetArrayForName(root.get(), appName, false, nullptr);
    if (!list) return 0;
    CFDictionaryRef record = findRecord(list, key);
    const SInt32 result = record && ZAVDictionaryGetAppInfo(record, readInfo) == 1 ? 1 : 0;
    return zav::incomplete() ? 0 : result;
}

SInt32 writeAppInfo(const char *appName, const ZAVRec &key, const ZAVAppInfo *writeInfo)
{
    zav::WriterTransaction store(ZAV_GOTO_LINE(ZAVRecAppInfoRW, 530));
    if (!store) return 0;
    CFArrayRef list = ZAVRootGetArrayForName(store.root(), appName, false, nullptr);
    if (!list) return 0;
    // Mutable, as every container of a tree loaded for writing.
    auto record = const_cast<CFMutableDictionaryRef>(findRecord(list, key));
    const SInt32 result = record && ZAVDictionarySetAppInfo(record, writeInfo) == 1 ? 1 : 0;
    // Saved whether or not a record matched, as the store was loaded.
    if (!store.save(ZAV_GOTO_LINE(ZAVRecAppInfoRW, 550))) return 0;
    return result;
}

} // namespace

SInt32 ZAVRecAppInfoRW(const char *appName, const char *recordName, ZAVAppInfo *readInfo,
                       const ZAVAppInfo *writeInfo)
{
    zav::CallScope scope;
    zav::Pool pool;
    if (!pool) {
        ZAV_GOTO(ZAVRecAppInfoRW, 524);
        return 0;
    }
    // The name and its NUL must fit the key record's name field.
    if (!appName || !recordName || (!readInfo && !writeInfo) ||
        strnlen(recordName, sizeof(ZAVRec::name)) >= sizeof(ZAVRec::name)) {
        ZAV_GOTO(ZAVRecAppInfoRW, 525);
        return 0;
    }
    ZAVRec key = {};
    memcpy(key.name, recordName, strlen(recordName) + 1);

    // With both structures given, it reads.
    return readInfo ? readAppInfo(appName, key, readInfo) : writeAppInfo(appName, key, writeInfo);
}

extern "C" {

ZAVRECLIB_API SInt32 ZAVRecReadAppInfo(const char *appName, const char *recordName,
                                       ZAVAppInfo *appInfo)
try {
    zav::CallScope scope;
    return ZAVRecAppInfoRW(appName, recordName, appInfo, zav::kReadAppInfo);
}
ZAV_EXPORT_BOUNDARY(0)

ZAVRECLIB_API SInt32 ZAVRecWriteAppInfo(const char *appName, const char *recordName,
                                        const ZAVAppInfo *appInfo)
try {
    zav::CallScope scope;
    return ZAVRecAppInfoRW(appName, recordName, zav::kWriteAppInfo, appInfo);
}
ZAV_EXPORT_BOUNDARY(0)

} // extern "C"
