// Installed-product detection on fixture bundles in a temporary local
// domain: Launch Services first, then the walk of the maker's folder, and
// the installation information written into the target.
#include <sys/stat.h>

#include <cstdio>

#include "TrustFixture.hpp"
#include "trust/Trust.hpp"

using namespace trustfx;

namespace {

// Each test lays out its own bundles under the domain's folders and then searches for them. The
// two paths are only names: neither folder exists until a test creates it, and some tests depend
// on one being absent.
class InstalledTest : public zavtest::DomainTest {
  protected:
    std::string maker() { return domain().makerDir(); }
    std::string apps() { return domain().appsDir(); }

    // The version text is kept here as a copied std::string, "<null>" when the search set none,
    // because the target's own reference is gone by the time an Outcome is returned.
    struct Outcome {
        int result;
        ZAVRecWithApp target;
        std::string versionString;
    };

    // One search with a freshly prepared target; the version text handed to
    // the target is released here.
    Outcome search(const char *appName, const char *versionCode)
    {
        // versionCode must hold at least four bytes, since exactly four are copied. Short codes
        // are therefore padded with a space, as in "420 ".
        ZAVRec record = recordWithVersion(versionCode);
        Outcome o{0, preparedTarget(appName), ""};
        o.result = ZAVRecIsInstalled(&record, appName, &o.target);
        // The text has to be copied before the release below. CFRelease must not be given null,
        // which is what a search that finds nothing leaves here.
        o.versionString = text(o.target.versionString);
        if (o.target.versionString) CFRelease(o.target.versionString);
        // Outcome is returned by value, so a pointer left here would dangle in the caller's copy.
        o.target.versionString = nullptr;
        return o;
    }

    // The field is four bytes with no terminator, so the length is given explicitly. This also
    // keeps NUL bytes, which a later test compares.
    static std::string installedVersion(const ZAVRecWithApp &t)
    {
        return std::string(t.installedVersion, 4);
    }
};

TEST_F(InstalledTest, MatchingCopyInMakersFolderIsInstalled)
{
    makeApp(maker() + "/MirelloGallery.app", "4.2.0");
    std::string console;
    Outcome o;
    console = zavtest::captureStderr([&] { o = search("MirelloGallery", "420 "); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.target.installed, 1);
    EXPECT_EQ(installedVersion(o.target), "420 ");
    EXPECT_EQ(o.versionString, "4.2.0");
    EXPECT_NE(console.find("installed version "), std::string::npos) << console;
    EXPECT_NE(console.find("MirelloGallery.app"), std::string::npos) << console;
    // Both sides are printed as digit strings, so the record's "420 " appears without its padding
    // space.
    EXPECT_NE(console.find("(420) vs ZAV(420) -> 1"), std::string::npos) << console;
}

// The target is compared byte for byte. preparedTarget fills the memory with 0xA5 before preparing
// it, so a stray write to a field that preparation leaves alone shows up too. The helper search()
// would not do here, because it clears versionString itself.
TEST_F(InstalledTest, OtherVersionLeavesTargetAsPrepared)
{
    makeApp(maker() + "/MirelloGallery.app", "4.1.0");
    ZAVRec record = recordWithVersion("420 ");
    ZAVRecWithApp target = preparedTarget();
    const ZAVRecWithApp before = target;
    std::string console = zavtest::captureStderr(
        [&] { EXPECT_EQ(ZAVRecIsInstalled(&record, "MirelloGallery", &target), 0); });
    EXPECT_EQ(std::memcmp(&target, &before, sizeof target), 0);
    EXPECT_NE(console.find("(410) vs ZAV(420) -> 0"), std::string::npos) << console;
}

// Every version asked for matches the copy that lies outside, so location alone must cause the
// refusal. 5.0.1, for example, reads as 0x05010000 and would match "501 ".
TEST_F(InstalledTest, PreferredCopyOutsideMakersFolderIsNeverAccepted)
{
    // Launch Services prefers the higher version, which lies outside.
    makeApp(apps() + "/MirelloGallery.app", "5.0");
    EXPECT_EQ(search("MirelloGallery", "500 ").result, 0);

    // A copy beside the maker's folder whose folder name merely begins with
    // the maker's folder name is outside too.
    makeApp(apps() + "/Varno Software Extra/MirelloGallery.app", "5.0.1");
    // With the maker's folder present but empty, the zero below can no longer come from the folder
    // being absent. Only the copy in the similarly named neighbour is left to be refused, which a
    // bare prefix comparison of paths would let through.
    zavtest::makeDirs(maker());
    EXPECT_EQ(search("MirelloGallery", "501 ").result, 0);

    // A matching copy inside, found by the walk, is accepted.
    makeApp(maker() + "/Old/MirelloGallery.app", "4.2.0");
    // The preferred copy is still 5.0.1 outside, so this hit can only come from the walk, which
    // has to descend into a subfolder to reach it.
    Outcome o = search("MirelloGallery", "420 ");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.versionString, "4.2.0");
}

// The numbers are 0x04200000 for A and 0x04208000 for B. Their upper halves are both 0x0420, so
// both match "420 ", and only the version text tells which copy was taken.
TEST_F(InstalledTest, PreferredMatchingCopyInsideWins)
{
    // Both match "420 "; Launch Services prefers B, whose numeric version is
    // higher in its lower bits, and which the walk would meet second.
    makeApp(maker() + "/A/MirelloGallery.app", "4.2.0");
    zavtest::makeBundle(maker() + "/B/MirelloGallery.app",
                        infoFromPython("{'CFBundleNumericVersion': 0x04208000, "
                                       "'CFBundleVersion': '4.2.0-B'}"),
                        "MrGl");
    Outcome o = search("MirelloGallery", "420 ");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.versionString, "4.2.0-B");

    // Once a copy outside is preferred, the first match in the listing wins.
    makeApp(apps() + "/MirelloGallery.app", "9.0");
    o = search("MirelloGallery", "420 ");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.versionString, "4.2.0");
}

// B is preferred as the higher version and lies inside, but 430 is not 420. A mismatch there must
// not end the search, or A would be missed.
TEST_F(InstalledTest, PreferredCopyInsideWithOtherVersionFallsBackToTheWalk)
{
    makeApp(maker() + "/A/MirelloGallery.app", "4.2.0");
    makeApp(maker() + "/B/MirelloGallery.app", "4.3.0");
    Outcome o = search("MirelloGallery", "420 ");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.versionString, "4.2.0");
}

// The outer package has another creator code, so it cannot be the hit itself. The search must go
// on into its Contents to find the nested application.
TEST_F(InstalledTest, WalkLooksInsidePackages)
{
    // Launch Services does not look inside packages; the walk does.
    makeApp(maker() + "/Suite.app", "1.0", "Suit");
    makeApp(maker() + "/Suite.app/Contents/Helpers/MirelloGallery.app", "4.2.0");
    Outcome o = search("MirelloGallery", "420 ");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.versionString, "4.2.0");
}

TEST_F(InstalledTest, OnlyApplicationPackagesMatch)
{
    // A folder with the right creator code and a readable 4.2.0 that is not
    // a package (no .app, no Contents/Info.plist: its Info.plist is at the
    // top).
    zavtest::makeDirs(maker() + "/Loose");
    zavtest::writeFile(maker() + "/Loose/Info.plist",
                       zavtest::infoPlist({{"CFBundleVersion", "4.2.0"},
                                           {"CFBundleSignature", "MrGl"},
                                           {"CFBundlePackageType", "APPL"}}));
    // A package that is not an application.
    zavtest::makeBundle(
        maker() + "/Plugin.bundle",
        zavtest::infoPlist({{"CFBundleVersion", "4.2.0"}, {"CFBundlePackageType", "BNDL"}}),
        "MrGl");
    // A plain file named like the application.
    zavtest::writeFile(maker() + "/MirelloGallery.app.zip", "zip");

    // The fixtures really carry the creator code and the version.
    auto loose = folderURL(maker() + "/Loose");
    // These checks guard the final expectation. A fixture with an unreadable version or creator
    // code would also give 0, and the test would then pass without showing that the kind of
    // package matters.
    auto plugin = folderURL(maker() + "/Plugin.bundle");
    CFRef<CFStringRef> creator(CFStringCopyHFSCreator(str(maker() + "/Loose").get()));
    ASSERT_EQ(text(creator.get()), "MrGl");
    ASSERT_EQ(CFURLBundleGetVersionNumber(loose.get()), 0x04200000u);
    ASSERT_EQ(CFURLBundleGetVersionNumber(plugin.get()), 0x04200000u);

    EXPECT_EQ(search("MirelloGallery", "420 ").result, 0);
}

// The file name and version are right and only the creator code differs, so a fitting name does
// not make up for a wrong code.
TEST_F(InstalledTest, WrongCreatorCodeNeverMatches)
{
    makeApp(maker() + "/MirelloGallery.app", "4.2.0", "VrDv");
    EXPECT_EQ(search("MirelloGallery", "420 ").result, 0);
}

TEST_F(InstalledTest, MissingMakersFolderGivesZero)
{
    // No Applications folder at all.
    EXPECT_EQ(search("MirelloGallery", "420 ").result, 0);
    // An Applications folder with a matching copy, but no maker's folder.
    makeApp(apps() + "/MirelloGallery.app", "4.2.0");
    Outcome o = search("MirelloGallery", "420 ");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.target.installed, 0);
}

// A row expects a hit only if the code names the version of the application that appName selects.
// "Varno Develop " with its trailing space finds 4.3.0, so it selects "MrGl" just as "Anything"
// does.
struct CreatorCase {
    const char *appName;
    const char *code;
    int installed;
    const char *versionString;
};

// Varno Develop 4.2.0 ("VrDv") and MirelloGallery 4.3.0 ("MrGl") are both in
// the maker's folder: the version that matches tells which creator code the
// name chose.
const CreatorCase kCreatorCases[] = {
    {"Varno Develop", "420 ", 1, "4.2.0"},
    {"Varno Develop", "430 ", 0, "<null>"},
    {"Varno Develop ", "430 ", 1, "4.3.0"},
    {"Varno Develop ", "420 ", 0, "<null>"},
    {"varno develop", "430 ", 1, "4.3.0"},
    {"varno develop", "420 ", 0, "<null>"},
    {"MirelloGallery", "430 ", 1, "4.3.0"},
    {"Anything", "430 ", 1, "4.3.0"},
    {"", "420 ", 0, "<null>"},
};

class CreatorChoiceTest : public InstalledTest,
                          public ::testing::WithParamInterface<CreatorCase> {};

TEST_P(CreatorChoiceTest, OnlyTheExactNameChoosesVarnoDevelop)
{
    const CreatorCase &c = GetParam();
    makeApp(maker() + "/Varno Develop.app", "4.2.0", "VrDv");
    makeApp(maker() + "/MirelloGallery.app", "4.3.0", "MrGl");
    Outcome o = search(c.appName, c.code);
    // The name is printed in quotes because some rows differ only by a trailing space.
    EXPECT_EQ(o.result, c.installed) << "'" << c.appName << "' " << c.code;
    EXPECT_EQ(o.versionString, c.versionString) << "'" << c.appName << "'";
}

INSTANTIATE_TEST_SUITE_P(Table, CreatorChoiceTest, ::testing::ValuesIn(kCreatorCases));

// 10.4.11 reads as 0x10411000, whose upper half gives the four digits 1041 for the match. The
// stored code keeps three digits and a space, so after a hit it need not equal the code that was
// asked for.
TEST_F(InstalledTest, TwoDigitMajorVersionMatchesItsRendering)
{
    makeApp(maker() + "/MirelloGallery.app", "10.4.11");
    Outcome o = search("MirelloGallery", "1041");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(installedVersion(o.target), "104 ");
    EXPECT_EQ(o.versionString, "10.4.11");
}

// The text 4.2.8 alone would read as 0x04280000 and miss "420 ". The match therefore shows that
// the numeric key goes before the text.
TEST_F(InstalledTest, NumericVersionMatchesOnItsTopBits)
{
    zavtest::makeBundle(maker() + "/MirelloGallery.app",
                        infoFromPython("{'CFBundleNumericVersion': 0x04208000, "
                                       "'CFBundleShortVersionString': '4.2.8'}"),
                        "MrGl");
    Outcome o = search("MirelloGallery", "420 ");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.versionString, "4.2.8");
    // The installed version comes from the version text, not the number.
    EXPECT_EQ(installedVersion(o.target), "428 ");
}

TEST_F(InstalledTest, HostileEntriesInMakersFolderEndCleanly)
{
    // An application package whose Info.plist and PkgInfo are FIFOs, a
    // FIFO named like an application, and a link to a device: nothing may
    // wait on them.
    std::string app = maker() + "/MirelloGallery.app";
    zavtest::makeDirs(app + "/Contents");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(mkfifo((app + "/Contents/Info.plist").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((app + "/Contents/PkgInfo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((maker() + "/Fifo.app").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", (maker() + "/Zero.app").c_str()), 0);
    // This link leads back to the folder that holds it, so a walk that followed it without limit
    // would never finish.
    ASSERT_EQ(symlink(maker().c_str(), (maker() + "/Loop.app").c_str()), 0);

    // The search runs in a child process so that a hang becomes an empty result after the time
    // limit instead of stopping the whole test run.
    auto result = runBounded([] {
        ZAVRec record = recordWithVersion("420 ");
        ZAVRecWithApp target = preparedTarget();
        int r = ZAVRecIsInstalled(&record, "MirelloGallery", &target);
        // Only an exit status comes back from the child, so both values are packed into one
        // number: a full hit would give 11, and 0 means neither was set.
        return r * 10 + target.installed;
    });
    // This must stay an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(result.has_value()) << "the search did not end";
    EXPECT_EQ(*result, 0);
}

// PkgInfo names the right type and creator, so the missing Info.plist is all that keeps this
// folder from counting.
TEST_F(InstalledTest, FolderWithoutInfoPlistIsNotInstalled)
{
    std::string app = maker() + "/MirelloGallery.app";
    zavtest::makeDirs(app + "/Contents/MacOS");
    zavtest::writeFile(app + "/Contents/PkgInfo", "APPLMrGl");
    Outcome o = search("MirelloGallery", "420 ");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.target.installed, 0);
}

TEST_F(InstalledTest, MissingArgumentsAreReported)
{
    ZAVRec record = recordWithVersion("420 ");
    ZAVRecWithApp target = preparedTarget();
    EXPECT_EQ(ZAVRecIsInstalled(nullptr, "MirelloGallery", &target), 0);
    EXPECT_EQ(ZAVRecIsInstalled(&record, nullptr, &target), 0);
    EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVRecIsInstalled", 1393), 2);
    EXPECT_EQ(target.installed, 0);
}

// The setter returns 0 for a null target, yet the search still answers 1: its result says whether
// a copy was found, not whether the target was filled in.
TEST_F(InstalledTest, FoundWithoutTargetReportsTheSetter)
{
    makeApp(maker() + "/MirelloGallery.app", "4.2.0");
    ZAVRec record = recordWithVersion("420 ");
    zavtest::clearSyslogLines();
    EXPECT_EQ(ZAVRecIsInstalled(&record, "MirelloGallery", nullptr), 1);
    EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVRecWithAppSetFromURL", 1482), 1);
}

// A return of 1 tells the walk to carry on, so a call with a missing argument is reported but does
// not cut the search short.
TEST_F(InstalledTest, VisitorWithoutItsArgumentsGoesOn)
{
    auto folder = folderURL(maker());
    // A plain int is enough as context, since each call that passes its address lacks another
    // argument.
    int context = 0;
    EXPECT_EQ(CFURLIsSerchingApplication(nullptr, CFSTR("x.app"), &context), 1);
    EXPECT_EQ(CFURLIsSerchingApplication(folder.get(), nullptr, &context), 1);
    EXPECT_EQ(CFURLIsSerchingApplication(folder.get(), CFSTR("x.app"), nullptr), 1);
    EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "CFURLIsSerchingApplication", 1362),
              3);
}

TEST_F(InstalledTest, VersionMatchWritesItsLineOnEveryPath)
{
    std::string path = maker() + "/MirelloGallery.app";
    makeApp(path, "4.2.0");
    auto url = folderURL(path);
    ZAVRec record = recordWithVersion("420 ");
    // "FFFF" is also how an unreadable version is rendered, so comparing raw characters would make
    // this record match a missing bundle. Its digit string is empty instead, which is why the
    // console shows ZAV().
    ZAVRec unversioned = recordWithVersion("FFFF");
    std::string console = zavtest::captureStderr([&] {
        EXPECT_EQ(ZAVRecIsEqualToCFURLBundle(nullptr, url.get()), 0);
        EXPECT_EQ(ZAVRecIsEqualToCFURLBundle(&record, nullptr), 0);
        EXPECT_EQ(ZAVRecIsEqualToCFURLBundle(&record, url.get()), 1);
        // No readable version renders "FFFF", which no digit string equals.
        EXPECT_EQ(ZAVRecIsEqualToCFURLBundle(&unversioned, folderURL(maker() + "/None.app").get()),
                  0);
    });
    EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVRecIsEqualToCFURLBundle", 1181),
              2);
    EXPECT_NE(console.find("installed version (null)((null)) vs ZAV((null)) -> 0"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("(FFFF) vs ZAV() -> 0"), std::string::npos) << console;
    size_t lines = 0;
    // Stepping one character past each hit keeps find from returning the same one again. Four
    // calls were made, so four lines are expected, including those with a missing argument.
    for (size_t p = console.find("installed version "); p != std::string::npos;
         p = console.find("installed version ", p + 1))
        ++lines;
    EXPECT_EQ(lines, 4u) << console;
}

TEST_F(InstalledTest, SetFromURLNeedsAFileURL)
{
    ZAVRecWithApp target = preparedTarget();
    const ZAVRecWithApp before = target;
    CFRef<CFURLRef> web(
        CFURLCreateWithString(kCFAllocatorDefault, CFSTR("http://example.invalid/x.app"), nullptr));
    zavtest::clearSyslogLines();
    EXPECT_EQ(ZAVRecWithAppSetFromURL(nullptr, folderURL(maker()).get()), 0);
    EXPECT_EQ(ZAVRecWithAppSetFromURL(&target, nullptr), 0);
    // A URL that is present but not a file URL is reported under a different number from a missing
    // argument, so the two are counted separately below.
    EXPECT_EQ(ZAVRecWithAppSetFromURL(&target, web.get()), 0);
    auto lines = zavtest::takeSyslogLines();
    EXPECT_EQ(zavtest::countLine(lines, "ZAVRecWithAppSetFromURL", 1482), 2);
    EXPECT_EQ(zavtest::countLine(lines, "ZAVRecWithAppSetFromURL", 1484), 1);
    EXPECT_EQ(std::memcmp(&target, &before, sizeof target), 0);
}

struct RenderingCase {
    const char *version;
    // The expected bytes are the digits without leading zeros, cut to three, with a space last.
    // Shorter renderings end in a NUL and leave what follows it alone: "00.0.5" reads as
    // 0x00050000 and renders as "5", so '5' and NUL are written, 'y' survives and the space
    // replaces 'z'.
    char bytes[4]; // installedVersion afterwards, from "wxyz"
    const char *versionString;
};

const RenderingCase kRenderingCases[] = {
    {"4.2.0", {'4', '2', '0', ' '}, "4.2.0"},
    {"10.4.11", {'1', '0', '4', ' '}, "10.4.11"},
    {"00.5", {'5', '0', '\0', ' '}, "00.5"},
    {"00.0.5", {'5', '\0', 'y', ' '}, "00.0.5"},
    // No numeric version: the installed version keeps its value.
    {"beta", {'w', 'x', 'y', 'z'}, "beta"},
};

class InstalledVersionTest : public zavtest::DomainTest,
                             public ::testing::WithParamInterface<RenderingCase> {};

TEST_P(InstalledVersionTest, RenderingBecomesTheVersionCode)
{
    const RenderingCase &c = GetParam();
    // The bundle lies outside the maker's folder on purpose: the setter does not check the
    // location, which is left to the search.
    std::string path = domain().root() + "/App.app";
    makeApp(path, c.version);
    ZAVRecWithApp target = preparedTarget();
    std::memcpy(target.installedVersion, "wxyz", 4);
    // The setter returns 0 here although it fills in the target, and also 0 for null arguments, so
    // success has to be read from the installed field.
    EXPECT_EQ(ZAVRecWithAppSetFromPath(&target, str(path).get()), 0);
    EXPECT_EQ(target.installed, 1);
    EXPECT_EQ(std::memcmp(target.installedVersion, c.bytes, 4), 0)
        << std::string(target.installedVersion, 4);
    EXPECT_EQ(text(target.versionString), c.versionString);
    // The caller owns the version text that the setter stores and has to release it.
    if (target.versionString) CFRelease(target.versionString);
}

INSTANTIATE_TEST_SUITE_P(Table, InstalledVersionTest, ::testing::ValuesIn(kRenderingCases));

// The version code's digits are printf's "%X" of the major version: every
// 16-bit value the rendering can meet, and wider ones.
TEST(VersionCodeDigits, AreThoseOfPrintf)
{
    std::vector<UInt32> values;
    for (UInt32 v = 0; v <= 0xFFFF; ++v)
        values.push_back(v);
    for (UInt32 v : {0x10000u, 0xABCDEu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x0F0F0F0Fu})
        values.push_back(v);
    int differing = 0;
    for (UInt32 v : values) {
        char expected[16];
        snprintf(expected, sizeof expected, "%X", static_cast<unsigned int>(v));
        char got[8];
        const size_t n = zav::hexDigits(v, got);
        if (std::string(got, n) != expected && differing++ < 5)
            ADD_FAILURE() << v << ": " << std::string(got, n) << " for " << expected;
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(InstalledTest, SetFromPathWithoutVersionStillMarksInstalled)
{
    std::string path = domain().root() + "/App.app";
    zavtest::makeBundle(path, infoFromPython("{'CFBundleNumericVersion': 0x04200000}"), "MrGl");
    ZAVRecWithApp target = preparedTarget();
    EXPECT_EQ(ZAVRecWithAppSetFromPath(&target, str(path).get()), 0);
    EXPECT_EQ(target.installed, 1);
    EXPECT_EQ(target.versionString, nullptr);
    // The bundle has a numeric version but no version text, so the code stays as prepared. The
    // expected string is built with a count because a literal of NULs would end at its first byte.
    EXPECT_EQ(installedVersion(target), std::string(4, '\0'));

    // A second target is needed because the first has already been marked installed.
    ZAVRecWithApp untouched = preparedTarget();
    const ZAVRecWithApp before = untouched;
    EXPECT_EQ(ZAVRecWithAppSetFromPath(&untouched, nullptr), 0);
    EXPECT_EQ(ZAVRecWithAppSetFromPath(nullptr, str(path).get()), 0);
    EXPECT_EQ(std::memcmp(&untouched, &before, sizeof untouched), 0);
}

} // namespace
