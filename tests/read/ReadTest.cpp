// The read engine and the read entry points over fixture stores written by
// Python's plistlib.

#include <cstdint>
#include <cstring>

#include "StoreFixture.hpp"
#include "TestSupport.hpp"
#include "ZAVRecLib.h"
#include "api/Api.hpp"
#include "frame/Frame.hpp"

using fixture::appInfoEntry;
using fixture::field;
using fixture::rec;
using fixture::recDict;
using fixture::request;
using zavtest::countLine;
using zavtest::takeSyslogLines;

namespace {

// Checks the read engine, ZAVRecArrayReadCore, and the entry points built around it. Given a key,
// the engine looks up the name in each caller record; given none, it delivers acceptable records
// in list order. A test writes a store, fills the output with a known byte pattern where untouched
// memory matters, makes the call, and compares the records, the result and the syslog lines. The
// engine and the array reads report failure as -1, while the single reads and the count turn it
// into 0. WithApp reads hand over version strings, which the test has to release.
class ReadTest : public zavtest::DomainTest {
  protected:
    // Replaces the store written before, which the tests that loop over several stores depend on.
    void store(const std::string &rootLiteral) { fixture::writeStore(storePath(), rootLiteral); }

    // A bundle with a creator code and a version, below the domain root.
    std::string bundle(const std::string &relative, const std::string &creator,
                       const std::string &version)
    {
        // The path is returned so that a test can pass the same string to appInfoEntry() and the
        // record surely points at this bundle.
        std::string path = domain().root() + "/" + relative;
        zavtest::makeBundle(path,
                            zavtest::infoPlist({{"CFBundleVersion", version},
                                                {"CFBundleShortVersionString", version},
                                                {"CFBundlePackageType", "APPL"}}),
                            creator);
        return path;
    }
};

// Engine configurations, as the entry points use them.
SInt32 keyedPlain(const char *app, SInt32 count, ZAVRec *recs)
{
    // Passing a key selects the lookup by name, so the name field of each record in recs is input
    // here, not just output.
    return ZAVRecArrayReadCore(app, count, recs, zav::keys().name, zav::kCheckedRead, nullptr);
}
// A null key selects list order, and the names in recs are ignored. missingListIsError decides
// whether an absent list gives -1 or 0.
SInt32 sequentialPlain(const char *app, SInt32 count, ZAVRec *recs, bool missingListIsError = true)
{
    return ZAVRecArrayReadCore(app, count, recs, nullptr,
                               {.checkAppInfo = true,
                                .missingListIsError = missingListIsError,
                                .checkMinimumVersion = true},
                               nullptr);
}

// Needs elements that were zeroed or filled by a successful read, because a leftover pattern would
// be taken for a pointer. Clearing the field lets the array be used and released again.
void releaseVersionStrings(ZAVRecWithApp *recs, int n)
{
    for (int i = 0; i < n; ++i) {
        if (recs[i].versionString) CFRelease(recs[i].versionString);
        recs[i].versionString = nullptr;
    }
}

// ---- the engine's failure table -------------------------------------------

TEST_F(ReadTest, BadArgumentsFailWithoutReadingTheStore)
{
    // No store at all: a load would log 343 as well; bad arguments never get
    // that far.
    ZAVRec recs[2] = {request("A"), request("A")};
    ZAVRecWithApp withApp[1] = {};
    struct Case {
        const char *what;
        const char *app;
        SInt32 count;
        ZAVRec *recs;
        ZAVRecWithApp *withApp;
        CFStringRef key;
    } cases[] = {
        {"count 0, sequential", "App", 0, recs, nullptr, nullptr},
        {"count -1, sequential", "App", -1, recs, nullptr, nullptr},
        {"count 0, keyed", "App", 0, recs, nullptr, zav::keys().name},
        {"count INT_MIN, keyed", "App", INT32_MIN, recs, nullptr, zav::keys().name},
        {"appName NULL", nullptr, 1, recs, nullptr, nullptr},
        {"both arrays NULL", "App", 1, nullptr, nullptr, zav::keys().name},
        {"appName NULL, WithApp", nullptr, 1, nullptr, withApp, nullptr},
    };
    // Covers both paths, since the argument check has to come before the choice between them.
    // INT32_MIN stands for the far end of the invalid counts.
    for (const Case &c : cases) {
        takeSyslogLines();
        ZAVRec before[2];
        memcpy(before, recs, sizeof recs);
        EXPECT_EQ(-1,
                  ZAVRecArrayReadCore(c.app, c.count, c.recs, c.key, zav::kCheckedRead, c.withApp))
            << c.what;
        auto lines = takeSyslogLines();
        EXPECT_EQ(1, countLine(lines, "ZAVRecArrayReadCore", 338)) << c.what;
        EXPECT_EQ(0, countLine(lines, "ZAVRecArrayReadCore", 343)) << c.what;
        // The bytes are compared in the rows that do not pass recs as well; there the compare
        // holds trivially.
        EXPECT_EQ(0, memcmp(before, recs, sizeof recs)) << c.what;
    }
    EXPECT_FALSE(zavtest::fileExists(storePath()));
}

// missingListIsError concerns an absent list, not an absent store: even with the flag off the
// engine returns -1. ZAVRecRead and ZAVRecGetCount turn the same failure into 0, and none of the
// calls creates the file.
TEST_F(ReadTest, MissingStoreFailsOnBothPaths)
{
    ZAVRec r = request("A");
    EXPECT_EQ(-1, keyedPlain("App", 1, &r));
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecArrayReadCore", 343));
    EXPECT_EQ(-1, sequentialPlain("App", 1, &r));
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecArrayReadCore", 343));
    EXPECT_EQ(-1, sequentialPlain("App", 1, &r, false));
    EXPECT_EQ(0, ZAVRecRead("App", &r));
    EXPECT_EQ(0, ZAVRecGetCount("App"));
    EXPECT_FALSE(zavtest::fileExists(storePath()));
}

TEST_F(ReadTest, UnloadableStoreFails)
{
    // The last text is a well-formed property list, but its root is an array. The store's root has
    // to be a dictionary, so this fails like a file that cannot be parsed.
    for (const char *text : {"", "not a property list", "<plist><array/></plist>"}) {
        zavtest::writeFile(storePath(), text);
        ZAVRec r = request("A");
        takeSyslogLines();
        EXPECT_EQ(-1, sequentialPlain("App", 1, &r)) << '"' << text << '"';
        EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecArrayReadCore", 343));
        EXPECT_EQ(-1, ZAVRecArrayRead("App", 1, &r));
        // A read must not repair or replace a file it cannot load, so the content has to be the
        // same afterwards.
        EXPECT_EQ(text, zavtest::readFile(storePath()));
    }
}

TEST_F(ReadTest, MissingListAndEmptyList)
{
    // For an absent list the flag decides between -1 and 0 on both paths, and a value that is no
    // list counts as absent. An empty list follows another rule: the keyed path finds nothing and
    // returns 0, the sequential path returns -1 whatever the flag says.
    store("{'Other': [" + recDict("A") + "], 'Empty': [], 'NotAList': {'a': 1}}");
    struct Case {
        const char *app;
        bool keyed;
        bool missingListIsError;
        SInt32 expected;
    } cases[] = {
        {"Absent", true, true, -1},  {"Absent", true, false, 0},   {"Absent", false, true, -1},
        {"Absent", false, false, 0}, {"NotAList", true, true, -1}, {"NotAList", false, false, 0},
        {"Empty", true, true, 0},    {"Empty", false, true, -1},   {"Empty", false, false, -1},
        {"other", true, true, -1}, // names are exact
    };
    for (const Case &c : cases) {
        ZAVRec r = request("A");
        ZAVRec before = r;
        SInt32 got = ZAVRecArrayReadCore(c.app, 1, &r, c.keyed ? zav::keys().name : nullptr,
                                         {.checkAppInfo = true,
                                          .missingListIsError = c.missingListIsError,
                                          .checkMinimumVersion = true},
                                         nullptr);
        EXPECT_EQ(c.expected, got) << c.app << (c.keyed ? " keyed" : " sequential")
                                   << " missingListIsError " << int(c.missingListIsError);
        EXPECT_EQ(0, memcmp(&before, &r, sizeof r)) << c.app;
    }
    // The entry points on an empty list: the array read fails, the count is 0.
    ZAVRec r[2];
    EXPECT_EQ(-1, ZAVRecArrayRead("Empty", 2, r));
    EXPECT_EQ(0, ZAVRecGetCount("Empty"));
    EXPECT_EQ(0, ZAVRecRead("Empty", r));
}

// ---- keyed path --------------------------------------------------------------

TEST_F(ReadTest, KeyedFirstMatchWinsAndReservedIsKept)
{
    // B comes first so that a match by position would deliver "100 "; the expected "200 " is the
    // first of the two records named A.
    store("{'App': [" + recDict("B", "100 ", 1) + ", " + recDict("A", "200 ", 2) + ", " +
          recDict("A", "300 ", 3) + "]}");
    ZAVRec r = request("A");
    ASSERT_EQ(1, ZAVRecRead("App", &r));
    EXPECT_STREQ("A", r.name);
    EXPECT_EQ("200 ", field(r.version));
    EXPECT_EQ("US  ", field(r.region));
    EXPECT_EQ("en  ", field(r.language));
    EXPECT_EQ(2u, r.information);
    // 0xA5 is the pattern request() put there. The read fills the other fields and has to leave
    // this one alone.
    for (UInt8 b : r.reserved)
        EXPECT_EQ(0xA5, b);

    // Two requests for one name both receive the first copy.
    ZAVRec two[3] = {request("A"), request("Missing"), request("A")};
    ZAVRec missingBefore = two[1];
    // The result is the number of requests filled, 2 of 3, not the position of the last one. The
    // caller cannot tell from it which request missed; that record simply keeps its old bytes.
    EXPECT_EQ(2, keyedPlain("App", 3, two));
    EXPECT_EQ("200 ", field(two[0].version));
    EXPECT_EQ(0, memcmp(&missingBefore, &two[1], sizeof missingBefore));
    EXPECT_EQ("200 ", field(two[2].version));

    // Names match exactly, letter case included.
    ZAVRec lower = request("a");
    ZAVRec lowerBefore = lower;
    EXPECT_EQ(0, ZAVRecRead("App", &lower));
    EXPECT_EQ(0, memcmp(&lowerBefore, &lower, sizeof lower));
}

// A keyed read compares the request's name with each element in turn and
// delivers the first whose "name" is that very string, whatever stands
// before it: elements that are not dictionaries, that hold no name or a
// name of another type, names a prefix, a letter's case or a trailing
// space away. A request whose name field holds no NUL matches nothing, with
// one line for every element that holds a name.
TEST_F(ReadTest, KeyedReadsCompareEachElementsName)
{
    std::string numberName = recDict("X", "140 ", 8);
    // Replaces the three characters 'X', quotes included, with a bare 65, so the element's name is
    // a number and not a string.
    numberName.replace(numberName.find("'X'"), 3, "65");
    store("{'App': ['junk', " + recDict("X", "100 ", 1, "", "name") + ", " + numberName + ", " +
          recDict("AB", "110 ", 2) + ", " + recDict("a", "120 ", 3) + ", " +
          recDict("A ", "130 ", 4) + ", " + recDict("A", "200 ", 5) + ", " +
          recDict("B", "300 ", 6) + ", " + recDict("A", "400 ", 7) + "]}");
    const struct {
        const char *name;
        const char *version; // nullptr: not there
    } cases[] = {{"A", "200 "}, {"AB", "110 "}, {"a", "120 "}, {"A ", "130 "},
                 {"B", "300 "}, {"", nullptr},    {"C", nullptr},   {"ABC", nullptr}};
    // The plain read and the WithApp read must choose the same element for each name, so both are
    // asked.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZAVRec r = request(c.name);
        ASSERT_EQ(c.version ? 1 : 0, ZAVRecRead("App", &r));
        if (c.version) {
            EXPECT_EQ(c.version, field(r.version));
        }
        ZAVRecWithApp w;
        // The release below also runs when nothing was found, and then it needs a null pointer
        // here.
        memset(&w, 0, sizeof w);
        ASSERT_EQ(c.version ? 1 : 0, ZAVRecReadWithApp("App", c.name, &w));
        if (c.version) {
            EXPECT_EQ(c.version, field(w.rec.version));
        }
        releaseVersionStrings(&w, 1);
        EXPECT_EQ(0, countLine(takeSyslogLines(), "ZAVRecIsEqualInKey", 1109));
    }
    ZAVRec unterminated = request("A");
    memset(unterminated.name, 'A', sizeof unterminated.name);
    EXPECT_EQ(0, ZAVRecRead("App", &unterminated));
    // The list has nine elements. 'junk' is no dictionary and the first X was written without a
    // name, so neither is logged. The other seven log one line apiece, the numeric name included.
    EXPECT_EQ(7, countLine(takeSyslogLines(), "ZAVRecIsEqualInKey", 1109));
}

TEST_F(ReadTest, SecondCopyDeliveredWhenTheFirstFailsACheck)
{
    // No bundle is made at this path, so the check on the record's application fails.
    std::string gone = domain().root() + "/Gone.app";
    // Two different checks are at work: the first A points to a missing application, and the first
    // Varno Develop record is below the minimum version, where "410 " is refused and "420 "
    // passes.
    store("{'App': ['junk', " + recDict("A", "100 ", 1, appInfoEntry(gone, "MrGl")) + ", " +
          recDict("A", "200 ", 2) + "], 'Varno Develop': [" + recDict("Varno Develop", "410 ", 1) +
          ", " + recDict("Varno Develop", "420 ", 2) + "]}");
    ZAVRec r = request("A");
    ASSERT_EQ(1, ZAVRecRead("App", &r));
    EXPECT_EQ("200 ", field(r.version));
    // 415 with CONTINUE marks a record passed over on the keyed path. The search goes on to the
    // next record of that name.
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecArrayReadCore", 415, "CONTINUE"));

    ZAVRec v = request("Varno Develop");
    ASSERT_EQ(1, ZAVRecRead("Varno Develop", &v));
    EXPECT_EQ("420 ", field(v.version));

    // Without the checks (the item write's configuration) the first copy wins.
    ZAVRec unchecked = request("A");
    ASSERT_EQ(1, ZAVRecArrayReadCore("App", 1, &unchecked, zav::keys().name, zav::kUncheckedRead,
                                     nullptr));
    EXPECT_EQ("100 ", field(unchecked.version));
}

// A record that a check refuses is skipped, but one that is chosen and then cannot be decoded ends
// the whole call with -1. Records filled before that point keep their new content, so -1 does not
// mean that the array is unchanged. The keyed path logs 417 for this, the sequential path 429.
TEST_F(ReadTest, UndecodableChosenRecordFailsTheCall)
{
    store("{'App': [" + recDict("A", "100 ", 1) + ", " +
          recDict("B", "200 ", 2, "", "information") + ", " +
          recDict("C", "300 ", 3, "", "", "US  ", "en  ") + "]}");
    // Keyed: the first request is filled, the second's record lacks a key.
    ZAVRec keyed[2] = {request("A"), request("B")};
    takeSyslogLines();
    EXPECT_EQ(-1, keyedPlain("App", 2, keyed));
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecArrayReadCore", 417));
    EXPECT_EQ("100 ", field(keyed[0].version));
    EXPECT_EQ(1u, keyed[0].information);
    EXPECT_EQ(0, ZAVRecRead("App", &keyed[1]));

    // Sequential: element 0 keeps its record.
    ZAVRec seq[3] = {request("x"), request("x"), request("x")};
    // The names "x" match nothing in the store; the sequential path ignores them and overwrites
    // them.
    EXPECT_EQ(-1, ZAVRecArrayRead("App", 3, seq));
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecArrayReadCore", 429));
    EXPECT_STREQ("A", seq[0].name);
    EXPECT_EQ("100 ", field(seq[0].version));
    // With room for one only, the bad record is never visited.
    ZAVRec one = request("x");
    EXPECT_EQ(1, ZAVRecArrayRead("App", 1, &one));
    // Counting has no limit at which it could stop early, so it does reach the bad record, and the
    // failure shows as 0.
    EXPECT_EQ(0, ZAVRecGetCount("App"));
}

// ---- sequential path and counting ---------------------------------------

TEST_F(ReadTest, SequentialTakesAcceptableRecordsInListOrder)
{
    std::string gone = domain().root() + "/Gone.app";
    // 42 is no dictionary and Gone fails its check, so both are passed over. The output position
    // moves on only when a record is delivered, which puts R2 at index 1 although it stands fourth
    // in the list.
    store("{'App': [" + recDict("R1", "100 ") + ", 42, " +
          recDict("Gone", "100 ", 0, appInfoEntry(gone, "MrGl")) + ", " + recDict("R2", "200 ") +
          ", " + recDict("R3", "300 ") + ", " + recDict("R4", "400 ") + ", " +
          recDict("R5", "500 ") + "]}");
    ZAVRec recs[3];
    memset(recs, 0x5A, sizeof recs);
    takeSyslogLines();
    EXPECT_EQ(2, ZAVRecArrayRead("App", 2, recs));
    // One line for two skipped elements: the record that fails its check is logged, the number is
    // not.
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecArrayReadCore", 428, "CONTINUE"));
    EXPECT_STREQ("R1", recs[0].name);
    EXPECT_STREQ("R2", recs[1].name);
    // The list has more records than the count allows, so the element just past the count must
    // still hold the pattern.
    for (UInt8 b : std::string((char *)&recs[2], sizeof recs[2]))
        EXPECT_EQ(0x5A, b);

    ZAVRec all[8];
    // With room to spare, the result is the five acceptable records out of seven elements.
    EXPECT_EQ(5, ZAVRecArrayRead("App", 8, all));
    const char *names[] = {"R1", "R2", "R3", "R4", "R5"};
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(names[i], all[i].name);
    EXPECT_EQ(5, ZAVRecGetCount("App"));
}

TEST_F(ReadTest, CountingMode)
{
    store("{'Three': [" + recDict("A") + ", " + recDict("B") + ", " + recDict("C") + "], 'Bad': [" +
          recDict("A") + ", " + recDict("B", "420 ", 0, "", "region") + ", " + recDict("C") + "]}");
    // One record is enough, because the counting mode reuses the first element and does not step
    // through an array. The number passed as count is therefore no statement about the size of
    // scratch.
    ZAVRec scratch = {};
    EXPECT_EQ(3, sequentialPlain("Three", kZAVCountingMode, &scratch));
    // Every record went through the one scratch record.
    EXPECT_STREQ("C", scratch.name);
    // Counting decodes the records too, so a record without its region fails the count as it would
    // fail a read.
    EXPECT_EQ(-1, sequentialPlain("Bad", kZAVCountingMode, &scratch));

    // The count's console line with the result.
    std::string err = zavtest::captureStderr([] {
        EXPECT_EQ(3, ZAVRecGetCount("Three"));
        EXPECT_EQ(0, ZAVRecGetCount("Bad"));
    });
    // The console line carries the final result: a list that cannot be counted prints 0, not the
    // engine's -1.
    EXPECT_NE(std::string::npos, err.find("count 3\n")) << err;
    EXPECT_NE(std::string::npos, err.find("count 0\n")) << err;

    takeSyslogLines();
    // A null application name is logged under 728, and the call still prints its result line.
    std::string nullErr = zavtest::captureStderr([] { EXPECT_EQ(0, ZAVRecGetCount(nullptr)); });
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecGetCount", 728));
    EXPECT_NE(std::string::npos, nullErr.find("count 0\n")) << nullErr;
}

TEST_F(ReadTest, CountEqualsTheArrayReadWheneverThatSucceeds)
{
    // The rule under test: the count equals the result of an array read with enough room, and is 0
    // where that read gives -1. The stores go through acceptable records, foreign elements,
    // refused records, an undecodable record, an empty list and an absent one.
    std::string gone = domain().root() + "/Gone.app";
    const std::string stores[] = {
        "{'App': [" + recDict("A") + "]}",
        "{'App': [" + recDict("A") + ", 'junk', " + recDict("B") + "]}",
        "{'App': [" + recDict("A", "420 ", 0, appInfoEntry(gone, "MrGl")) + ", " + recDict("B") +
            "]}",
        "{'App': [" + recDict("A", "100 ", 0, appInfoEntry(gone, "MrGl")) + "]}",
        "{'App': ['junk', 7]}",
        "{'App': [" + recDict("A", "420 ", 0, "", "information") + "]}",
        "{'App': []}",
        "{'Other': []}",
    };
    for (const std::string &literal : stores) {
        store(literal);
        // Larger than any list above, so the array's size cannot limit the read and make it differ
        // from the count.
        ZAVRec recs[16];
        SInt32 read = ZAVRecArrayRead("App", 16, recs);
        SInt32 count = ZAVRecGetCount("App");
        EXPECT_GE(count, 0) << literal;
        if (read != -1) {
            EXPECT_EQ(read, count) << literal;
        } else {
            EXPECT_EQ(0, count) << literal;
        }
    }
}

// The Installer entry points must match the plain ones in result and in the bytes written. Both
// members of a pair start from identical memory, so a compare of the whole array also covers
// elements that neither call touches.
TEST_F(ReadTest, InstallerTwinsBehaveAlike)
{
    std::string gone = domain().root() + "/Gone.app";
    const std::string stores[] = {
        "{'App': [" + recDict("A", "100 ", 1) + ", " +
            recDict("B", "200 ", 2, appInfoEntry(gone, "MrGl")) + ", " + recDict("C") + "]}",
        "{'App': [" + recDict("A", "100 ", 0, "", "version") + "]}",
        "{'App': []}",
        "not a plist",
    };
    for (const std::string &literal : stores) {
        // This text is no Python literal, so it goes into the file directly instead of through the
        // fixture's writer.
        if (literal == "not a plist")
            zavtest::writeFile(storePath(), literal);
        else
            store(literal);
        for (const char *name : {"A", "B", "C", "Z"}) {
            ZAVRec a = request(name), b = request(name);
            EXPECT_EQ(ZAVRecRead("App", &a), ZAVRecReadInstaller("App", &b)) << name;
            EXPECT_EQ(0, memcmp(&a, &b, sizeof a)) << name;
        }
        // -1 and 0 are invalid counts, 1 and 2 may stop before the end of a list, and 5 is more
        // than any list here holds.
        for (SInt32 count : {-1, 0, 1, 2, 5}) {
            ZAVRec a[5], b[5];
            memset(a, 0x11, sizeof a);
            memset(b, 0x11, sizeof b);
            EXPECT_EQ(ZAVRecArrayRead("App", count, a), ZAVRecArrayReadInstaller("App", count, b))
                << count;
            EXPECT_EQ(0, memcmp(a, b, sizeof a)) << count;
        }
    }
}

// ---- WithApp reads --------------------------------------------------------

TEST_F(ReadTest, PlainReadsFilterWhatWithAppReadsDeliver)
{
    // The two records fail different checks, one for a missing application and one for its
    // version. Plain reads filter them out, while WithApp reads deliver them and report that the
    // application is not installed.
    std::string gone = domain().root() + "/Gone.app";
    store("{'App': [" + recDict("Gone", "100 ", 7, appInfoEntry(gone, "MrGl")) +
          "], 'Varno Develop': [" + recDict("Varno Develop", "410 ", 5) + "]}");
    struct Case {
        const char *app, *name;
    } cases[] = {{"App", "Gone"}, {"Varno Develop", "Varno Develop"}};
    for (const Case &c : cases) {
        ZAVRec plain = request(c.name);
        EXPECT_EQ(0, ZAVRecRead(c.app, &plain)) << c.app;
        ZAVRec arr[2];
        // 0 and not -1: the list exists and has records, but none passes the checks.
        EXPECT_EQ(0, ZAVRecArrayRead(c.app, 2, arr)) << c.app;
        EXPECT_EQ(0, ZAVRecGetCount(c.app)) << c.app;
        UInt32 value = 9;
        EXPECT_EQ(0, ZAVRecItemRead(c.app, c.name, kZAVItemVersion, &value));

        ZAVRecWithApp w;
        // The nonzero pattern proves that the read itself writes the zero results below; in zeroed
        // memory, fields it had skipped would look right.
        memset(&w, 0x77, sizeof w);
        ASSERT_EQ(1, ZAVRecReadWithApp(c.app, c.name, &w)) << c.app;
        EXPECT_STREQ(c.app, w.appName);
        EXPECT_STREQ(c.name, w.rec.name);
        EXPECT_EQ(0, w.installed);
        EXPECT_EQ(std::string(4, '\0'), field(w.installedVersion));
        EXPECT_EQ(nullptr, w.versionString);

        ZAVRecWithApp ws[2];
        memset(ws, 0x77, sizeof ws);
        ASSERT_EQ(1, ZAVRecArrayReadWithApp(c.app, 2, ws)) << c.app;
        EXPECT_STREQ(c.name, ws[0].rec.name);
        EXPECT_EQ(0, ws[0].installed);
        EXPECT_EQ(nullptr, ws[0].versionString);
        EXPECT_EQ(0x77, ((unsigned char *)&ws[1])[0]); // second element untouched
    }
}

TEST_F(ReadTest, InstallationInformationLiesWithItsRecord)
{
    std::string app = bundle("Elsewhere/Other.app", "OthR", "2.1.0");
    // 'junk' moves the records one place away from their output positions. Installation
    // information filed under the list position would end up beside the wrong record.
    store("{'App': ['junk', " + recDict("Plain", "100 ") + ", " +
          recDict("Located", "210 ", 0, appInfoEntry(app, "OthR")) + "]}");

    // Keyed: the second list element lands in output element 0.
    ZAVRecWithApp w = {};
    ASSERT_EQ(1, ZAVRecReadWithApp("App", "Located", &w));
    EXPECT_EQ(1, w.installed);
    // The bundle's "2.1.0" appears in the four-character form "210 ", while versionString keeps
    // the full text.
    EXPECT_EQ("210 ", field(w.installedVersion));
    ASSERT_NE(nullptr, w.versionString);
    char text[16];
    ASSERT_TRUE(CFStringGetCString(w.versionString, text, sizeof text, kCFStringEncodingUTF8));
    EXPECT_STREQ("2.1.0", text);
    // The string belongs to the caller after a successful read and is released here.
    releaseVersionStrings(&w, 1);

    // Sequential: the first element is passed over, the others keep their own
    // information.
    ZAVRecWithApp ws[3];
    // Zeroed because two of the three elements are filled, and the release at the end goes over
    // all three.
    memset(ws, 0, sizeof ws);
    ASSERT_EQ(2, ZAVRecArrayReadWithApp("App", 3, ws));
    EXPECT_STREQ("Plain", ws[0].rec.name);
    EXPECT_EQ(0, ws[0].installed);
    EXPECT_EQ(nullptr, ws[0].versionString);
    EXPECT_STREQ("Located", ws[1].rec.name);
    EXPECT_EQ(1, ws[1].installed);
    EXPECT_NE(nullptr, ws[1].versionString);
    EXPECT_STREQ("App", ws[1].appName);
    releaseVersionStrings(ws, 3);
}

// Both paths are checked, as each has its own exit for a failed decode: 417 when looking up a
// name, 429 when reading in order.
TEST_F(ReadTest, FailedDeliveryHandsOutNoVersionString)
{
    // The located record's installation information is found before its
    // decode fails for want of "information": the call fails, and the
    // version text made for it is not left in the element, where no caller
    // would know to release it (LeakSanitizer watches).
    std::string app = bundle("Elsewhere/Other.app", "OthR", "2.1.0");
    store("{'App': [" + recDict("Plain") + ", " +
          recDict("Located", "210 ", 0, appInfoEntry(app, "OthR"), "information") + "]}");
    ZAVRecWithApp w;
    memset(&w, 0, sizeof w);
    takeSyslogLines();
    EXPECT_EQ(0, ZAVRecReadWithApp("App", "Located", &w));
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecArrayReadCore", 417));
    EXPECT_EQ(nullptr, w.versionString);

    ZAVRecWithApp ws[2];
    memset(ws, 0, sizeof ws);
    EXPECT_EQ(-1, ZAVRecArrayReadWithApp("App", 2, ws));
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecArrayReadCore", 429));
    // -1 does not undo the first element, so a caller may find a valid record in front of the one
    // that failed.
    EXPECT_STREQ("Plain", ws[0].rec.name); // filled before the failure
    EXPECT_EQ(nullptr, ws[1].versionString);
}

// These records have no application entry; the product is found in the maker's folder by itself.
// The bundle's 4.2.0 corresponds to "420 ", which equals the first record's version, so installed
// is 1. The second record states "410 " and gets 0 and no string, although the same bundle is on
// disk.
TEST_F(ReadTest, CoreProductInstalledInTheMakersFolder)
{
    bundle("Applications/Varno Software/MirelloGallery.app", "MrGl", "4.2.0");
    store("{'MirelloGallery': [" + recDict("MirelloGallery", "420 ", 1) + ", " +
          recDict("MirelloGallery", "410 ", 2) + "]}");
    ZAVRecWithApp w = {};
    ASSERT_EQ(1, ZAVRecReadWithApp("MirelloGallery", "MirelloGallery", &w));
    EXPECT_STREQ("MirelloGallery", w.appName);
    EXPECT_EQ(1, w.installed);
    EXPECT_EQ("420 ", field(w.installedVersion));
    ASSERT_NE(nullptr, w.versionString);
    char text[16];
    ASSERT_TRUE(CFStringGetCString(w.versionString, text, sizeof text, kCFStringEncodingUTF8));
    EXPECT_STREQ("4.2.0", text);
    CFRelease(w.versionString);

    // The second copy states another version: not installed in that one.
    ZAVRecWithApp ws[2] = {};
    ASSERT_EQ(2, ZAVRecArrayReadWithApp("MirelloGallery", 2, ws));
    EXPECT_EQ(1, ws[0].installed);
    EXPECT_EQ(0, ws[1].installed);
    EXPECT_EQ(nullptr, ws[1].versionString);
    EXPECT_EQ("410 ", field(ws[1].rec.version));
    releaseVersionStrings(ws, 2);
}

// In the core product's own list a WithApp read skips an undecodable record and logs CONTINUE,
// where in other lists it fails the call. The array read therefore still delivers Other, and the
// lookup by name ends with 0 because no other copy follows.
TEST_F(ReadTest, UndecodableCoreProductRecordIsPassedOverInWithAppReads)
{
    store("{'MirelloGallery': [" + recDict("MirelloGallery", "420 ", 0, "", "region") + ", " +
          recDict("Other", "100 ") + "]}");
    ZAVRecWithApp ws[2] = {};
    takeSyslogLines();
    EXPECT_EQ(1, ZAVRecArrayReadWithApp("MirelloGallery", 2, ws));
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecArrayReadCore", 428, "CONTINUE"));
    EXPECT_STREQ("Other", ws[0].rec.name);
    ZAVRecWithApp w = {};
    EXPECT_EQ(0, ZAVRecReadWithApp("MirelloGallery", "MirelloGallery", &w));
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecArrayReadCore", 415, "CONTINUE"));
    releaseVersionStrings(ws, 2);
}

// ---- names that do not fit ------------------------------------------------

TEST_F(ReadTest, NamesThatDoNotFitTheirField)
{
    // 31 characters and the NUL fill the name field exactly, so 31 and 32 are the two sides of the
    // limit.
    std::string name31(31, 'n');
    store("{'App': [" + recDict(name31) + "], '" + std::string(40, 'L') + "': [" + recDict("A") +
          "], 'Stored32': [" + recDict(std::string(32, 's')) + "]}");

    // 31 bytes: read normally; 32 bytes: refused, the record untouched.
    ZAVRecWithApp w;
    memset(&w, 0x33, sizeof w);
    ASSERT_EQ(1, ZAVRecReadWithApp("App", name31.c_str(), &w));
    EXPECT_EQ(name31, w.rec.name);
    std::string name32(32, 'n');
    // Filled again because the successful read above has overwritten the pattern that the refused
    // call must leave intact.
    memset(&w, 0x33, sizeof w);
    ZAVRecWithApp before = w;
    EXPECT_EQ(0, ZAVRecReadWithApp("App", name32.c_str(), &w));
    EXPECT_EQ(0, memcmp(&before, &w, sizeof w));

    // A caller's record whose name field holds no NUL never matches, and the
    // compare stays inside the field (AddressSanitizer watches the read).
    auto *r = static_cast<ZAVRec *>(malloc(sizeof(ZAVRec)));
    memset(r, 'n', sizeof r->name);
    // Fills the rest of the structure starting at region, which requires that name is the first
    // member and region follows it directly.
    memset(r->region, 0x44, sizeof *r - sizeof r->name);
    ZAVRec copy = *r;
    EXPECT_EQ(0, ZAVRecRead("App", r));
    EXPECT_EQ(0, memcmp(&copy, r, sizeof copy));
    free(r);

    // A stored name with no room for its NUL does not decode: the sequential
    // read fails, the count is 0, and the name field keeps what it held.
    ZAVRec seq[2];
    memset(seq, 0x44, sizeof seq);
    ZAVRec seqBefore[2];
    memcpy(seqBefore, seq, sizeof seq);
    EXPECT_EQ(-1, ZAVRecArrayRead("Stored32", 2, seq));
    // Of the failed element the name alone is promised to be unchanged; the element after it must
    // be unchanged as a whole.
    EXPECT_EQ(0, memcmp(seqBefore[0].name, seq[0].name, sizeof seq[0].name));
    EXPECT_EQ(0, memcmp(&seqBefore[1], &seq[1], sizeof seq[1]));
    EXPECT_EQ(0, ZAVRecGetCount("Stored32"));
    ZAVRecWithApp stored32[1];
    memset(stored32, 0, sizeof stored32);
    EXPECT_EQ(-1, ZAVRecArrayReadWithApp("Stored32", 1, stored32));
    EXPECT_EQ(nullptr, stored32[0].versionString);

    // An application name that does not fit the appName field it would be
    // copied into: the failure result, the caller's records untouched; 31
    // bytes still fit.
    store("{'App': [" + recDict("A") + "], '" + std::string(31, 'L') + "': [" + recDict("A") +
          "]}");
    // 32 is the first length that does not fit and 40 is well beyond it. The single read answers
    // 0, the array read -1.
    for (size_t n : {32, 40}) {
        std::string longApp(n, 'L');
        SCOPED_TRACE(n);
        ZAVRecWithApp lw, untouched;
        memset(&lw, 0x33, sizeof lw);
        untouched = lw;
        EXPECT_EQ(0, ZAVRecReadWithApp(longApp.c_str(), "A", &lw));
        EXPECT_EQ(0, memcmp(&lw, &untouched, sizeof lw));
        EXPECT_EQ(-1, ZAVRecArrayReadWithApp(longApp.c_str(), 1, &lw));
        EXPECT_EQ(0, memcmp(&lw, &untouched, sizeof lw));
    }
    std::string app31(31, 'L');
    ZAVRecWithApp fits;
    // The boundary from the other side: 31 characters are accepted and copied in full.
    ASSERT_EQ(1, ZAVRecReadWithApp(app31.c_str(), "A", &fits));
    EXPECT_EQ(app31, fits.appName);
    releaseVersionStrings(&fits, 1);
}

// The results are ignored, since the file's stamp is what counts. The calls cover a hit, an absent
// list, an empty list, a foreign element and a record whose application is gone.
TEST_F(ReadTest, ReadsNeverChangeTheStore)
{
    std::string gone = domain().root() + "/Gone.app";
    store("{'App': [" + recDict("A") + ", 'junk', " +
          recDict("G", "100 ", 0, appInfoEntry(gone, "MrGl")) + "], 'Empty': []}");
    fixture::Stamp before = fixture::stamp(storePath());
    ZAVRec r = request("A");
    ZAVRec arr[4];
    ZAVRecWithApp w[4] = {};
    ZAVRecRead("App", &r);
    ZAVRecReadInstaller("Empty", &r);
    ZAVRecArrayRead("App", 4, arr);
    ZAVRecArrayReadInstaller("Absent", 4, arr);
    ZAVRecArrayReadWithApp("App", 4, w);
    // Released before w is used for the next read, which may overwrite the pointer in the first
    // element.
    releaseVersionStrings(w, 4);
    ZAVRecReadWithApp("App", "G", w);
    releaseVersionStrings(w, 1);
    ZAVRecGetCount("App");
    ZAVRecGetCount("Empty");
    EXPECT_TRUE(before == fixture::stamp(storePath()));
}

} // namespace
