// What the property-list targets check of every input, in each mutability:
// what parses carries the asked-for mutability, renders (everything a
// reader accepts can be written back, unless it holds a text XML 1.0 cannot
// carry, which only the binary form can), and the rendering parses to an
// equal tree that renders to the same bytes; a deep copy is equal too. An
// input reads or fails alike in every mutability, and no object outlives it.
#pragma once

#include <ZAVCompat/Testing.h>

#include "FuzzSupport.hpp"
#include "core/Object.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace zavfuzz {

// Equality of two trees as their XML forms see them: NaN equals NaN (the
// text "nan" reads back as one) and dates compare by whole seconds (a
// binary date keeps its fraction, the XML form does not).
inline bool samePlist(CFTypeRef a, CFTypeRef b)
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
    if (t == CFDateGetTypeID())
        return std::floor(static_cast<const ZAVCFDate *>(a)->at) ==
               std::floor(static_cast<const ZAVCFDate *>(b)->at);
    if (t == CFArrayGetTypeID()) {
        auto *x = static_cast<const ZAVCFArray *>(a), *y = static_cast<const ZAVCFArray *>(b);
        if (x->values.size() != y->values.size()) return false;
        for (size_t i = 0; i < x->values.size(); ++i)
            if (!samePlist(x->values[i], y->values[i])) return false;
        return true;
    }
    if (t == CFDictionaryGetTypeID()) {
        auto *x = static_cast<const ZAVCFDictionary *>(a);
        if (CFDictionaryGetCount(x) != CFDictionaryGetCount(static_cast<CFDictionaryRef>(b)))
            return false;
        for (const auto &e : x->entries) {
            const void *v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(b), e.first);
            if (!v || !samePlist(e.second, v)) return false;
        }
        return true;
    }
    return CFEqual(a, b);
}

inline void checkMutability(CFTypeRef v, CFOptionFlags mutability)
{
    const bool containers = mutability != kCFPropertyListImmutable;
    const bool leaves = mutability == kCFPropertyListMutableContainersAndLeaves;
    CFTypeID t = CFGetTypeID(v);
    if (t == CFArrayGetTypeID()) {
        auto *a = static_cast<const ZAVCFArray *>(v);
        ZAVFUZZ_CHECK(a->isMutable == containers);
        for (const void *e : a->values)
            checkMutability(e, mutability);
    } else if (t == CFDictionaryGetTypeID()) {
        auto *d = static_cast<const ZAVCFDictionary *>(v);
        ZAVFUZZ_CHECK(d->isMutable == containers);
        for (const auto &e : d->entries) {
            ZAVFUZZ_CHECK(CFGetTypeID(e.first) == CFStringGetTypeID());
            ZAVFUZZ_CHECK(!static_cast<const ZAVCFString *>(e.first)->isMutable);
            checkMutability(e.second, mutability);
        }
    } else if (t == CFStringGetTypeID()) {
        ZAVFUZZ_CHECK(static_cast<const ZAVCFString *>(v)->isMutable == leaves);
    } else if (t == CFDataGetTypeID()) {
        ZAVFUZZ_CHECK(static_cast<const ZAVCFData *>(v)->isMutable == leaves);
    }
}

// A string anywhere in the tree, key or value, holding a character XML 1.0
// cannot carry: what makes the writer refuse a tree.
inline bool holdsTextXMLCannotCarry(CFTypeRef v)
{
    CFTypeID t = CFGetTypeID(v);
    if (t == CFStringGetTypeID()) {
        const std::string &s = static_cast<const ZAVCFString *>(v)->utf8;
        for (size_t i = 0; i < s.size();) {
            const auto b = static_cast<unsigned char>(s[i]);
            const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            uint32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
            for (size_t k = 1; k < n && i + k < s.size(); ++k)
                c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            i += n;
            if (c < 0x20 ? c != '\t' && c != '\n' && c != '\r' : c == 0xFFFE || c == 0xFFFF)
                return true;
        }
        return false;
    }
    if (t == CFArrayGetTypeID()) {
        for (const void *e : static_cast<const ZAVCFArray *>(v)->values)
            if (holdsTextXMLCannotCarry(e)) return true;
    } else if (t == CFDictionaryGetTypeID()) {
        for (const auto &e : static_cast<const ZAVCFDictionary *>(v)->entries)
            if (holdsTextXMLCannotCarry(e.first) || holdsTextXMLCannotCarry(e.second)) return true;
    }
    return false;
}

inline bool sameBytes(CFDataRef a, CFDataRef b)
{
    return CFDataGetLength(a) == CFDataGetLength(b) &&
           std::memcmp(CFDataGetBytePtr(a), CFDataGetBytePtr(b),
                       static_cast<size_t>(CFDataGetLength(a))) == 0;
}

// The tree of one mutability, checked; the caller releases it (NULL when
// the input does not parse).
inline CFPropertyListRef checkOneMutability(CFDataRef input, CFOptionFlags mutability)
{
    CFStringRef error = nullptr;
    CFPropertyListRef tree = CFPropertyListCreateFromXMLData(nullptr, input, mutability, &error);
    if (!tree) {
        ZAVFUZZ_CHECK(error != nullptr);
        CFRelease(error);
        return nullptr;
    }
    ZAVFUZZ_CHECK(error == nullptr);
    checkMutability(tree, mutability);

    CFDataRef xml = CFPropertyListCreateXMLData(nullptr, tree);
    ZAVFUZZ_CHECK((xml == nullptr) == holdsTextXMLCannotCarry(tree));
    if (xml) {
        CFPropertyListRef again =
            CFPropertyListCreateFromXMLData(nullptr, xml, mutability, nullptr);
        ZAVFUZZ_CHECK(again != nullptr);
        ZAVFUZZ_CHECK(samePlist(tree, again));
        CFDataRef xml2 = CFPropertyListCreateXMLData(nullptr, again);
        ZAVFUZZ_CHECK(xml2 != nullptr);
        ZAVFUZZ_CHECK(sameBytes(xml, xml2));
        CFRelease(xml2);
        CFRelease(again);
        CFRelease(xml);
    }

    CFOptionFlags other = (mutability + 1) % 3;
    CFPropertyListRef copy = CFPropertyListCreateDeepCopy(nullptr, tree, other);
    ZAVFUZZ_CHECK(copy != nullptr);
    ZAVFUZZ_CHECK(samePlist(tree, copy));
    checkMutability(copy, other);

    CFRelease(copy);
    return tree;
}

// Every check above, for the input in each mutability.
inline void checkPropertyList(const uint8_t *data, size_t size)
{
    const long before = ZAVCompatGetLiveObjectCount();
    CFDataRef input = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
    CFPropertyListRef first = nullptr;
    for (CFOptionFlags m = 0; m < 3; ++m) {
        CFPropertyListRef tree = checkOneMutability(input, m);
        if (m == 0) {
            first = tree;
            continue;
        }
        ZAVFUZZ_CHECK((tree != nullptr) == (first != nullptr));
        if (tree) {
            ZAVFUZZ_CHECK(samePlist(first, tree));
            CFRelease(tree);
        }
    }
    if (first) CFRelease(first);
    CFRelease(input);
    ZAVFUZZ_CHECK(ZAVCompatGetLiveObjectCount() == before);
}

} // namespace zavfuzz
