// Record acceptance rules: the application-info check, the minimum-version
// rule for Varno Develop, and the core-product test.
#include "trust/Trust.hpp"

#include <algorithm>
#include <cstring>

#include "frame/Frame.hpp"
#include "FileAccess.h"
#include "platform/Platform.hpp"

using zav::CFRef;

namespace {

bool isOfKind(CFTypeRef value, CFTypeID kind)
{
    return value && CFGetTypeID(value) == kind;
}

bool isString(CFTypeRef value)
{
    return isOfKind(value, CFStringGetTypeID());
}

bool stringEquals(CFTypeRef value, CFStringRef expected)
{
    return isString(value) &&
           CFStringCompare(static_cast<CFStringRef>(value), expected, 0) == kCFCompareEqualTo;
}

// Whether a creator text is the code's four characters, as
// CFStringCreateWithOSType makes them: a code of printable ASCII is
// compared with the text's bytes as they are; any other is made a string.
// -1 when that string cannot be made.
int creatorMatches(OSType code, CFStringRef creator)
{
    const char bytes[4] = {static_cast<char>((code >> 24) & 0xFF),
                           static_cast<char>((code >> 16) & 0xFF),
                           static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
    const bool printable =
        std::all_of(bytes, bytes + 4, [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (printable) {
        if (const char *text = CFStringGetCStringPtr(creator, kCFStringEncodingUTF8))
            return CFStringGetLength(creator) == 4 && memcmp(text, bytes, 4) == 0;
    }
    CFRef<CFStringRef> found(zav::watched([&] { return CFStringCreateWithOSType(code); }));
    if (!found) return -1;
    return CFStringCompare(found.get(), creator, 0) == kCFCompareEqualTo;
}

} // namespace

namespace zav {

bool appInfoPassed(CFStringRef path, CFStringRef creator)
{
    Call *call = sharingCall();
    return call && call->appInfoPasses.contains(path, creator);
}

void rememberAppInfoPass(CFStringRef path, CFStringRef creator)
{
    if (Call *call = sharingCall()) call->appInfoPasses.insert(path, creator);
}

bool rememberedVersionText(CFStringRef bundlePath, CFStringRef *text)
{
    Call *call = sharingCall();
    return call && call->versionTexts.find(bundlePath, text);
}

void rememberVersionText(CFStringRef bundlePath, CFStringRef text)
{
    if (Call *call = sharingCall()) call->versionTexts.insert(bundlePath, text);
}

} // namespace zav

zav::AppInfoCheck zav::checkAppInfo(CFDictionaryRef record, UInt8 *hasAppInfo,
                                    ZAVRecWithApp *target)
{
    AppInfoCheck check;
    if (!record) {
        ZAV_GOTO(ZAVDictionaryIsValidAppInfo, 1016);
        return check;
    }
    const auto &k = keys();
    CFTypeRef appInfo = CFDictionaryGetValue(record, k.appinfo);
    if (!isOfKind(appInfo, CFDictionaryGetTypeID())) {
        if (hasAppInfo) *hasAppInfo = 0;
        return check;
    }
    if (hasAppInfo) *hasAppInfo = 1;

    auto info = static_cast<CFDictionaryRef>(appInfo);
    CFTypeRef path = CFDictionaryGetValue(info, k.path);
    CFTypeRef creator = CFDictionaryGetValue(info, k.creator);
    if (!isString(path)) return check.found(AppInfoFinding::PathNotString);
    if (!isString(creator)) return check.found(AppInfoFinding::CreatorNotString);
    auto pathString = static_cast<CFStringRef>(path);
    auto creatorString = static_cast<CFStringRef>(creator);
    if (appInfoPassed(pathString, creatorString)) {
        ZAVRecWithAppSetFromPath(target, pathString);
        return check.found(AppInfoFinding::Passed);
    }
    // The path comes from a file every user may write: the creator code is
    // read without opening anything but a regular file. The existence test
    // and Launch Services' creator in one step: a bundle costs the look at
    // its PkgInfo and the read of it.
    OSType code = 0;
    const OSStatus err = watched([&] { return ZAVCompatGetCreatorAtPath(pathString, &code); });
    if (err == memFullErr) noteOutOfMemory();
    if (err == fnfErr) return check.found(AppInfoFinding::FileGone);
    if (err != noErr) return check.found(AppInfoFinding::CreatorUnreadable);
    if (creatorMatches(code, creatorString) != 1) {
        check.foundCreator = code;
        return check.found(AppInfoFinding::CreatorDiffers);
    }

    rememberAppInfoPass(pathString, creatorString);
    ZAVRecWithAppSetFromPath(target, pathString);
    return check.found(AppInfoFinding::Passed);
}

int ZAVDictionaryIsValidAppInfo(CFDictionaryRef record, UInt8 *hasAppInfo, ZAVRecWithApp *target)
{
    return zav::checkAppInfo(record, hasAppInfo, target).accepted() ? 1 : 0;
}

zav::MinimumVersionCheck zav::checkMinimumVersion(CFDictionaryRef record)
{
    MinimumVersionCheck check;
    if (!record) {
        ZAV_GOTO(ZAVDictionaryIsValid, 950);
        return check;
    }
    const auto &k = keys();
    CFTypeRef name = CFDictionaryGetValue(record, k.name);
    if (!isString(name)) {
        ZAV_GOTO(ZAVDictionaryIsValid, 952);
        return check;
    }
    CFTypeRef version = CFDictionaryGetValue(record, k.version);
    if (!isOfKind(version, CFNumberGetTypeID())) {
        ZAV_GOTO(ZAVDictionaryIsValid, 953);
        return check;
    }
    if (!stringEquals(name, k.varnoDevelop)) return check;

    check.reading = ZAVNumberGetInteger(static_cast<CFNumberRef>(version));
    ZAVConsole(CFSTR("minimum version (%lu) vs ZAV(%lu)"),
               static_cast<unsigned long>(kMinimumVersion),
               static_cast<unsigned long>(check.reading));
    // A reading that failed (0xFFFFFFFF) passes: what cannot be judged is let
    // through.
    check.met = check.reading > kMinimumVersion - 1;
    return check;
}

int ZAVDictionaryIsValid(CFDictionaryRef record)
{
    return zav::checkMinimumVersion(record).met ? 1 : 0;
}

int ZAVRecAndKeyIsCoreProduct(CFDictionaryRef record, const char *appName)
{
    if (!record || !appName) {
        ZAV_GOTO(ZAVRecAndKeyIsCoreProduct, 1073);
        return 0;
    }
    CFTypeRef name = CFDictionaryGetValue(record, zav::keys().name);
    if (!name) {
        ZAV_GOTO(ZAVRecAndKeyIsCoreProduct, 1074);
        return 0;
    }
    if (strcmp(appName, "Varno Develop") == 0 && stringEquals(name, zav::keys().varnoDevelop))
        return 1;
    if (strcmp(appName, "MirelloGallery") == 0 && stringEquals(name, zav::keys().mirelloGallery))
        return 1;
    return 0;
}
