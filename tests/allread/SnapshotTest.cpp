// The all-applications calls see one store: another writer that replaces the
// file while a call walks it changes nothing that call delivers.

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "StoreFixture.hpp"
#include "TestSupport.hpp"
#include "ZAVRecLib.h"
#include "store/Store.hpp"

namespace {

// Two versions of a store with the same applications: "old" holds two
// records per application, "new" three, each record named after its version.
const char *const kApps[] = {"Alpha", "Beta", "Gamma"};

std::string version(const std::string &tag, int perApp)
{
    std::string root = "{";
    for (const char *app : kApps) {
        root += std::string("'") + app + "': [";
        for (int r = 0; r < perApp; ++r)
            root += fixture::recDict(tag + "-" + app + "-" + std::to_string(r)) + ", ";
        root += "], ";
    }
    return root + "}";
}

// The replacement the hook makes: on the `gReplaceAt`-th load (counted from
// 1) the new bytes are renamed over the store, as another writer's save
// does.
int gLoads = 0;
int gReplaceAt = 0;
std::string gStorePath;
std::string gNewBytes;

void replaceOnLoad(Boolean)
{
    if (++gLoads != gReplaceAt) return;
    const std::string tmp = gStorePath + ".other-writer";
    zavtest::writeFile(tmp, gNewBytes);
    ASSERT_EQ(0, std::rename(tmp.c_str(), gStorePath.c_str()));
}

class ReplacedMidCall : public zavtest::DomainTest {
  protected:
    void SetUp() override
    {
        DomainTest::SetUp();
        oldBytes_ = zavtest::plistlibDumps(version("old", 2));
        gNewBytes = zavtest::plistlibDumps(version("new", 3));
        ASSERT_FALSE(oldBytes_.empty());
        ASSERT_FALSE(gNewBytes.empty());
        gStorePath = storePath();
    }
    void TearDown() override
    {
        zav::setStoreLoadHook(nullptr);
        zav::setCallSharing(true);
        DomainTest::TearDown();
    }
    // Puts the old store in place and arms the hook for the k-th load.
    void arm(int k)
    {
        zavtest::writeFile(storePath(), oldBytes_);
        gLoads = 0;
        gReplaceAt = k;
        zav::setStoreLoadHook(replaceOnLoad);
    }

    std::string oldBytes_;
};

// The versions ("old-", "new-") that the delivered record names come from.
template <typename T> std::set<std::string> versionsOf(const T *recs, int n)
{
    std::set<std::string> seen;
    for (int i = 0; i < n; ++i) {
        std::string name = recs[i].rec.name;
        seen.insert(name.substr(0, name.find('-')));
        // Every record lies under the application it was stored for.
        EXPECT_NE(name.find(std::string("-") + recs[i].appName + "-"), std::string::npos) << name;
    }
    return seen;
}

// A replacement before the outermost load gives the new store whole; one at
// any later load, the old store whole. Loads 2 to 7 are the nested count and
// read of each application when nothing shares the outermost store.
TEST_F(ReplacedMidCall, AllReadsDeliverOneVersion)
{
    for (bool withApp : {false, true}) {
        for (int k = 1; k <= 7; ++k) {
            SCOPED_TRACE((withApp ? "WithApp, replaced at load " : "plain, replaced at load ") +
                         std::to_string(k));
            arm(k);
            const std::string expected = k == 1 ? "new" : "old";
            const int expectedCount = k == 1 ? 9 : 6;
            if (withApp) {
                ZAVRecWithApp recs[12];
                memset(recs, 0, sizeof recs);
                SInt32 n = ZAVRecAllReadWithApp(12, recs);
                EXPECT_EQ(n, expectedCount);
                if (n > 0) {
                    EXPECT_EQ(versionsOf(recs, n), std::set<std::string>{expected});
                }
                for (auto &r : recs)
                    if (r.versionString) CFRelease(r.versionString);
            } else {
                ZAVRecAll recs[12];
                memset(recs, 0, sizeof recs);
                SInt32 n = ZAVRecAllRead(12, recs);
                EXPECT_EQ(n, expectedCount);
                if (n > 0) {
                    EXPECT_EQ(versionsOf(recs, n), std::set<std::string>{expected});
                }
            }
            // The replacement did happen, and the file is the new store now.
            EXPECT_GE(gLoads, k);
            EXPECT_EQ(zavtest::readFile(storePath()), gNewBytes);
        }
    }
}

TEST_F(ReplacedMidCall, AllCountCountsOneVersion)
{
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE("replaced at load " + std::to_string(k));
        arm(k);
        EXPECT_EQ(ZAVRecGetAllCount(), k == 1 ? 9 : 6);
        EXPECT_GE(gLoads, k);
    }
}

// The same replacement reaches the nested loads once nothing shares the
// outermost store: the walk mixes the two versions. This shows that the
// hook replaces the file within the call, where the tests above look.
TEST_F(ReplacedMidCall, WithoutTheSharedStoreTheVersionsMix)
{
    zav::setCallSharing(false);
    arm(4); // after the first application's count and read
    ZAVRecAll recs[12];
    memset(recs, 0, sizeof recs);
    SInt32 n = ZAVRecAllRead(12, recs);
    EXPECT_EQ(n, 2 + 3 + 3);
    EXPECT_EQ(versionsOf(recs, n > 0 ? n : 0), (std::set<std::string>{"new", "old"}));

    arm(3); // between the first application's count and its read
    EXPECT_EQ(ZAVRecGetAllCount(), 2 + 3 + 3);
}

// The next call loads afresh: nothing of a call's store outlives it.
TEST_F(ReplacedMidCall, TheNextCallReadsTheNewStore)
{
    arm(2);
    ZAVRecAll recs[12];
    ASSERT_EQ(ZAVRecAllRead(12, recs), 6);
    zav::setStoreLoadHook(nullptr);
    memset(recs, 0, sizeof recs);
    SInt32 n = ZAVRecAllRead(12, recs);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(versionsOf(recs, n > 0 ? n : 0), std::set<std::string>{"new"});
    EXPECT_EQ(ZAVRecGetAllCount(), 9);
}

// Within a call an application file that passed its check is not asked
// again, but the next call asks afresh: a bundle removed between two calls
// takes its records out of the second.
TEST_F(ReplacedMidCall, TheNextCallChecksApplicationFilesAfresh)
{
    const std::string bundle = domain().makerDir() + "/Alpha.app";
    zavtest::makeBundle(bundle, zavtest::infoPlist({{"CFBundleVersion", "1.0"}}), "MrGl");
    const std::string info = fixture::appInfoEntry(bundle, "MrGl");
    fixture::writeStore(storePath(), "{'Alpha': [" + fixture::recDict("one", "420 ", 0, info) +
                                         ", " + fixture::recDict("two", "420 ", 0, info) + ", " +
                                         fixture::recDict("plain") + "]}");
    ZAVRecAll recs[4];
    EXPECT_EQ(ZAVRecGetAllCount(), 3);
    EXPECT_EQ(ZAVRecAllRead(4, recs), 3);
    zavtest::removeTree(bundle);
    EXPECT_EQ(ZAVRecGetAllCount(), 1);
    memset(recs, 0, sizeof recs);
    ASSERT_EQ(ZAVRecAllRead(4, recs), 1);
    EXPECT_STREQ(recs[0].rec.name, "plain");
}

} // namespace

// Every read of one application remembers within the call, too; the next
// call asks again: the file removed, the version text changed.
TEST_F(ReplacedMidCall, TheNextReadOfOneApplicationAsksAfresh)
{
    const std::string bundle = domain().makerDir() + "/Alpha.app";
    zavtest::makeBundle(bundle, zavtest::infoPlist({{"CFBundleVersion", "1.0"}}), "MrGl");
    const std::string info = fixture::appInfoEntry(bundle, "MrGl");
    fixture::writeStore(storePath(), "{'Alpha': [" + fixture::recDict("one", "420 ", 0, info) +
                                         ", " + fixture::recDict("two", "420 ", 0, info) + "]}");
    auto versionText = [] {
        ZAVRecWithApp rec;
        memset(&rec, 0, sizeof rec);
        if (ZAVRecReadWithApp("Alpha", "two", &rec) != 1 || !rec.versionString)
            return std::string();
        char buf[64] = {};
        CFStringGetCString(rec.versionString, buf, sizeof buf, kCFStringEncodingUTF8);
        CFRelease(rec.versionString);
        return std::string(buf);
    };
    ZAVRec rec;
    memset(&rec, 0, sizeof rec);
    strcpy(rec.name, "two");
    EXPECT_EQ(ZAVRecRead("Alpha", &rec), 1);
    EXPECT_EQ(ZAVRecGetCount("Alpha"), 2);
    EXPECT_EQ(versionText(), "1.0");

    zavtest::makeBundle(bundle, zavtest::infoPlist({{"CFBundleVersion", "2.5"}}), "MrGl");
    EXPECT_EQ(versionText(), "2.5");
    zavtest::removeTree(bundle);
    EXPECT_EQ(ZAVRecRead("Alpha", &rec), 0);
    EXPECT_EQ(ZAVRecGetCount("Alpha"), 0);
    EXPECT_EQ(versionText(), "");
}
