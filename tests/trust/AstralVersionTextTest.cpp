// Version texts that begin with characters outside the Basic Multilingual
// Plane (two UTF-16 units each). Stripping the leading non-digits one unit
// at a time never got past such a character, so an application whose
// Info.plist carried one made every WithApp read that looked at it hang.
// Long texts of other non-ASCII characters took time quadratic in their
// length the same way: a megabyte of them ran for hours.
#include "TrustFixture.hpp"
#include "VersionText.hpp"
#include "trust/Trust.hpp"

using namespace trustfx;

namespace {

constexpr UInt32 kUntouched = 0xDEADBEEF;

#define GRIN "\xF0\x9F\x98\x80" // U+1F600, a surrogate pair in UTF-16

struct AstralCase {
    const char *text;
    int ok;
    UInt32 version;
};

const AstralCase kAstralCases[] = {
    {GRIN "4.2.0", 1, 0x04200000},
    {GRIN " 4.2", 1, 0x04200000},
    {GRIN GRIN "v10.4.11", 1, 0x10411000},
    {"\xC3\xA9" GRIN "4", 1, 0x40000000},
    {"4.2" GRIN, 1, 0x04200000},
    {"4" GRIN "2", 1, 0x40000000},
    {GRIN, 0, kUntouched},
    {GRIN "." GRIN, 0, kUntouched},
};

// Each text is read in a child process, so that a text that never ends
// fails the case instead of hanging the suite.
TEST(AstralVersionText, LeadingPairsAreStrippedAndTheReadEnds)
{
    for (const AstralCase &c : kAstralCases) {
        SCOPED_TRACE(c.text);
        auto outcome = runBounded([&] {
            UInt32 version = kUntouched;
            int ok = CFStringGetMajorVersionInteger(str(c.text).get(), &version);
            const auto direct = zavsys::numericVersionOfText(c.text);
            if (direct.has_value() != (c.ok == 1) || (direct && *direct != c.version)) return 2;
            return ok == c.ok && version == c.version ? 0 : 1;
        });
        ASSERT_TRUE(outcome.has_value()) << "the read did not end";
        EXPECT_EQ(*outcome, 0) << "wrong result or version (2: the rule read directly)";
    }
}

// Texts of a megabyte and more, outside ASCII around the digits: each read
// must end (the bound is generous; a linear read takes milliseconds).
TEST(AstralVersionText, LongNonASCIITextsEnd)
{
    std::string accents;
    for (int k = 0; k < 500000; ++k)
        accents += "\xC3\xA9";
    struct LongCase {
        const char *label;
        std::string text;
        UInt32 version;
    } const cases[] = {
        {"accents, then 4.2", accents + "4.2", 0x04200000},
        {"a pair, then a million digits, then accents", GRIN + std::string(1000000, '7') + accents,
         0x77777777},
        {"4.2, then accents", "4.2" + accents, 0x04200000},
    };
    for (const LongCase &c : cases) {
        SCOPED_TRACE(c.label);
        auto outcome = runBounded(
            [&] {
                UInt32 version = kUntouched;
                int ok = CFStringGetMajorVersionInteger(str(c.text).get(), &version);
                if (zavsys::numericVersionOfText(c.text) != c.version) return 2;
                return ok == 1 && version == c.version ? 0 : 1;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(outcome.has_value()) << "the read did not end";
        EXPECT_EQ(*outcome, 0) << "wrong result or version (2: the rule read directly)";
    }
}

class AstralBundleTest : public zavtest::DomainTest {};

// The same text in an installed core product's Info.plist: its version is
// read, the WithApp read of its record ends and reports it installed.
TEST_F(AstralBundleTest, WithAppReadOfSuchAnApplicationEnds)
{
    const std::string app = domain().makerDir() + "/MirelloGallery.app";
    makeApp(app, GRIN "4.2.0");
    ZAVRec rec = recordWithVersion("420 ");
    std::memcpy(rec.region, "US  ", 4);
    std::memcpy(rec.language, "en  ", 4);
    ASSERT_EQ(ZAVRecWrite("MirelloGallery", &rec), 1);

    auto outcome = runBounded([&] {
        if (CFURLBundleGetVersionNumber(folderURL(app).get()) != 0x04200000u) return 1;
        ZAVRecWithApp element;
        std::memset(&element, 0, sizeof element);
        if (ZAVRecReadWithApp("MirelloGallery", "MirelloGallery", &element) != 1) return 2;
        if (element.installed != 1 || !element.versionString) return 3;
        bool same = text(element.versionString) == GRIN "4.2.0" &&
                    std::memcmp(element.installedVersion, "420 ", 4) == 0;
        CFRelease(element.versionString);
        return same ? 0 : 4;
    });
    ASSERT_TRUE(outcome.has_value()) << "the version read or the WithApp read did not end";
    EXPECT_EQ(*outcome, 0);
}

} // namespace
