// Fuzzes the XML property-list reader. For each mutability: parse; what
// parses must carry the asked-for mutability, must render (everything the
// reader accepts can be written back), and the rendering must parse to an
// equal tree that renders to the same bytes; a deep copy must be equal too.
// No object may outlive the input.

#include <ZAVCompat/Testing.h>

#include "Object.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void failCheck(const char *what)
{
    std::fprintf(stderr, "plist_reader: %s\n", what);
    std::abort();
}

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) failCheck(#cond);                                                             \
    } while (0)

// Equality of two trees; NaN equals NaN (the text "nan" reads back as one).
bool same(CFTypeRef a, CFTypeRef b)
{
    if (!a || !b) return a == b;
    CFTypeID t = CFGetTypeID(a);
    if (t != CFGetTypeID(b)) return false;
    if (t == CFNumberGetTypeID()) {
        auto *x = static_cast<const ZAVCFNumber *>(a), *y = static_cast<const ZAVCFNumber *>(b);
        if (x->kind != y->kind) return false;
        if (x->kind == ZAVCFNumber::Kind::Real)
            return (std::isnan(x->d) && std::isnan(y->d)) ||
                   std::memcmp(&x->d, &y->d, sizeof(double)) == 0;
        return x->kind == ZAVCFNumber::Kind::UInt64 ? x->u == y->u : x->i == y->i;
    }
    if (t == CFArrayGetTypeID()) {
        auto *x = static_cast<const ZAVCFArray *>(a), *y = static_cast<const ZAVCFArray *>(b);
        if (x->values.size() != y->values.size()) return false;
        for (size_t i = 0; i < x->values.size(); ++i)
            if (!same(x->values[i], y->values[i])) return false;
        return true;
    }
    if (t == CFDictionaryGetTypeID()) {
        auto *x = static_cast<const ZAVCFDictionary *>(a);
        if (CFDictionaryGetCount(x) != CFDictionaryGetCount(static_cast<CFDictionaryRef>(b)))
            return false;
        for (const auto &e : x->entries) {
            const void *v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(b), e.first);
            if (!v || !same(e.second, v)) return false;
        }
        return true;
    }
    return CFEqual(a, b);
}

void checkMutability(CFTypeRef v, CFOptionFlags mutability)
{
    const bool containers = mutability != kCFPropertyListImmutable;
    const bool leaves = mutability == kCFPropertyListMutableContainersAndLeaves;
    CFTypeID t = CFGetTypeID(v);
    if (t == CFArrayGetTypeID()) {
        auto *a = static_cast<const ZAVCFArray *>(v);
        CHECK(a->isMutable == containers);
        for (const void *e : a->values)
            checkMutability(e, mutability);
    } else if (t == CFDictionaryGetTypeID()) {
        auto *d = static_cast<const ZAVCFDictionary *>(v);
        CHECK(d->isMutable == containers);
        for (const auto &e : d->entries) {
            CHECK(CFGetTypeID(e.first) == CFStringGetTypeID());
            checkMutability(e.second, mutability);
        }
    } else if (t == CFStringGetTypeID()) {
        CHECK(static_cast<const ZAVCFString *>(v)->isMutable == leaves);
    } else if (t == CFDataGetTypeID()) {
        CHECK(static_cast<const ZAVCFData *>(v)->isMutable == leaves);
    }
}

bool sameBytes(CFDataRef a, CFDataRef b)
{
    return CFDataGetLength(a) == CFDataGetLength(b) &&
           std::memcmp(CFDataGetBytePtr(a), CFDataGetBytePtr(b),
                       static_cast<size_t>(CFDataGetLength(a))) == 0;
}

void one(CFDataRef input, CFOptionFlags mutability)
{
    CFStringRef error = nullptr;
    CFPropertyListRef tree = CFPropertyListCreateFromXMLData(nullptr, input, mutability, &error);
    if (!tree) {
        CHECK(error != nullptr);
        CFRelease(error);
        return;
    }
    CHECK(error == nullptr);
    checkMutability(tree, mutability);

    CFDataRef xml = CFPropertyListCreateXMLData(nullptr, tree);
    CHECK(xml != nullptr);
    CFPropertyListRef again = CFPropertyListCreateFromXMLData(nullptr, xml, mutability, nullptr);
    CHECK(again != nullptr);
    CHECK(same(tree, again));
    CFDataRef xml2 = CFPropertyListCreateXMLData(nullptr, again);
    CHECK(xml2 != nullptr);
    CHECK(sameBytes(xml, xml2));

    CFOptionFlags other = (mutability + 1) % 3;
    CFPropertyListRef copy = CFPropertyListCreateDeepCopy(nullptr, tree, other);
    CHECK(copy != nullptr);
    CHECK(same(tree, copy));
    checkMutability(copy, other);

    CFRelease(copy);
    CFRelease(xml2);
    CFRelease(again);
    CFRelease(xml);
    CFRelease(tree);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const long before = ZAVCompatGetLiveObjectCount();
    CFDataRef input = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
    for (CFOptionFlags m = 0; m < 3; ++m)
        one(input, m);
    CFRelease(input);
    CHECK(ZAVCompatGetLiveObjectCount() == before);
    return 0;
}
