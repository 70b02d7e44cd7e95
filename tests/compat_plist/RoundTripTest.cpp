// The reader and writer against Python's plistlib, both ways: our rendering
// of what we read from plistlib's bytes is those bytes exactly, and the tree
// we read is the value plistlib was given. The same for plistlib's binary
// form, whose tree must be the XML form's in every respect.

#include "PlistHelpers.hpp"

#include <cctype>

using namespace plisttest;

namespace {

struct Case {
    const char *name;
    const char *literal; // a Python expression
};

const Case kCases[] = {
    {"empty dict", "{}"},
    {"empty array", "[]"},
    {"empty string", "''"},
    {"top boolean", "True"},
    {"integer bounds",
     "{'int32max': 2147483647, 'int32min': -2147483648, 'over32': 2147483648, 'minus1': -1, "
     "'zero': 0, 'int64max': 2**63-1, 'int64min': -2**63, 'uint64max': 2**64-1}"},
    // Each side of every width the binary form writes (1, 2, 4, 8, 16 bytes).
    {"integer widths", "[255, 256, 65535, 65536, 2**32-1, 2**32, 2**63-1, 2**63, 2**64-2, "
                       "-255, -256, -2**31-1, -2**63+1]"},
    {"non-ASCII", "{'é': 'café', '日本': '日本語', 'emoji 😀': '🎉 party'}"},
    {"escaping", "{'a&b': 'x & y', '<k>': '<tag attr=\"v\">', 'cdata': ']]>', 'quote': \"'\\\"\"}"},
    {"whitespace", "['line1\\nline2', '\\ttab', '  spaced  ', '\\n']"},
    {"nested", "{'list': [{'x': []}, [[]], {}, [1, [2, [3, {'deep': [True, False]}]]]], "
               "'d': {'e': {'f': 'g'}}}"},
    {"key order", "{'b': 1, 'a': 2, 'B': 3, 'é': 4, 'z': 5, '日': 6, '😀': 7, '\\uffee': 8, "
                  "'': 9, 'aa': 10, 'a ': 11}"},
    {"reals", "[1.5, -0.0, 0.0, 1e16, 1e15, 123456789012345.6, 1e-05, 0.0001, 0.1, 1/3, "
              "1.7976931348623157e308, 5e-324, -2.5e-300, float('inf'), float('-inf')]"},
    {"nan", "[float('nan'), -0.0]"},
    {"empty containers", "{'': [[], {}, [[]], [{}], {'': {}}], 'e': b'', 's': ''}"},
    // plistlib's binary writer shares equal values and containers it meets
    // twice; the XML form holds a copy at each place.
    {"shared values", "(lambda s, d: {'a': [s, s, d, d], 'b': {'x': s, 'y': d}, s: 7})("
                      "'shared text', {'k': ['v', 'v', 1, 1]})"},
    {"data", "{'empty': b'', 'bytes': bytes(range(256)), 'short': b'a', 'two': b'ab', "
             "'deep': [[[[[[[[[[b'x' * 200, b'\\x00\\xff' * 7]]]]]]]]]]}"},
    {"dates", "[datetime.datetime(2001, 1, 1), datetime.datetime(1969, 12, 31, 23, 59, 59), "
              "datetime.datetime(2024, 2, 29, 12, 30, 1), datetime.datetime(1, 1, 1), "
              "datetime.datetime(9999, 12, 31, 23, 59, 59)]"},
    {"store", "{'MirelloGallery': [{'name': 'MirelloGallery', 'region': 0, 'language': 0, "
              "'version': 1110585376, 'information': -536870912, 'appinfo': {'path': "
              "'/Applications/Varno Software/MirelloGallery.app', 'creator': 1299334764}}, "
              "{'name': 'Second', 'region': 1163022162, 'language': 1162761554, 'version': 0, "
              "'information': 0, 'extra': 'kept'}], 'Other App': []}"},
};

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, MatchesPlistlibBothWays)
{
    const Case &c = GetParam();
    const std::string expected = zavtest::plistlibDumps(c.literal);
    ASSERT_FALSE(expected.empty()) << "plistlib could not dump " << c.literal;
    const long before = ZAVCompatGetLiveObjectCount();
    for (CFOptionFlags m : {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                            kCFPropertyListMutableContainersAndLeaves}) {
        std::string error;
        auto tree = parse(expected, m, &error);
        ASSERT_TRUE(tree) << error;
        bool ok;
        EXPECT_EQ(render(tree.get(), &ok), expected) << "mutability " << m;
        EXPECT_TRUE(ok);
        std::string detail;
        EXPECT_TRUE(pythonSame(toPython(tree.get()), c.literal, &detail)) << detail;
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

// plistlib's binary bytes read as the XML bytes plistlib writes for what it
// reads from them, for every mutability; so they render as those bytes.
// (What plistlib reads back is nearly the value given: its binary writer
// keeps one of 0.0 and -0.0, which Python holds equal.)
TEST_P(RoundTrip, BinaryFormReadsAsTheXMLForm)
{
    const Case &c = GetParam();
    const std::string binary = zavtest::plistlibDumps(c.literal, true);
    const std::string xml = zavtest::plistlibDumps("plistlib.loads(" + pyBytes(binary) + ")");
    ASSERT_FALSE(xml.empty() || binary.empty()) << "plistlib could not dump " << c.literal;
    ASSERT_EQ(binary.rfind("bplist00", 0), 0u);
    const long before = ZAVCompatGetLiveObjectCount();
    for (CFOptionFlags m : {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                            kCFPropertyListMutableContainersAndLeaves}) {
        SCOPED_TRACE(m);
        std::string error, why;
        auto fromBinary = parse(binary, m, &error);
        ASSERT_TRUE(fromBinary) << error;
        auto fromXML = parse(xml, m);
        ASSERT_TRUE(fromXML);
        EXPECT_TRUE(sameTree(fromBinary.get(), fromXML.get(), &why)) << why;
        bool ok;
        EXPECT_EQ(render(fromBinary.get(), &ok), xml);
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Plistlib, RoundTrip, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    for (const char *p = info.param.name; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

// A tree built through the C interface (numbers of several widths, keys
// added out of order) renders as plistlib renders the same value.
TEST(Writer, TreeBuiltThroughTheInterfaceMatchesPlistlib)
{
    const long before = ZAVCompatGetLiveObjectCount();
    {
        CFRef<CFMutableDictionaryRef> root(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        SInt32 i32 = -7;
        SInt64 i64 = INT64_MIN;
        double real = 2.75;
        CFRef<CFNumberRef> n32(CFNumberCreate(nullptr, kCFNumberSInt32Type, &i32));
        CFRef<CFNumberRef> n64(CFNumberCreate(nullptr, kCFNumberSInt64Type, &i64));
        CFRef<CFNumberRef> nd(CFNumberCreate(nullptr, kCFNumberDoubleType, &real));
        CFRef<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(list.get(), n32.get());
        CFArrayAppendValue(list.get(), kCFBooleanFalse);
        CFArrayAppendValue(list.get(), CFSTR("a < b"));
        CFDictionarySetValue(root.get(), CFSTR("zeta"), list.get());
        CFDictionarySetValue(root.get(), CFSTR("alpha"), n64.get());
        CFDictionarySetValue(root.get(), CFSTR("Mid"), nd.get());
        bool ok;
        EXPECT_EQ(render(root.get(), &ok),
                  zavtest::plistlibDumps("{'zeta': [-7, False, 'a < b'], 'alpha': -2**63, "
                                         "'Mid': 2.75}"));
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

} // namespace
