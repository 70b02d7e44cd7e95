// Installed-product detection: whether a core product is installed in the
// maker's folder with a record's version, and the installation information
// written into a ZAVRecWithApp.
#include "trust/Trust.hpp"

#include <cstdio>
#include <cstring>

#include "frame/Frame.hpp"
#include "platform/Platform.hpp"
#include "store/Store.hpp"

using zav::CFRef;

namespace {

constexpr OSType kMirelloGalleryCreator = 0x4D72476C; // 'MrGl'
constexpr OSType kVarnoDevelopCreator = 0x56724476;   // 'VrDv'

// What the walk of the maker's folder carries from one entry to the next.
struct SearchContext {
    UInt8 found;
    OSType creator;
    const ZAVRec *record;
    ZAVRecWithApp *target;
};

// Only the exact name picks Varno Develop's code; every other name, other
// letter case and trailing spaces included, picks MirelloGallery's.
OSType creatorForApplication(const char *appName)
{
    return strcmp(appName, "Varno Develop") == 0 ? kVarnoDevelopCreator : kMirelloGalleryCreator;
}

} // namespace

int ZAVRecIsInstalled(const ZAVRec *record, const char *appName, ZAVRecWithApp *target)
{
    if (!record || !appName) {
        ZAV_GOTO(ZAVRecIsInstalled, 1393);
        return 0;
    }
    SearchContext context{};
    CFRef<CFURLRef> makerFolder(zav::watched([] {
        return CFURLCreateFromFindFolder(kLocalDomain, kApplicationsFolderType, false,
                                         zav::keys().varnoSoftware, true);
    }));
    if (!makerFolder) {
        ZAV_GOTO(ZAVRecIsInstalled, 1395);
        return 0;
    }
    context.found = 0;
    context.record = record;
    context.creator = creatorForApplication(appName);
    context.target = target;

    // The copy Launch Services prefers counts only when it lies in the
    // maker's folder.
    CFRef<CFURLRef> preferred;
    OSStatus err =
        LSFindApplicationForInfo(context.creator, nullptr, nullptr, nullptr, preferred.out());
    if (err == memFullErr) zav::noteOutOfMemory();
    if (err == noErr && preferred &&
        zav::watched([&] { return CFURLIsInURL(preferred.get(), makerFolder.get()); }))
        context.found = ZAVRecIsEqualToCFURLBundle(record, preferred.get()) ? 1 : 0;

    if (context.found)
        ZAVRecWithAppSetFromURL(target, preferred.get());
    else
        CFURLEnumerateSubpaths(makerFolder.get(), CFURLIsSerchingApplication, &context);
    return context.found;
}

SInt32 CFURLIsSerchingApplication(CFURLRef folder, CFStringRef subpath, void *context)
{
    if (!folder || !subpath || !context) {
        ZAV_GOTO(CFURLIsSerchingApplication, 1362);
        return 1;
    }
    auto *search = static_cast<SearchContext *>(context);
    zav::ItemInfo info;
    CFRef<CFURLRef> entry(zav::watched([&] {
        return CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folder, subpath, true);
    }));
    if (!entry) {
        ZAV_GOTO(CFURLIsSerchingApplication, 1366);
        return 1;
    }
    SInt32 result = 1;
    OSStatus err =
        LSCopyItemInfoForURL(entry.get(), kLSRequestTypeCreator | kLSRequestAllFlags, info.get());
    if (err == memFullErr) zav::noteOutOfMemory();
    if (err == noErr) {
        const LSItemInfoFlags wanted = kLSItemInfoIsApplication | kLSItemInfoIsPackage;
        // The version is asked for only of an application package with the
        // right creator code, so nothing else below the folder is opened.
        if ((info->flags & wanted) == wanted && info->creator == search->creator &&
            ZAVRecIsEqualToCFURLBundle(search->record, entry.get())) {
            search->found = 1;
            ZAVRecWithAppSetFromURL(search->target, entry.get());
            result = 0;
        }
    }
    return result;
}

int ZAVRecIsEqualToCFURLBundle(const ZAVRec *record, CFURLRef bundleURL)
{
    int result = 0;
    CFRef<CFStringRef> rendering;
    CFRef<CFStringRef> digits;
    if (!record || !bundleURL) {
        ZAV_GOTO(ZAVRecIsEqualToCFURLBundle, 1181);
    } else {
        UInt32 version = zav::watched([&] { return CFURLBundleGetVersionNumber(bundleURL); });
        rendering.reset(zav::watched([&] {
            return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, zav::keys().hexFormat,
                                            static_cast<unsigned int>(version >> 16));
        }));
        if (!rendering) {
            ZAV_GOTO(ZAVRecIsEqualToCFURLBundle, 1184);
        } else {
            digits.reset(
                zav::watched([&] { return CFStringCreateWithVersionString(record->version); }));
            if (!digits)
                ZAV_GOTO(ZAVRecIsEqualToCFURLBundle, 1187);
            else
                result = CFStringCompare(rendering.get(), digits.get(), 0) == kCFCompareEqualTo;
        }
    }
    ZAVConsole(CFSTR("installed version %@(%@) vs ZAV(%@) -> %i"), bundleURL, rendering.get(),
               digits.get(), result);
    return result;
}

int ZAVRecWithAppSetFromURL(ZAVRecWithApp *target, CFURLRef bundleURL)
{
    if (!target || !bundleURL) {
        ZAV_GOTO(ZAVRecWithAppSetFromURL, 1482);
        return 0;
    }
    CFRef<CFStringRef> path(
        zav::watched([&] { return CFURLCopyFileSystemPath(bundleURL, kCFURLPOSIXPathStyle); }));
    if (!path) {
        ZAV_GOTO(ZAVRecWithAppSetFromURL, 1484);
        return 0;
    }
    ZAVRecWithAppSetFromPath(target, path.get());
    return 0;
}

size_t zav::hexDigits(UInt32 value, char *out)
{
    // printf's "%X", without its cost in every bundle of a WithApp read.
    char reversed[8];
    size_t count = 0;
    do {
        reversed[count++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value);
    for (size_t i = 0; i < count; ++i)
        out[i] = reversed[count - 1 - i];
    return count;
}

int ZAVRecWithAppSetFromPath(ZAVRecWithApp *target, CFStringRef bundlePath)
{
    if (!target || !bundlePath) return 0;
    target->installed = 1;
    // A new reference that the target's owner releases; what the field held
    // is not released (a target prepared by ZAVRecWithAppMake holds NULL).
    target->versionString = zav::watched([&] { return CFStringCopyVersionString(bundlePath); });

    UInt32 numeric = 0;
    if (target->versionString && zav::watched([&] {
            return CFStringGetMajorVersionInteger(target->versionString, &numeric);
        })) {
        char rendering[8];
        // At most three characters of the rendering, a NUL after fewer than
        // three, and a space in the fourth byte: the version code form.
        size_t count = zav::hexDigits(numeric >> 16, rendering);
        if (count > 3) count = 3;
        memcpy(target->installedVersion, rendering, count);
        if (count < 3) target->installedVersion[count] = '\0';
        target->installedVersion[3] = ' ';
    }
    return 0;
}
