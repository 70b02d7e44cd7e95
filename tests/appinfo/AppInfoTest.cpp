// Application info: reading and writing a record's "appinfo" entry.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "StoreFixture.hpp"
#include "TestSupport.hpp"
#include "ZAVRecLib.h"

using fixture::appInfoEntry;
using fixture::recDict;
using zavtest::countLine;
using zavtest::takeSyslogLines;

namespace {

constexpr OSType kOther = 0x4F746852; // 'OthR'

// Each test writes a store in a private domain, calls the library, then judges the outcome from
// outside: Python's plistlib reads the file, stat compares objects and the syslog shows which
// check gave up.
class AppInfoTest : public zavtest::DomainTest {
  protected:
    // Stores are written as Python literals, so a test can hold shapes such as a text "appinfo" or
    // a bare string among the records.
    void store(const std::string &rootLiteral) { fixture::writeStore(storePath(), rootLiteral); }
    // A nonzero exit status adds a failure showing the script's output and the store as it stands,
    // and false goes back so that the caller's own EXPECT marks the place.
    bool python(const std::string &script, const std::vector<std::string> &args)
    {
        std::string out;
        int rc = zavtest::runPython(script, args, &out);
        if (rc != 0) ADD_FAILURE() << out << " store is " << zavtest::plistlibRepr(storePath());
        return rc == 0;
    }
    // Compares parsed values, not bytes: the literal is evaluated to a dictionary and key order or
    // plist layout makes no difference.
    bool storeIs(const std::string &rootLiteral)
    {
        return python("import plistlib,sys\n"
                      "with open(sys.argv[1],'rb') as f: v=plistlib.load(f)\n"
                      "sys.exit(0 if v == eval(sys.argv[2]) else 1)\n",
                      {storePath(), rootLiteral});
    }
    // The default creator spells the same four characters as kOther, so a bundle made without a
    // second argument matches an info built with kOther.
    std::string makeApp(const std::string &relative, const std::string &creator = "OthR")
    {
        std::string path = domain().root() + "/" + relative;
        zavtest::makeBundle(path, zavtest::infoPlist({{"CFBundleVersion", "1.0"}}), creator);
        return path;
    }
};

using fixture::appInfoOf;
using fixture::pathOf;

// Device and inode decide, because two different spellings of a path can lead to one object. If
// either stat fails the answer is false, so two missing paths do not count as the same.
bool sameObject(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

TEST_F(AppInfoTest, WriteThenReadDesignatesTheSameObject)
{
    std::string app = makeApp("Elsewhere/Other.app");
    store("{'App': [" + recDict("R") + "]}");
    ZAVAppInfo written = appInfoOf(app, kOther);
    ASSERT_EQ(1, ZAVRecWriteAppInfo("App", "R", &written));

    // Exactly "path" and "creator", next to the record's own keys.
    EXPECT_TRUE(python("import plistlib,sys,os\n"
                       "with open(sys.argv[1],'rb') as f: v=plistlib.load(f)\n"
                       "d=v['App'][0]; a=d['appinfo']\n"
                       "ok = sorted(a)==['creator','path'] and a['creator']=='OthR' and \\\n"
                       "  os.path.samefile(a['path'], sys.argv[2]) and d['name']=='R'\n"
                       "sys.exit(0 if ok else 1)\n",
                       {storePath(), app}));

    ZAVAppInfo read;
    // The filler makes a field the read leaves alone visible: creator would come back as
    // 0x5A5A5A5A instead of kOther.
    memset(&read, 0x5A, sizeof read);
    ASSERT_EQ(1, ZAVRecReadAppInfo("App", "R", &read));
    EXPECT_EQ(kOther, read.creator);
    EXPECT_TRUE(sameObject(app, pathOf(read))) << pathOf(read);

    // The plain read now vouches for the record through its entry.
    ZAVRec r = fixture::request("R");
    EXPECT_EQ(1, ZAVRecRead("App", &r));

    // A second write replaces the entry whole.
    std::string other = makeApp("Elsewhere/Second.app", "MrGl");
    // 0x4D72476C is 'MrGl', the creator the second bundle was made with.
    ZAVAppInfo second = appInfoOf(other, 0x4D72476C);
    ASSERT_EQ(1, ZAVRecWriteAppInfo("App", "R", &second));
    // The struct still holds the first application here, so a read that reported 1 without filling
    // it would fail on the creator below.
    ASSERT_EQ(1, ZAVRecReadAppInfo("App", "R", &read));
    EXPECT_EQ(0x4D72476Cu, read.creator);
    EXPECT_TRUE(sameObject(other, pathOf(read)));
}

TEST_F(AppInfoTest, WriteForAMissingObjectGivesZero)
{
    std::string app = makeApp("Elsewhere/Other.app");
    // The info is taken while the bundle exists; removing the bundle comes afterwards, so the info
    // describes an object that was there once.
    ZAVAppInfo gone = appInfoOf(app, kOther);
    std::string kept = makeApp("Elsewhere/Kept.app");
    // This bundle stays on disk, which leaves the absent record name as the only reason for the
    // second case to fail.
    ZAVAppInfo present = appInfoOf(kept, kOther);
    zavtest::removeTree(app);
    std::string literal = "{'App': [" + recDict("R") + "]}";
    // Nothing to store: 0 without a line, and the store is saved (a new
    // file replaces it) with the content it had.
    struct Case {
        const char *what;
        const char *record;
        const ZAVAppInfo *info;
    } cases[] = {{"object gone", "R", &gone}, {"no record of the name", "Absent", &present}};
    for (const Case &c : cases) {
        // Written afresh for each case, and before the stamp, so the inode compared below belongs
        // to this case's file.
        store(literal);
        fixture::Stamp before = fixture::stamp(storePath());
        // Drops what earlier calls logged; the emptiness check below is then about this call
        // alone.
        takeSyslogLines();
        EXPECT_EQ(0, ZAVRecWriteAppInfo("App", c.record, c.info)) << c.what;
        EXPECT_TRUE(takeSyslogLines().empty()) << c.what;
        EXPECT_NE(before.inode, fixture::stamp(storePath()).inode) << c.what << ": not saved";
        EXPECT_TRUE(storeIs(literal)) << c.what;
    }
}

TEST_F(AppInfoTest, ReadingWithoutAnEntryLeavesTheFileAlone)
{
    // R has no "appinfo" at all, while S has one that is text instead of a dictionary.
    store("{'App': [" + recDict("R") + ", " + recDict("S", "420 ", 0, ", 'appinfo': 'text'") +
          "]}");
    fixture::Stamp before = fixture::stamp(storePath());
    ZAVAppInfo info;
    memset(&info, 0x5A, sizeof info);
    ZAVAppInfo untouched = info;
    takeSyslogLines();
    EXPECT_EQ(0, ZAVRecReadAppInfo("App", "R", &info));
    EXPECT_EQ(0, ZAVRecReadAppInfo("App", "S", &info));
    EXPECT_EQ(0, ZAVRecReadAppInfo("App", "Absent", &info));
    EXPECT_EQ(0, ZAVRecReadAppInfo("Nope", "R", &info));
    // Four reads, two lines: only R and S are found and have their entry looked up. "Absent" and
    // "Nope" end before that point.
    EXPECT_EQ(2, countLine(takeSyslogLines(), "ZAVDictionaryGetAppInfo", 974));
    EXPECT_EQ(0, memcmp(&untouched, &info, sizeof info));
    EXPECT_TRUE(before == fixture::stamp(storePath()));
    EXPECT_FALSE(zavtest::fileExists(storePath() + ".lock"));
}

TEST_F(AppInfoTest, MalformedEntriesCountAsMissing)
{
    std::string app = makeApp("Elsewhere/Other.app");
    // No bundle is made at this path, so the entry is well formed but leads to nothing.
    std::string moved = domain().root() + "/Moved.app";
    store("{'App': [" + recDict("NoPath", "420 ", 0, ", 'appinfo': {'creator': 'OthR'}") + ", " +
          recDict("NumPath", "420 ", 0, ", 'appinfo': {'path': 5, 'creator': 'OthR'}") + ", " +
          recDict("NoCreator", "420 ", 0, ", 'appinfo': {'path': '" + app + "'}") + ", " +
          recDict("Moved", "420 ", 0, appInfoEntry(moved, "OthR")) + "]}");
    struct Case {
        const char *name;
        unsigned long line;
    } cases[] = {{"NoPath", 975}, {"NumPath", 975}, {"NoCreator", 976}, {"Moved", 977}};
    for (const Case &c : cases) {
        ZAVAppInfo info;
        memset(&info, 0x5A, sizeof info);
        takeSyslogLines();
        EXPECT_EQ(0, ZAVRecReadAppInfo("App", c.name, &info)) << c.name;
        EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVDictionaryGetAppInfo", c.line)) << c.name;
        // Nothing is filled in halfway: even "Moved", whose creator is valid, leaves the caller's
        // struct as it was.
        EXPECT_EQ(0x5A5A5A5Au, info.creator) << c.name;
    }
}

TEST_F(AppInfoTest, ReadingWorksOnAStoreTheCallerMayOnlyRead)
{
    std::string app = makeApp("Elsewhere/Other.app");
    store("{'App': [" + recDict("R", "420 ", 0, appInfoEntry(app, "OthR")) + "]}");
    chmod(storePath().c_str(), 0444);
    // Without write permission on the directory neither a lock file nor a replacement store can be
    // created in it.
    chmod(domain().prefsDir().c_str(), 0555);
    fixture::Stamp before = fixture::stamp(storePath());
    ZAVAppInfo info;
    memset(&info, 0, sizeof info);
    EXPECT_EQ(1, ZAVRecReadAppInfo("App", "R", &info));
    EXPECT_EQ(kOther, info.creator);
    EXPECT_TRUE(sameObject(app, pathOf(info)));
    EXPECT_TRUE(before == fixture::stamp(storePath()));
    EXPECT_FALSE(zavtest::fileExists(storePath() + ".lock"));
    // Removing files from a directory needs write permission on it. The checks above are EXPECTs,
    // which do not end the test, so this line is reached even when one fails.
    chmod(domain().prefsDir().c_str(), 0755);
}

TEST_F(AppInfoTest, ShortCreatorReadsBackPaddedWithSpaces)
{
    std::string app = makeApp("Elsewhere/Other.app");
    store("{'App': [" + recDict("R", "420 ", 0, appInfoEntry(app, "ab")) + "]}");
    ZAVAppInfo info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(1, ZAVRecReadAppInfo("App", "R", &info));
    // 'a' is 0x61 and 'b' 0x62; the two missing characters are spaces, 0x20 each.
    EXPECT_EQ(0x61622020u, info.creator);
}

TEST_F(AppInfoTest, OnlyTheFirstOfTwoSameNamedRecords)
{
    std::string first = makeApp("Elsewhere/First.app");
    std::string second = makeApp("Elsewhere/Second.app");
    // The string in front is no record: the search has to step over it, and the write below has to
    // leave it in place.
    store("{'App': ['junk', " + recDict("R", "100 ") + ", " +
          recDict("R", "200 ", 0, appInfoEntry(second, "OthR")) + "]}");
    // Read: the first has no entry, the second's is never looked at.
    ZAVAppInfo info;
    takeSyslogLines();
    EXPECT_EQ(0, ZAVRecReadAppInfo("App", "R", &info));
    auto lines = takeSyslogLines();
    EXPECT_EQ(1, countLine(lines, "ZAVDictionaryGetAppInfo", 974));
    EXPECT_EQ(1, countLine(lines, "ZAVRecAppInfoRW", 536, "CONTINUE"));

    ZAVAppInfo written = appInfoOf(first, kOther);
    // Only the R at index 1 may gain an entry; the one at index 2 must keep the path to
    // Second.app.
    ASSERT_EQ(1, ZAVRecWriteAppInfo("App", "R", &written));
    EXPECT_TRUE(python("import plistlib,sys,os\n"
                       "with open(sys.argv[1],'rb') as f: v=plistlib.load(f)\n"
                       "l=v['App']\n"
                       "ok = l[0]=='junk' and os.path.samefile(l[1]['appinfo']['path'], "
                       "sys.argv[2]) and os.path.samefile(l[2]['appinfo']['path'], sys.argv[3])\n"
                       "sys.exit(0 if ok else 1)\n",
                       {storePath(), first, second}));
    ASSERT_EQ(1, ZAVRecReadAppInfo("App", "R", &info));
    EXPECT_TRUE(sameObject(first, pathOf(info)));
}

TEST_F(AppInfoTest, RefusalsAndAbsentStore)
{
    std::string app = makeApp("Elsewhere/Other.app");
    // A valid info, so the zeros below come from the missing store and not from a refused
    // argument.
    ZAVAppInfo info = appInfoOf(app, kOther);
    // No store file: 0 and none is created, reading or writing.
    EXPECT_EQ(0, ZAVRecReadAppInfo("App", "R", &info));
    EXPECT_EQ(0, ZAVRecWriteAppInfo("App", "R", &info));
    EXPECT_FALSE(zavtest::fileExists(storePath()));

    std::string literal = "{'App': [" + recDict("R") + "]}";
    store(literal);
    fixture::Stamp before = fixture::stamp(storePath());
    // 32 characters leave no room for the NUL in a 32-byte name field.
    std::string name32(32, 'n');
    takeSyslogLines();
    EXPECT_EQ(0, ZAVRecReadAppInfo(nullptr, "R", &info));
    EXPECT_EQ(0, ZAVRecReadAppInfo("App", nullptr, &info));
    EXPECT_EQ(0, ZAVRecReadAppInfo("App", "R", nullptr));
    EXPECT_EQ(0, ZAVRecWriteAppInfo("App", "R", nullptr));
    EXPECT_EQ(0, ZAVRecWriteAppInfo("App", name32.c_str(), &info));
    EXPECT_EQ(0, ZAVRecReadAppInfo("App", name32.c_str(), &info));
    // One line for each refusal: four for the null pointers and two for the name that is too long.
    EXPECT_EQ(6, countLine(takeSyslogLines(), "ZAVRecAppInfoRW", 525));
    // A refused write does not even save the file, unlike a write that finds nothing to store.
    EXPECT_TRUE(before == fixture::stamp(storePath()));

    // A store that cannot be loaded is never replaced.
    zavtest::writeFile(storePath(), "garbage");
    takeSyslogLines();
    EXPECT_EQ(0, ZAVRecWriteAppInfo("App", "R", &info));
    EXPECT_EQ(0, ZAVRecReadAppInfo("App", "R", &info));
    EXPECT_EQ(2, countLine(takeSyslogLines(), "ZAVRecAppInfoRW", 530));
    EXPECT_EQ("garbage", zavtest::readFile(storePath()));
}

// Writing a record of the same name changes its version and information but must keep the
// "appinfo" dictionary, which ZAVRec has no part in.
TEST_F(AppInfoTest, EntrySurvivesARewriteOfTheRecord)
{
    std::string app = makeApp("Elsewhere/Other.app");
    store("{'App': [" + recDict("R") + "]}");
    ZAVAppInfo info = appInfoOf(app, kOther);
    ASSERT_EQ(1, ZAVRecWriteAppInfo("App", "R", &info));
    ZAVRec r = fixture::rec("R", "500 ", 3);
    ASSERT_EQ(1, ZAVRecWrite("App", &r));
    ZAVAppInfo read;
    ASSERT_EQ(1, ZAVRecReadAppInfo("App", "R", &read));
    EXPECT_EQ(kOther, read.creator);
}

} // namespace
