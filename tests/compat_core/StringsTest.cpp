// Strings: bytes in and out in each encoding the library tries, the own
// storage only where it already holds the asked encoding, lengths and
// characters in 16-bit code units, comparison, editing and formatting.
#include "CoreFixture.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using StringsTest = CoreTest;

// The encodings' numbers are Core Foundation's: callers and stores carry them.
TEST_F(StringsTest, AvailableEncodingsHoldTheSixWithCoreFoundationsNumbers)
{
    // The literal is the same number the table below gives for UTF-8, so text without a stated
    // encoding is taken as UTF-8.
    EXPECT_EQ(CFStringGetSystemEncoding(), 0x08000100u);
    // Each constant stands beside its literal number. Searching the list by the constant alone
    // would still pass if constant and list changed together, while stored numbers would no longer
    // match.
    const struct {
        const char *label;
        CFStringEncoding encoding;
        CFStringEncoding number;
    } expected[] = {
        {"UTF-8", kCFStringEncodingUTF8, 0x08000100},
        {"16-bit Unicode", kCFStringEncodingUnicode, 0x0100},
        {"Mac Roman", kCFStringEncodingMacRoman, 0},
        {"Windows Latin 1", kCFStringEncodingWindowsLatin1, 0x0500},
        {"ISO Latin 1", kCFStringEncodingISOLatin1, 0x0201},
        {"ASCII", kCFStringEncodingASCII, 0x0600},
    };
    // The list is borrowed and is not released. The last check of the test compares this pointer,
    // so a list built anew for each call would fail even with equal contents.
    const CFStringEncoding *list = CFStringGetListOfAvailableEncodings();
    ASSERT_TRUE(list);
    std::vector<CFStringEncoding> listed;
    // The walk has no length to go by, only the end mark. The bound of 1000 stops it if the mark
    // is missing, before it runs on through foreign memory.
    for (const CFStringEncoding *e = list; *e != kCFStringEncodingInvalidId; ++e) {
        listed.push_back(*e);
        ASSERT_LT(listed.size(), 1000u) << "the list must end with kCFStringEncodingInvalidId";
    }
    // The list and the availability call are asked separately, since one could know an encoding
    // the other lacks. Further encodings in the list are allowed.
    for (const auto &e : expected) {
        SCOPED_TRACE(e.label);
        EXPECT_EQ(e.encoding, e.number);
        EXPECT_NE(std::find(listed.begin(), listed.end(), e.number), listed.end());
        EXPECT_TRUE(CFStringIsEncodingAvailable(e.number));
    }
    // The list is the platform's, the same every time.
    EXPECT_EQ(CFStringGetListOfAvailableEncodings(), list);
}

TEST_F(StringsTest, CreateFromBytesInAnEncoding)
{
    // The expected text is UTF-8 whatever the input encoding. Byte 8E in Mac Roman is U+00E9,
    // written C3 A9 in UTF-8, and byte 80 in Windows Latin 1 is U+20AC, written E2 82 AC. C0 AF
    // would decode to '/' (U+002F), which has a one-byte form, so the longer one is refused. Three
    // bytes cannot make whole 16-bit units.
    const struct {
        const char *label;
        std::string bytes;
        CFStringEncoding encoding;
        const char *utf8; // nullptr: no string
    } cases[] = {
        {"utf-8", "Caf\xc3\xa9", kCFStringEncodingUTF8, "Caf\xc3\xa9"},
        {"invalid utf-8", "Caf\xc3(", kCFStringEncodingUTF8, nullptr},
        {"overlong utf-8", "\xc0\xaf", kCFStringEncodingUTF8, nullptr},
        {"mac roman e-acute", "Caf\x8e", kCFStringEncodingMacRoman, "Caf\xc3\xa9"},
        {"iso latin 1 e-acute", "Caf\xe9", kCFStringEncodingISOLatin1, "Caf\xc3\xa9"},
        {"windows latin 1 euro", "\x80", kCFStringEncodingWindowsLatin1, "\xe2\x82\xac"},
        {"ascii", "plain", kCFStringEncodingASCII, "plain"},
        {"ascii refuses high bytes", "caf\xe9", kCFStringEncodingASCII, nullptr},
        {"16-bit unicode needs whole units", "abc", kCFStringEncodingUnicode, nullptr},
        {"empty", "", kCFStringEncodingMacRoman, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        CFRef<CFStringRef> s(
            CFStringCreateWithCString(kCFAllocatorDefault, c.bytes.c_str(), c.encoding));
        // Bad bytes must give no string at all, neither a shortened one nor one with replacement
        // characters.
        if (!c.utf8) {
            EXPECT_FALSE(s);
            continue;
        }
        // The empty case passes here too: no bytes still make a string object, which is different
        // from the null of a failed conversion.
        ASSERT_TRUE(s);
        EXPECT_EQ(utf8(s.get()), c.utf8);
    }
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8),
              nullptr);
}

TEST_F(StringsTest, GetCStringConvertsTheWholeStringWithItsNulOrFails)
{
    // The size includes the NUL. Two e-acutes take 4 bytes in UTF-8 and so need 5, while "Caf\x8e"
    // is 4 bytes and fits in 5. The failing rows with size 8 have room to spare, so there it is
    // the missing character that makes them fail.
    const struct {
        const char *label;
        const char *utf8;
        CFStringEncoding encoding;
        CFIndex size;
        bool ok;
        std::string bytes; // without the NUL, when ok
    } cases[] = {
        {"fits with its NUL", "abc", kCFStringEncodingUTF8, 4, true, "abc"},
        {"NUL does not fit", "abc", kCFStringEncodingUTF8, 3, false, ""},
        {"utf-8 bytes count, not characters", "\xc3\xa9\xc3\xa9", kCFStringEncodingUTF8, 4, false,
         ""},
        {"mac roman", "Caf\xc3\xa9", kCFStringEncodingMacRoman, 5, true, "Caf\x8e"},
        {"iso latin 1", "Caf\xc3\xa9", kCFStringEncodingISOLatin1, 5, true, "Caf\xe9"},
        {"windows latin 1 has the euro", "\xe2\x82\xac", kCFStringEncodingWindowsLatin1, 2, true,
         "\x80"},
        {"iso latin 1 has no euro", "\xe2\x82\xac", kCFStringEncodingISOLatin1, 8, false, ""},
        {"ascii has no e-acute", "Caf\xc3\xa9", kCFStringEncodingASCII, 8, false, ""},
        {"no 8-bit form for CJK", "\xe4\xb8\xad", kCFStringEncodingMacRoman, 8, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        CFRef<CFStringRef> s(makeUTF8(c.utf8));
        ASSERT_TRUE(s);
        // Four more bytes than the call is told about, all 'Z', show a write past the end. With
        // size 3 the buffer has 7 bytes, and indexes 3 to 6 must still be 'Z'. What a failed call
        // leaves below the size is not checked.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 4, 'Z');
        const bool ok = CFStringGetCString(s.get(), buffer.data(), c.size, c.encoding);
        EXPECT_EQ(ok, c.ok);
        // The buffer is read as a C string only when success was both reported and expected; after
        // a failure it need not hold a NUL.
        if (ok && c.ok) {
            EXPECT_EQ(std::string(buffer.data()), c.bytes);
            EXPECT_EQ(buffer[c.bytes.size()], '\0');
        }
        // Never past the size given.
        for (size_t i = static_cast<size_t>(c.size); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 'Z') << i;
    }
    char small[4];
    CFRef<CFStringRef> s(makeUTF8("x"));
    // Size 0 leaves no room even for the NUL, so the call fails for a string of any length.
    EXPECT_FALSE(CFStringGetCString(s.get(), small, 0, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetCString(s.get(), nullptr, 4, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetCString(nullptr, small, 4, kCFStringEncodingUTF8));
}

TEST_F(StringsTest, CStringPtrIsTheOwnStorageOnlyInTheEncodingItHolds)
{
    CFRef<CFStringRef> accented(makeUTF8("Caf\xc3\xa9"));
    // The pointer belongs to the string and is not freed by the caller; it is good only while the
    // string is held.
    const char *p = CFStringGetCStringPtr(accented.get(), kCFStringEncodingUTF8);
    ASSERT_TRUE(p);
    EXPECT_STREQ(p, "Caf\xc3\xa9");
    EXPECT_EQ(CFStringGetCStringPtr(accented.get(), kCFStringEncodingUTF8), p) << "no fresh copy";
    // The storage is UTF-8: in any other encoding these bytes would be wrong.
    for (CFStringEncoding e :
         {kCFStringEncodingMacRoman, kCFStringEncodingISOLatin1, kCFStringEncodingWindowsLatin1,
          kCFStringEncodingASCII, kCFStringEncodingUnicode})
        EXPECT_EQ(CFStringGetCStringPtr(accented.get(), e), nullptr) << std::hex << e;

    // ASCII text is the same bytes in ASCII; 16-bit Unicode never is.
    CFRef<CFStringRef> plain(makeUTF8("plain"));
    // Whether ASCII is granted depends on the text, not only on the storage: the accented string
    // above was refused it, while this one has no byte above 7F. A null answer therefore says
    // nothing against the string, and a caller has to go on to CFStringGetCString.
    const char *ascii = CFStringGetCStringPtr(plain.get(), kCFStringEncodingASCII);
    ASSERT_TRUE(ascii);
    EXPECT_STREQ(ascii, "plain");
    EXPECT_EQ(CFStringGetCStringPtr(plain.get(), kCFStringEncodingUnicode), nullptr);
    EXPECT_EQ(CFStringGetCStringPtr(nullptr, kCFStringEncodingUTF8), nullptr);
}

TEST_F(StringsTest, LengthAndCharactersCountSixteenBitUnits)
{
    // a, U+1F600 (a surrogate pair), e-acute, U+4E2D.
    CFRef<CFStringRef> s(makeUTF8("a\xf0\x9f\x98\x80\xc3\xa9\xe4\xb8\xad"));
    ASSERT_TRUE(s);
    // Four characters make five units, because U+1F600 lies above FFFF: less 10000 it is F600,
    // whose upper ten bits give D83D and lower ten DE00. The test stops here on a wrong length, as
    // the loop reads indexes 0 to 4.
    ASSERT_EQ(CFStringGetLength(s.get()), 5);
    const UniChar expected[] = {0x61, 0xD83D, 0xDE00, 0xE9, 0x4E2D};
    for (CFIndex i = 0; i < 5; ++i)
        EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), i), expected[i]) << i;
    // Zeroed first, so that a fourth unit written by mistake shows up as 4E2D in place of 0.
    UniChar units[5] = {};
    // The range is a start and a length, not an end: units 1, 2 and 3 go to places 0 to 2 of the
    // buffer.
    CFStringGetCharacters(s.get(), CFRangeMake(1, 3), units);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    EXPECT_EQ(units[2], 0xE9);
    EXPECT_EQ(units[3], 0) << "nothing past the range";

    CFRef<CFStringRef> empty(makeUTF8(""));
    EXPECT_EQ(CFStringGetLength(empty.get()), 0);
    EXPECT_EQ(CFStringGetLength(nullptr), 0);
}

// Units as Core Foundation takes them: a lone surrogate stays one unit, comes
// back as it went in, and is the three bytes of its code point in UTF-8; a
// pair next to it is one character.
TEST_F(StringsTest, LoneSurrogatesFromUnitsAreKept)
{
    const UniChar units[] = {0x41, 0xD800, 0xD83D, 0xDE00, 0xDC01};
    CFRef<CFStringRef> s(CFStringCreateWithCharacters(nullptr, units, 5));
    ASSERT_TRUE(s);
    ASSERT_EQ(CFStringGetLength(s.get()), 5);
    UniChar back[5] = {};
    CFStringGetCharacters(s.get(), CFRangeMake(0, 5), back);
    EXPECT_EQ(std::vector<UniChar>(back, back + 5), std::vector<UniChar>(units, units + 5));
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 4), 0xDC01);
    EXPECT_STREQ(CFStringGetCStringPtr(s.get(), kCFStringEncodingUTF8),
                 "A\xED\xA0\x80\xF0\x9F\x98\x80\xED\xB0\x81");
    char utf16[16] = {};
    ASSERT_TRUE(CFStringGetCString(s.get(), utf16, sizeof utf16, kCFStringEncodingUTF16BE));
    EXPECT_EQ(std::string(utf16, 10), std::string("\0A\xD8\x00\xD8\x3D\xDE\x00\xDC\x01", 10));
    char ascii[16];
    EXPECT_FALSE(CFStringGetCString(s.get(), ascii, sizeof ascii, kCFStringEncodingMacRoman));
    // No XML can carry it.
    EXPECT_EQ(CFRef<CFDataRef>(CFPropertyListCreateXMLData(nullptr, s.get())).get(), nullptr);
    // Equal units, equal strings; a string without the surrogate differs.
    CFRef<CFStringRef> again(CFStringCreateWithCharacters(nullptr, units, 5));
    EXPECT_TRUE(CFEqual(s.get(), again.get()));
    CFRef<CFStringRef> shorter(CFStringCreateWithCharacters(nullptr, units, 1));
    EXPECT_FALSE(CFEqual(s.get(), shorter.get()));
}

TEST_F(StringsTest, CompareAndPrefixAreExactAndCaseSensitive)
{
    // The first differing unit decides, and a string that ends first is the lesser, as "ab" before
    // "abc". An accent is not folded away: U+00E9 is above 'e', U+0065. Results are the exact
    // enumeration values, not just a sign.
    const struct {
        const char *a, *b;
        CFStringCompareFlags flags;
        CFComparisonResult result;
    } compares[] = {
        {"abc", "abc", 0, kCFCompareEqualTo},
        {"abc", "abd", 0, kCFCompareLessThan},
        {"abd", "abc", 0, kCFCompareGreaterThan},
        {"ab", "abc", 0, kCFCompareLessThan},
        {"abc", "ABC", 0, kCFCompareGreaterThan}, // 'a' is above 'A'
        {"abc", "ABC", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"\xc3\xa9", "e", 0, kCFCompareGreaterThan},
        {"", "", 0, kCFCompareEqualTo},
    };
    for (const auto &c : compares) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        CFRef<CFStringRef> a(makeUTF8(c.a)), b(makeUTF8(c.b));
        EXPECT_EQ(CFStringCompare(a.get(), b.get(), c.flags), c.result);
    }

    // The prefix may be the whole text but not longer than it. "Cafe" is no prefix of the accented
    // word, whose fourth unit is U+00E9 and not 'e' with a mark after it.
    const struct {
        const char *text, *prefix;
        bool result;
    } prefixes[] = {
        {"MirelloGallery", "Mirello", true},
        {"MirelloGallery", "MirelloGallery", true},
        {"MirelloGallery", "mirello", false},
        {"Mirello", "MirelloGallery", false},
        // A text test: path components mean nothing to it.
        {"/Applications/Varno Software Extra", "/Applications/Varno Software", true},
        {"Caf\xc3\xa9", "Caf", true},
        {"Caf\xc3\xa9", "Cafe", false},
    };
    for (const auto &p : prefixes) {
        SCOPED_TRACE(std::string(p.text) + " / " + p.prefix);
        CFRef<CFStringRef> text(makeUTF8(p.text)), prefix(makeUTF8(p.prefix));
        EXPECT_EQ(CFStringHasPrefix(text.get(), prefix.get()) != 0, p.result);
    }
    // Without a text the answer is no, even for the empty prefix.
    EXPECT_FALSE(CFStringHasPrefix(nullptr, CFSTR("")));
}

TEST_F(StringsTest, MutableCopyEditsInSixteenBitUnitsAndLeavesTheSourceAlone)
{
    // The literal is split because 'b' is a hex digit: written together, the escape \x80 would
    // take it in. The units are 'a' at 0, the pair at 1 and 2, and 'b' at 3.
    CFRef<CFStringRef> source(makeUTF8("a\xf0\x9f\x98\x80"
                                       "b"));
    // A maximum length of 0 means no limit, so the copy can grow beyond its source.
    CFRef<CFMutableStringRef> s(CFStringCreateMutableCopy(kCFAllocatorDefault, 0, source.get()));
    ASSERT_TRUE(s);
    ASSERT_EQ(CFStringGetLength(s.get()), 4);

    CFRef<CFStringRef> x(makeUTF8("X"));
    CFStringInsert(s.get(), 3, x.get()); // after the pair
    EXPECT_EQ(utf8(s.get()), "a\xf0\x9f\x98\x80Xb");
    // Position 2 lies between D83D and DE00. An insertion there would leave two lone surrogates,
    // which have no valid UTF-8 form, so the whole edit is dropped and the text stays as it was.
    CFStringInsert(s.get(), 2, x.get()); // inside the pair: refused
    EXPECT_EQ(utf8(s.get()), "a\xf0\x9f\x98\x80Xb");
    CFStringDelete(s.get(), CFRangeMake(1, 2)); // the pair
    EXPECT_EQ(utf8(s.get()), "aXb");
    CFStringInsert(s.get(), 0, x.get());
    // The source's four units follow "XaXb", which makes eight. The deletion of units 0 to 3 below
    // then leaves just the appended text.
    CFStringAppend(s.get(), source.get());
    EXPECT_EQ(utf8(s.get()), "XaXba\xf0\x9f\x98\x80"
                             "b");
    CFStringDelete(s.get(), CFRangeMake(0, 4));
    // The byte is converted from the encoding named in the call, not appended as it is: 8E becomes
    // U+00E9, one unit, and the length goes from 4 to 5.
    CFStringAppendCString(s.get(), "\x8e", kCFStringEncodingMacRoman);
    EXPECT_EQ(utf8(s.get()), "a\xf0\x9f\x98\x80"
                             "b\xc3\xa9");
    EXPECT_EQ(CFStringGetLength(s.get()), 5);
    // Start 3 and length 5 would reach unit 8 of 5. The range is refused as a whole, not cut to
    // fit, which would have left a length of 3.
    CFStringDelete(s.get(), CFRangeMake(3, 5)); // past the end: refused
    EXPECT_EQ(CFStringGetLength(s.get()), 5);

    // The source is a different object and keeps its text.
    EXPECT_EQ(utf8(source.get()), "a\xf0\x9f\x98\x80"
                                  "b");
    // An immutable string is not edited.
    CFStringAppend(const_cast<CFMutableStringRef>(source.get()), x.get());
    // The cast changes only the pointer's type. Whether a string can be edited is kept with the
    // object, so the append has no effect.
    EXPECT_EQ(utf8(source.get()), "a\xf0\x9f\x98\x80"
                                  "b");
}

TEST_F(StringsTest, FormattingTakesTheLibrarysDirectives)
{
    SInt32 code = 875704352;
    CFRef<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongType, &code));
    CFRef<CFStringRef> text(makeUTF8("4.2.0"));
    // The arguments must match the directives in order and width, as nothing checks them through
    // the variable list. %08X pads 420 with zeros to eight digits, %s reads its bytes as UTF-8, a
    // null object prints as (null), and %% takes no argument. The least int is written as a
    // difference because 2147483648 does not fit an int.
    CFRef<CFStringRef> s(CFStringCreateWithFormat(
        kCFAllocatorDefault, nullptr, CFSTR("%X|%08X|%i|%lu|%s|%@|%@|%@|100%%"), 0xBEEFu, 0x420u,
        -2147483647 - 1, 4294967295ul, "Caf\xc3\xa9", text.get(), number.get(), nullptr));
    ASSERT_TRUE(s);
    EXPECT_EQ(utf8(s.get()),
              "BEEF|00000420|-2147483648|4294967295|Caf\xc3\xa9|4.2.0|875704352|(null)|100%");

    // The console line of the installed-version check, with a folder URL.
    CFRef<CFStringRef> path(makeUTF8("/Applications/Varno Software/Develop.app"));
    // The last argument marks the path as a folder, which gives the URL its closing slash.
    CFRef<CFURLRef> url(
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path.get(), kCFURLPOSIXPathStyle, true));
    ASSERT_TRUE(url);
    CFRef<CFStringRef> line(CFStringCreateWithFormat(
        kCFAllocatorDefault, nullptr, CFSTR("installed version %@(%@) vs ZAV(%@) -> %i"), url.get(),
        text.get(), CFSTR("420"), 1));
    // The URL prints as its own string, so the expected line is built from it. The next check pins
    // that string itself, with %20 for the space; without it, a wrong URL would stand on both
    // sides here and pass.
    EXPECT_EQ(utf8(line.get()), std::string("installed version ") +
                                    utf8(CFURLGetString(url.get())) + "(4.2.0) vs ZAV(420) -> 1");
    EXPECT_EQ(utf8(CFURLGetString(url.get())),
              "file:///Applications/Varno%20Software/Develop.app/");

    CFRef<CFMutableStringRef> m(CFStringCreateMutable(kCFAllocatorDefault, 0));
    CFStringAppendFormat(m.get(), nullptr, CFSTR("count %i"), 3);
    // The second call adds at the end of what the first one wrote, with nothing put between them.
    CFStringAppendFormat(m.get(), nullptr, CFSTR(", all count %i"), -1);
    EXPECT_EQ(utf8(m.get()), "count 3, all count -1");
}

} // namespace
