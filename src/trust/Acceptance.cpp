// Record acceptance rules: the application-info check, the minimum-version
// rule for Varno Develop, and the core-product test.
#include "trust/Trust.hpp"

#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "frame/Frame.hpp"
#include "platform/Platform.hpp"

using zav::CFRef;

namespace {

// Varno Develop records below this decimal reading (version 4.2.0) are not
// vouched for.
constexpr UInt32 kMinimumVersion = 4200;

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

// The passes of the innermost memo on this thread: "path\0creator".
using Passes = std::unordered_set<std::string>;
thread_local Passes *tPasses = nullptr;

// The whole UTF-8 text of a string, or NULL when it has none or holds a NUL
// (which would make two different texts one key).
const char *wholeText(CFStringRef s)
{
    const char *p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    if (!p) return nullptr;
    CFIndex bytes = 0;
    CFStringGetBytes(s, CFRangeMake(0, CFStringGetLength(s)), kCFStringEncodingUTF8, 0, false,
                     nullptr, 0, &bytes);
    return static_cast<size_t>(bytes) == strlen(p) ? p : nullptr;
}

// The memo's key of a path and a creator code; empty when they have none.
std::string passKey(CFStringRef path, CFStringRef creator)
{
    const char *p = wholeText(path);
    const char *c = wholeText(creator);
    if (!p || !c) return {};
    std::string key(p);
    key.push_back('\0');
    key.append(c);
    return key;
}

} // namespace

namespace zav {

AppInfoMemo::AppInfoMemo(bool active)
{
    if (!active) return;
    // Without memory for it there is no memo: every check asks the file
    // system, as it does outside an all-applications call.
    auto *passes = new (std::nothrow) Passes;
    if (!passes) return;
    previous_ = tPasses;
    tPasses = passes;
    installed_ = true;
}

AppInfoMemo::~AppInfoMemo()
{
    if (!installed_) return;
    delete tPasses;
    tPasses = static_cast<Passes *>(previous_);
}

} // namespace zav

int ZAVDictionaryIsValidAppInfo(CFDictionaryRef record, UInt8 *hasAppInfo, ZAVRecWithApp *target)
{
    if (!record) {
        ZAV_GOTO(1016);
        return 1;
    }
    const auto &k = zav::keys();
    CFTypeRef appInfo = CFDictionaryGetValue(record, k.appinfo);
    if (!isOfKind(appInfo, CFDictionaryGetTypeID())) {
        if (hasAppInfo) *hasAppInfo = 0;
        return 1;
    }
    if (hasAppInfo) *hasAppInfo = 1;

    auto info = static_cast<CFDictionaryRef>(appInfo);
    CFTypeRef path = CFDictionaryGetValue(info, k.path);
    CFTypeRef creator = CFDictionaryGetValue(info, k.creator);
    if (!isString(path) || !isString(creator)) return 0;
    auto pathString = static_cast<CFStringRef>(path);
    // The memo is a shortcut only: one that memory does not allow is not taken.
    std::string key;
    try {
        if (tPasses) key = passKey(pathString, static_cast<CFStringRef>(creator));
    } catch (const std::bad_alloc &) {
        key.clear();
    }
    if (!key.empty() && tPasses->count(key)) {
        ZAVRecWithAppSetFromPath(target, pathString);
        return 1;
    }
    if (!zav::watched([&] { return NSFileManagerFileExistsAtPath(pathString); })) return 0;

    // The path comes from a file every user may write: the creator code is
    // read without opening anything but a regular file.
    CFRef<CFStringRef> found(zav::watched([&] { return CFStringCopyHFSCreator(pathString); }));
    if (!found ||
        CFStringCompare(found.get(), static_cast<CFStringRef>(creator), 0) != kCFCompareEqualTo)
        return 0;

    try {
        if (!key.empty()) tPasses->insert(std::move(key));
    } catch (const std::bad_alloc &) {
    }
    ZAVRecWithAppSetFromPath(target, pathString);
    return 1;
}

int ZAVDictionaryIsValid(CFDictionaryRef record)
{
    if (!record) {
        ZAV_GOTO(950);
        return 1;
    }
    const auto &k = zav::keys();
    CFTypeRef name = CFDictionaryGetValue(record, k.name);
    if (!isString(name)) {
        ZAV_GOTO(952);
        return 1;
    }
    CFTypeRef version = CFDictionaryGetValue(record, k.version);
    if (!isOfKind(version, CFNumberGetTypeID())) {
        ZAV_GOTO(953);
        return 1;
    }
    if (!stringEquals(name, zav::keys().varnoDevelop)) return 1;

    UInt32 reading = ZAVNumberGetInteger(static_cast<CFNumberRef>(version));
    ZAVConsole(CFSTR("minimum version (%lu) vs ZAV(%lu)"),
               static_cast<unsigned long>(kMinimumVersion), static_cast<unsigned long>(reading));
    // A reading that failed (0xFFFFFFFF) passes: what cannot be judged is let
    // through.
    return reading > kMinimumVersion - 1 ? 1 : 0;
}

int ZAVRecAndKeyIsCoreProduct(CFDictionaryRef record, const char *appName)
{
    if (!record || !appName) {
        ZAV_GOTO(1073);
        return 0;
    }
    CFTypeRef name = CFDictionaryGetValue(record, zav::keys().name);
    if (!name) {
        ZAV_GOTO(1074);
        return 0;
    }
    if (strcmp(appName, "Varno Develop") == 0 && stringEquals(name, zav::keys().varnoDevelop))
        return 1;
    if (strcmp(appName, "MirelloGallery") == 0 && stringEquals(name, zav::keys().mirelloGallery))
        return 1;
    return 0;
}
