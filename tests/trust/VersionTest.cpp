// Version codes: numeric versions from texts and bundles, a bundle's version
// text, and the digit string and decimal reading of a four-character code.
#include <cctype>

#include "TrustFixture.hpp"
#include "VersionText.hpp"
#include "trust/Trust.hpp"

using namespace trustfx;

namespace {

constexpr UInt32 kUntouched = 0xDEADBEEF;

struct TextCase {
    const char *text;
    int ok;
    UInt32 version;
};

// The rule's own table, the widening and cutting cases around it, and the
// texts that carry no digit at all (which must end, leaving the number).
const TextCase kTextCases[] = {
    {"4.2.0", 1, 0x04200000},
    {"4.2", 1, 0x04200000},
    {"10.4.11", 1, 0x10411000},
    {"4.2b3", 1, 0x04200000},
    {"v3.1", 1, 0x03100000},
    {"1.2.3.4", 1, 0x01230000},
    {"4.10", 1, 0x04100000},
    {"4.1.0", 1, 0x04100000},
    {"4", 1, 0x40000000},
    {"4.0", 1, 0x04000000},
    {"3019", 1, 0x30190000},
    {"Version 4.2 (123)", 1, 0x04200000},
    {"4.2.0.1", 1, 0x04200000},
    {"4.", 1, 0x04000000},
    {"00.0.5", 1, 0x00050000},
    // More than eight kept digits: the ninth and later are dropped.
    {"2006.10.255", 1, 0x20061025},
    {"123456789012", 1, 0x12345678},
    {"", 0, kUntouched},
    {"abc", 0, kUntouched},
    {"...", 0, kUntouched},
    {"    ", 0, kUntouched},
    // Digits of other scripts are not ASCII digits.
    {"\xD9\xA4.\xD9\xA2", 0, kUntouched},
};

class VersionTextTest : public ::testing::TestWithParam<TextCase> {};

// The one rule (VersionText.hpp) read directly, as Launch Services reads it,
// and through the library's function over a string.
TEST_P(VersionTextTest, NumericVersionOfText)
{
    const TextCase &c = GetParam();
    const auto direct = zavsys::numericVersionOfText(c.text);
    EXPECT_EQ(direct.has_value(), c.ok == 1) << c.text;
    EXPECT_EQ(direct.value_or(kUntouched), c.version) << std::hex << "text \"" << c.text << "\"";
    UInt32 version = kUntouched;
    EXPECT_EQ(CFStringGetMajorVersionInteger(str(c.text).get(), &version), c.ok) << c.text;
    EXPECT_EQ(version, c.version) << std::hex << "text \"" << c.text << "\" gave 0x" << version;
}

// The case's name is its text: letters and digits as they are, a dot as
// "_", any other byte as "x" and its hexadecimal value.
std::string textCaseName(const ::testing::TestParamInfo<TextCase> &info)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string name;
    for (const char *p = info.param.text; *p; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        if (std::isalnum(b)) {
            name += *p;
        } else if (b == '.') {
            name += '_';
        } else {
            name += 'x';
            name += hex[b >> 4];
            name += hex[b & 15];
        }
    }
    return name.empty() ? "Empty" : name;
}

INSTANTIATE_TEST_SUITE_P(Table, VersionTextTest, ::testing::ValuesIn(kTextCases), textCaseName);

TEST(VersionText, MissingArgumentsGiveZero)
{
    UInt32 version = kUntouched;
    EXPECT_EQ(CFStringGetMajorVersionInteger(nullptr, &version), 0);
    EXPECT_EQ(version, kUntouched);
    EXPECT_EQ(CFStringGetMajorVersionInteger(CFSTR("4.2"), nullptr), 0);
}

TEST(VersionText, TheTextItselfIsNotChanged)
{
    auto text = str("v4.2b3");
    UInt32 version = 0;
    ASSERT_EQ(CFStringGetMajorVersionInteger(text.get(), &version), 1);
    EXPECT_EQ(trustfx::text(text.get()), "v4.2b3");
}

// Bundles whose information dictionary is written by plistlib, so that the
// keys can hold values of any kind.
struct BundleCase {
    const char *label;
    const char *info; // Python literal; nullptr: a folder without Info.plist
    UInt32 version;
    const char *versionText; // nullptr: none
};

const BundleCase kBundleCases[] = {
    {"numeric first", "{'CFBundleNumericVersion': 0x04208000, 'CFBundleVersion': '5.0'}",
     0x04208000, "5.0"},
    {"version before short", "{'CFBundleVersion': '4.1', 'CFBundleShortVersionString': '4.2'}",
     0x04100000, "4.1"},
    {"short alone", "{'CFBundleShortVersionString': '4.2'}", 0x04200000, "4.2"},
    {"long alone", "{'CFBundleLongVersionString': 'Version 3.0 (77)'}", 0x03000000,
     "Version 3.0 (77)"},
    // A text without a digit hands the number on to the next key, but it is
    // still the version text.
    {"no digit hands on", "{'CFBundleVersion': 'beta', 'CFBundleShortVersionString': '4.1'}",
     0x04100000, "beta"},
    {"empty hands on", "{'CFBundleVersion': '', 'CFBundleLongVersionString': '3.0'}", 0x03000000,
     ""},
    // Values of the wrong kind count as absent.
    {"numeric as text", "{'CFBundleNumericVersion': '69238784', 'CFBundleVersion': '4.2'}",
     0x04200000, "4.2"},
    {"version as number", "{'CFBundleVersion': 5, 'CFBundleShortVersionString': '4.1'}", 0x04100000,
     "4.1"},
    {"version as list",
     "{'CFBundleVersion': ['4.3'], 'CFBundleShortVersionString': True, "
     "'CFBundleLongVersionString': '2.0'}",
     0x02000000, "2.0"},
    {"numeric too wide", "{'CFBundleNumericVersion': 5000000000, 'CFBundleVersion': '4.2'}",
     0x04200000, "4.2"},
    {"numeric not integral", "{'CFBundleNumericVersion': 4.5, 'CFBundleVersion': '4.2'}",
     0x04200000, "4.2"},
    {"numeric only", "{'CFBundleNumericVersion': 0x04208000}", 0x04208000, nullptr},
    {"no keys", "{'CFBundleName': 'MirelloGallery'}", 0xFFFFFFFF, nullptr},
    {"no digits anywhere", "{'CFBundleVersion': 'x', 'CFBundleShortVersionString': 'y'}",
     0xFFFFFFFF, "x"},
    {"no Info.plist", nullptr, 0xFFFFFFFF, nullptr},
};

class BundleVersionTest : public zavtest::DomainTest,
                          public ::testing::WithParamInterface<BundleCase> {};

TEST_P(BundleVersionTest, NumberAndTextFollowTheKeyOrder)
{
    const BundleCase &c = GetParam();
    std::string path = domain().root() + "/Fixture.app";
    if (c.info)
        zavtest::makeBundle(path, infoFromPython(c.info), "MrGl");
    else
        zavtest::makeDirs(path + "/Contents/MacOS");

    EXPECT_EQ(CFURLBundleGetVersionNumber(folderURL(path).get()), c.version) << std::hex << c.label;
    CFRef<CFStringRef> versionText(CFStringCopyVersionString(str(path).get()));
    EXPECT_EQ(text(versionText.get()), c.versionText ? c.versionText : "<null>") << c.label;
}

INSTANTIATE_TEST_SUITE_P(Table, BundleVersionTest, ::testing::ValuesIn(kBundleCases),
                         [](const ::testing::TestParamInfo<BundleCase> &info) {
                             std::string name;
                             for (const char *p = info.param.label; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

class BundleVersionEdgeTest : public zavtest::DomainTest {};

TEST_F(BundleVersionEdgeTest, NothingToReadGivesNoVersion)
{
    std::string file = domain().root() + "/plain.txt";
    zavtest::writeFile(file, "not a bundle");
    EXPECT_EQ(CFURLBundleGetVersionNumber(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CFURLBundleGetVersionNumber(folderURL(domain().root() + "/missing.app").get()),
              0xFFFFFFFFu);
    EXPECT_EQ(CFStringCopyVersionString(nullptr), nullptr);
    EXPECT_EQ(CFStringCopyVersionString(str(domain().root() + "/missing.app").get()), nullptr);
    EXPECT_EQ(CFStringCopyVersionString(str(file).get()), nullptr);
}

TEST_F(BundleVersionEdgeTest, VersionTextOutlivesTheBundle)
{
    std::string path = domain().root() + "/Fixture.app";
    makeApp(path, "4.2.0");
    CFRef<CFStringRef> versionText(CFStringCopyVersionString(str(path).get()));
    zavtest::removeTree(path);
    EXPECT_EQ(text(versionText.get()), "4.2.0");
}

struct CodeCase {
    const char *code;
    const char *digits;
    UInt32 reading;
};

const CodeCase kCodeCases[] = {
    {"420 ", "420", 4200},
    {"42  ", "42", 4200},
    {"5   ", "5", 5000},
    {"4.2 ", "42", 4020},
    {"1041", "1041", 1041},
    {"    ", "", 0},
    {"410 ", "410", 4100},
    {"4199", "4199", 4199},
    {"v3.1", "31", 301},
    {"\xB3"
     "4 2",
     "42", 402},
    {"4\0\0\0", "4", 4000},
};

class VersionCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(VersionCodeTest, DigitStringAndDecimalReading)
{
    const CodeCase &c = GetParam();
    CFRef<CFStringRef> digits(CFStringCreateWithVersionString(c.code));
    ASSERT_TRUE(digits);
    EXPECT_EQ(text(digits.get()), c.digits);
    EXPECT_EQ(ZAVNumberGetInteger(versionNumber(c.code).get()), c.reading);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionCodeTest, ::testing::ValuesIn(kCodeCases));

TEST(VersionCode, MissingCodeIsReported)
{
    zavtest::clearSyslogLines();
    EXPECT_EQ(CFStringCreateWithVersionString(nullptr), nullptr);
    EXPECT_EQ(
        zavtest::countLine(zavtest::takeSyslogLines(), "CFStringCreateWithVersionString", 1324), 1);
}

TEST(VersionCode, UnreadableNumbersGiveTheFailureValue)
{
    double fraction = 4.5;
    CFRef<CFNumberRef> nonIntegral(
        CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &fraction));
    SInt64 wide = SInt64(1) << 40;
    CFRef<CFNumberRef> tooWide(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &wide));

    zavtest::clearSyslogLines();
    EXPECT_EQ(ZAVNumberGetInteger(nullptr), 0xFFFFFFFFu);
    auto lines = zavtest::takeSyslogLines();
    EXPECT_EQ(zavtest::countLine(lines, "ZAVNumberGetInteger", 1047), 1);

    EXPECT_EQ(ZAVNumberGetInteger(nonIntegral.get()), 0xFFFFFFFFu);
    EXPECT_EQ(ZAVNumberGetInteger(tooWide.get()), 0xFFFFFFFFu);
    lines = zavtest::takeSyslogLines();
    EXPECT_EQ(zavtest::countLine(lines, "ZAVNumberGetInteger", 1050), 2);
}

TEST(VersionCode, NegativeStoredCodeReadsItsDigits)
{
    // A code whose first byte has the top bit set is stored as a negative
    // number; its digits still read.
    EXPECT_EQ(ZAVNumberGetInteger(versionNumber("\xB4"
                                                "20 ")
                                      .get()),
              200u);
}

} // namespace
