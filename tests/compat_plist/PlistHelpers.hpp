// Helpers for the property-list tests: parsing and rendering byte strings,
// and the trees as Python literals so that plistlib can judge them.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include "core/Object.hpp"
#include "TestSupport.hpp"
#include "frame/Frame.hpp"

#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace plisttest {

using zav::CFRef;

// Whether this run of the tests reads every XML document by expat alone
// (ZAV_TEST_XML_READER=expat: the second run of the test programs).
inline bool readByExpatOnly()
{
    const char *reader = getenv("ZAV_TEST_XML_READER");
    return reader && std::string(reader) == "expat";
}

// The byte count is passed explicitly, so documents with zero bytes inside (a UTF-16 text, or a
// test that plants a NUL) arrive whole. The returned CFRef takes over the reference that
// CFDataCreate gives.
inline CFRef<CFDataRef> makeData(const std::string &bytes)
{
    return CFRef<CFDataRef>(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size())));
}

// Copies by length rather than up to a terminator, so zero bytes are kept and the result no longer
// depends on d once it is returned.
inline std::string bytesOf(CFDataRef d)
{
    return std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(d)),
                       static_cast<size_t>(CFDataGetLength(d)));
}

// Parses; *error gets the reader's message when it fails.
inline CFRef<CFPropertyListRef> parse(const std::string &bytes,
                                      CFOptionFlags mutability = kCFPropertyListImmutable,
                                      std::string *error = nullptr)
{
    auto data = makeData(bytes);
    CFStringRef err = nullptr;
    CFPropertyListRef p = CFPropertyListCreateFromXMLData(nullptr, data.get(), mutability, &err);
    // Written on success too, then as an empty string, so one std::string can serve several parses
    // without carrying over an old message. The text has to be copied before the next line
    // releases err.
    if (error) *error = err ? zavcf::str(err)->utf8 : std::string();
    if (err) CFRelease(err);
    // A failed read gives an empty CFRef, which callers test as false. A tree that was read is
    // released when the last CFRef to it goes, so pointers taken out of it are borrowed unless the
    // caller retains them.
    return CFRef<CFPropertyListRef>(p);
}

// The rendering; *ok is false when the writer refused the tree.
inline std::string render(CFPropertyListRef p, bool *ok)
{
    // When the writer refuses, d is empty and the result is an empty string. The flag is written
    // unconditionally, so ok must point to a bool.
    CFRef<CFDataRef> d(CFPropertyListCreateXMLData(nullptr, p));
    *ok = d.get() != nullptr;
    return d ? bytesOf(d.get()) : std::string();
}

// Writes every byte as a \xNN escape, printable or not, so quotes, backslashes, line ends and zero
// bytes cannot end the literal early: the two bytes A' become b'\x41\x27'.
inline std::string pyBytes(const std::string &b)
{
    std::string r = "b'";
    char buf[8];
    // The element type has to be unsigned: a negative char would be widened to a negative int, and
    // %02x would print 0xE9 as ffffffe9, too long for buf.
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        r += buf;
    }
    return r + "'";
}

// The tree as a Python expression (exact for every value).
inline std::string toPython(CFTypeRef v)
{
    CFTypeID t = CFGetTypeID(v);
    // The stored text is UTF-8, so decoding the bytes literal gives a Python str, distinct from
    // the bytes that a data object turns into.
    if (t == CFStringGetTypeID()) return pyBytes(zavcf::str(v)->utf8) + ".decode('utf-8')";
    if (t == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "True" : "False";
    if (t == CFNumberGetTypeID()) {
        auto *n = static_cast<const ZAVCFNumber *>(v);
        char buf[64];
        // The kind decides which field is printed and how. A UInt64 needs the unsigned format, or
        // 18446744073709551615 would come out as -1.
        if (n->kind == ZAVCFNumber::Kind::Real) {
            // NaN is the one value unequal to itself. Its sign and payload are dropped, which
            // suits canon, where all NaNs become the text 'nan'.
            if (n->d != n->d) return "float('nan')";
            // Hexadecimal floating point loses no bits: 2.5 prints as 0x1.4p+1. Infinities print
            // as inf and -inf, which float.fromhex also reads.
            std::snprintf(buf, sizeof buf, "float.fromhex('%a')", n->d);
        } else if (n->kind == ZAVCFNumber::Kind::UInt64) {
            std::snprintf(buf, sizeof buf, "%" PRIu64, n->u);
        } else {
            std::snprintf(buf, sizeof buf, "%" PRId64, n->i);
        }
        return buf;
    }
    if (t == CFDataGetTypeID()) return pyBytes(bytesOf(static_cast<CFDataRef>(v)));
    if (t == CFDateGetTypeID()) {
        char buf[96];
        // CFAbsoluteTime counts seconds from the start of 2001 in UTC, so 86400 gives 2 January
        // 2001. The result has no time zone attached, like the datetime values in the tests'
        // expected expressions.
        std::snprintf(buf, sizeof buf,
                      "(datetime.datetime(2001,1,1)+datetime.timedelta(seconds=%.17g))",
                      CFDateGetAbsoluteTime(static_cast<CFDateRef>(v)));
        return buf;
    }
    if (t == CFArrayGetTypeID()) {
        std::string r = "[";
        // Recurses into each element. The comma after the last one is valid in a Python list, and
        // likewise in the dictionary below.
        for (const void *e : static_cast<const ZAVCFArray *>(v)->values)
            r += toPython(e) + ",";
        return r + "]";
    }
    if (t == CFDictionaryGetTypeID()) {
        std::string r = "{";
        for (const auto &e : static_cast<const ZAVCFDictionary *>(v)->entries)
            r += toPython(e.first) + ":" + toPython(e.second) + ",";
        return r + "}";
    }
    // This is not valid Python, so evaluating it raises an error and a comparison with it fails
    // instead of passing by accident.
    return "<unsupported>";
}

// Python code defining canon(x): a value with its types made explicit
// (True differs from 1, 1.0 from 1), so == compares type and value.
inline const char *kCanon = "import datetime,plistlib,sys\n"
                            "def canon(x):\n"
                            "  if isinstance(x,bool): return ('b',x)\n"
                            "  if isinstance(x,int): return ('i',x)\n"
                            "  if isinstance(x,float): return ('f','nan' if x!=x else x.hex())\n"
                            "  if isinstance(x,str): return ('s',x)\n"
                            "  if isinstance(x,bytes): return ('d',x)\n"
                            "  if isinstance(x,datetime.datetime): return ('t',x.isoformat())\n"
                            "  if isinstance(x,list): return ('a',[canon(e) for e in x])\n"
                            "  if isinstance(x,dict): return ('D',sorted((k,canon(v)) for k,v in "
                            "x.items()))\n"
                            "  raise TypeError(type(x))\n";

// True when the two Python expressions give the same value and types.
inline bool pythonSame(const std::string &a, const std::string &b, std::string *detail)
{
    std::string script = std::string(kCanon) +
                         "a=canon(eval(sys.argv[1])); b=canon(eval(sys.argv[2]))\n"
                         "print(a); print(b); sys.exit(0 if a==b else 1)\n";
    // The expressions travel as arguments and are evaluated by the script. One that raises an
    // error ends Python with a non-zero status, so it counts as different.
    return zavtest::runPython(script, {a, b}, detail) == 0;
}

// True when plistlib reads the bytes as the value of the expression.
inline bool plistlibReadsAs(const std::string &bytes, const std::string &expr, std::string *detail)
{
    std::string script = std::string(kCanon) +
                         "a=canon(plistlib.loads(eval(sys.argv[1]))); b=canon(eval(sys.argv[2]))\n"
                         "print(a); print(b); sys.exit(0 if a==b else 1)\n";
    // The document goes over as a bytes literal because a command-line argument cannot hold a zero
    // byte. If plistlib refuses the document, its exception makes the result false as well.
    return zavtest::runPython(script, {pyBytes(bytes), expr}, detail) == 0;
}

// True when two trees are alike in every way a caller can see: types,
// number kinds and bits (any NaN equals any NaN), texts, bytes, dates,
// entries in order, and the mutability of containers, strings and data.
// *why names the first difference, as a path.
inline bool sameTree(CFTypeRef a, CFTypeRef b, std::string *why, const std::string &at = "top")
{
    // Returns false so that a mismatch can be reported and returned in one expression. Nested
    // calls share why and extend the path, and the walk stops at the first false, so a caller sees
    // something like "top.a[1]: texts differ".
    auto differ = [&](const std::string &what) {
        if (why) *why = at + ": " + what;
        return false;
    };
    if (!a || !b) return a == b ? true : differ("one side is missing");
    const CFTypeID t = CFGetTypeID(a);
    if (t != CFGetTypeID(b)) return differ("types differ");
    if (t == CFNumberGetTypeID()) {
        auto *x = static_cast<const ZAVCFNumber *>(a), *y = static_cast<const ZAVCFNumber *>(b);
        if (x->kind != y->kind) return differ("number kinds differ");
        // Settled before the values are compared, because two NaNs can differ in their bits and
        // still count as the same here.
        if (x->kind == ZAVCFNumber::Kind::Real && x->d != x->d && y->d != y->d) return true;
        return x->u == y->u ? true : differ(toPython(a) + " != " + toPython(b));
    }
    if (t == CFStringGetTypeID()) {
        if (zavcf::str(a)->isMutable != zavcf::str(b)->isMutable)
            return differ("string mutability");
        return zavcf::str(a)->utf8 == zavcf::str(b)->utf8 ? true : differ("texts differ");
    }
    if (t == CFDataGetTypeID()) {
        auto *x = static_cast<const ZAVCFData *>(a), *y = static_cast<const ZAVCFData *>(b);
        if (x->isMutable != y->isMutable) return differ("data mutability");
        return x->bytes == y->bytes ? true : differ("bytes differ");
    }
    if (t == CFArrayGetTypeID()) {
        auto *x = static_cast<const ZAVCFArray *>(a), *y = static_cast<const ZAVCFArray *>(b);
        if (x->isMutable != y->isMutable) return differ("array mutability");
        // The sizes must agree before the loop, which indexes both arrays by the first one's size.
        if (x->values.size() != y->values.size()) return differ("array sizes differ");
        for (size_t i = 0; i < x->values.size(); ++i)
            if (!sameTree(x->values[i], y->values[i], why, at + "[" + std::to_string(i) + "]"))
                return false;
        return true;
    }
    if (t == CFDictionaryGetTypeID()) {
        auto *x = static_cast<const ZAVCFDictionary *>(a);
        auto *y = static_cast<const ZAVCFDictionary *>(b);
        if (x->isMutable != y->isMutable) return differ("dictionary mutability");
        if (x->entries.size() != y->entries.size()) return differ("dictionary sizes differ");
        for (size_t i = 0; i < x->entries.size(); ++i) {
            // Entries are compared by position, so the same pairs in another order count as
            // different. The key's text is taken for the path before its type is compared, so keys
            // must be strings.
            const std::string key = zavcf::str(x->entries[i].first)->utf8;
            if (!sameTree(x->entries[i].first, y->entries[i].first, why, at + " key " + key) ||
                !sameTree(x->entries[i].second, y->entries[i].second, why, at + "." + key))
                return false;
        }
        return true;
    }
    // Types without a branch above, such as booleans and dates, are left to CFEqual.
    return CFEqual(a, b) ? true : differ(toPython(a) + " != " + toPython(b));
}

} // namespace plisttest
