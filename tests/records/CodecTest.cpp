// A ZAVRec to and from a record dictionary: keys, number rules, names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "TestSupport.hpp"
#include "frame/Frame.hpp"
#include "StoreFixture.hpp"
#include "records/Records.hpp"

namespace {

using zav::CFRef;

// The arguments are reordered for fixture::rec, which takes the version and the flag word before
// region and language. All three codes are plain char pointers, so a swapped pair would still
// compile and would show only as wrong codes in a test.
ZAVRec makeRecord(const char *name, const char *region, const char *language, const char *version,
                  UInt32 information)
{
    return fixture::rec(name, version, information, region, language);
}

// The CFType callbacks make the dictionary retain its keys and values, so the set helpers below
// can drop their own references on return. They also compare keys by content, so a key string
// built anew for each call finds an entry stored under another string object.
CFRef<CFMutableDictionaryRef> newDictionary()
{
    return CFRef<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// Stores the value 64 bits wide on purpose: the range tests need numbers that a signed 32-bit
// field cannot hold. Setting an existing key replaces its value, which is how tests spoil one
// entry of a valid dictionary.
void setNumber64(CFMutableDictionaryRef d, const char *key, int64_t value)
{
    CFRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &value));
    CFDictionarySetValue(d, k.get(), n.get());
}

// Stores a floating number, for the tests that tell a fraction from a whole number held in
// floating form.
void setDouble(CFMutableDictionaryRef d, const char *key, double value)
{
    CFRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberDoubleType, &value));
    CFDictionarySetValue(d, k.get(), n.get());
}

void setString(CFMutableDictionaryRef d, const char *key, const char *value)
{
    CFRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    CFRef<CFStringRef> v(CFStringCreateWithCString(nullptr, value, kCFStringEncodingUTF8));
    CFDictionarySetValue(d, k.get(), v.get());
}

void removeKey(CFMutableDictionaryRef d, const char *key)
{
    CFRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    CFDictionaryRemoveValue(d, k.get());
}

// Returns a borrowed reference, or null when the key is absent. The caller must not release it and
// may use it only while the dictionary still holds the value.
CFTypeRef valueOf(CFDictionaryRef d, const char *key)
{
    CFRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    return CFDictionaryGetValue(d, k.get());
}

// The stored number as a 64-bit value, so a sign or width fault shows.
bool numberOf(CFDictionaryRef d, const char *key, int64_t *out)
{
    CFTypeRef v = valueOf(d, key);
    // CFNumberGetValue may be called only on a number, so the type is checked first. A missing key
    // and a value of another type both give false and leave *out alone.
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID()) return false;
    return CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, out);
}

// Failures come back as marker texts instead of an error flag, so a failed comparison prints what
// went wrong. The buffer limits the UTF-8 text to 255 bytes and a NUL.
std::string stringOf(CFDictionaryRef d, const char *key)
{
    CFTypeRef v = valueOf(d, key);
    if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return "<not a string>";
    char buf[256];
    if (!CFStringGetCString(static_cast<CFStringRef>(v), buf, sizeof buf, kCFStringEncodingUTF8))
        return "<unconvertible>";
    return buf;
}

// A valid record dictionary: "Viewer", 'US  ', 'en  ', '420 ', 0x12345678.
CFRef<CFMutableDictionaryRef> validDictionary()
{
    auto d = newDictionary();
    setString(d.get(), "name", "Viewer");
    // Each code is its four characters as bytes, the first one highest: 'U' 0x55, 'S' 0x53 and two
    // spaces 0x20 give 0x55532020. In the same way '420 ' is 0x34323020, which is 875704352 in
    // decimal.
    setNumber64(d.get(), "region", 0x55532020);
    setNumber64(d.get(), "language", 0x656E2020);
    setNumber64(d.get(), "version", 875704352);
    setNumber64(d.get(), "information", 0x12345678);
    return d;
}

class Codec : public ::testing::Test {
  protected:
    // Several tests count syslog entries or expect none, so entries left by an earlier test must
    // be gone before each one starts.
    void SetUp() override { zavtest::clearSyslogLines(); }
};

// ---- decoding --------------------------------------------------------------

TEST_F(Codec, DecodesAllFiveKeys)
{
    auto d = validDictionary();
    ZAVRec r;
    // The filler makes untouched bytes recognisable: after decoding, reserved must still hold 0xEE
    // throughout.
    memset(&r, 0xEE, sizeof r);
    ASSERT_EQ(ZAVRecSetValueFromDictionary(&r, d.get()), 1);
    EXPECT_STREQ(r.name, "Viewer");
    // The code fields are four characters with no room for a NUL, so they are compared through a
    // string of explicit length.
    EXPECT_EQ(std::string(r.region, 4), "US  ");
    EXPECT_EQ(std::string(r.language, 4), "en  ");
    EXPECT_EQ(std::string(r.version, 4), "420 ");
    EXPECT_EQ(r.information, 0x12345678u);
    for (unsigned char b : r.reserved)
        EXPECT_EQ(b, 0xEE) << "reserved is never read or written";
}

// Each key missing or of the wrong type: 0, the other four filled all the
// same, the failed key's field as it was.
TEST_F(Codec, MissingOrMistypedKeyFailsButOthersAreFilled)
{
    enum Kind { Missing, String, Number };
    struct Case {
        const char *key;
        Kind kind;
    } const cases[] = {
        {"name", Missing},       {"name", Number},      {"region", Missing},
        {"region", String},      {"language", Missing}, {"language", String},
        {"version", Missing},    {"version", String},   {"information", Missing},
        {"information", String},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.kind == Missing ? " missing" : " mistyped"));
        auto d = validDictionary();
        if (c.kind == Missing) removeKey(d.get(), c.key);
        // The string has the look of a proper code, yet it must fail: region, language, version
        // and information are accepted only as numbers.
        if (c.kind == String) setString(d.get(), c.key, "US  ");
        if (c.kind == Number) setNumber64(d.get(), c.key, 42);

        ZAVRec r;
        memset(&r, 'x', sizeof r);
        // Ends the filler inside the field, so that before.name can be read as a C string of 31
        // 'x' characters when the name key is the one that fails.
        r.name[31] = '\0';
        const ZAVRec before = r;
        EXPECT_EQ(ZAVRecSetValueFromDictionary(&r, d.get()), 0);

        const std::string key = c.key;
        // For each field the expected value depends on the broken key: that field keeps its filler
        // (information stays 0x78787878), and the rest take the dictionary's values. A decoder
        // that stopped at the first failure would leave later fields unfilled and be caught here.
        EXPECT_EQ(key == "name" ? std::string(before.name) : std::string("Viewer"),
                  std::string(r.name));
        EXPECT_EQ(std::string(r.region, 4),
                  key == "region" ? std::string(before.region, 4) : std::string("US  "));
        EXPECT_EQ(std::string(r.language, 4),
                  key == "language" ? std::string(before.language, 4) : std::string("en  "));
        EXPECT_EQ(std::string(r.version, 4),
                  key == "version" ? std::string(before.version, 4) : std::string("420 "));
        EXPECT_EQ(r.information, key == "information" ? before.information : 0x12345678u);
    }
    // A failed key writes no line.
    EXPECT_TRUE(zavtest::takeSyslogLines().empty());
}

// The first values lie just outside the signed range: 2147483648 is one above the maximum and
// -2147483649 one below the minimum. 4294967295 would fit an unsigned word but is refused too,
// because a flag word with all bits set is stored as -1. The low 32 bits of 1 << 40 are zero, so
// plain truncation would wrongly accept it as 0.
TEST_F(Codec, NumbersThatAreNotExactlySigned32BitFail)
{
    struct Case {
        const char *key;
        int64_t value;
    } const cases[] = {
        {"region", 2147483648LL},      {"version", -2147483649LL}, {"information", 2147483648LL},
        {"information", 4294967295LL}, {"language", 1LL << 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.value));
        auto d = validDictionary();
        setNumber64(d.get(), c.key, c.value);
        ZAVRec r;
        EXPECT_EQ(ZAVRecSetValueFromDictionary(&r, d.get()), 0);
    }
    auto d = validDictionary();
    setDouble(d.get(), "region", 1.5);
    ZAVRec r;
    EXPECT_EQ(ZAVRecSetValueFromDictionary(&r, d.get()), 0) << "a fraction is not exact";
}

TEST_F(Codec, AnyExactNumberIsAccepted)
{
    // Stored by another writer as a 64-bit or floating number that still
    // holds a signed 32-bit value exactly.
    auto d = validDictionary();
    // The lowest signed 32-bit value is accepted and keeps its bit pattern, so the unsigned field
    // reads 0x80000000.
    setNumber64(d.get(), "information", -2147483648LL);
    setDouble(d.get(), "region", 1431511072.0); // 'US  '
    ZAVRec r;
    ASSERT_EQ(ZAVRecSetValueFromDictionary(&r, d.get()), 1);
    EXPECT_EQ(r.information, 0x80000000u);
    EXPECT_EQ(std::string(r.region, 4), "US  ");
}

// The field has 32 bytes, one of them for the NUL, so 31 characters is the longest name that fits
// and 32 is already refused, not cut short. An empty name is valid. On refusal the field keeps
// "before", while version is filled all the same.
TEST_F(Codec, StoredNameMustFitTheField)
{
    struct Case {
        size_t length;
        int result;
    } const cases[] = {{0, 1}, {31, 1}, {32, 0}, {64, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        auto d = validDictionary();
        std::string name(c.length, 'q');
        setString(d.get(), "name", name.c_str());
        ZAVRec r;
        memset(&r, 0, sizeof r);
        strcpy(r.name, "before");
        EXPECT_EQ(ZAVRecSetValueFromDictionary(&r, d.get()), c.result);
        EXPECT_STREQ(r.name, c.result ? name.c_str() : "before");
        EXPECT_EQ(std::string(r.version, 4), "420 ");
    }
}

TEST_F(Codec, DecodeNullArgumentsWriteGotoLine)
{
    auto d = validDictionary();
    ZAVRec r;
    // Either argument being null gives 0 and one syslog entry, hence the count of two.
    EXPECT_EQ(ZAVRecSetValueFromDictionary(nullptr, d.get()), 0);
    EXPECT_EQ(ZAVRecSetValueFromDictionary(&r, nullptr), 0);
    EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVRecSetValueFromDictionary", 1125),
              2);
}

// ---- encoding --------------------------------------------------------------

// Codes become the integer with the first character most significant, on
// any host; the flag word keeps its 32 bits as a signed value.
TEST_F(Codec, EncodesCodesBigEndianAndFlagsAsSigned32Bit)
{
    // The codes are chosen for their sign and their NUL bytes. FF 00 00 01 is 4278190081 unsigned,
    // and less 2^32 that is -16777215; the flag word 0xE0000000 becomes -536870912 by the same
    // step. A byte order mistake would turn 01 02 03 04 into 0x04030201.
    struct Case {
        const char *code;
        UInt32 information;
        int64_t codeValue;
        int64_t informationValue;
    } const cases[] = {
        {"420 ", 0, 875704352, 0},
        {"US  ", 0x80000000u, 0x55532020, -2147483648LL},
        {"\x01\x02\x03\x04", 0xE0000000u, 0x01020304, -536870912},
        {"\xFF\x00\x00\x01", 0xFFFFFFFFu, -16777215, -1},
        {"\x7F\xFF\xFF\xFF", 0x7FFFFFFFu, 2147483647, 2147483647},
        {"\x80\x00\x00\x00", 0x40000000u, -2147483648LL, 0x40000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.codeValue));
        ZAVRec r = makeRecord("Rec", c.code, c.code, c.code, c.information);
        auto d = newDictionary();
        ASSERT_EQ(CFDictionarySetValueFromZAVRec(d.get(), &r), 1);
        // Exactly the five keys are written, so nothing from the reserved bytes reaches the
        // dictionary.
        EXPECT_EQ(CFDictionaryGetCount(d.get()), 5);
        for (const char *key : {"region", "language", "version"}) {
            int64_t v = 0;
            ASSERT_TRUE(numberOf(d.get(), key, &v)) << key;
            EXPECT_EQ(v, c.codeValue) << key;
        }
        int64_t info = 0;
        ASSERT_TRUE(numberOf(d.get(), "information", &info));
        EXPECT_EQ(info, c.informationValue);
        EXPECT_EQ(stringOf(d.get(), "name"), "Rec");

        // And back to the same bytes and bits.
        ZAVRec back;
        memset(&back, 0, sizeof back);
        ASSERT_EQ(ZAVRecSetValueFromDictionary(&back, d.get()), 1);
        // Some of these codes contain NUL bytes, so the four bytes are compared as memory; a C
        // string comparison would stop at the first NUL.
        EXPECT_EQ(memcmp(back.region, c.code, 4), 0);
        EXPECT_EQ(memcmp(back.version, c.code, 4), 0);
        EXPECT_EQ(back.information, c.information);
    }
}

TEST_F(Codec, EncodeOverExistingDictionaryKeepsOtherKeys)
{
    auto d = validDictionary();
    auto appinfo = newDictionary();
    setString(appinfo.get(), "path", "/Applications/Viewer.app");
    setString(appinfo.get(), "creator", "MrGl");
    CFDictionarySetValue(d.get(), CFSTR("appinfo"), appinfo.get());
    setString(d.get(), "comment", "kept");

    ZAVRec r = makeRecord("Viewer", "DE  ", "de  ", "110 ", 0x20000000u);
    ASSERT_EQ(CFDictionarySetValueFromZAVRec(d.get(), &r), 1);
    // Five record keys plus appinfo and comment make seven: the record keys are overwritten in
    // place and the two others stay.
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 7);
    // Compares pointers, not contents: the nested dictionary must be the same object, neither
    // rebuilt nor replaced by a copy.
    EXPECT_EQ(valueOf(d.get(), "appinfo"), static_cast<CFTypeRef>(appinfo.get()));
    EXPECT_EQ(stringOf(appinfo.get(), "path"), "/Applications/Viewer.app");
    EXPECT_EQ(stringOf(d.get(), "comment"), "kept");
    int64_t v = 0;
    ASSERT_TRUE(numberOf(d.get(), "region", &v));
    EXPECT_EQ(v, 0x44452020);
    ASSERT_TRUE(numberOf(d.get(), "information", &v));
    EXPECT_EQ(v, 0x20000000);
}

// A name field with no NUL within its 32 bytes is never read past: the
// "name" key is not set, the others are, and the result is 0.
TEST_F(Codec, NameFieldWithoutNulIsNotEncoded)
{
    struct Holder {
        ZAVRec rec;
        char tail[8]; // readable bytes after the field that must not be used
    } h;
    h.rec = makeRecord("x", "US  ", "en  ", "420 ", 7);
    // Fills all 32 bytes, overwriting the terminator that makeRecord left after "x".
    memset(h.rec.name, 'N', sizeof h.rec.name);
    memcpy(h.tail, "TAIL\0\0\0", 8);

    auto fresh = newDictionary();
    EXPECT_EQ(CFDictionarySetValueFromZAVRec(fresh.get(), &h.rec), 0);
    EXPECT_EQ(valueOf(fresh.get(), "name"), nullptr);
    int64_t v = 0;
    EXPECT_TRUE(numberOf(fresh.get(), "version", &v));
    EXPECT_EQ(v, 875704352);

    auto existing = validDictionary();
    // A result of 0 does not mean an untouched dictionary. Here the old name ends up beside the
    // new record's numbers, so a caller that needs all or nothing must encode into a fresh
    // dictionary and discard it on failure.
    EXPECT_EQ(CFDictionarySetValueFromZAVRec(existing.get(), &h.rec), 0);
    EXPECT_EQ(stringOf(existing.get(), "name"), "Viewer") << "the old name is kept";
    EXPECT_TRUE(numberOf(existing.get(), "information", &v));
    EXPECT_EQ(v, 7) << "the keys that could be set are set";
}

TEST_F(Codec, EncodeNullArgumentsWriteGotoLine)
{
    auto d = newDictionary();
    ZAVRec r = makeRecord("a", "    ", "    ", "    ", 0);
    EXPECT_EQ(CFDictionarySetValueFromZAVRec(nullptr, &r), 0);
    EXPECT_EQ(CFDictionarySetValueFromZAVRec(d.get(), nullptr), 0);
    // The call with a null record must fail before it sets any key, so the dictionary is still
    // empty.
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 0);
    EXPECT_EQ(
        zavtest::countLine(zavtest::takeSyslogLines(), "CFDictionarySetValueFromZAVRec", 1221), 2);
}

// ---- comparing by name ----------------------------------------------------

TEST_F(Codec, ComparesNamesExactly)
{
    // The pairs rule out looser comparisons: ignoring case, trimming a trailing space, matching
    // only a prefix, or dropping an accent. Two empty names count as equal, and the name with a
    // non-ASCII letter shows that both sides are read as UTF-8.
    struct Case {
        const char *stored;
        const char *recordName;
        int result;
    } const cases[] = {
        {"Viewer", "Viewer", 1},  {"Viewer", "viewer", 0}, {"Viewer", "VIEWER", 0},
        {"Viewer", "Viewer ", 0}, {"Viewer", "View", 0},   {"", "", 1},
        {"Zoë", "Zoë", 1},        {"Zoë", "Zoe", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " vs " + c.recordName);
        auto d = validDictionary();
        setString(d.get(), "name", c.stored);
        ZAVRec r = makeRecord(c.recordName, "    ", "    ", "    ", 0);
        EXPECT_EQ(ZAVRecIsEqualInKey(&r, d.get(), CFSTR("name")), c.result);
    }
    EXPECT_TRUE(zavtest::takeSyslogLines().empty());
}

// A number under the key or no value at all is an ordinary mismatch: the result is 0, as for two
// different names, and nothing is logged. The test after this one covers the failures that do
// write an entry.
TEST_F(Codec, CompareWithoutAStringNameNeverMatches)
{
    ZAVRec r = makeRecord("Viewer", "    ", "    ", "    ", 0);
    auto numberName = validDictionary();
    setNumber64(numberName.get(), "name", 42);
    EXPECT_EQ(ZAVRecIsEqualInKey(&r, numberName.get(), CFSTR("name")), 0);

    auto noName = validDictionary();
    removeKey(noName.get(), "name");
    EXPECT_EQ(ZAVRecIsEqualInKey(&r, noName.get(), CFSTR("name")), 0);
    EXPECT_TRUE(zavtest::takeSyslogLines().empty()) << "no value under the key writes no line";
}

TEST_F(Codec, CompareFailuresWriteTheirLines)
{
    ZAVRec r = makeRecord("Viewer", "    ", "    ", "    ", 0);
    auto d = validDictionary();

    EXPECT_EQ(ZAVRecIsEqualInKey(nullptr, d.get(), CFSTR("name")), 0);
    EXPECT_EQ(ZAVRecIsEqualInKey(&r, nullptr, CFSTR("name")), 0);
    EXPECT_EQ(ZAVRecIsEqualInKey(&r, d.get(), nullptr), 0);
    auto lines = zavtest::takeSyslogLines();
    // One entry for each of the three null arguments. The unsupported key and the unterminated
    // name further down are logged under a different number, so the two kinds of failure can be
    // told apart.
    EXPECT_EQ(zavtest::countLine(lines, "ZAVRecIsEqualInKey", 1094), 3);

    // Only "name" can be compared.
    EXPECT_EQ(ZAVRecIsEqualInKey(&r, d.get(), CFSTR("version")), 0);
    // A name field with no NUL gives no string to compare.
    ZAVRec unterminated = r;
    memset(unterminated.name, 'V', sizeof unterminated.name);
    // The stored name is the same 32 characters as the field, so a comparison by length would
    // report a match. The expected 0 therefore comes from the missing NUL, not from a difference
    // in text. The temporary string lives until the call returns, long enough for setString to
    // copy it.
    setString(d.get(), "name", std::string(32, 'V').c_str());
    EXPECT_EQ(ZAVRecIsEqualInKey(&unterminated, d.get(), CFSTR("name")), 0);
    lines = zavtest::takeSyslogLines();
    EXPECT_EQ(zavtest::countLine(lines, "ZAVRecIsEqualInKey", 1109), 2);
}

// ---- appending ----------------------------------------------------------

TEST_F(Codec, AppendAddsDictionaryWithExactlyFiveKeys)
{
    CFRef<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    ZAVRec a = makeRecord("A", "US  ", "en  ", "100 ", 1);
    ZAVRec b = makeRecord("B", "US  ", "en  ", "200 ", 2);
    ASSERT_EQ(ZAVArrayAppendZAVRec(list.get(), &a), 1);
    ASSERT_EQ(ZAVArrayAppendZAVRec(list.get(), &b), 1);
    ASSERT_EQ(CFArrayGetCount(list.get()), 2);
    // Index 1 holds the second record, which shows that new entries go to the end. The reference
    // is borrowed from the list and must not be released.
    auto second = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list.get(), 1));
    EXPECT_EQ(CFDictionaryGetCount(second), 5);
    EXPECT_EQ(stringOf(second, "name"), "B");
    // The record can start uninitialised because a result of 1 means that all five fields were
    // written; only reserved is left without a value.
    ZAVRec back;
    ASSERT_EQ(ZAVRecSetValueFromDictionary(&back, second), 1);
    EXPECT_EQ(std::string(back.version, 4), "200 ");
    EXPECT_EQ(back.information, 2u);
}

TEST_F(Codec, AppendThatCannotEncodeLeavesListUnchanged)
{
    CFRef<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    ZAVRec bad = makeRecord("", "US  ", "en  ", "100 ", 1);
    // With no NUL in the name, encoding fails after the other keys could be set. That partly
    // filled dictionary must not reach the list, so the count stays 0 and one entry is logged.
    memset(bad.name, 'B', sizeof bad.name);
    EXPECT_EQ(ZAVArrayAppendZAVRec(list.get(), &bad), 0);
    EXPECT_EQ(CFArrayGetCount(list.get()), 0);
    EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVArrayAppendZAVRec", 936), 1);

    // The record is still the one that cannot be encoded, yet the entry expected is the one for
    // null arguments, so the null check has to come before any encoding.
    EXPECT_EQ(ZAVArrayAppendZAVRec(nullptr, &bad), 0);
    EXPECT_EQ(ZAVArrayAppendZAVRec(list.get(), nullptr), 0);
    EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVArrayAppendZAVRec", 932), 2);
}

} // namespace
