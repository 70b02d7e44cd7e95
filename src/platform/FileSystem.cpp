// File-system bridging: paths to file references and FSSpecs and back,
// creator codes, bundle URLs from paths, containment of one location in
// another, and the walk over everything below a folder.
#include "platform/Platform.hpp"

#include "frame/Frame.hpp"

using zav::CFRef;

int CFStringGetFSRef(CFStringRef path, FSRef *outRef)
{
    if (!path || !outRef) {
        ZAV_GOTO(73);
        return 0;
    }
    // The string's own bytes when it has them; otherwise a UTF-8 copy that
    // the call's pool owns.
    CFRef<CFStringRef> temporary;
    const char *bytes = CFStringGetCStringPtr(path, kCFStringEncodingUTF8);
    if (!bytes) bytes = CFStringGetGenericCStringPtr(path);
    if (!bytes) {
        temporary.reset(NSStringCreateWithString(path));
        if (temporary) bytes = NSStringUTF8String(temporary.get());
    }
    if (!bytes) {
        ZAV_GOTO(84);
        return 0;
    }
    if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(bytes), outRef, nullptr) != noErr) {
        ZAV_GOTO(85);
        return 0;
    }
    return 1;
}

int CFStringGetFSSpec(CFStringRef path, FSSpec *outSpec)
{
    if (!path || !outSpec) {
        ZAV_GOTO(98);
        return 0;
    }
    FSRef ref;
    if (!CFStringGetFSRef(path, &ref)) {
        ZAV_GOTO(100);
        return 0;
    }
    if (FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, outSpec, nullptr) != noErr) {
        ZAV_GOTO(101);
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
    return LSCopyItemInfoForRef(&ref, whichInfo, outInfo) == noErr ? 1 : 0;
}

CFStringRef CFStringCopyHFSCreator(CFStringRef path)
{
    if (!path) return nullptr;
    LSItemInfoRecord info{};
    if (!CFStringCopyItemInfoRecord(path, kLSRequestTypeCreator, &info)) return nullptr;
    // Only the creator code is wanted; strings the record received are ours.
    if (info.extension) CFRelease(info.extension);
    if (info.iconFileName) CFRelease(info.iconFileName);
    return CFStringCreateWithOSType(info.creator);
}

CFStringRef CFStringCreateWithFSSpec(const FSSpec *spec)
{
    if (!spec) return nullptr;
    FSRef ref;
    if (FSpMakeFSRef(spec, &ref) != noErr) return nullptr;
    CFRef<CFURLRef> url(CFURLCreateFromFSRef(kCFAllocatorDefault, &ref));
    if (!url) return nullptr;
    return CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle);
}

CFURLRef CFStringCreateWithFilepath(CFStringRef path)
{
    if (!path) return nullptr;
    // A folder URL first, as a bundle needs one.
    if (CFURLRef url =
            CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, true))
        return url;
    if (CFURLRef url =
            CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, false))
        return url;
    return CFURLCreateWithString(kCFAllocatorDefault, path, nullptr);
}

int CFURLIsInURL(CFURLRef url, CFURLRef container)
{
    if (!url || !container) return 0;
    CFRef<CFStringRef> path(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    CFRef<CFStringRef> containerPath(CFURLCopyFileSystemPath(container, kCFURLPOSIXPathStyle));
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
    CFStringRef path = NSURLPath(folder);
    if (!path) return;
    CFArrayRef subpaths = NSFileManagerSubpathsAtPath(path);
    if (!subpaths) return;
    for (CFIndex i = 0; i < CFArrayGetCount(subpaths); ++i) {
        auto subpath = static_cast<CFStringRef>(CFArrayGetValueAtIndex(subpaths, i));
        if (subpath && !visitor(folder, subpath, context)) break;
    }
}
