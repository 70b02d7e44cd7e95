// The reads and the count over every application.

#include <cstring>
#include <map>
#include <regex>

#include "StoreFixture.hpp"
#include "TestSupport.hpp"
#include "ZAVRecLib.h"

using fixture::appInfoEntry;
using fixture::field;
using fixture::recDict;
using zavtest::countLine;
using zavtest::takeSyslogLines;

namespace {

// Each test starts from a domain without a store file and writes the store it needs. A store maps
// application names to lists of records, and the tests compare what the count, the plain read and
// the WithApp read make of the same lists.
class AllReadTest : public zavtest::DomainTest {
  protected:
    void store(const std::string &rootLiteral) { fixture::writeStore(storePath(), rootLiteral); }
    // A path with no bundle behind it. A record whose application information names it fails the
    // application-info check, so the count and the plain read leave that record out, while the
    // WithApp read can still deliver it.
    std::string gone() const { return "/nonexistent-zav/Gone.app"; }
};

// Compares the whole object byte by byte, padding included, so the object must have been filled
// with the pattern by memset first. A write shows up unless it happens to store the pattern byte
// itself.
template <typename T> bool untouched(const T &element, unsigned char pattern)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&element);
    for (size_t i = 0; i < sizeof element; ++i)
        if (bytes[i] != pattern) return false;
    return true;
}

// The caller owns the version strings a WithApp read hands out. The first n elements must have
// been filled by a read or zeroed, because an element still holding the 0x5A fill would pass a
// meaningless pointer to CFRelease. Setting the field to NULL makes a second call on the same
// elements harmless.
void releaseVersionStrings(ZAVRecWithApp *recs, int n)
{
    for (int i = 0; i < n; ++i) {
        if (recs[i].versionString) CFRelease(recs[i].versionString);
        recs[i].versionString = nullptr;
    }
}

int countOccurrences(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search resumes one character after the last match, not after its end, so overlapping
    // matches count: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The records of each application, in the order in which they came, and a
// check that every application's records are together.
std::map<std::string, std::vector<std::string>> grouped(const ZAVRecAll *recs, int n,
                                                        bool *contiguous)
{
    std::map<std::string, std::vector<std::string>> byApp;
    *contiguous = true;
    for (int i = 0; i < n; ++i) {
        std::string app = recs[i].appName;
        // An application seen before is in order only if the element just before belongs to it
        // too. For A, A, B, A the flag falls at index 3: A is already in the map, but the element
        // before it is B. The test has to come before the push_back, which enters the name in the
        // map.
        if (byApp.count(app) && i > 0 && app != recs[i - 1].appName) *contiguous = false;
        byApp[app].push_back(recs[i].rec.name);
    }
    return byApp;
}

TEST_F(AllReadTest, StoreMissingUnreadableOrEmpty)
{
    ZAVRecAll recs[2];
    ZAVRecWithApp withApp[2];
    // The arrays are filled once and not refilled between the three stores, so the check at the
    // end covers all six reads: neither a failing read nor one that returns 0 may write to the
    // caller's elements.
    memset(recs, 0x5A, sizeof recs);
    memset(withApp, 0x5A, sizeof withApp);

    // No store file: the reads fail, the count is 0, and nothing is created.
    takeSyslogLines();
    EXPECT_EQ(-1, ZAVRecAllRead(2, recs));
    EXPECT_EQ(-1, ZAVRecAllReadWithApp(2, withApp));
    EXPECT_EQ(0, ZAVRecGetAllCount());
    auto lines = takeSyslogLines();
    // Both reads report through the shared ZAVRecAllReadCore, hence two lines from there; the
    // count reports the missing file under its own name.
    EXPECT_EQ(2, countLine(lines, "ZAVRecAllReadCore", 246));
    EXPECT_EQ(1, countLine(lines, "ZAVRecGetAllCount", 775));
    EXPECT_FALSE(zavtest::fileExists(storePath()));

    // Not a property list: 0 everywhere, the file left as it was.
    zavtest::writeFile(storePath(), "this is not a property list");
    EXPECT_EQ(0, ZAVRecAllRead(2, recs));
    EXPECT_EQ(0, ZAVRecAllReadWithApp(2, withApp));
    EXPECT_EQ(0, ZAVRecGetAllCount());
    EXPECT_EQ("this is not a property list", zavtest::readFile(storePath()));

    // An empty root dictionary: 0 everywhere, without a line.
    store("{}");
    // Drops the lines left by the malformed store, so that the check for no lines concerns the
    // empty dictionary alone.
    takeSyslogLines();
    EXPECT_EQ(0, ZAVRecAllRead(2, recs));
    EXPECT_EQ(0, ZAVRecAllReadWithApp(2, withApp));
    EXPECT_EQ(0, ZAVRecGetAllCount());
    EXPECT_TRUE(takeSyslogLines().empty());

    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(untouched(recs[i], 0x5A));
        EXPECT_TRUE(untouched(withApp[i], 0x5A));
    }
}

TEST_F(AllReadTest, BadArgumentsFailWithoutTouchingTheStore)
{
    // The store holds a good record, so each -1 below comes from the arguments and not from a
    // store that has nothing to deliver.
    store("{'App': [" + recDict("A") + "]}");
    ZAVRecAll recs[1];
    ZAVRecWithApp withApp[1];
    memset(recs, 0x5A, sizeof recs);
    memset(withApp, 0x5A, sizeof withApp);
    takeSyslogLines();
    EXPECT_EQ(-1, ZAVRecAllRead(0, recs));
    EXPECT_EQ(-1, ZAVRecAllRead(-3, recs));
    EXPECT_EQ(-1, ZAVRecAllRead(1, nullptr));
    EXPECT_EQ(-1, ZAVRecAllReadWithApp(0, withApp));
    EXPECT_EQ(-1, ZAVRecAllReadWithApp(1, nullptr));
    auto lines = takeSyslogLines();
    EXPECT_EQ(5, countLine(lines, "ZAVRecAllReadCore", 240));
    EXPECT_EQ(5u, lines.size()); // no load, no nested count
    EXPECT_TRUE(untouched(recs[0], 0x5A));
    EXPECT_TRUE(untouched(withApp[0], 0x5A));
}

TEST_F(AllReadTest, ApplicationsTogetherInListOrderWithoutGaps)
{
    // Two gives 2 records, since the string between them is no record and is skipped; None gives
    // 0, as its record names a missing application; Empty gives 0 and Three gives 3. That makes
    // the 5 expected below.
    store("{'Two': [" + recDict("T1", "100 ", 1) + ", 'junk', " + recDict("T2", "200 ", 2) +
          "], 'None': [" + recDict("N1", "100 ", 0, appInfoEntry(gone(), "MrGl")) +
          "], 'Empty': [], 'Three': [" + recDict("H1") + ", " + recDict("H2") + ", " +
          recDict("H3") + "]}");
    ASSERT_EQ(5, ZAVRecGetAllCount());

    struct {
        ZAVRecAll recs[5];
        // The guard has the element's own type and follows the array directly, so a sixth element
        // written by the read would land in it and break the pattern.
        ZAVRecAll guard;
    } out;
    memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(5, ZAVRecAllRead(5, out.recs));
    EXPECT_TRUE(untouched(out.guard, 0x5A));
    bool contiguous = false;
    auto byApp = grouped(out.recs, 5, &contiguous);
    EXPECT_TRUE(contiguous);
    EXPECT_EQ((std::vector<std::string>{"T1", "T2"}), byApp["Two"]);
    EXPECT_EQ((std::vector<std::string>{"H1", "H2", "H3"}), byApp["Three"]);
    // None and Empty must not show up as names. The lookups above add no entry of their own here,
    // because a missing name would already have failed its comparison with an empty list.
    EXPECT_EQ(2u, byApp.size());
    // The order of the applications is not asserted, so T2 is looked for by name. Its version and
    // information show that the fields travel with the name they were stored under.
    for (const ZAVRecAll &e : out.recs) {
        if (std::string(e.rec.name) == "T2") {
            EXPECT_EQ("200 ", field(e.rec.version));
            EXPECT_EQ(2u, e.rec.information);
        }
    }
}

TEST_F(AllReadTest, WithAppTakesTheHeadOfEachList)
{
    // The first record fails the application-info check: the count is 2,
    // the plain read gives the second and third, the WithApp read the first
    // and second.
    store("{'App': [" + recDict("R1", "100 ", 0, appInfoEntry(gone(), "MrGl")) + ", " +
          recDict("R2") + ", " + recDict("R3") + "]}");
    ASSERT_EQ(2, ZAVRecGetAllCount());
    ZAVRecAll plain[3];
    memset(plain, 0x5A, sizeof plain);
    ASSERT_EQ(2, ZAVRecAllRead(3, plain));
    // The rejected R1 leaves no hole: R2 moves up to index 0, and the third element stays
    // unwritten although the array has room for it.
    EXPECT_STREQ("R2", plain[0].rec.name);
    EXPECT_STREQ("R3", plain[1].rec.name);
    EXPECT_TRUE(untouched(plain[2], 0x5A));

    ZAVRecWithApp withApp[3];
    memset(withApp, 0x5A, sizeof withApp);
    ASSERT_EQ(2, ZAVRecAllReadWithApp(3, withApp));
    EXPECT_STREQ("App", withApp[0].appName);
    EXPECT_STREQ("R1", withApp[0].rec.name);
    // The elements held 0x5A before the call, so 0 and NULL here were written by the read: for a
    // missing application the installation fields are cleared, not left as they were.
    EXPECT_EQ(0, withApp[0].installed);
    EXPECT_EQ(nullptr, withApp[0].versionString);
    EXPECT_STREQ("R2", withApp[1].rec.name);
    EXPECT_TRUE(untouched(withApp[2], 0x5A));
}

TEST_F(AllReadTest, WithAppCarriesInstallationInformation)
{
    std::string app = domain().root() + "/Elsewhere/Other.app";
    // The bundle lies outside the maker's folder and is reached through the path in the record's
    // application information. Its version 2.1.0 becomes the code "210 ": three characters of the
    // number and a space in the fourth byte.
    zavtest::makeBundle(app, zavtest::infoPlist({{"CFBundleVersion", "2.1.0"}}), "OthR");
    store("{'App': [" + recDict("Located", "210 ", 0, appInfoEntry(app, "OthR")) + "]}");
    ZAVRecWithApp withApp[1] = {};
    ASSERT_EQ(1, ZAVRecAllReadWithApp(1, withApp));
    EXPECT_STREQ("App", withApp[0].appName);
    EXPECT_EQ(1, withApp[0].installed);
    EXPECT_EQ("210 ", field(withApp[0].installedVersion));
    EXPECT_NE(nullptr, withApp[0].versionString);
    releaseVersionStrings(withApp, 1);
}

TEST_F(AllReadTest, ApplicationWhoseRecordDoesNotDecodeIsPassedOver)
{
    store("{'Bad': [" + recDict("B1") + ", " + recDict("B2", "420 ", 0, "", "information") +
          "], 'Good': [" + recDict("G1") + "]}");
    // One record that does not decode costs its whole application: B1 is good by itself but is not
    // counted, because B2 stands in the same list. Only G1 remains.
    EXPECT_EQ(1, ZAVRecGetAllCount());
    ZAVRecAll recs[2];
    memset(recs, 0x5A, sizeof recs);
    takeSyslogLines();
    ASSERT_EQ(1, ZAVRecAllRead(2, recs));
    EXPECT_STREQ("Good", recs[0].appName);
    EXPECT_STREQ("G1", recs[0].rec.name);
    EXPECT_TRUE(untouched(recs[1], 0x5A));
    ZAVRecWithApp withApp[2] = {};
    ASSERT_EQ(1, ZAVRecAllReadWithApp(2, withApp));
    EXPECT_STREQ("G1", withApp[0].rec.name);
    releaseVersionStrings(withApp, 2);
}

TEST_F(AllReadTest, FailingWithAppReadHandsOutNothing)
{
    // The count accepts Located and Good (Broken fails the application-info
    // check, so it is never decoded). The WithApp read takes the head of the
    // list instead: Located, with a version string, then Broken, which does
    // not decode. The call fails, the caller's elements stay as they were,
    // and the version string made for Located is released with the working
    // array (LeakSanitizer watches).
    std::string app = domain().root() + "/Elsewhere/Other.app";
    zavtest::makeBundle(app, zavtest::infoPlist({{"CFBundleVersion", "2.1.0"}}), "OthR");
    store("{'App': [" + recDict("Located", "210 ", 0, appInfoEntry(app, "OthR")) + ", " +
          recDict("Broken", "100 ", 0, appInfoEntry(gone(), "MrGl"), "information") + ", " +
          recDict("Good") + "]}");
    ASSERT_EQ(2, ZAVRecGetAllCount());
    ZAVRecWithApp withApp[3];
    memset(withApp, 0x5A, sizeof withApp);
    EXPECT_EQ(-1, ZAVRecAllReadWithApp(3, withApp));
    // Located was decoded before Broken failed, so an untouched first element shows that results
    // reach the caller only once the whole read has succeeded.
    for (const ZAVRecWithApp &e : withApp)
        EXPECT_TRUE(untouched(e, 0x5A));
    // The plain read delivers the two it counted.
    ZAVRecAll plain[2];
    ASSERT_EQ(2, ZAVRecAllRead(2, plain));
    EXPECT_STREQ("Located", plain[0].rec.name);
    EXPECT_STREQ("Good", plain[1].rec.name);
}

TEST_F(AllReadTest, NeverWritesPastTheCallersArray)
{
    store("{'A': [" + recDict("A1") + ", " + recDict("A2") + ", " + recDict("A3") + "], 'B': [" +
          recDict("B1") + ", " + recDict("B2") + "]}");
    ASSERT_EQ(5, ZAVRecGetAllCount());
    // Whichever application comes first, these limits cut inside both lists and also fall on the
    // border between them. With A first, 1 and 2 stop within A, 3 ends A exactly, and 4 stops
    // within B.
    for (SInt32 count : {1, 2, 3, 4}) {
        std::vector<ZAVRecAll> plain(count + 1);
        memset(plain.data(), 0x5A, plain.size() * sizeof(ZAVRecAll));
        EXPECT_EQ(count, ZAVRecAllRead(count, plain.data())) << count;
        EXPECT_TRUE(untouched(plain[count], 0x5A)) << count;
        for (SInt32 i = 0; i < count; ++i)
            EXPECT_NE('\0', plain[i].rec.name[0]);

        std::vector<ZAVRecWithApp> withApp(count + 1);
        memset(withApp.data(), 0x5A, withApp.size() * sizeof(ZAVRecWithApp));
        EXPECT_EQ(count, ZAVRecAllReadWithApp(count, withApp.data())) << count;
        EXPECT_TRUE(untouched(withApp[count], 0x5A)) << count;
        // Releases count elements and not the whole vector: the last one is the guard, whose
        // versionString still holds the fill pattern.
        releaseVersionStrings(withApp.data(), count);
    }

    // The engine's counting value is no special case here: an array with
    // room for the five records and a guard after them.
    struct {
        ZAVRecAll recs[5];
        ZAVRecAll guard;
    } out;
    memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(5, ZAVRecAllRead(0x7FFFFFFF, out.recs));
    EXPECT_TRUE(untouched(out.guard, 0x5A));
    struct {
        ZAVRecWithApp recs[5];
        ZAVRecWithApp guard;
    } outWithApp;
    memset(&outWithApp, 0x5A, sizeof outWithApp);
    EXPECT_EQ(5, ZAVRecAllReadWithApp(0x7FFFFFFF, outWithApp.recs));
    EXPECT_TRUE(untouched(outWithApp.guard, 0x5A));
    releaseVersionStrings(outWithApp.recs, 5);
}

TEST_F(AllReadTest, ApplicationNameTooLongForTheField)
{
    std::string longName(40, 'L');
    store("{'" + longName + "': [" + recDict("L1") + ", " + recDict("L2") + "]}");
    ASSERT_EQ(2, ZAVRecGetAllCount());
    ZAVRecAll recs[2];
    memset(recs, 0x5A, sizeof recs);
    takeSyslogLines();
    ASSERT_EQ(2, ZAVRecAllRead(2, recs));
    // The name is rejected per element and not per application, so the two records give two lines,
    // and both still count in the result.
    EXPECT_EQ(2, countLine(takeSyslogLines(), "ZAVRecAllReadCore", 285, "CONTINUE"));
    for (const ZAVRecAll &e : recs) {
        // The element keeps its place with an empty name; its record is not
        // copied.
        EXPECT_STREQ("", e.appName);
        EXPECT_EQ(0x5A, (unsigned char)e.rec.name[0]);
    }
    // The WithApp read releases the version strings it did not hand on
    // (LeakSanitizer watches).
    ZAVRecWithApp withApp[2];
    // Zeroed instead of patterned, so the NULL expected below holds whether the read clears the
    // field or leaves it alone.
    memset(withApp, 0, sizeof withApp);
    ASSERT_EQ(2, ZAVRecAllReadWithApp(2, withApp));
    EXPECT_STREQ("", withApp[0].appName);
    EXPECT_EQ(nullptr, withApp[0].versionString);
}

TEST_F(AllReadTest, ANameTooLongLeavesTheOtherApplicationsNamed)
{
    // Before and after the long name in the root's order: whichever comes
    // first, the application whose name fits gets it in every record.
    const std::string longName(40, 'L');
    for (const char *shortName : {"A", "Z"}) {
        SCOPED_TRACE(shortName);
        store("{'" + std::string(shortName) + "': [" + recDict("S1") + ", " + recDict("S2") +
              "], '" + longName + "': [" + recDict("L1") + ", " + recDict("L2") + "]}");
        ZAVRecAll recs[4];
        memset(recs, 0x5A, sizeof recs);
        takeSyslogLines();
        ASSERT_EQ(4, ZAVRecAllRead(4, recs));
        EXPECT_EQ(2, countLine(takeSyslogLines(), "ZAVRecAllReadCore", 285, "CONTINUE"));
        int named = 0, empty = 0;
        for (const ZAVRecAll &e : recs) {
            if (e.appName[0] == '\0') {
                ++empty;
                EXPECT_EQ(0x5A, (unsigned char)e.rec.name[0]);
            } else {
                ++named;
                EXPECT_STREQ(shortName, e.appName);
                EXPECT_EQ('S', e.rec.name[0]);
            }
        }
        EXPECT_EQ(2, named);
        EXPECT_EQ(2, empty);
    }
}

TEST_F(AllReadTest, OneConsoleLinePerCall)
{
    store("{'A': [" + recDict("A1") + "], 'B': [" + recDict("B1") + ", " + recDict("B2") +
          "], 'C': []}");
    std::string err = zavtest::captureStderr([] {
        ZAVRecAll recs[3];
        EXPECT_EQ(3, ZAVRecAllRead(3, recs));
    });
    // The line break pins the number to exactly 3, and the next check, without a number, rules out
    // a further line with some other result.
    EXPECT_EQ(1, countOccurrences(err, "ZAVRecAllRead:3\n")) << err;
    EXPECT_EQ(1, countOccurrences(err, "ZAVRecAllRead:")) << err;
    // One count line per application, from the nested counts.
    EXPECT_EQ(3, countOccurrences(err, " count ")) << err;
    // An "all count" line would also match " count ", so its absence shows that the three matches
    // above are the lines of A, B and the empty C.
    EXPECT_EQ(0, countOccurrences(err, "all count")) << err;

    err = zavtest::captureStderr([] { EXPECT_EQ(3, ZAVRecGetAllCount()); });
    EXPECT_EQ(1, countOccurrences(err, "all count 3\n")) << err;
    EXPECT_EQ(1, countOccurrences(err, "all count")) << err;
    EXPECT_EQ(0, countOccurrences(err, "ZAVRecAllRead:")) << err;

    // Failure paths write their line as well.
    err = zavtest::captureStderr([] {
        EXPECT_EQ(-1, ZAVRecAllRead(0, nullptr));
        ZAVRecWithApp w[1];
        EXPECT_EQ(-1, ZAVRecAllReadWithApp(-1, w));
    });
    // The WithApp read writes the same "ZAVRecAllRead:" text as the plain one, so the two failures
    // give two equal lines. Neither gets as far as the nested counts.
    EXPECT_EQ(2, countOccurrences(err, "ZAVRecAllRead:-1\n")) << err;
    EXPECT_EQ(0, countOccurrences(err, " count ")) << err;
}

TEST_F(AllReadTest, ReadsAndCountNeverChangeTheStore)
{
    store("{'A': [" + recDict("A1") + "], 'B': []}");
    fixture::Stamp before = fixture::stamp(storePath());
    ZAVRecAll recs[4];
    // Zeroed because the store fills just one of the four elements, and the release below goes
    // over all four.
    ZAVRecWithApp withApp[4] = {};
    ZAVRecGetAllCount();
    ZAVRecAllRead(4, recs);
    ZAVRecAllReadWithApp(4, withApp);
    releaseVersionStrings(withApp, 4);
    EXPECT_TRUE(before == fixture::stamp(storePath()));
}

} // namespace
