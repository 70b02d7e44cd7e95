// Record acceptance rules: the application-info check against real files,
// the minimum-version rule and the core-product test.
#include <sys/stat.h>

#include "TrustFixture.hpp"
#include "trust/Trust.hpp"

using namespace trustfx;

namespace {

// Builds CFDictionary records in memory, hands them to three int-returning rule functions and
// compares the answer, the output fields and the source line numbers that reach the syslog. The
// application-info tests put real bundles or odd file-system objects in the test domain's folder
// and look at the flag and target filled in by the check. The other two rules need no files and
// run mostly from tables. Captured syslog lines are shared between calls, so tests that count them
// clear or take them around the calls. The value 7 is neither 0 nor 1, which makes an unwritten
// flag visible.
constexpr UInt8 kUnset = 7;

// A record dictionary named `name` with a version code, optionally with an
// application-info entry.
CFRef<CFMutableDictionaryRef> recordDict(const char *name, const char *versionCode = "420 ")
{
    // A null argument leaves its key out altogether, which is how the tables below express a
    // record with no name or no version.
    auto d = dict();
    if (name) set(d.get(), "name", str(name).get());
    if (versionCode) set(d.get(), "version", versionNumber(versionCode).get());
    return d;
}

CFRef<CFMutableDictionaryRef> appInfo(CFTypeRef path, CFTypeRef creator)
{
    // Either value may be null, and its key is then absent, or of a wrong CF type, since nothing
    // is checked here. The malformed cases rely on both.
    auto d = dict();
    if (path) set(d.get(), "path", path);
    if (creator) set(d.get(), "creator", creator);
    return d;
}

class AppInfoCheckTest : public zavtest::DomainTest {
  protected:
    std::string app() { return domain().makerDir() + "/MirelloGallery.app"; }

    // Holds all that one call gives back. If the call accepts a bundle and sets
    // target.versionString, the test has to release that string, as the struct does not do it.
    struct Outcome {
        int result;
        UInt8 hasAppInfo;
        ZAVRecWithApp target;
    };

    Outcome check(CFDictionaryRef record)
    {
        // The flag starts at 7 and the target in its prepared state, so a test can tell a field
        // the check wrote from one it left alone.
        Outcome o{0, kUnset, preparedTarget()};
        o.result = ZAVDictionaryIsValidAppInfo(record, &o.hasAppInfo, &o.target);
        return o;
    }

    // The record carries a name but no minimum-version concern: only the appinfo entry varies
    // between callers, so a changed result comes from the path, the creator or the files on disk.
    Outcome checkWithAppInfo(CFTypeRef path, CFTypeRef creator)
    {
        auto record = recordDict("MirelloGallery");
        set(record.get(), "appinfo", appInfo(path, creator).get());
        return check(record.get());
    }
};

TEST_F(AppInfoCheckTest, RecordWithoutApplicationInfoPasses)
{
    // Without a record the flag is not written at all and stays 7, whereas a record that lacks the
    // entry gets an explicit 0. Callers who pass null must therefore not read the flag.
    Outcome o = check(nullptr);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.hasAppInfo, kUnset);
    EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVDictionaryIsValidAppInfo", 1016),
              1);

    auto plain = recordDict("MirelloGallery");
    o = check(plain.get());
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.hasAppInfo, 0);
    EXPECT_EQ(o.target.installed, 0);

    // "appinfo" of another kind is treated as none.
    auto one = number(1);
    for (CFTypeRef other : {static_cast<CFTypeRef>(CFSTR("/Applications/x.app")),
                            static_cast<CFTypeRef>(one.get())}) {
        auto record = recordDict("MirelloGallery");
        set(record.get(), "appinfo", other);
        o = check(record.get());
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.hasAppInfo, 0);
    }
}

TEST_F(AppInfoCheckTest, MalformedApplicationInfoIsRejected)
{
    // The bundle is real and its code matches, so a rejection below can come only from the
    // malformed entry.
    makeApp(app(), "4.2.0", "MrGl");
    auto path = str(app());
    auto creator = str("MrGl");
    auto num = number(5);
    struct Case {
        const char *label;
        CFTypeRef path;
        CFTypeRef creator;
    } cases[] = {
        {"path missing", nullptr, creator.get()},
        {"path not a string", num.get(), creator.get()},
        {"creator missing", path.get(), nullptr},
        {"creator not a string", path.get(), num.get()},
    };
    for (const Case &c : cases) {
        Outcome o = checkWithAppInfo(c.path, c.creator);
        EXPECT_EQ(o.result, 0) << c.label;
        // The flag tells that an appinfo dictionary is present, not that it is usable, so it is 1
        // even though the result is 0.
        EXPECT_EQ(o.hasAppInfo, 1) << c.label;
        EXPECT_EQ(o.target.installed, 0) << c.label;
    }
}

TEST_F(AppInfoCheckTest, FileGoneOrCreatorChangedIsRejected)
{
    makeApp(app(), "4.2.0", "VrDv");
    // The bundle exists but carries VrDv while the record says MrGl. A rejected target keeps
    // installed at 0 and gets no version text, so there is nothing to release.
    Outcome o = checkWithAppInfo(str(app()).get(), str("MrGl").get());
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.hasAppInfo, 1);
    EXPECT_EQ(o.target.installed, 0);
    EXPECT_EQ(o.target.versionString, nullptr);

    zavtest::removeTree(app());
    // The stored creator is now the one the bundle had, which leaves the removed folder as the
    // only reason to reject.
    o = checkWithAppInfo(str(app()).get(), str("VrDv").get());
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.hasAppInfo, 1);
    // The letter case of the creator code counts.
    makeApp(app(), "4.2.0", "MrGl");
    EXPECT_EQ(checkWithAppInfo(str(app()).get(), str("mrgl").get()).result, 0);
}

// The stored creator passes only when it is the PkgInfo's code as
// CFStringCreateWithOSType makes it a string: compared here against that
// string for codes of printable ASCII, of high bytes and with a NUL, and
// texts that differ in length, case, a byte, or hold a NUL.
TEST_F(AppInfoCheckTest, TheCreatorIsThePkgInfosCodeAsAString)
{
    const auto bytesText = [](const char *bytes, size_t n) {
        return CFRef<CFStringRef>(
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(bytes),
                                    static_cast<CFIndex>(n), kCFStringEncodingUTF8, false));
    };
    const struct {
        std::string pkgCode;
        CFRef<CFStringRef> creator;
        int expected; // -1: as the code's string compares
    } cases[] = {
        {"MrGl", str("MrGl"), 1},
        {"MrGl", str("MrG"), 0},
        {"MrGl", str("MrGl "), 0},
        {"MrGl", str("MrGlX"), 0},
        {"MrGl", str("mrgl"), 0},
        {"MrGl", str("MrGm"), 0},
        {"MrGl", str("NrGl"), 0},
        {"MrGl", str(""), 0},
        {"MrGl", bytesText("MrGl\0", 5), 0},
        {"MrGl", str("MrG\xC3\xA9"), 0},
        {"Mr l", str("Mr l"), 1},
        {" ~!}", str(" ~!}"), 1},
        {"Mr\xE9l", str("Mr\xC3\xA9l"), -1},
        {"Mr\xE9l", str("Mr\xC3\x88l"), -1},
        {std::string("MrG\0", 4), str("MrG"), -1},
        {std::string("MrG\0", 4), bytesText("MrG\0", 4), -1},
        {"Mr\x7Fl", bytesText("Mr\x7Fl", 4), -1},
        {"Mr\x1Fl", bytesText("Mr\x1Fl", 4), -1},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        ASSERT_TRUE(c.creator);
        const std::string path = domain().makerDir() + "/Code" + std::to_string(n++) + ".app";
        makeApp(path, "4.2.0", c.pkgCode);
        const OSType pkg = static_cast<OSType>(static_cast<UInt8>(c.pkgCode[0])) << 24 |
                           static_cast<OSType>(static_cast<UInt8>(c.pkgCode[1])) << 16 |
                           static_cast<OSType>(static_cast<UInt8>(c.pkgCode[2])) << 8 |
                           static_cast<UInt8>(c.pkgCode[3]);
        CFRef<CFStringRef> asString(CFStringCreateWithOSType(pkg));
        const int reference =
            asString && CFStringCompare(asString.get(), c.creator.get(), 0) == kCFCompareEqualTo;
        if (c.expected >= 0) {
            EXPECT_EQ(reference, c.expected);
        }
        Outcome o = checkWithAppInfo(str(path).get(), c.creator.get());
        EXPECT_EQ(o.result, reference);
        if (o.target.versionString) CFRelease(o.target.versionString);
    }
}

TEST_F(AppInfoCheckTest, MatchingFileIsAcceptedAndFillsTheTarget)
{
    makeApp(app(), "4.2.0", "MrGl");
    Outcome o = checkWithAppInfo(str(app()).get(), str("MrGl").get());
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.hasAppInfo, 1);
    EXPECT_EQ(o.target.installed, 1);
    // The installed version is a four-character field, so it is compared by length and not as a C
    // string. The text "4.2.0" is stored in it as "420 ", padded with a space, while versionString
    // keeps the full text.
    EXPECT_EQ(std::string(o.target.installedVersion, 4), "420 ");
    EXPECT_EQ(text(o.target.versionString), "4.2.0");
    if (o.target.versionString) CFRelease(o.target.versionString);

    // Neither a flag nor a target is needed.
    auto record = recordDict("MirelloGallery");
    set(record.get(), "appinfo", appInfo(str(app()).get(), str("MrGl").get()).get());
    // Both outputs are optional, and leaving them out does not alter the verdict.
    EXPECT_EQ(ZAVDictionaryIsValidAppInfo(record.get(), nullptr, nullptr), 1);
}

// Within one call's memo a pass serves again only for the same path and the
// same creator: the very same path object with another creator, or another
// bundle, is checked on its own.
TEST_F(AppInfoCheckTest, APassServesOnlyItsOwnPathAndCreator)
{
    const std::string other = domain().makerDir() + "/Other.app";
    makeApp(app(), "4.2.0", "MrGl");
    makeApp(other, "4.2.0", "VrDv");
    auto path = str(app());
    auto otherPath = str(other);
    auto mrgl = str("MrGl");
    auto vrdv = str("VrDv");
    struct Step {
        CFStringRef path;
        CFStringRef creator;
        int result;
    };
    const Step steps[] = {
        {path.get(), mrgl.get(), 1},      {path.get(), mrgl.get(), 1},
        {path.get(), vrdv.get(), 0},      {path.get(), mrgl.get(), 1},
        {otherPath.get(), mrgl.get(), 0}, {otherPath.get(), vrdv.get(), 1},
        {path.get(), vrdv.get(), 0},      {otherPath.get(), vrdv.get(), 1},
    };
    // One call: a pass is remembered within it.
    zav::CallScope call;
    int n = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(n++);
        Outcome o = checkWithAppInfo(step.path, step.creator);
        EXPECT_EQ(o.result, step.result);
        if (o.target.versionString) CFRelease(o.target.versionString);
    }
}

TEST_F(AppInfoCheckTest, HostileStoredPathsEndCleanly)
{
    std::string root = domain().root();
    std::string fifo = root + "/fifo";
    std::string dangling = root + "/dangling";
    std::string bare = root + "/Bare.app";
    std::string fifoApp = root + "/FifoInfo.app";
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A check
    // that simply opened the stored path would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink((root + "/nowhere").c_str(), dangling.c_str()), 0);
    zavtest::makeDirs(bare + "/Contents/MacOS");
    // A package whose Info.plist is a FIFO but whose PkgInfo is real.
    zavtest::makeDirs(fifoApp + "/Contents");
    ASSERT_EQ(mkfifo((fifoApp + "/Contents/Info.plist").c_str(), 0644), 0);
    zavtest::writeFile(fifoApp + "/Contents/PkgInfo", "APPLMrGl");

    struct Case {
        std::string path;
        const char *creator;
        int result;    // of the check
        int installed; // the target's flag afterwards
    } cases[] = {
        {fifo, "MrGl", 0, 0},
        {"/dev/null", "MrGl", 0, 0},
        {dangling, "MrGl", 0, 0},
        {bare, "MrGl", 0, 0},
        // Objects with creator code 0 match a stored empty creator: accepted,
        // but there is no version to read from them.
        {fifo, "", 1, 1},
        {"/dev/null", "", 1, 1},
        {bare, "", 1, 1},
        {fifoApp, "MrGl", 1, 1},
    };
    for (const Case &c : cases) {
        // Runs under a time limit, so a read that blocks yields no value instead of stalling the
        // whole suite. Only an integer comes back, which is why the outcome is packed into bits
        // and the assertions stay outside.
        auto result = runBounded([&] {
            auto record = recordDict("MirelloGallery");
            set(record.get(), "appinfo", appInfo(str(c.path).get(), str(c.creator).get()).get());
            UInt8 has = 0;
            ZAVRecWithApp target = preparedTarget();
            int r = ZAVDictionaryIsValidAppInfo(record.get(), &has, &target);
            // No version text can come from any of these.
            int clean = target.versionString == nullptr &&
                        std::memcmp(target.installedVersion, "\0\0\0\0", 4) == 0;
            // Bit 0 is the result, bit 1 the flag, bit 2 installed and bit 3 the absence of any
            // version. An accepted case gives 1 + 2 + 4 + 8 = 15, a rejected one 2 + 8 = 10.
            return r | (has << 1) | (target.installed << 2) | (clean << 3);
        });
        // Has to be fatal, since the lines below dereference the optional.
        ASSERT_TRUE(result.has_value()) << c.path << " did not end";
        EXPECT_EQ(*result & 1, c.result) << c.path << " '" << c.creator << "'";
        EXPECT_EQ((*result >> 1) & 1, 1) << c.path;
        EXPECT_EQ((*result >> 2) & 1, c.installed) << c.path << " '" << c.creator << "'";
        EXPECT_EQ((*result >> 3) & 1, 1) << c.path;
    }
}

struct MinimumCase {
    const char *label;
    const char *name; // nullptr: no "name"
    const char *code; // nullptr: no "version"
    int result;
    int line; // the GOTO line of ZAVDictionaryIsValid, or 0
};

// Codes are read by position, not as plain numbers: "420 " counts as 4200 and "410 " as 4100, so
// "42  " and "5   " pass while "4199" falls one short. The name must match exactly for the rule to
// apply, so a different case or a trailing space lets version 100 pass. Records without a name or
// version pass too, but are logged.
const MinimumCase kMinimumCases[] = {
    {"420", "Varno Develop", "420 ", 1, 0},
    {"42", "Varno Develop", "42  ", 1, 0},
    {"410", "Varno Develop", "410 ", 0, 0},
    {"4", "Varno Develop", "4   ", 0, 0},
    {"5", "Varno Develop", "5   ", 1, 0},
    {"4199", "Varno Develop", "4199", 0, 0},
    {"4200", "Varno Develop", "4200", 1, 0},
    {"spaces", "Varno Develop", "    ", 0, 0},
    {"MirelloGallery 100", "MirelloGallery", "100 ", 1, 0},
    {"other case", "varno develop", "100 ", 1, 0},
    {"trailing space", "Varno Develop ", "100 ", 1, 0},
    {"no name", nullptr, "100 ", 1, 952},
    {"no version", "Varno Develop", nullptr, 1, 953},
};

class MinimumVersionTest : public ::testing::TestWithParam<MinimumCase> {};

TEST_P(MinimumVersionTest, OnlyVarnoDevelopNeedsVersion420)
{
    const MinimumCase &c = GetParam();
    auto record = recordDict(c.name, c.code);
    // Lines left by earlier calls would break both the count and the expectation of an empty log.
    zavtest::clearSyslogLines();
    EXPECT_EQ(ZAVDictionaryIsValid(record.get()), c.result) << c.label;
    auto lines = zavtest::takeSyslogLines();
    // A table line of 0 means that nothing at all may be logged. The message calls lines.front()
    // only when the expectation fails, and then the vector is not empty.
    if (c.line)
        EXPECT_EQ(zavtest::countLine(lines, "ZAVDictionaryIsValid", c.line), 1) << c.label;
    else
        EXPECT_TRUE(lines.empty()) << c.label << ": " << lines.front();
}

INSTANTIATE_TEST_SUITE_P(Table, MinimumVersionTest, ::testing::ValuesIn(kMinimumCases));

TEST(MinimumVersion, UnjudgeableRecordsPass)
{
    zavtest::clearSyslogLines();
    // The three calls up to the take each report a different line: 950 for no record, 952 for a
    // name that is not a string, 953 for a version that is not a number. All of them still pass.
    EXPECT_EQ(ZAVDictionaryIsValid(nullptr), 1);
    auto numericName = dict();
    set(numericName.get(), "name", number(1).get());
    set(numericName.get(), "version", versionNumber("100 ").get());
    EXPECT_EQ(ZAVDictionaryIsValid(numericName.get()), 1);
    auto textVersion = recordDict("Varno Develop", nullptr);
    set(textVersion.get(), "version", CFSTR("100 "));
    EXPECT_EQ(ZAVDictionaryIsValid(textVersion.get()), 1);
    auto lines = zavtest::takeSyslogLines();
    EXPECT_EQ(zavtest::countLine(lines, "ZAVDictionaryIsValid", 950), 1);
    EXPECT_EQ(zavtest::countLine(lines, "ZAVDictionaryIsValid", 952), 1);
    EXPECT_EQ(zavtest::countLine(lines, "ZAVDictionaryIsValid", 953), 1);

    // A version that is not an integer cannot be read, and so passes.
    double fraction = 4.5;
    CFRef<CFNumberRef> nonIntegral(
        CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &fraction));
    auto record = recordDict("Varno Develop", nullptr);
    set(record.get(), "version", nonIntegral.get());
    std::string console =
        zavtest::captureStderr([&] { EXPECT_EQ(ZAVDictionaryIsValid(record.get()), 1); });
    // 4294967295 is 0xFFFFFFFF, the largest UInt32. It stands in for the unreadable version and,
    // being above 4200, makes the record pass the ordinary comparison.
    EXPECT_NE(console.find("minimum version (4200) vs ZAV(4294967295)"), std::string::npos)
        << console;
}

TEST(MinimumVersion, ConsoleLineShowsTheReading)
{
    auto record = recordDict("Varno Develop", "410 ");
    auto other = recordDict("MirelloGallery", "410 ");
    std::string console = zavtest::captureStderr([&] {
        ZAVDictionaryIsValid(record.get());
        ZAVDictionaryIsValid(other.get());
    });
    // This must hold for the next search to mean anything. That search starts one past the first
    // match, and with no match npos + 1 wraps to 0 and would find nothing either.
    EXPECT_NE(console.find("minimum version (4200) vs ZAV(4100)"), std::string::npos) << console;
    // Only Varno Develop's record is tested, so only one line.
    EXPECT_EQ(console.find("minimum version", console.find("minimum version") + 1),
              std::string::npos)
        << console;
}

struct CoreCase {
    const char *appName;
    const char *name; // nullptr: no "name"
    int result;
};

// A 1 needs two things: the application name equals the record's name exactly, and that name is
// one of the two core products. "Other" with "Other" fails the second, "mirellogallery" with
// "MirelloGallery" the first.
const CoreCase kCoreCases[] = {
    {"MirelloGallery", "MirelloGallery", 1},
    {"MirelloGallery", "Varno Develop", 0},
    {"Varno Develop", "Varno Develop", 1},
    {"Varno Develop", "MirelloGallery", 0},
    {"mirellogallery", "MirelloGallery", 0},
    {"Varno Develop ", "Varno Develop", 0},
    {"MirelloGallery", "mirellogallery", 0},
    {"Other", "MirelloGallery", 0},
    {"Other", "Other", 0},
    {"MirelloGallery", nullptr, 0},
};

class CoreProductTest : public ::testing::TestWithParam<CoreCase> {};

TEST_P(CoreProductTest, OwnRecordInOwnList)
{
    const CoreCase &c = GetParam();
    auto record = recordDict(c.name);
    EXPECT_EQ(ZAVRecAndKeyIsCoreProduct(record.get(), c.appName), c.result)
        << c.appName << " / " << (c.name ? c.name : "<none>");
}

INSTANTIATE_TEST_SUITE_P(Table, CoreProductTest, ::testing::ValuesIn(kCoreCases));

TEST(CoreProduct, MissingPartsAreReported)
{
    auto record = recordDict("MirelloGallery");
    auto nameless = recordDict(nullptr);
    auto numericName = dict();
    set(numericName.get(), "name", number(1).get());
    zavtest::clearSyslogLines();
    EXPECT_EQ(ZAVRecAndKeyIsCoreProduct(nullptr, "MirelloGallery"), 0);
    EXPECT_EQ(ZAVRecAndKeyIsCoreProduct(record.get(), nullptr), 0);
    EXPECT_EQ(ZAVRecAndKeyIsCoreProduct(nameless.get(), "MirelloGallery"), 0);
    EXPECT_EQ(ZAVRecAndKeyIsCoreProduct(numericName.get(), "MirelloGallery"), 0);
    auto lines = zavtest::takeSyslogLines();
    EXPECT_EQ(zavtest::countLine(lines, "ZAVRecAndKeyIsCoreProduct", 1073), 2);
    EXPECT_EQ(zavtest::countLine(lines, "ZAVRecAndKeyIsCoreProduct", 1074), 1);
}

} // namespace
