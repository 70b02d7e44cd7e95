// A ZAVRec to and from a record dictionary of the store.
#include "records/Records.hpp"

#include <cstdint>
#include <cstring>

#include "frame/Frame.hpp"
#include "platform/Platform.hpp"

namespace {

// A four-character code as stored: the first character is the most
// significant byte, whatever the host's byte order.
SInt32 codeToNumber(const char code[4])
{
    const auto *b = reinterpret_cast<const unsigned char *>(code);
    uint32_t value =
        (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    return static_cast<SInt32>(value);
}

void numberToCode(SInt32 number, char code[4])
{
    uint32_t value = static_cast<uint32_t>(number);
    code[0] = static_cast<char>((value >> 24) & 0xFF);
    code[1] = static_cast<char>((value >> 16) & 0xFF);
    code[2] = static_cast<char>((value >> 8) & 0xFF);
    code[3] = static_cast<char>(value & 0xFF);
}

// The value under key when it is a number that is exactly a signed 32-bit
// integer.
bool getLong(CFDictionaryRef dictionary, CFStringRef key, SInt32 *out)
{
    CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return false;
    SInt32 number = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongType, &number))
        return false;
    *out = number;
    return true;
}

// Memory that runs out is noted (zav::watched): the writer then saves
// nothing, so no record is stored with some of its keys set.
bool setLong(CFMutableDictionaryRef dictionary, CFStringRef key, SInt32 number)
{
    zav::CFRef<CFNumberRef> value(zav::watched(
        [&] { return CFNumberCreate(kCFAllocatorDefault, kCFNumberLongType, &number); }));
    if (!value) return false;
    zav::watched([&] { CFDictionarySetValue(dictionary, key, value.get()); });
    return true;
}

} // namespace

int ZAVRecSetValueFromDictionary(ZAVRec *record, CFDictionaryRef dictionary)
{
    if (!record || !dictionary) {
        ZAV_GOTO(ZAVRecSetValueFromDictionary, 1125);
        return 0;
    }
    const zav::Keys &k = zav::keys();
    int result = 1;

    // Decoded into a scratch field first, so that a name that does not fit
    // leaves the record's own field as it was.
    CFTypeRef name = CFDictionaryGetValue(dictionary, k.name);
    char field[sizeof record->name] = {};
    if (name && CFGetTypeID(name) == CFStringGetTypeID() &&
        CFStringGetGenericCString(static_cast<CFStringRef>(name), field, sizeof field))
        memcpy(record->name, field, sizeof field);
    else
        result = 0;

    struct {
        CFStringRef key;
        char *code;
    } const codes[] = {
        {k.region, record->region}, {k.language, record->language}, {k.version, record->version}};
    for (const auto &c : codes) {
        SInt32 number;
        if (getLong(dictionary, c.key, &number))
            numberToCode(number, c.code);
        else
            result = 0;
    }

    SInt32 information;
    if (getLong(dictionary, k.information, &information))
        record->information = static_cast<UInt32>(information);
    else
        result = 0;
    return result;
}

int CFDictionarySetValueFromZAVRec(CFMutableDictionaryRef dictionary, const ZAVRec *record)
{
    if (!dictionary || !record) {
        ZAV_GOTO(CFDictionarySetValueFromZAVRec, 1221);
        return 0;
    }
    const zav::Keys &k = zav::keys();
    int result = 1;

    // A field without a NUL gives no string: the key stays as it was.
    zav::CFRef<CFStringRef> name(ZAVNameCreateString(record->name, sizeof record->name));
    if (name)
        zav::watched([&] { CFDictionarySetValue(dictionary, k.name, name.get()); });
    else
        result = 0;

    if (!setLong(dictionary, k.region, codeToNumber(record->region))) result = 0;
    if (!setLong(dictionary, k.language, codeToNumber(record->language))) result = 0;
    if (!setLong(dictionary, k.version, codeToNumber(record->version))) result = 0;
    if (!setLong(dictionary, k.information, static_cast<SInt32>(record->information))) result = 0;
    return result;
}

int ZAVRecIsEqualInKey(const ZAVRec *record, CFDictionaryRef dictionary, CFStringRef key)
{
    if (!record || !dictionary || !key) {
        ZAV_GOTO(ZAVRecIsEqualInKey, 1094);
        return 0;
    }
    CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    if (!value) return 0;
    if (CFEqual(key, zav::keys().name)) {
        zav::CFRef<CFStringRef> name(ZAVNameCreateString(record->name, sizeof record->name));
        if (name) return CFEqual(value, name.get()) ? 1 : 0;
    }
    ZAV_GOTO(ZAVRecIsEqualInKey, 1109);
    return 0;
}

zav::RequestMatch::RequestMatch(const ZAVRec *request, CFStringRef key)
    : request_(request), key_(key), byName_(request && key && CFEqual(key, zav::keys().name))
{
}

bool zav::RequestMatch::operator()(CFDictionaryRef element)
{
    if (!byName_ || !element) return ZAVRecIsEqualInKey(request_, element, key_) != 0;
    CFTypeRef value = CFDictionaryGetValue(element, key_);
    if (!value) return false;
    if (!name_) {
        name_.reset(ZAVNameCreateString(request_->name, sizeof request_->name));
        if (!name_) {
            byName_ = false;
            return ZAVRecIsEqualInKey(request_, element, key_) != 0;
        }
    }
    return CFEqual(value, name_.get());
}

int ZAVArrayAppendZAVRec(CFMutableArrayRef list, const ZAVRec *record)
{
    if (!list || !record) {
        ZAV_GOTO(ZAVArrayAppendZAVRec, 932);
        return 0;
    }
    zav::CFRef<CFMutableDictionaryRef> dictionary(zav::watched([] {
        return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
    }));
    if (!dictionary) {
        ZAV_GOTO(ZAVArrayAppendZAVRec, 935);
        return 0;
    }
    if (!CFDictionarySetValueFromZAVRec(dictionary.get(), record)) {
        ZAV_GOTO(ZAVArrayAppendZAVRec, 936);
        return 0;
    }
    zav::watched([&] { CFArrayAppendValue(list, dictionary.get()); });
    return 1;
}
