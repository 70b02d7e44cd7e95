// Reference counting, type identity, equality, hashing and descriptions for
// every object of the compat layer, and the two boolean constants.
#include "core/CoreInternal.hpp"
#include "core/ProcessLocks.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>

// Carries out the operations that work on any object. Equality, hashing and description each read
// the object's type tag, switch on it and cast to the matching struct. Arrays and dictionaries
// recurse into their elements through CFEqual and appendDescription, but only where the container
// retains them, since other elements may be plain pointers. The two booleans are built in static
// storage before main, and CFCopyDescription wraps appendDescription for callers that want a
// string object.
std::atomic<long> zavcf::gLiveObjects{0};

using namespace zavcf;

namespace {

// The booleans live in static storage so that their addresses are constants
// usable from any other static initialiser; they are built before main.
union BooleanStorage {
    // Zeroing the raw bytes is a constant expression, which constinit requires; the ZAVCFBoolean
    // itself is constructed later, by makeBooleans.
    constexpr BooleanStorage() : raw{} {}
    // The empty body never destroys value, so the booleans stay usable while other static objects
    // are torn down at exit.
    ~BooleanStorage() {}
    unsigned char raw[sizeof(ZAVCFBoolean)];
    ZAVCFBoolean value;
};
constinit BooleanStorage gTrueStorage;
constinit BooleanStorage gFalseStorage;

// Priorities up to 100 are reserved for the implementation, so 101 is the earliest available and
// runs before this binary's static initialisers that have no priority. Code running even earlier
// may take the addresses but must not read the objects.
__attribute__((constructor(101))) void makeBooleans()
{
    (new (&gTrueStorage.value) ZAVCFBoolean(true))->makeImmortal();
    (new (&gFalseStorage.value) ZAVCFBoolean(false))->makeImmortal();
}

// Elements match when their pointers are the same or, if both arrays retain their values, when
// CFEqual says so. Without that condition CFEqual could read a type tag from something that is not
// an object.
bool arraysEqual(const ZAVCFArray *a, const ZAVCFArray *b)
{
    if (a->values.size() != b->values.size()) return false;
    const bool deep = a->retainsValues && b->retainsValues;
    for (size_t i = 0; i < a->values.size(); ++i) {
        const void *x = a->values[i];
        const void *y = b->values[i];
        // This also makes two null elements match, which CFEqual would refuse.
        if (x == y) continue;
        if (!deep || !CFEqual(x, y)) return false;
    }
    return true;
}

// With equal sizes and unique keys, finding each key of a in b is enough; there is no need to
// search the other way.
bool dictionariesEqual(const ZAVCFDictionary *a, const ZAVCFDictionary *b)
{
    if (a->entries.size() != b->entries.size()) return false;
    const bool deep = a->retainsValues && b->retainsValues;
    for (const auto &[key, value] : a->entries) {
        const void *other = nullptr;
        // The lookup reports presence separately from the value, so a missing key is not mistaken
        // for a stored null.
        if (!CFDictionaryGetValueIfPresent(b, key, &other)) return false;
        if (value == other) continue;
        if (!deep || !CFEqual(value, other)) return false;
    }
    return true;
}

// File URLs compare by path and directory flag, others by their text. A file URL never equals one
// that is not.
bool urlsEqual(const ZAVCFURL *a, const ZAVCFURL *b)
{
    if (a->isFileURL != b->isFileURL) return false;
    if (a->isFileURL) return a->path == b->path && a->isDirectory == b->isDirectory;
    return a->urlString == b->urlString;
}

void appendIndent(std::string &out, int indent)
{
    out.append(static_cast<size_t>(indent) * 4, ' ');
}

void appendDouble(std::string &out, double d)
{
    char buf[40];
    // The shortest of 15 or 17 significant digits that reads back the same.
    std::snprintf(buf, sizeof buf, "%.15g", d);
    // 0.1 reads back from 15 digits and prints as "0.1", while the sum 0.1 + 0.2 needs 17 and
    // prints as 0.30000000000000004. NaN and infinity skip the test, as NaN never equals itself.
    if (std::isfinite(d) && std::strtod(buf, nullptr) != d)
        std::snprintf(buf, sizeof buf, "%.17g", d);
    out += buf;
}

} // namespace

constinit const CFBooleanRef kCFBooleanTrue = &gTrueStorage.value;
constinit const CFBooleanRef kCFBooleanFalse = &gFalseStorage.value;

CFTypeRef CFRetain(CFTypeRef cf)
{
    if (cf) obj(cf)->retain();
    return cf;
}

void CFRelease(CFTypeRef cf)
{
    // A NULL release is a caller error; staying alive is kinder than a crash.
    if (cf) obj(cf)->release();
}

CFIndex CFGetRetainCount(CFTypeRef cf)
{
    if (!cf) return 0;
    // An immortal object has no meaningful count, so a fixed large one is reported.
    if (obj(cf)->immortal) return INT32_MAX;
    // This is only a snapshot: another thread may change the count before the caller looks at it.
    return obj(cf)->refCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf)
{
    return cf ? obj(cf)->type : 0;
}

CFTypeID CFStringGetTypeID(void)
{
    return kTypeIDString;
}
CFTypeID CFArrayGetTypeID(void)
{
    return kTypeIDArray;
}
CFTypeID CFDictionaryGetTypeID(void)
{
    return kTypeIDDictionary;
}
CFTypeID CFNumberGetTypeID(void)
{
    return kTypeIDNumber;
}
CFTypeID CFBooleanGetTypeID(void)
{
    return kTypeIDBoolean;
}
CFTypeID CFDataGetTypeID(void)
{
    return kTypeIDData;
}
CFTypeID CFDateGetTypeID(void)
{
    return kTypeIDDate;
}
CFTypeID CFURLGetTypeID(void)
{
    return kTypeIDURL;
}
CFTypeID CFBundleGetTypeID(void)
{
    return kTypeIDBundle;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    // Anything that is not a boolean reads as false.
    return isType(boolean, kTypeIDBoolean) && boolean->value;
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2)
{
    // Identity settles the common case early, but two nulls are not equal.
    if (cf1 == cf2) return cf1 != nullptr;
    if (!cf1 || !cf2) return false;
    const CFTypeID t = obj(cf1)->type;
    // Different types are never equal, so the number 1 does not match the boolean true. The
    // integer 1 and the real 1.0 share a type and are left to numbersEqual.
    if (t != obj(cf2)->type) return false;
    switch (t) {
    case kTypeIDString:
        return stringsEqual(str(cf1), str(cf2));
    case kTypeIDNumber:
        return numbersEqual(static_cast<const ZAVCFNumber *>(cf1),
                            static_cast<const ZAVCFNumber *>(cf2));
    case kTypeIDBoolean:
        return static_cast<const ZAVCFBoolean *>(cf1)->value ==
               static_cast<const ZAVCFBoolean *>(cf2)->value;
    case kTypeIDData:
        return static_cast<const ZAVCFData *>(cf1)->bytes ==
               static_cast<const ZAVCFData *>(cf2)->bytes;
    case kTypeIDDate:
        return static_cast<const ZAVCFDate *>(cf1)->at == static_cast<const ZAVCFDate *>(cf2)->at;
    case kTypeIDArray:
        return arraysEqual(static_cast<const ZAVCFArray *>(cf1),
                           static_cast<const ZAVCFArray *>(cf2));
    case kTypeIDDictionary:
        return dictionariesEqual(static_cast<const ZAVCFDictionary *>(cf1),
                                 static_cast<const ZAVCFDictionary *>(cf2));
    case kTypeIDURL:
        return urlsEqual(static_cast<const ZAVCFURL *>(cf1), static_cast<const ZAVCFURL *>(cf2));
    case kTypeIDBundle:
        return static_cast<const ZAVCFBundle *>(cf1)->path ==
               static_cast<const ZAVCFBundle *>(cf2)->path;
    default:
        // A type without a case above is equal only to itself, by the identity test at the top.
        // Giving it a case here means giving it one in CFHash too, which otherwise hashes by
        // address.
        return false;
    }
}

CFHashCode CFHash(CFTypeRef cf)
{
    if (!cf) return 0;
    switch (obj(cf)->type) {
    case kTypeIDString: {
        const std::string &s = str(cf)->utf8;
        return hashBytes(s.data(), s.size());
    }
    case kTypeIDNumber:
        return numberHash(static_cast<const ZAVCFNumber *>(cf));
    case kTypeIDBoolean:
        return static_cast<const ZAVCFBoolean *>(cf)->value ? 1 : 0;
    case kTypeIDData: {
        const auto &b = static_cast<const ZAVCFData *>(cf)->bytes;
        return hashBytes(b.data(), b.size());
    }
    case kTypeIDDate: {
        double at = static_cast<const ZAVCFDate *>(cf)->at;
        if (at == 0) at = 0; // -0.0 and 0.0 are equal
        return hashBytes(&at, sizeof at);
    }
    // Containers hash by size only, which keeps the hash consistent with
    // element-wise equality.
    case kTypeIDArray:
        return static_cast<const ZAVCFArray *>(cf)->values.size();
    case kTypeIDDictionary:
        return static_cast<const ZAVCFDictionary *>(cf)->entries.size();
    case kTypeIDURL: {
        const auto *u = static_cast<const ZAVCFURL *>(cf);
        const std::string &s = u->isFileURL ? u->path : u->urlString;
        return hashBytes(s.data(), s.size()) ^ (u->isDirectory ? 1 : 0);
    }
    case kTypeIDBundle: {
        const std::string &s = static_cast<const ZAVCFBundle *>(cf)->path;
        return hashBytes(s.data(), s.size());
    }
    default:
        // These objects are equal only by identity, so the address can serve as the hash. The
        // shift drops the low bits, which alignment leaves with little information.
        return reinterpret_cast<uintptr_t>(cf) >> 4;
    }
}

void zavcf::appendDescription(std::string &out, CFTypeRef cf, int indent)
{
    if (!cf) {
        out += "(null)";
        return;
    }
    char buf[64];
    switch (obj(cf)->type) {
    case kTypeIDString:
        out += str(cf)->utf8;
        return;
    case kTypeIDNumber: {
        const auto *n = static_cast<const ZAVCFNumber *>(cf);
        if (n->kind == ZAVCFNumber::Kind::Int64) {
            std::snprintf(buf, sizeof buf, "%" PRId64, n->i);
            out += buf;
        } else if (n->kind == ZAVCFNumber::Kind::UInt64) {
            std::snprintf(buf, sizeof buf, "%" PRIu64, n->u);
            out += buf;
        } else {
            appendDouble(out, n->d);
        }
        return;
    }
    case kTypeIDBoolean:
        out += static_cast<const ZAVCFBoolean *>(cf)->value ? "true" : "false";
        return;
    case kTypeIDData: {
        out += '<';
        const auto &b = static_cast<const ZAVCFData *>(cf)->bytes;
        for (size_t i = 0; i < b.size(); ++i) {
            if (i && i % 4 == 0) out += ' ';
            std::snprintf(buf, sizeof buf, "%02x", b[i]);
            out += buf;
        }
        out += '>';
        return;
    }
    case kTypeIDDate: {
        const double at = static_cast<const ZAVCFDate *>(cf)->at;
        const time_t t = static_cast<time_t>(std::floor(at)) + 978307200;
        struct tm tm {};
        {
            ProcessLockHold hold(ProcessLock::Clock);
            gmtime_r(&t, &tm);
        }
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
        out += buf;
        return;
    }
    case kTypeIDArray: {
        const auto *a = static_cast<const ZAVCFArray *>(cf);
        out += "(\n";
        for (size_t i = 0; i < a->values.size(); ++i) {
            appendIndent(out, indent + 1);
            if (a->retainsValues) {
                appendDescription(out, a->values[i], indent + 1);
            } else {
                std::snprintf(buf, sizeof buf, "%p", a->values[i]);
                out += buf;
            }
            out += i + 1 < a->values.size() ? ",\n" : "\n";
        }
        appendIndent(out, indent);
        out += ')';
        return;
    }
    case kTypeIDDictionary: {
        const auto *d = static_cast<const ZAVCFDictionary *>(cf);
        out += "{\n";
        for (const auto &[key, value] : d->entries) {
            appendIndent(out, indent + 1);
            if (d->retainsKeys) {
                appendDescription(out, key, indent + 1);
            } else {
                std::snprintf(buf, sizeof buf, "%p", key);
                out += buf;
            }
            out += " = ";
            if (d->retainsValues) {
                appendDescription(out, value, indent + 1);
            } else {
                std::snprintf(buf, sizeof buf, "%p", value);
                out += buf;
            }
            out += ";\n";
        }
        appendIndent(out, indent);
        out += '}';
        return;
    }
    case kTypeIDURL: {
        // A description without the URL's text would be a wrong one.
        zavsys::ErrnoProbe probe;
        CFStringRef s = CFURLGetString(static_cast<CFURLRef>(cf));
        if (!s) throwIfOutOfMemory();
        if (s) out += str(s)->utf8;
        return;
    }
    case kTypeIDBundle:
        out += "CFBundle <";
        out += static_cast<const ZAVCFBundle *>(cf)->path;
        out += '>';
        return;
    default:
        std::snprintf(buf, sizeof buf, "<object %p>", cf);
        out += buf;
        return;
    }
}

CFStringRef CFCopyDescription(CFTypeRef cf)
try {
    // Null gives null here, not the "(null)" that appendDescription writes inside a larger text.
    if (!cf) return nullptr;
    if (obj(cf)->type == kTypeIDString) {
        // An immutable string describes itself; a mutable one gets a copy
        // so that later edits do not change the description.
        if (!str(cf)->isMutable) return static_cast<CFStringRef>(CFRetain(cf));
        return makeString(str(cf)->utf8);
    }
    std::string text;
    appendDescription(text, cf);
    return makeString(text);
}
ZAV_C_BOUNDARY(nullptr)
