// Names between NUL-terminated byte strings and strings, through a fixed
// series of encodings, and four-character codes to and from their text.
#include "platform/Platform.hpp"

#include <cstring>

#include "frame/Frame.hpp"

namespace {

// The series: the system encoding, UTF-8, 16-bit Unicode, then every
// available encoding in the platform's order (those already tried included).
// `attempt` gives true to end the walk. False when nothing succeeded. An
// attempt that failed for want of memory ends the walk too: the next
// encoding would give another text, not the same one.
template <typename Attempt> bool walkEncodingSeries(Attempt attempt)
{
    enum class Tried { Next, Done, NoMemory };
    auto tried = [&](CFStringEncoding encoding) {
        errno = 0;
        if (attempt(encoding)) return Tried::Done;
        if (errno != ENOMEM) return Tried::Next;
        zav::noteOutOfMemory();
        return Tried::NoMemory;
    };
    const CFStringEncoding first[] = {CFStringGetSystemEncoding(), kCFStringEncodingUTF8,
                                      kCFStringEncodingUnicode};
    for (CFStringEncoding encoding : first)
        if (Tried t = tried(encoding); t != Tried::Next) return t == Tried::Done;
    const CFStringEncoding *list = zav::watched(CFStringGetListOfAvailableEncodings);
    if (!list) return false;
    for (; *list != kCFStringEncodingInvalidId; ++list)
        if (Tried t = tried(*list); t != Tried::Next) return t == Tried::Done;
    return false;
}

} // namespace

CFStringRef CFStringCreateWithGenericCString(const char *cString)
{
    if (!cString) return nullptr;
    CFStringRef result = nullptr;
    walkEncodingSeries([&](CFStringEncoding encoding) {
        result = CFStringCreateWithCString(kCFAllocatorDefault, cString, encoding);
        return result != nullptr;
    });
    return result;
}

Boolean CFStringGetGenericCString(CFStringRef string, char *buffer, CFIndex bufferSize)
{
    if (!string || !buffer || bufferSize < 1) return false;
    return walkEncodingSeries([&](CFStringEncoding encoding) {
        return CFStringGetCString(string, buffer, bufferSize, encoding) != 0;
    });
}

const char *CFStringGetGenericCStringPtr(CFStringRef string)
{
    if (!string) {
        ZAV_GOTO(CFStringGetGenericCStringPtr, 297);
        return nullptr;
    }
    const CFStringEncoding first[] = {CFStringGetSystemEncoding(), kCFStringEncodingUTF8,
                                      kCFStringEncodingUnicode};
    for (CFStringEncoding encoding : first)
        if (const char *text = CFStringGetCStringPtr(string, encoding)) return text;
    const CFStringEncoding *list = zav::watched(CFStringGetListOfAvailableEncodings);
    if (!list) {
        ZAV_GOTO(CFStringGetGenericCStringPtr, 303);
        return nullptr;
    }
    for (; *list != kCFStringEncodingInvalidId; ++list)
        if (const char *text = CFStringGetCStringPtr(string, *list)) return text;
    return nullptr;
}

OSType CFStringGetOSType(CFStringRef string)
{
    OSType code = 0x20202020;
    if (!string) return code;
    CFIndex length = CFStringGetLength(string);
    for (CFIndex i = 0; i < 4 && i < length; ++i) {
        unsigned shift = 8 * (3 - static_cast<unsigned>(i));
        UInt32 byte = CFStringGetCharacterAtIndex(string, i) & 0xFFu;
        code = (code & ~(0xFFu << shift)) | (byte << shift);
    }
    return code;
}

CFStringRef CFStringCreateWithOSType(OSType code)
{
    const char bytes[5] = {
        static_cast<char>((code >> 24) & 0xFF), static_cast<char>((code >> 16) & 0xFF),
        static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF), '\0'};
    return CFStringCreateWithGenericCString(bytes);
}

CFStringRef ZAVNameCreateString(const char *field, size_t size)
{
    if (!field || size == 0) return nullptr;
    // A field without its NUL is refused rather than read past its end.
    if (!memchr(field, '\0', size)) return nullptr;
    return CFStringCreateWithGenericCString(field);
}
