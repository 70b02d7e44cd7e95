// Strings: UTF-8 text with lengths and indexes in UTF-16 code units, the
// interned constants behind CFSTR, conversion to and from bytes, comparison
// and editing.
#include "core/CoreInternal.hpp"
#include "core/ProcessLocks.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

using namespace zavcf;

namespace {

// ---- constants ------------------------------------------------------------

// Under ProcessLock::Constants. Built at load time (its making allocates
// nothing), before any thread can race for it; never destroyed: the
// interned strings stay reachable for the whole run.
using ConstantTable = std::unordered_map<std::string_view, ZAVCFString *>;
__attribute__((init_priority(101))) zavcf::Unending<ConstantTable> gConstants;

// A small per-thread cache keyed by the literal's address, in front of the
// shared table, so that repeated CFSTR calls take no lock.
struct CacheSlot {
    const char *key;
    ZAVCFString *value;
};
constexpr size_t kCacheSlots = 256;
thread_local CacheSlot tCache[kCacheSlots];
// Nothing to register when first touched (which could fail for want of memory).
static_assert(std::is_trivially_destructible_v<CacheSlot>);

// ---- UTF-16 positions -----------------------------------------------------

inline bool isASCIIString(const ZAVCFString *s)
{
    return utf16Length(s) == s->utf8.size();
}

// The byte offset of a UTF-16 index (index == length gives the end), or
// npos when the index lies inside a surrogate pair or past the end.
size_t byteOffsetOf(const ZAVCFString *s, size_t unit)
{
    const std::string &t = s->utf8;
    if (isASCIIString(s)) return unit <= t.size() ? unit : std::string::npos;
    size_t units = 0, i = 0;
    while (i < t.size() && units < unit) {
        const auto b = static_cast<uint8_t>(t[i]);
        size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    if (units != unit) return std::string::npos;
    return std::min(i, t.size());
}

bool rangeToBytes(const ZAVCFString *s, CFRange range, size_t &begin, size_t &end)
{
    if (range.location < 0 || range.length < 0) return false;
    begin = byteOffsetOf(s, static_cast<size_t>(range.location));
    if (begin == std::string::npos) return false;
    end = byteOffsetOf(s, static_cast<size_t>(range.location + range.length));
    return end != std::string::npos;
}

void changed(ZAVCFString *s)
{
    s->utf16Length.store(-1, std::memory_order_relaxed);
}

ZAVCFString *editable(CFMutableStringRef s)
{
    if (!isType(s, kTypeIDString) || !s->isMutable) return nullptr;
    return s;
}

CFStringRef fromCString(const char *cStr, CFStringEncoding encoding)
{
    if (!cStr) return nullptr;
    // The text ends at the first zero byte, whatever the encoding; a 16- or
    // 32-bit encoding then needs a whole number of code units.
    const size_t n = std::strlen(cStr);
    const size_t unit = terminatorSize(encoding);
    if (n % unit) return nullptr;
    auto text = decodeText(reinterpret_cast<const uint8_t *>(cStr), n, encoding, false);
    if (!text) return nullptr;
    return new ZAVCFString(std::move(*text));
}

// The UTF-16 code unit at a code point (high or low half of a pair).
inline uint32_t firstUnit(uint32_t cp)
{
    return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10);
}

inline uint8_t foldASCII(uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

} // namespace

// ---- shared helpers -------------------------------------------------------

CFStringRef zavcf::makeString(std::string_view utf8)
{
    return new ZAVCFString(std::string(utf8));
}

size_t zavcf::utf16Length(const ZAVCFString *s)
{
    const int64_t cached = s->utf16Length.load(std::memory_order_relaxed);
    if (cached >= 0) return static_cast<size_t>(cached);
    size_t units = 0;
    for (unsigned char c : s->utf8) {
        if ((c & 0xC0) != 0x80) ++units; // every lead byte starts a character
        if (c >= 0xF0) ++units;          // four-byte characters take a pair
    }
    s->utf16Length.store(static_cast<int64_t>(units), std::memory_order_relaxed);
    return units;
}

// ---- creation -------------------------------------------------------------

CFStringRef ZAVCFStringMakeConstantString(const char *cStr)
try {
    if (!cStr) return nullptr;
    CacheSlot &slot = tCache[(reinterpret_cast<uintptr_t>(cStr) >> 3) % kCacheSlots];
    // The address alone is not proof: a caller may pass a reused buffer.
    if (slot.key == cStr && std::strcmp(slot.value->utf8.c_str(), cStr) == 0) return slot.value;

    ConstantTable &table = gConstants.get();
    ZAVCFString *s;
    {
        ProcessLockHold hold(ProcessLock::Constants);
        auto it = table.find(std::string_view(cStr));
        if (it != table.end()) {
            s = it->second;
        } else {
            auto made = make<ZAVCFString>(std::string(cStr));
            table.emplace(std::string_view(made->utf8), made.get());
            s = made.hand();
            s->makeImmortal();
        }
    }
    slot = {cStr, s};
    return s;
}
ZAV_C_BOUNDARY(nullptr)

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char *cStr, CFStringEncoding encoding)
try {
    return fromCString(cStr, encoding);
}
ZAV_C_BOUNDARY(nullptr)

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8 *bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation)
try {
    if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
    auto text =
        decodeText(bytes, static_cast<size_t>(numBytes), encoding, isExternalRepresentation != 0);
    if (!text) return nullptr;
    return new ZAVCFString(std::move(*text));
}
ZAV_C_BOUNDARY(nullptr)

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar *chars, CFIndex numChars)
try {
    if (numChars < 0 || (!chars && numChars > 0)) return nullptr;
    // Any units, as Core Foundation takes them: an unpaired surrogate is
    // kept (CoreInternal.hpp says how).
    auto text = utf8FromUTF16(chars, static_cast<size_t>(numChars), LoneSurrogates::Kept);
    if (!text) return nullptr;
    return new ZAVCFString(std::move(*text));
}
ZAV_C_BOUNDARY(nullptr)

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString)
try {
    if (!isType(theString, kTypeIDString)) return nullptr;
    if (!theString->isMutable) return static_cast<CFStringRef>(CFRetain(theString));
    return makeString(theString->utf8);
}
ZAV_C_BOUNDARY(nullptr)

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex)
try {
    return new ZAVCFString(std::string(), true);
}
ZAV_C_BOUNDARY(nullptr)

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef theString)
try {
    if (theString && !isType(theString, kTypeIDString)) return nullptr;
    return new ZAVCFString(theString ? theString->utf8 : std::string(), true);
}
ZAV_C_BOUNDARY(nullptr)

// ---- conversion out -------------------------------------------------------

Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding)
try {
    if (!isType(theString, kTypeIDString) || !buffer || bufferSize < 1) return false;
    const size_t term = terminatorSize(encoding);
    const auto size = static_cast<size_t>(bufferSize);
    if (encoding == kCFStringEncodingUTF8) {
        const std::string &t = theString->utf8;
        if (t.size() + 1 > size) return false;
        std::memcpy(buffer, t.data(), t.size());
        buffer[t.size()] = 0;
        return true;
    }
    // Every encoding gives each character at least one terminator's width,
    // and UTF-8 holds a character in at most four bytes: a text that cannot
    // fit is refused without converting it (a caller trying encoding after
    // encoding would otherwise convert it whole each time).
    const size_t characters = (theString->utf8.size() + 3) / 4;
    if ((characters + 1) * term > size) return false;
    auto bytes = encodeText(theString->utf8, encoding, 0, false);
    if (!bytes || bytes->size() + term > size) return false;
    std::memcpy(buffer, bytes->data(), bytes->size());
    std::memset(buffer + bytes->size(), 0, term);
    return true;
}
ZAV_C_BOUNDARY(false)

const char *CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding)
{
    if (!isType(theString, kTypeIDString)) return nullptr;
    if (encoding == kCFStringEncodingUTF8) return theString->utf8.c_str();
    if (encoding == kCFStringEncodingASCII && isASCIIString(theString))
        return theString->utf8.c_str();
    return nullptr;
}

CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8 *buffer,
                         CFIndex maxBufLen, CFIndex *usedBufLen)
try {
    if (usedBufLen) *usedBufLen = 0;
    size_t begin, end;
    if (!isType(theString, kTypeIDString) || !rangeToBytes(theString, range, begin, end)) return 0;
    if (!isKnownEncoding(encoding)) return 0;
    const std::string_view text = std::string_view(theString->utf8).substr(begin, end - begin);
    const size_t limit = buffer ? static_cast<size_t>(std::max<CFIndex>(maxBufLen, 0)) : SIZE_MAX;

    auto whole = encodeText(text, encoding, lossByte, isExternalRepresentation != 0);
    if (whole && whole->size() <= limit) {
        if (buffer) std::memcpy(buffer, whole->data(), whole->size());
        if (usedBufLen) *usedBufLen = static_cast<CFIndex>(whole->size());
        return range.length;
    }
    // Character by character: stop at the first one without a form in the
    // encoding, or that no longer fits.
    std::string out;
    if (isExternalRepresentation) {
        auto bom = encodeText("", encoding, 0, true);
        if (bom && bom->size() <= limit) out = *bom;
    }
    CFIndex units = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const uint32_t cp = nextCodePoint(text, i);
        auto piece = encodeText(text.substr(start, i - start), encoding, lossByte, false);
        if (!piece || out.size() + piece->size() > limit) break;
        out += *piece;
        units += cp >= 0x10000 ? 2 : 1;
    }
    if (buffer) std::memcpy(buffer, out.data(), out.size());
    if (usedBufLen) *usedBufLen = static_cast<CFIndex>(out.size());
    return units;
}
ZAV_C_BOUNDARY(0)

// ---- inspection -----------------------------------------------------------

CFIndex CFStringGetLength(CFStringRef theString)
{
    if (!isType(theString, kTypeIDString)) return 0;
    return static_cast<CFIndex>(utf16Length(theString));
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx)
{
    if (!isType(theString, kTypeIDString) || idx < 0) return 0;
    const std::string &t = theString->utf8;
    if (isASCIIString(theString))
        return static_cast<size_t>(idx) < t.size() ? static_cast<uint8_t>(t[idx]) : 0;
    size_t units = 0;
    for (size_t i = 0; i < t.size();) {
        const uint32_t cp = nextCodePoint(t, i);
        if (cp < 0x10000) {
            if (units == static_cast<size_t>(idx)) return static_cast<UniChar>(cp);
            ++units;
        } else {
            if (units == static_cast<size_t>(idx)) return static_cast<UniChar>(firstUnit(cp));
            if (units + 1 == static_cast<size_t>(idx))
                return static_cast<UniChar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            units += 2;
        }
    }
    return 0;
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer)
{
    if (!isType(theString, kTypeIDString) || !buffer || range.location < 0 || range.length <= 0)
        return;
    const std::string &t = theString->utf8;
    const auto first = static_cast<size_t>(range.location);
    const size_t last = first + static_cast<size_t>(range.length);
    size_t units = 0, out = 0;
    for (size_t i = 0; i < t.size() && units < last;) {
        const uint32_t cp = nextCodePoint(t, i);
        UniChar pair[2];
        size_t n = 1;
        if (cp < 0x10000) {
            pair[0] = static_cast<UniChar>(cp);
        } else {
            pair[0] = static_cast<UniChar>(firstUnit(cp));
            pair[1] = static_cast<UniChar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            n = 2;
        }
        for (size_t k = 0; k < n; ++k, ++units)
            if (units >= first && units < last) buffer[out++] = pair[k];
    }
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions)
{
    const bool ok1 = isType(theString1, kTypeIDString), ok2 = isType(theString2, kTypeIDString);
    if (!ok1 || !ok2)
        return ok1 ? kCFCompareGreaterThan : ok2 ? kCFCompareLessThan : kCFCompareEqualTo;
    const std::string_view a = theString1->utf8, b = theString2->utf8;
    const bool fold = compareOptions & kCFCompareCaseInsensitive;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<uint8_t>(a[i]), cb = static_cast<uint8_t>(b[j]);
        if (ca < 0x80 && cb < 0x80) {
            const uint8_t x = fold ? foldASCII(ca) : ca, y = fold ? foldASCII(cb) : cb;
            if (x != y) return x < y ? kCFCompareLessThan : kCFCompareGreaterThan;
            ++i, ++j;
            continue;
        }
        // Order by UTF-16 code units: a character beyond the BMP compares by
        // its high surrogate, which sorts it below U+E000..U+FFFF.
        const uint32_t pa = nextCodePoint(a, i), pb = nextCodePoint(b, j);
        if (pa == pb) continue;
        const uint32_t ua = firstUnit(pa), ub = firstUnit(pb);
        if (ua != ub) return ua < ub ? kCFCompareLessThan : kCFCompareGreaterThan;
        return pa < pb ? kCFCompareLessThan : kCFCompareGreaterThan; // same high surrogate
    }
    if (i < a.size()) return kCFCompareGreaterThan;
    if (j < b.size()) return kCFCompareLessThan;
    return kCFCompareEqualTo;
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix)
{
    if (!isType(theString, kTypeIDString) || !isType(prefix, kTypeIDString)) return false;
    return std::string_view(theString->utf8).starts_with(prefix->utf8);
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix)
{
    if (!isType(theString, kTypeIDString) || !isType(suffix, kTypeIDString)) return false;
    return std::string_view(theString->utf8).ends_with(suffix->utf8);
}

// ---- editing --------------------------------------------------------------

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString)
try {
    ZAVCFString *s = editable(theString);
    if (!s || !isType(appendedString, kTypeIDString)) return;
    s->utf8 += appendedString->utf8; // safe when appending a string to itself
    changed(s);
}
ZAV_C_BOUNDARY()

void CFStringAppendCString(CFMutableStringRef theString, const char *cStr,
                           CFStringEncoding encoding)
try {
    ZAVCFString *s = editable(theString);
    if (!s || !cStr) return;
    const size_t n = std::strlen(cStr);
    if (n % terminatorSize(encoding)) return;
    auto text = decodeText(reinterpret_cast<const uint8_t *>(cStr), n, encoding, false);
    if (!text) return;
    s->utf8 += *text;
    changed(s);
}
ZAV_C_BOUNDARY()

void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr)
try {
    ZAVCFString *s = editable(str);
    if (!s || !isType(insertedStr, kTypeIDString) || idx < 0) return;
    const size_t at = byteOffsetOf(s, static_cast<size_t>(idx));
    if (at == std::string::npos) return;
    const std::string copy = insertedStr->utf8; // the inserted string may be str itself
    s->utf8.insert(at, copy);
    changed(s);
}
ZAV_C_BOUNDARY()

void CFStringDelete(CFMutableStringRef theString, CFRange range)
{
    ZAVCFString *s = editable(theString);
    size_t begin, end;
    if (!s || !rangeToBytes(s, range, begin, end)) return;
    s->utf8.erase(begin, end - begin);
    changed(s);
}

// ---- Foundation strings ---------------------------------------------------

CFStringRef NSStringCreateWithString(CFStringRef aString)
try {
    if (!isType(aString, kTypeIDString)) return nullptr;
    return makeString(aString->utf8);
}
ZAV_C_BOUNDARY(nullptr)

const char *NSStringUTF8String(CFStringRef aString)
try {
    if (!isType(aString, kTypeIDString)) return nullptr;
    // The copy belongs to the innermost pool, so it outlives edits of the
    // string until the pool goes.
    CFStringRef copy = makeString(aString->utf8);
    if (!NSAutorelease(copy)) {
        CFRelease(copy);
        return nullptr;
    }
    return copy->utf8.c_str();
}
ZAV_C_BOUNDARY(nullptr)
