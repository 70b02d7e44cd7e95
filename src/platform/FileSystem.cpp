// File-system bridging: paths to file references and FSSpecs and back,
// creator codes, bundle URLs from paths, containment of one location in
// another, and the walk over everything below a folder.
#include "platform/Platform.hpp"

#include "frame/Frame.hpp"

using zav::CFRef;

int CFStringGetFSRef(CFStringRef path, FSRef *outRef)
{
    if (!path || !outRef) {
        ZAV_GOTO(CFStringGetFSRef, 73);
        return 0;
    }
    // The string's own bytes when it has them; otherwise a UTF-8 copy that
    // the call's pool owns.
    CFRef<CFStringRef> temporary;
    const char *bytes = CFStringGetCStringPtr(path, kCFStringEncodingUTF8);
    if (!bytes) bytes = CFStringGetGenericCStringPtr(path);
    if (!bytes) {
        temporary.reset(zav::watched([&] { return NSStringCreateWithString(path); }));
        if (temporary) bytes = zav::watched([&] { return NSStringUTF8String(temporary.get()); });
    }
    if (!bytes) {
        ZAV_GOTO(CFStringGetFSRef, 84);
        return 0;
    }
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8 *>(bytes), outRef, nullptr);
    if (err != noErr) {
        if (err == memFullErr) zav::noteOutOfMemory();
        ZAV_GOTO(CFStringGetFSRef, 85);
        return 0;
    }
    return 1;
}

int CFStringGetFSSpec(CFStringRef path, FSSpec *outSpec)
{
    if (!path || !outSpec) {
        ZAV_GOTO(CFStringGetFSSpec, 98);
        return 0;
    }
    FSRef ref;
    if (!CFStringGetFSRef(path, &ref)) {
        ZAV_GOTO(CFStringGetFSSpec, 100);
        return 0;
    }
    OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, outSpec, nullptr);
    if (err != noErr) {
        if (err == memFullErr) zav::noteOutOfMemory();
        ZAV_GOTO(CFStringGetFSSpec, 101);
        return 0;
    }
    return 1;
}

int CFStringCopyItemInfoRecord(CFStringRef path, LSRequestedInfo whichInfo,
                               LSItemInfoRecord *outInfo)
{
    if (!path || !outInfo) return 0;
    FSRef ref;
    if (!CFStringGetFSRef(path, &ref)) return 0;
    OSStatus err = LSCopyItemInfoForRef(&ref, whichInfo, outInfo);
    if (err == memFullErr) zav::noteOutOfMemory();
    return err == noErr ? 1 : 0;
}

CFStringRef CFStringCopyHFSCreator(CFStringRef path)
{
    if (!path) return nullptr;
    // Only the creator code is wanted.
    zav::ItemInfo info;
    if (!CFStringCopyItemInfoRecord(path, kLSRequestTypeCreator, info.get())) return nullptr;
    return CFStringCreateWithOSType(info->creator);
}

CFStringRef CFStringCreateWithFSSpec(const FSSpec *spec)
{
    if (!spec) return nullptr;
    FSRef ref;
    OSErr err = FSpMakeFSRef(spec, &ref);
    if (err != noErr) {
        if (err == memFullErr) zav::noteOutOfMemory();
        return nullptr;
    }
    CFRef<CFURLRef> url(
        zav::watched([&] { return CFURLCreateFromFSRef(kCFAllocatorDefault, &ref); }));
    if (!url) return nullptr;
    return zav::watched([&] { return CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle); });
}

CFURLRef CFStringCreateWithFilepath(CFStringRef path)
{
    if (!path) return nullptr;
    // A folder URL first, as a bundle needs one. A form that failed for want
    // of memory is not a form that does not fit: nothing else is tried.
    CFURLRef url = zav::watched([&] {
        return CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, true);
    });
    if (url || zav::incomplete()) return url;
    url = zav::watched([&] {
        return CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle,
                                             false);
    });
    if (url || zav::incomplete()) return url;
    return zav::watched([&] { return CFURLCreateWithString(kCFAllocatorDefault, path, nullptr); });
}

int CFURLIsInURL(CFURLRef url, CFURLRef container)
{
    if (!url || !container) return 0;
    CFRef<CFStringRef> path(
        zav::watched([&] { return CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle); }));
    CFRef<CFStringRef> containerPath(
        zav::watched([&] { return CFURLCopyFileSystemPath(container, kCFURLPOSIXPathStyle); }));
    if (!path || !containerPath) return 0;
    if (!CFStringHasPrefix(path.get(), containerPath.get())) return 0;

    // The prefix must end at a path component: the location itself, or one
    // below it. "/A/Varno Software Extra/x" is not inside "/A/Varno Software".
    CFIndex length = CFStringGetLength(path.get());
    CFIndex prefixLength = CFStringGetLength(containerPath.get());
    if (length == prefixLength) return 1;
    if (prefixLength > 0 &&
        CFStringGetCharacterAtIndex(containerPath.get(), prefixLength - 1) == '/')
        return 1;
    return CFStringGetCharacterAtIndex(path.get(), prefixLength) == '/' ? 1 : 0;
}

void CFURLEnumerateSubpaths(CFURLRef folder, ZAVSubpathVisitor visitor, void *context)
{
    if (!folder || !visitor) return;
    CFStringRef path = zav::watched([&] { return NSURLPath(folder); });
    if (!path) return;
    CFArrayRef subpaths = zav::watched([&] { return NSFileManagerSubpathsAtPath(path); });
    if (!subpaths) return;
    for (CFIndex i = 0; i < CFArrayGetCount(subpaths); ++i) {
        auto subpath = static_cast<CFStringRef>(CFArrayGetValueAtIndex(subpaths, i));
        if (subpath && !visitor(folder, subpath, context)) break;
    }
}
