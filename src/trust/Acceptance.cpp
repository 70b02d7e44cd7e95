// Record acceptance rules: the application-info check, the minimum-version
// rule for Varno Develop, and the core-product test.
#include "trust/Trust.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "frame/Frame.hpp"
#include "FileAccess.h"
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

// Strings held by the memo, compared by their text. The hash takes the text
// up to a NUL in it, if any: equal strings still hash alike.
size_t hashText(CFStringRef s)
{
    const char *p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    return p ? std::hash<std::string_view>()(std::string_view(p)) : 0;
}
struct TextHash {
    size_t operator()(CFStringRef s) const { return hashText(s); }
};
struct TextEqual {
    bool operator()(CFStringRef a, CFStringRef b) const { return CFEqual(a, b); }
};
struct PassHash {
    size_t operator()(const std::pair<CFStringRef, CFStringRef> &p) const
    {
        return hashText(p.first) * 31 + hashText(p.second);
    }
};
struct PassEqual {
    bool operator()(const std::pair<CFStringRef, CFStringRef> &a,
                    const std::pair<CFStringRef, CFStringRef> &b) const
    {
        return CFEqual(a.first, b.first) && CFEqual(a.second, b.second);
    }
};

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

// One read's memo; it holds a reference to every string it keeps.
struct CallMemo {
    std::unordered_set<std::pair<CFStringRef, CFStringRef>, PassHash, PassEqual> passes;
    std::unordered_map<CFStringRef, CFStringRef, TextHash, TextEqual> versions;
    // The pass found or kept last, by identity: the records of one
    // application most often name the same bundle with the very same
    // strings (the reader makes equal texts one object), which the set
    // holds, so they stay alive as long as the memo.
    std::pair<CFStringRef, CFStringRef> lastPass{nullptr, nullptr};
    ~CallMemo()
    {
        for (const auto &[path, creator] : passes) {
            CFRelease(path);
            CFRelease(creator);
        }
        for (const auto &[path, text] : versions) {
            CFRelease(path);
            if (text) CFRelease(text);
        }
    }
};
thread_local CallMemo *tMemo = nullptr;

} // namespace

namespace zav {

AppInfoMemo::AppInfoMemo(bool active)
{
    if (!active || tMemo) return;
    // Without memory for it, the read asks everything as it did before.
    tMemo = new (std::nothrow) CallMemo;
    if (!tMemo) return;
    ZAVCompatFileAnswersBegin();
    installed_ = true;
}

AppInfoMemo::~AppInfoMemo()
{
    if (!installed_) return;
    ZAVCompatFileAnswersEnd();
    delete tMemo;
    tMemo = nullptr;
}

bool appInfoPassed(CFStringRef path, CFStringRef creator)
{
    if (!tMemo) return false;
    if (path == tMemo->lastPass.first && creator == tMemo->lastPass.second) return true;
    auto it = tMemo->passes.find({path, creator});
    if (it == tMemo->passes.end()) return false;
    tMemo->lastPass = *it;
    return true;
}

void rememberAppInfoPass(CFStringRef path, CFStringRef creator)
{
    if (!tMemo) return;
    // Immutable copies (of an immutable string: the string itself), so
    // that no key can change under the set.
    CFStringRef p = CFStringCreateCopy(kCFAllocatorDefault, path);
    CFStringRef c = p ? CFStringCreateCopy(kCFAllocatorDefault, creator) : nullptr;
    bool kept = false;
    try {
        kept = c && tMemo->passes.insert({p, c}).second;
        if (kept) tMemo->lastPass = {p, c};
    } catch (const std::bad_alloc &) {
        // Not kept: it is asked again.
    }
    if (!kept) {
        if (p) CFRelease(p);
        if (c) CFRelease(c);
    }
}

bool rememberedVersionText(CFStringRef bundlePath, CFStringRef *text)
{
    if (!tMemo) return false;
    auto it = tMemo->versions.find(bundlePath);
    if (it == tMemo->versions.end()) return false;
    *text = it->second ? static_cast<CFStringRef>(CFRetain(it->second)) : nullptr;
    return true;
}

void rememberVersionText(CFStringRef bundlePath, CFStringRef text)
{
    if (!tMemo) return;
    CFStringRef path = CFStringCreateCopy(kCFAllocatorDefault, bundlePath);
    if (!path) return;
    bool kept = false;
    try {
        kept = tMemo->versions.emplace(path, text).second;
    } catch (const std::bad_alloc &) {
        // Not kept: it is read again.
    }
    if (kept) {
        if (text) CFRetain(text);
    } else {
        CFRelease(path);
    }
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
    auto creatorString = static_cast<CFStringRef>(creator);
    if (zav::appInfoPassed(pathString, creatorString)) {
        ZAVRecWithAppSetFromPath(target, pathString);
        return 1;
    }
    // The path comes from a file every user may write: the creator code is
    // read without opening anything but a regular file. The existence test
    // and Launch Services' creator in one step: a bundle costs the look at
    // its PkgInfo and the read of it.
    OSType code = 0;
    const OSStatus err =
        zav::watched([&] { return ZAVCompatGetCreatorAtPath(pathString, &code); });
    if (err == memFullErr) zav::noteOutOfMemory();
    if (err != noErr) return 0;
    if (creatorMatches(code, creatorString) != 1) return 0;

    zav::rememberAppInfoPass(pathString, creatorString);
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
