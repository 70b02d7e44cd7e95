// The verdict on a list's elements is what the plain reads do: for each
// store of the table, the refusal of every element as expected, and the
// array read, the count and the reads by name delivering exactly the
// elements the verdicts deliver, each as its own record.
#include <cstring>
#include <string>
#include <vector>

#include "StoreFixture.hpp"
#include "TrustFixture.hpp"
#include "store/Store.hpp"
#include "trust/Trust.hpp"

namespace {

using fixture::appInfoEntry;
using fixture::recDict;
using zav::Refusal;

struct Expected {
    Refusal inOrder;
    Refusal byName;
    zav::AppInfoFinding finding = zav::AppInfoFinding::NoAppInfo;
    UInt32 reading = 0; // a "Varno Develop" record's version, as the rule reads it
};

struct Case {
    const char *name;
    // The application's list, a Python literal; @APPS@ is the maker's folder.
    std::string list;
    std::vector<Expected> elements;
};

constexpr auto None = Refusal::None;

std::vector<Case> cases()
{
    using F = zav::AppInfoFinding;
    const std::string here = appInfoEntry("@APPS@/Here.app", "MrGl");
    return {
        {"TheChecksInTheirOrder",
         "['not a record', " + recDict("Gone", "420 ", 0, appInfoEntry("@APPS@/Gone.app", "MrGl")) +
             ", " + recDict("Other", "420 ", 0, appInfoEntry("@APPS@/Here.app", "VrDv")) + ", " +
             recDict("Here", "420 ", 0, here) + ", " + recDict("Varno Develop", "410 ") + ", " +
             recDict("Plain", "100 ") + "]",
         {{Refusal::NotDictionary, Refusal::NotDictionary},
          {Refusal::AppInfo, Refusal::AppInfo, F::FileGone},
          {Refusal::AppInfo, Refusal::AppInfo, F::CreatorDiffers},
          {None, None, F::Passed},
          {Refusal::MinimumVersion, Refusal::MinimumVersion, F::NoAppInfo, 4100},
          {None, None}}},
        {"IncompleteApplicationInformation",
         "[" + recDict("NoPath", "420 ", 0, ", 'appinfo': {'creator': 'MrGl'}") + ", " +
             recDict("NumberPath", "420 ", 0, ", 'appinfo': {'path': 1, 'creator': 'MrGl'}") +
             ", " + recDict("NoCreator", "420 ", 0, ", 'appinfo': {'path': '@APPS@/Here.app'}") +
             ", " + recDict("NotADictionary", "420 ", 0, ", 'appinfo': 'x'") + "]",
         {{Refusal::AppInfo, Refusal::AppInfo, F::PathNotString},
          {Refusal::AppInfo, Refusal::AppInfo, F::PathNotString},
          {Refusal::AppInfo, Refusal::AppInfo, F::CreatorNotString},
          {None, None}}},
        // Of one name, the reads by name deliver the first that passes.
        {"OneNameThreeTimes",
         "[" + recDict("X", "100 ", 1, appInfoEntry("@APPS@/Gone.app", "MrGl")) + ", " +
             recDict("X", "100 ", 2) + ", " + recDict("X", "100 ", 3, here) + ", " +
             recDict("Varno Develop", "400 ") + ", " + recDict("Varno Develop", "420 ") + "]",
         {{Refusal::AppInfo, Refusal::AppInfo, F::FileGone},
          {None, None},
          {None, Refusal::AnotherByName, F::Passed},
          {Refusal::MinimumVersion, Refusal::MinimumVersion, F::NoAppInfo, 4000},
          {None, None, F::NoAppInfo, 4200}}},
        // A record that passes but does not decode fails the array reads;
        // one that does not pass fails nothing.
        {"PassingButNotDecoding",
         "[" + recDict("Y", "100 ") + ", " + recDict("Z", "100 ", 0, "", "region") + ", " +
             recDict("W", "100 ", 0, appInfoEntry("@APPS@/Gone.app", "MrGl"), "region") + "]",
         {{None, None},
          {Refusal::DoesNotDecode, Refusal::DoesNotDecode},
          {Refusal::AppInfo, Refusal::AppInfo, F::FileGone}}},
    };
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class VerdictTest : public zavtest::DomainTest, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override
    {
        DomainTest::SetUp();
        trustfx::makeApp(domain().appsDir() + "/Here.app", "4.2.0", "MrGl");
        std::string list = GetParam().list;
        for (size_t at; (at = list.find("@APPS@")) != std::string::npos;)
            list.replace(at, 6, domain().appsDir());
        fixture::writeStore(storePath(), "{'App': " + list + "}");
        root_.reset(ZAVRootCopyFromFile(false, nullptr));
        ASSERT_TRUE(root_);
        list_ = ZAVRootGetArrayForName(root_.get(), "App", false, nullptr);
        ASSERT_TRUE(list_);
        ASSERT_EQ(static_cast<size_t>(CFArrayGetCount(list_)), GetParam().elements.size());
    }

    CFDictionaryRef element(CFIndex j) const
    {
        return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list_, j));
    }
    // The element as the reads decode it (its name at least).
    ZAVRec decoded(CFIndex j) const
    {
        ZAVRec r{};
        ZAVRecSetValueFromDictionary(&r, element(j));
        return r;
    }

    zav::CFRef<CFDictionaryRef> root_;
    CFArrayRef list_ = nullptr;
};

// The five fields a read delivers.
bool sameRecord(const ZAVRec &a, const ZAVRec &b)
{
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 &&
           std::memcmp(a.region, b.region, 4) == 0 && std::memcmp(a.language, b.language, 4) == 0 &&
           std::memcmp(a.version, b.version, 4) == 0 && a.information == b.information;
}

TEST_P(VerdictTest, IsWhatThePlainReadsDeliver)
{
    const auto &expected = GetParam().elements;
    std::vector<CFIndex> inOrder;
    bool arrayReadsFail = false;
    for (CFIndex j = 0; j < CFArrayGetCount(list_); ++j) {
        SCOPED_TRACE(j);
        const zav::Verdict v = zav::plainReadVerdict(element(j));
        EXPECT_EQ(v.refusal, expected[j].inOrder);
        EXPECT_EQ(v.appInfo.finding, expected[j].finding);
        EXPECT_EQ(v.versionReading, expected[j].reading);
        if (v) inOrder.push_back(j);
        arrayReadsFail = arrayReadsFail || v.refusal == Refusal::DoesNotDecode;
        const zav::Verdict byName = zav::plainReadByNameVerdict(list_, j);
        EXPECT_EQ(byName.refusal, expected[j].byName);
    }

    // The array read and the count deliver exactly the elements in order.
    std::vector<ZAVRec> recs(expected.size() + 1);
    const SInt32 n = ZAVRecArrayRead("App", static_cast<SInt32>(recs.size()), recs.data());
    if (arrayReadsFail) {
        EXPECT_EQ(n, -1);
        EXPECT_EQ(ZAVRecGetCount("App"), 0);
    } else {
        ASSERT_EQ(n, static_cast<SInt32>(inOrder.size()));
        EXPECT_EQ(ZAVRecGetCount("App"), n);
        for (SInt32 i = 0; i < n; ++i)
            EXPECT_TRUE(sameRecord(recs[i], decoded(inOrder[i]))) << "record " << i;
    }

    // A read by name of each element's name gives the element its verdict
    // delivers, or nothing.
    for (CFIndex j = 0; j < CFArrayGetCount(list_); ++j) {
        SCOPED_TRACE(j);
        if (expected[j].inOrder == Refusal::NotDictionary) continue;
        ZAVRec asked = fixture::request(decoded(j).name);
        ZAVRec mine = decoded(j);
        CFIndex delivered = -1;
        for (CFIndex k = 0; k < CFArrayGetCount(list_); ++k)
            if (expected[k].byName == Refusal::None && std::strcmp(decoded(k).name, mine.name) == 0)
                delivered = k;
        const SInt32 got = ZAVRecRead("App", &asked);
        if (delivered < 0) {
            EXPECT_EQ(got, 0);
        } else {
            ASSERT_EQ(got, 1);
            EXPECT_TRUE(sameRecord(asked, decoded(delivered)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, VerdictTest, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The WithApp reads pass over what is not a dictionary and a core
// product's own record that does not decode; they read every other record.
TEST(WithAppReadsPassOver, NonDictionariesAndCoreProductsThatDoNotDecode)
{
    auto record = [](const char *name, bool decodable) {
        auto d = trustfx::dict();
        trustfx::set(d.get(), "name", trustfx::str(name).get());
        if (decodable)
            for (const char *key : {"region", "language", "version", "information"})
                trustfx::set(d.get(), key, trustfx::number(1).get());
        return d;
    };
    auto text = trustfx::str("text");
    EXPECT_TRUE(zav::withAppReadsPassOver(text.get(), "App"));
    EXPECT_TRUE(zav::withAppReadsPassOver(nullptr, "App"));
    EXPECT_TRUE(zav::withAppReadsPassOver(record("MirelloGallery", false).get(), "MirelloGallery"));
    EXPECT_FALSE(zav::withAppReadsPassOver(record("MirelloGallery", true).get(), "MirelloGallery"));
    // Not its own list, or not its own record: read, and failing the read.
    EXPECT_FALSE(zav::withAppReadsPassOver(record("MirelloGallery", false).get(), "App"));
    EXPECT_FALSE(zav::withAppReadsPassOver(record("Viewer", false).get(), "MirelloGallery"));
}

} // namespace
