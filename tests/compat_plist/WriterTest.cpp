// The writer's refusals (text XML 1.0 cannot carry, types and keys that are
// not property-list ones, depth), its carriage returns, and the deep copy.

#include "PlistHelpers.hpp"

#include <limits>
#include <vector>

using namespace plisttest;

namespace {

CFRef<CFStringRef> stringWithUTF8(const std::string &bytes)
{
    // Made valid, then given the exact bytes: the interface refuses some of
    // the texts the writer must cope with.
    CFRef<CFStringRef> s(CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8));
    zavcf::mstr(s.get())->utf8 = bytes;
    zavcf::mstr(s.get())->utf16Length = -1;
    return s;
}

CFRef<CFArrayRef> arrayOf(CFTypeRef v)
{
    return CFRef<CFArrayRef>(CFArrayCreate(nullptr, &v, 1, &kCFTypeArrayCallBacks));
}

CFRef<CFDictionaryRef> dictOf(CFTypeRef key, CFTypeRef value)
{
    return CFRef<CFDictionaryRef>(CFDictionaryCreate(nullptr, &key, &value, 1,
                                                     &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks));
}

// plistlib's rendering, read and written again, comes out byte for byte.
void expectRewrittenAsPlistlibs(const std::string &theirs, CFOptionFlags mutability)
{
    auto tree = parse(theirs, mutability);
    ASSERT_TRUE(tree);
    bool ok;
    const std::string ours = render(tree.get(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs) << "the rendering differs from plistlib's";
}

struct Text {
    const char *name;
    std::string bytes;
};

TEST(Writer, RefusesTextXMLCannotCarry)
{
    const Text cases[] = {
        {"NUL", std::string("a\0b", 3)},
        {"SOH", "\x01"},
        {"backspace", "a\bb"},
        {"vertical tab", "\v"},
        {"form feed", "\f"},
        {"unit separator", "\x1F"},
        {"escape", "\x1B[0m"},
        {"U+FFFE", "\xEF\xBF\xBE"},
        {"U+FFFF", "\xEF\xBF\xBF"},
        {"lone continuation byte", "a\x80"},
        {"truncated sequence", "\xE6\x97"},
        {"overlong slash", "\xC0\xAF"},
        {"overlong three bytes", "\xE0\x80\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"byte FF", "\xFF"},
    };
    const long before = ZAVCompatGetLiveObjectCount();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = stringWithUTF8(c.bytes);
        bool ok = true;
        render(s.get(), &ok);
        EXPECT_FALSE(ok) << "as a string";
        auto inArray = arrayOf(s.get());
        render(inArray.get(), &ok);
        EXPECT_FALSE(ok) << "inside an array";
        auto asKey = dictOf(s.get(), kCFBooleanTrue);
        render(asKey.get(), &ok);
        EXPECT_FALSE(ok) << "as a key";
        auto asValue = dictOf(CFSTR("k"), s.get());
        render(asValue.get(), &ok);
        EXPECT_FALSE(ok) << "as a value";
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

// Characters at the edges of what XML allows are written, and plistlib
// reads them back.
TEST(Writer, WritesEveryCharacterXMLAllows)
{
    const Text cases[] = {
        {"tab and line feed", "a\tb\nc"}, {"DEL", "\x7F"},
        {"C1 control", "\xC2\x85"},       {"U+FFFD", "\xEF\xBF\xBD"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF"}, {"U+D7FF and U+E000", "\xED\x9F\xBF\xEE\x80\x80"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = stringWithUTF8(c.bytes);
        bool ok;
        std::string xml = render(s.get(), &ok);
        ASSERT_TRUE(ok);
        auto back = parse(xml);
        ASSERT_TRUE(back);
        EXPECT_EQ(zavcf::str(back.get())->utf8, c.bytes);
        std::string detail;
        EXPECT_TRUE(plistlibReadsAs(xml, pyBytes(c.bytes) + ".decode('utf-8')", &detail)) << detail;
    }
}

// Every byte the writer must stop at, at every place in texts of 1 to 24
// bytes (the writer looks at eight at a time): escaped as plistlib escapes
// it, in values and in keys, or refused.
TEST(Writer, EscapesOrRefusesEachByteWhereverItStands)
{
    struct Special {
        const char *name;
        std::string bytes;
        bool allowed;
    };
    // The allowed ones in the order of the Python list below.
    const Special specials[] = {
        {"ampersand", "&", true},
        {"less than", "<", true},
        {"greater than", ">", true},
        {"tab", "\t", true},
        {"line feed", "\n", true},
        {"DEL", "\x7F", true},
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"NUL", std::string(1, '\0'), false},
        {"SOH", "\x01", false},
        {"unit separator", "\x1F", false},
        {"byte FF", "\xFF", false},
        {"lone continuation byte", "\x80", false},
        {"truncated sequence", "\xE2\x82", false},
    };
    CFRef<CFMutableArrayRef> texts(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (const Special &special : specials) {
        for (size_t length = 1; length <= 24; ++length) {
            for (size_t at = 0; at < length; ++at) {
                const std::string bytes =
                    std::string(at, 'x') + special.bytes + std::string(length - at - 1, 'y');
                auto s = stringWithUTF8(bytes);
                if (special.allowed) {
                    CFArrayAppendValue(texts.get(), s.get());
                    continue;
                }
                SCOPED_TRACE(std::string(special.name) + " at " + std::to_string(at) + " of " +
                             std::to_string(length));
                bool ok = true;
                render(s.get(), &ok);
                EXPECT_FALSE(ok) << "as a value";
                auto asKey = dictOf(s.get(), kCFBooleanTrue);
                render(asKey.get(), &ok);
                EXPECT_FALSE(ok) << "as a key";
            }
        }
    }
    // The same texts as values and as the keys of a dictionary.
    std::vector<CFTypeRef> keys, numbers;
    std::vector<CFRef<CFNumberRef>> made;
    for (CFIndex i = 0; i < CFArrayGetCount(texts.get()); ++i) {
        const int n = static_cast<int>(i);
        made.emplace_back(CFNumberCreate(nullptr, kCFNumberIntType, &n));
        keys.push_back(CFArrayGetValueAtIndex(texts.get(), i));
        numbers.push_back(made.back().get());
    }
    CFRef<CFDictionaryRef> byText(
        CFDictionaryCreate(nullptr, keys.data(), numbers.data(), static_cast<CFIndex>(keys.size()),
                           &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    const void *both[] = {texts.get(), byText.get()};
    CFRef<CFArrayRef> tree(CFArrayCreate(nullptr, both, 2, &kCFTypeArrayCallBacks));
    bool ok;
    const std::string ours = render(tree.get(), &ok);
    ASSERT_TRUE(ok);
    const std::string theirs = zavtest::plistlibDumps(
        "(lambda L: [L, {t: i for i, t in enumerate(L)}])("
        "[a * 'x' + s + (n - a - 1) * 'y' for s in "
        "['&', '<', '>', '\\t', '\\n', '\\x7f', '\\u00e9', '\\u20ac', '\\U0001f600'] "
        "for n in range(1, 25) for a in range(n)])");
    ASSERT_FALSE(theirs.empty());
    EXPECT_TRUE(ours == theirs) << "the rendering differs from plistlib's";
}

// Renders far larger than the writer's pieces of memory, with lines longer
// than one of them, indentation deeper than sixteen tabs and a dictionary
// out of key order: byte for byte what plistlib writes.
TEST(Writer, LargeRendersAreThoseOfPlistlib)
{
    const std::string literal =
        "{'records': [{'name': 'Record %05d' % i, 'note': 'a&b<c>d\\te' * (i % 9), "
        "'n': i * 7919 - 40000, 'on': i % 3 == 0} for i in range(6000)], "
        "'long': 'x' * 200000 + '&' + 'y' * 70000, "
        "'data': bytes(range(256)) * 600, "
        "'deep': " +
        std::string(24, '[') + "'bottom', {'k': 1.5}" + std::string(24, ']') + "}";
    const std::string theirs = zavtest::plistlibDumps(literal);
    ASSERT_GT(theirs.size(), 700000u);
    for (CFOptionFlags mutability :
         {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
        SCOPED_TRACE(mutability);
        expectRewrittenAsPlistlibs(theirs, mutability);
    }

    // Keys given in no order at all come out in plistlib's.
    const char *names[] = {"zeta", "Mu", "alpha", "\xC3\xA9t\xC3\xA9", "alph", "B", "a&b", "_"};
    std::vector<CFRef<CFStringRef>> strings;
    std::vector<CFTypeRef> keys;
    for (const char *name : names) {
        strings.emplace_back(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8));
        keys.push_back(strings.back().get());
    }
    CFRef<CFDictionaryRef> unordered(
        CFDictionaryCreate(nullptr, keys.data(), keys.data(), static_cast<CFIndex>(keys.size()),
                           &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    bool ok;
    EXPECT_EQ(render(unordered.get(), &ok),
              zavtest::plistlibDumps("{k: k for k in ['zeta', 'Mu', 'alpha', '\\u00e9t\\u00e9', "
                                     "'alph', 'B', 'a&b', '_']}"));
    EXPECT_TRUE(ok);
}

// Integers come out as plistlib writes them however often a value repeats
// and whichever values follow one another: the writer keeps the digits of
// values it wrote lately, and must never give one value's digits for
// another (-1 beside 2**64 - 1, equal bits; thousands of values, so that
// many share a place), at every depth (beyond 16 the tabs are written
// otherwise).
TEST(Writer, IntegersAreThoseOfPlistlibHoweverTheyRepeat)
{
    const std::string literal =
        "[[v, {'n': v, 'm': [[[[[[[[[[[[[[[[[[[[v]]]]]]]]]]]]]]]]]]]]}] for i in range(4000) "
        "for v in (i * 7919 % 1237 - 600, [0, -1, 1, 9, 10, -10, 99, 100, 2**31 - 1, -2**31, "
        "2**32, 2**63 - 1, -2**63, -2**63 + 1, 2**63, 2**64 - 1, 2**64 - 2, 1701716000, "
        "-1701716000, 10**19, 10**18, -10**18, 875704352][i % 23], i * 2654435761, "
        "[-1, 2**64 - 1][i % 2])]";
    expectRewrittenAsPlistlibs(zavtest::plistlibDumps(literal), kCFPropertyListImmutable);
}

// plistlib turns a carriage return into a line feed; ours is kept.
TEST(Writer, CarriageReturnsReadBack)
{
    auto s = stringWithUTF8("a\rb\r\nc");
    auto d = dictOf(s.get(), s.get());
    bool ok;
    std::string xml = render(d.get(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(xml.find("<key>a&#13;b&#13;\nc</key>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<string>a&#13;b&#13;\nc</string>"), std::string::npos) << xml;
    auto back = parse(xml);
    ASSERT_TRUE(back);
    EXPECT_TRUE(CFEqual(back.get(), d.get()));
    std::string detail;
    EXPECT_TRUE(plistlibReadsAs(xml, "{'a\\rb\\r\\nc': 'a\\rb\\r\\nc'}", &detail)) << detail;
}

TEST(Writer, RefusesWhatIsNotAPropertyList)
{
    const long before = ZAVCompatGetLiveObjectCount();
    {
        SInt32 one = 1;
        CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &one));
        CFRef<CFURLRef> url(
            CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp"), kCFURLPOSIXPathStyle, true));
        ASSERT_TRUE(url);
        bool ok = true;
        auto numberKey = dictOf(n.get(), CFSTR("v"));
        render(numberKey.get(), &ok);
        EXPECT_FALSE(ok) << "a number as a key";
        auto urlValue = dictOf(CFSTR("k"), url.get());
        render(urlValue.get(), &ok);
        EXPECT_FALSE(ok) << "a URL as a value";
        auto urlInArray = arrayOf(url.get());
        render(urlInArray.get(), &ok);
        EXPECT_FALSE(ok) << "a URL in an array";
        EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, nullptr), nullptr);
        EXPECT_EQ(CFPropertyListCreateDeepCopy(nullptr, urlInArray.get(), 0), nullptr);
        EXPECT_EQ(CFPropertyListCreateDeepCopy(nullptr, numberKey.get(), 0), nullptr);
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

TEST(Writer, DepthBoundAndContainerHoldingItself)
{
    const long before = ZAVCompatGetLiveObjectCount();
    {
        // One empty array is depth 1; each wrapping adds one.
        CFRef<CFArrayRef> top(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
        for (int depth = 2; depth <= ZAV_PLIST_MAX_DEPTH + 1; ++depth) {
            top = arrayOf(top.get());
            bool ok;
            render(top.get(), &ok);
            EXPECT_EQ(ok, depth <= ZAV_PLIST_MAX_DEPTH) << depth;
            if (depth >= ZAV_PLIST_MAX_DEPTH) {
                CFRef<CFPropertyListRef> copy(CFPropertyListCreateDeepCopy(nullptr, top.get(), 1));
                EXPECT_EQ(copy.get() != nullptr, depth == ZAV_PLIST_MAX_DEPTH) << depth;
            }
        }
    }
    {
        CFRef<CFMutableArrayRef> self(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(self.get(), self.get());
        bool ok = true;
        render(self.get(), &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(CFPropertyListCreateDeepCopy(nullptr, self.get(), 0), nullptr);
        // Break the cycle so that it can be freed.
        CFArrayRemoveValueAtIndex(self.get(), 0);
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

TEST(Writer, DatesOutsideTheReadableYearsAreRefused)
{
    struct {
        double at;
        bool ok;
    } const cases[] = {
        {0.0, true},
        {-63113904000.0, true},  // 0001-01-01
        {-63113904001.0, false}, // the second before
        {252423993599.0, true},  // 9999-12-31T23:59:59
        {252423993600.0, false}, // 10000-01-01
        {1e300, false},
        {-1e300, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        CFRef<CFDateRef> d(CFDateCreate(nullptr, c.at));
        bool ok;
        std::string xml = render(d.get(), &ok);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            auto back = parse(xml);
            ASSERT_TRUE(back);
            EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(back.get())), c.at);
        }
    }
    // Fractions of a second are dropped, as plistlib drops them.
    CFRef<CFDateRef> d(CFDateCreate(nullptr, -0.5));
    bool ok;
    EXPECT_NE(render(d.get(), &ok).find("<date>2000-12-31T23:59:59Z</date>"), std::string::npos);
}

TEST(DeepCopy, CopiesWithTheAskedMutability)
{
    const std::string xml = zavtest::plistlibDumps(
        "{'a': [1, 2.5, 'text', b'bytes', True, datetime.datetime(2020, 5, 6)], 'b': {'c': {}}}");
    const long before = ZAVCompatGetLiveObjectCount();
    for (CFOptionFlags from : {0ul, 1ul, 2ul}) {
        auto source = parse(xml, from);
        ASSERT_TRUE(source);
        for (CFOptionFlags to : {0ul, 1ul, 2ul}) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            CFRef<CFPropertyListRef> copy(CFPropertyListCreateDeepCopy(nullptr, source.get(), to));
            ASSERT_TRUE(copy);
            EXPECT_NE(copy.get(), source.get());
            EXPECT_TRUE(CFEqual(copy.get(), source.get()));
            auto *d = static_cast<const ZAVCFDictionary *>(copy.get());
            EXPECT_EQ(d->isMutable, to != 0);
            const void *a = CFDictionaryGetValue(d, CFSTR("a"));
            ASSERT_TRUE(a);
            EXPECT_EQ(static_cast<const ZAVCFArray *>(a)->isMutable, to != 0);
            const void *text = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(a), 2);
            const void *bytes = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(a), 3);
            EXPECT_EQ(zavcf::str(text)->isMutable, to == 2);
            EXPECT_EQ(static_cast<const ZAVCFData *>(bytes)->isMutable, to == 2);
            if (to == 2) {
                // Changing the copy leaves the source alone.
                CFStringAppendCString(zavcf::mstr(text), "!", kCFStringEncodingUTF8);
                EXPECT_FALSE(CFEqual(copy.get(), source.get()));
            }
        }
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

} // namespace
