// Names through the encoding series, four-character codes, and name fields
// that must never be read past their end.
#include <cstring>
#include <memory>
#include <string>

#include "TestSupport.hpp"
#include "frame/Frame.hpp"
#include "platform/Platform.hpp"

using namespace zavtest;

namespace {

// Most tests here run a table of cases through one conversion between Core Foundation strings and
// bytes, four-character codes or fixed-size name fields. The results are turned into UTF-8, so
// that text read in different encodings can be compared in one form. The first test pins down what
// the platform offers, because the expected bytes further down depend on the order in which
// encodings are tried. Conversions back to bytes use buffers of a stated size, since the size
// decides which encoding is chosen.
std::string utf8Of(CFStringRef s)
{
    char buf[1024];
    if (!s || !CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8)) return "<none>";
    return buf;
}

// The count is in units, not bytes: ten euro signs of three bytes each make 30 bytes.
std::string repeat(const std::string &unit, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += unit;
    return r;
}

constexpr OSType code(char a, char b, char c, char d)
{
    // Each char goes through UInt8 first. Where char is signed, '\xe9' would otherwise widen to
    // 0xFFFFFFE9 and its high bits would overwrite the letters before it. 'M', 'r', 'G', 'l' gives
    // 0x4D72476C.
    return (OSType(UInt8(a)) << 24) | (OSType(UInt8(b)) << 16) | (OSType(UInt8(c)) << 8) |
           OSType(UInt8(d));
}

// The platform's facts that the expected values below rest on.
TEST(EncodingSeries, PlatformListsMacRomanFirstAndTheSystemEncodingIsUtf8)
{
    EXPECT_EQ(CFStringGetSystemEncoding(), kCFStringEncodingUTF8);
    const CFStringEncoding *list = CFStringGetListOfAvailableEncodings();
    ASSERT_TRUE(list);
    // The single byte 0xE9 depends on this order: Mac Roman reads it as U+00C8, Windows Latin 1
    // would read it as U+00E9.
    EXPECT_EQ(list[0], kCFStringEncodingMacRoman);
}

TEST(EncodingSeries, CreateWithGenericCStringTriesTheSeriesInOrder)
{
    struct Case {
        const char *label;
        const char *bytes;
        const char *expectUtf8; // nullptr: no string
        CFIndex expectLength;
    };
    const Case cases[] = {
        {"empty", "", "", 0},
        {"ascii", "Varno Develop", "Varno Develop", 13},
        {"utf-8 first", "Caf\xc3\xa9", "Caf\xc3\xa9", 4},
        // Not UTF-8, odd length so not 16-bit Unicode: Mac Roman reads 0xE9 as U+00C8.
        {"mac roman", "\xe9", "\xc3\x88", 1},
        {"mac roman word", "Caf\x8e!", "Caf\xc3\xa9!", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        zav::CFRef<CFStringRef> s(CFStringCreateWithGenericCString(c.bytes));
        ASSERT_TRUE(s);
        EXPECT_EQ(utf8Of(s.get()), c.expectUtf8);
        // Length counts UTF-16 units, not bytes: "Caf\xc3\xa9" has five bytes but length 4.
        EXPECT_EQ(CFStringGetLength(s.get()), c.expectLength);
    }
    EXPECT_EQ(CFStringCreateWithGenericCString(nullptr), nullptr);

    // Two bytes that are not UTF-8 are read as one 16-bit Unicode unit: the
    // Unicode attempt comes before the list, and so before Mac Roman.
    zav::CFRef<CFStringRef> unicode(CFStringCreateWithGenericCString("\xe9\x41"));
    ASSERT_TRUE(unicode);
    // The length tells the encodings apart: Mac Roman would have made two characters of these two
    // bytes.
    EXPECT_EQ(CFStringGetLength(unicode.get()), 1);
}

// The size includes the terminator, so 31 letters fill 32 bytes exactly. A 32nd letter needs 33
// bytes in an 8-bit encoding and 66 in UTF-16, so no later attempt can help.
TEST(EncodingSeries, GetGenericCStringFitsOrFallsBackThroughTheSeries)
{
    struct Case {
        const char *label;
        std::string utf8;
        CFIndex size;
        bool expectOk;
        std::string expectBytes; // compared when ok, without the NUL
    };
    const Case cases[] = {
        {"31 bytes fit 32", repeat("a", 31), 32, true, repeat("a", 31)},
        {"32 bytes do not fit 32 in any encoding", repeat("a", 32), 32, false, ""},
        {"empty in one byte", "", 1, true, ""},
        {"utf-8 when it fits", repeat("\xe2\x82\xac", 10), 32, true, repeat("\xe2\x82\xac", 10)},
        // 16 e-acute: 32 bytes in UTF-8, 34 with its NUL in UTF-16; Mac Roman
        // comes next in the list and holds it in 16 (0x8E each), before
        // Windows Latin 1 would (0xE9).
        {"too long in utf-8 lands as mac roman", repeat("\xc3\xa9", 16), 32, true,
         repeat("\x8e", 16)},
        // 16 CJK characters: 48 bytes in UTF-8, 34 in UTF-16, none in 8 bits.
        {"no encoding fits", repeat("\xe4\xb8\xad", 16), 32, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        zav::CFRef<CFStringRef> s(
            CFStringCreateWithCString(kCFAllocatorDefault, c.utf8.c_str(), kCFStringEncodingUTF8));
        ASSERT_TRUE(s);
        std::unique_ptr<char[]> buf(new char[c.size]);
        // The filler holds no zero byte, so a terminator found afterwards was written by the call.
        memset(buf.get(), 'Z', c.size);
        Boolean ok = CFStringGetGenericCString(s.get(), buf.get(), c.size);
        EXPECT_EQ(ok != 0, c.expectOk);
        // The buffer is compared after a success alone; what a failed call leaves in it is not
        // checked here.
        if (ok && c.expectOk) {
            EXPECT_EQ(std::string(buf.get()), c.expectBytes);
        }
    }
}

TEST(EncodingSeries, GetGenericCStringTakesSixteenBitUnicodeBeforeTheList)
{
    // 11 euro signs: 33 bytes in UTF-8; 22 and a 2-byte NUL in UTF-16 fit 32
    // (Mac Roman would fit too, but comes later).
    zav::CFRef<CFStringRef> s(CFStringCreateWithCString(
        kCFAllocatorDefault, repeat("\xe2\x82\xac", 11).c_str(), kCFStringEncodingUTF8));
    char buf[32];
    memset(buf, 'Z', sizeof buf);
    ASSERT_TRUE(CFStringGetGenericCString(s.get(), buf, sizeof buf));
    const unsigned char *u = reinterpret_cast<const unsigned char *>(buf);
    // Either byte order is accepted. The euro sign is U+20AC, so a first byte of 0x20 means
    // big-endian and the pairs read 20 AC; otherwise the loop expects AC 20.
    const bool bigEndian = u[0] == 0x20;
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(u[2 * i + (bigEndian ? 0 : 1)], 0x20) << i;
        EXPECT_EQ(u[2 * i + (bigEndian ? 1 : 0)], 0xAC) << i;
    }
    // The terminator is two bytes wide, after 11 units of two bytes. Both held 'Z' before the
    // call.
    EXPECT_EQ(u[22], 0);
    EXPECT_EQ(u[23], 0);
}

TEST(EncodingSeries, GetGenericCStringRefusesBadArguments)
{
    char buf[8] = "keep";
    EXPECT_FALSE(CFStringGetGenericCString(nullptr, buf, sizeof buf));
    EXPECT_FALSE(CFStringGetGenericCString(CFSTR("x"), nullptr, 8));
    EXPECT_FALSE(CFStringGetGenericCString(CFSTR("x"), buf, 0));
    // CFIndex is signed, so a negative size can arrive; converted to an unsigned size it would
    // look like a huge buffer.
    EXPECT_FALSE(CFStringGetGenericCString(CFSTR("x"), buf, -1));
    EXPECT_STREQ(buf, "keep");
}

// These names are valid UTF-8 and fit 32 bytes with their NUL, so both directions stop at UTF-8.
// Bytes read as Mac Roman would not come back the same: "Caf\x8e!" would return in UTF-8.
TEST(EncodingSeries, NamesRoundTripThroughBytes)
{
    for (const char *name : {"", "App", "MirelloGallery", "Varno Develop",
                             "Caf\xc3\xa9 \xe2\x82\xac", "\xe4\xb8\xad\xe6\x96\x87"}) {
        SCOPED_TRACE(name);
        zav::CFRef<CFStringRef> s(CFStringCreateWithGenericCString(name));
        ASSERT_TRUE(s);
        char buf[32];
        ASSERT_TRUE(CFStringGetGenericCString(s.get(), buf, sizeof buf));
        EXPECT_STREQ(buf, name);
    }
}

TEST(EncodingSeries, GetGenericCStringPtrGivesTheStringsOwnText)
{
    clearSyslogLines();
    EXPECT_EQ(CFStringGetGenericCStringPtr(nullptr), nullptr);
    auto lines = takeSyslogLines();
    EXPECT_EQ(countLine(lines, "CFStringGetGenericCStringPtr", 297), 1);
    EXPECT_EQ(lines.size(), 1u);

    for (const char *text : {"", "App", "Caf\xc3\xa9"}) {
        zav::CFRef<CFStringRef> s(
            CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
        // The pointer belongs to the string, so it may be used while s is alive and must not be
        // freed.
        const char *p = CFStringGetGenericCStringPtr(s.get());
        ASSERT_TRUE(p) << text;
        EXPECT_STREQ(p, text);
        // Borrowed storage, not a fresh copy.
        EXPECT_EQ(CFStringGetGenericCStringPtr(s.get()), p);
    }
    EXPECT_TRUE(takeSyslogLines().empty());
}

// A code takes one byte from each of the first four UTF-16 units, not from UTF-8 bytes, and fills
// missing places with spaces. "ca\xc3\xa9" is three units, so it gives 'c', 'a', 0xE9 and one
// space.
TEST(FourCharCodes, GetOSTypeTable)
{
    struct Case {
        const char *label;
        const char *utf8; // nullptr: a NULL string
        OSType expect;
    };
    const Case cases[] = {
        {"null", nullptr, 0x20202020},
        {"empty", "", 0x20202020},
        {"two letters padded", "ab", code('a', 'b', ' ', ' ')},
        {"four letters", "MrGl", code('M', 'r', 'G', 'l')},
        {"six letters cut", "abcdef", code('a', 'b', 'c', 'd')},
        {"first char most significant", "A", 0x41202020},
        {"latin-1 char keeps its byte", "ca\xc3\xa9", code('c', 'a', '\xe9', ' ')},
        // U+0141: only the low 8 bits (0x41) count.
        {"unit above 0xFF", "\xc5\x81xyz", code('A', 'x', 'y', 'z')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        zav::CFRef<CFStringRef> s(
            c.utf8 ? CFStringCreateWithCString(kCFAllocatorDefault, c.utf8, kCFStringEncodingUTF8)
                   : nullptr);
        EXPECT_EQ(CFStringGetOSType(s.get()), c.expect);
    }
}

// The text ends at the first zero byte, and the way back pads with spaces, so codes with zeros
// don't survive the round trip. Both 0 and four spaces come back as 0x20202020.
TEST(FourCharCodes, CreateWithOSTypeTable)
{
    struct Case {
        const char *label;
        OSType code;
        const char *expectUtf8;
        OSType expectBack;
    };
    const Case cases[] = {
        {"four letters", code('A', 'P', 'P', 'L'), "APPL", code('A', 'P', 'P', 'L')},
        {"trailing zeros shorten", code('a', 'b', 0, 0), "ab", code('a', 'b', ' ', ' ')},
        {"zero inside ends the text", code('a', 0, 'b', 'c'), "a", code('a', ' ', ' ', ' ')},
        {"four spaces", 0x20202020, "    ", 0x20202020},
        {"zero gives empty", 0, "", 0x20202020},
        {"utf-8 bytes read as utf-8", code('c', 'a', '\xc3', '\xa9'), "ca\xc3\xa9",
         code('c', 'a', '\xe9', ' ')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        zav::CFRef<CFStringRef> s(CFStringCreateWithOSType(c.code));
        ASSERT_TRUE(s);
        EXPECT_EQ(utf8Of(s.get()), c.expectUtf8);
        EXPECT_EQ(CFStringGetOSType(s.get()), c.expectBack);
    }
}

// Without zero bytes or bytes above 0x7F the round trip is exact; spaces inside or at the start of
// the padding are kept, as in 'a', two spaces, 'z'.
TEST(FourCharCodes, AsciiCodesRoundTrip)
{
    for (OSType c : {code('M', 'r', 'G', 'l'), code('V', 'r', 'D', 'v'), code('1', '2', '3', '4'),
                     code('~', '!', '@', '#'), code('a', ' ', ' ', 'z')}) {
        zav::CFRef<CFStringRef> s(CFStringCreateWithOSType(c));
        ASSERT_TRUE(s);
        EXPECT_EQ(CFStringGetOSType(s.get()), c);
    }
}

TEST(NameFields, FieldWithoutNulIsRefusedAndNeverReadPast)
{
    // Heap fields of exactly their size, so that a read past the end shows
    // under AddressSanitizer.
    struct Case {
        const char *label;
        size_t size;
        int nulAt; // -1: none
        bool refused;
        std::string expectUtf8;
    };
    const Case cases[] = {
        {"no NUL in 32 bytes", 32, -1, true, ""},
        {"NUL in the last byte", 32, 31, false, repeat("x", 31)},
        {"NUL first", 32, 0, false, ""},
        {"short name, junk after", 32, 5, false, "xxxxx"},
        {"one-byte field without NUL", 1, -1, true, ""},
        {"one-byte field with NUL", 1, 0, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<char[]> field(new char[c.size]);
        memset(field.get(), 'x', c.size);
        // With the NUL at index 5 the name is "xxxxx", and the 26 filler bytes after it must not
        // reach the string.
        if (c.nulAt >= 0) field[c.nulAt] = '\0';
        zav::CFRef<CFStringRef> s(ZAVNameCreateString(field.get(), c.size));
        // A NUL in the first byte is a valid empty name and gives an empty string; NULL is kept
        // for a field that has no terminator.
        if (c.refused) {
            EXPECT_FALSE(s);
        } else {
            ASSERT_TRUE(s);
            EXPECT_EQ(utf8Of(s.get()), c.expectUtf8);
        }
    }
    EXPECT_EQ(ZAVNameCreateString(nullptr, 32), nullptr);
    char one[1] = {0};
    // The byte there is a NUL, but a size of 0 allows no byte to be looked at, so this counts as a
    // field without a terminator.
    EXPECT_EQ(ZAVNameCreateString(one, 0), nullptr);
}

TEST(NameFields, FieldGoesThroughTheEncodingSeries)
{
    // The initializer fills the rest of the field with zeros. The odd length is that of the text
    // up to the NUL, 5 bytes; were all 32 bytes converted, the length would be even.
    char field[32] = "Caf\x8e!"; // Mac Roman e-acute, odd length: not 16-bit Unicode
    zav::CFRef<CFStringRef> s(ZAVNameCreateString(field, sizeof field));
    ASSERT_TRUE(s);
    EXPECT_EQ(utf8Of(s.get()), "Caf\xc3\xa9!");
}

} // namespace
