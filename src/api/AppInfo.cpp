// Application info: where the application file of a record lies, kept as
// the "appinfo" entry ("path" and "creator") of its record dictionary and
// handed across as a ZAVAppInfo.

#include <cstring>
#include <optional>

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

    // What the file system answers is asked once in this call; a save
    // at its end (when writing) is what changes the store.
    zav::AppInfoMemo memo(zav::storeSnapshotsEnabled());
    // Reading changes nothing: it takes no lock and never saves, so it works
    // on a store that the caller may only read. Writing holds the lock from
    // before the load until after the save.
    const bool reading = readInfo != nullptr;
    std::optional<zav::StoreWriteLock> lock;
    if (!reading) {
        lock.emplace();
        if (!lock->held()) {
            ZAV_GOTO(ZAVRecAppInfoRW, 530);
            return 0;
        }
    }
    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(true, nullptr));
    if (!root) {
        ZAV_GOTO(ZAVRecAppInfoRW, 530);
        return 0;
    }
    CFMutableArrayRef list = ZAVRootGetArrayForName(root.get(), appName, false, nullptr);
    if (!list) return 0;

    SInt32 result = 0;
    zav::RequestMatch matches(&key, zav::keys().name);
    for (CFIndex j = 0; j < CFArrayGetCount(list); ++j) {
        const void *value = CFArrayGetValueAtIndex(list, j);
        if (!hasType(value, CFDictionaryGetTypeID())) {
            ZAV_CONTINUE(ZAVRecAppInfoRW, 536);
            continue;
        }
        auto element = static_cast<CFDictionaryRef>(value);
        if (!matches(element)) continue;
        if (reading) {
            result = ZAVDictionaryGetAppInfo(element, readInfo) == 1 ? 1 : 0;
        } else {
            result =
                ZAVDictionarySetAppInfo(const_cast<CFMutableDictionaryRef>(element), writeInfo) == 1
                    ? 1
                    : 0;
        }
        break;
    }
    if (zav::incomplete()) return 0;
    if (reading) return result;
    if (!ZAVRootSaveToFile(root.get())) {
        ZAV_GOTO(ZAVRecAppInfoRW, 550);
        return 0;
    }
    return result;
}

extern "C" {

ZAVRECLIB_API SInt32 ZAVRecReadAppInfo(const char *appName, const char *recordName,
                                       ZAVAppInfo *appInfo)
try {
    zav::CallScope scope;
    return ZAVRecAppInfoRW(appName, recordName, appInfo, nullptr);
}
ZAV_EXPORT_BOUNDARY(0)

ZAVRECLIB_API SInt32 ZAVRecWriteAppInfo(const char *appName, const char *recordName,
                                        const ZAVAppInfo *appInfo)
try {
    zav::CallScope scope;
    return ZAVRecAppInfoRW(appName, recordName, nullptr, appInfo);
}
ZAV_EXPORT_BOUNDARY(0)

} // extern "C"
