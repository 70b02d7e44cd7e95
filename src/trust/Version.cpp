// Version codes: numeric versions from version texts and bundles, a bundle's
// version text, and the two readings of a record's four-character code.
#include "trust/Trust.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "VersionText.hpp"
#include "frame/Frame.hpp"
#include "platform/Platform.hpp"

using zav::CFRef;

namespace {

// Only ASCII 0 to 9 count; every other byte, 0x80 and up included, is a
// non-digit.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A value of the expected kind, or NULL: a key holding something else is
// treated as absent so that the order of the keys still decides.
CFTypeRef valueOfKind(CFDictionaryRef dictionary, const char *key, CFTypeID kind)
{
    CFTypeRef value = CFDictionaryGetValue(dictionary, ZAVCFStringMakeConstantString(key));
    if (!value || CFGetTypeID(value) != kind) return nullptr;
    return value;
}

// The version text of the bundle at a path, read from its Info.plist.
CFStringRef copyVersionString(CFStringRef bundlePath)
{
    CFRef<CFURLRef> url(CFStringCreateWithFilepath(bundlePath));
    if (!url) return nullptr;
    CFRef<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, url.get()));
    if (!bundle) return nullptr;
    CFDictionaryRef info = CFBundleGetInfoDictionary(bundle.get());
    if (!info) return nullptr;
    // The first of the three keys present with a text, whether or not a
    // numeric version can be made of it; retained to outlive the bundle.
    for (const char *key :
         {"CFBundleVersion", "CFBundleShortVersionString", "CFBundleLongVersionString"}) {
        if (CFTypeRef text = valueOfKind(info, key, CFStringGetTypeID())) {
            CFRetain(text);
            return static_cast<CFStringRef>(text);
        }
    }
    return nullptr;
}

} // namespace

int CFStringGetMajorVersionInteger(CFStringRef versionText, UInt32 *outVersion)
try {
    if (!versionText || !outVersion) return 0;
    // The rule (VersionText.hpp, which Launch Services shares) looks only
    // at ASCII digits and dots, which are the same bytes in UTF-8 as units
    // in UTF-16, so it runs over the UTF-8 text in one pass. Walking the
    // string unit by unit took time quadratic in its length and stopped for
    // ever at a character outside the BMP, whose half cannot be deleted; a
    // version text comes from a file anyone may write.
    const CFIndex length = CFStringGetLength(versionText);
    CFIndex size = 0;
    if (CFStringGetBytes(versionText, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                         nullptr, 0, &size) != length)
        return 0;
    std::string text(static_cast<size_t>(size), '\0');
    if (CFStringGetBytes(versionText, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                         reinterpret_cast<UInt8 *>(text.data()), size, &size) != length)
        return 0;

    // A text with no digit at all has no version: the number is left
    // untouched.
    const auto version = zavsys::numericVersionOfText(text);
    if (!version) return 0;
    *outVersion = *version;
    return 1;
} catch (const std::bad_alloc &) {
    // A version that memory did not allow to be read is none.
    zav::noteOutOfMemory();
    return 0;
}

UInt32 CFURLBundleGetVersionNumber(CFURLRef bundleURL)
{
    UInt32 result = 0xFFFFFFFFu;
    if (!bundleURL) return result;
    CFRef<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, bundleURL));
    if (!bundle) return result;
    CFDictionaryRef info = CFBundleGetInfoDictionary(bundle.get());
    if (!info) return result;

    if (CFTypeRef numeric = valueOfKind(info, "CFBundleNumericVersion", CFNumberGetTypeID())) {
        SInt32 value = 0;
        if (CFNumberGetValue(static_cast<CFNumberRef>(numeric), kCFNumberSInt32Type, &value))
            return static_cast<UInt32>(value);
    }
    for (const char *key :
         {"CFBundleVersion", "CFBundleShortVersionString", "CFBundleLongVersionString"}) {
        CFTypeRef text = valueOfKind(info, key, CFStringGetTypeID());
        if (text && CFStringGetMajorVersionInteger(static_cast<CFStringRef>(text), &result)) break;
    }
    return result;
}

CFStringRef CFStringCopyVersionString(CFStringRef bundlePath)
{
    if (!bundlePath) return nullptr;
    // Within one read, a bundle's Info.plist is read once.
    CFStringRef text = nullptr;
    if (zav::rememberedVersionText(bundlePath, &text)) return text;
    text = copyVersionString(bundlePath);
    // A text that memory did not allow to be read is not remembered as
    // none; and the caller still hears of the memory (errno).
    if (!text && errno == ENOMEM) return nullptr;
    const int error = errno;
    zav::rememberVersionText(bundlePath, text);
    errno = error;
    return text;
}

CFStringRef CFStringCreateWithVersionString(const char *versionCode)
{
    if (!versionCode) {
        ZAV_GOTO(CFStringCreateWithVersionString, 1324);
        return nullptr;
    }
    char digits[5] = {};
    int n = 0;
    for (int k = 0; k < 4; ++k)
        if (isDigit(versionCode[k])) digits[n++] = versionCode[k];
    return CFStringCreateWithGenericCString(digits);
}

UInt32 ZAVNumberGetInteger(CFNumberRef number)
{
    UInt32 result = 0xFFFFFFFFu;
    if (!number) {
        ZAV_GOTO(ZAVNumberGetInteger, 1047);
        return result;
    }
    SInt32 value = 0;
    if (CFGetTypeID(number) != CFNumberGetTypeID() ||
        !CFNumberGetValue(number, kCFNumberLongType, &value)) {
        ZAV_GOTO(ZAVNumberGetInteger, 1050);
        return result;
    }
    UInt32 code = static_cast<UInt32>(value);
    char text[5] = {};
    for (int k = 0; k < 4; ++k) {
        char c = static_cast<char>((code >> (8 * (3 - k))) & 0xFFu);
        text[k] = isDigit(c) ? c : '0';
    }
    unsigned long reading = 0;
    if (sscanf(text, "%lu", &reading) == 1) result = static_cast<UInt32>(reading);
    return result;
}
