// Item access: one code or one flag bit of one record.

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "StoreFixture.hpp"
#include "store/Store.hpp"
#include "TestSupport.hpp"
#include "ZAVRecLib.h"

using fixture::appInfoEntry;
using fixture::code;
using fixture::field;
using fixture::recDict;
using zavtest::countLine;
using zavtest::takeSyslogLines;

namespace {

// Puts ZAVRecItemRead and ZAVRecItemWrite through a store file that the test writes beforehand,
// then judges them by return value, file content, file stamp and syslog lines. The usual path is
// store(), the item call, then storeIs() on the whole file or readBack() on one record. Comparing
// the whole file catches damage to neighbouring records and extra keys as well as the intended
// change. The later tests cover how a write's two loads share one tree, and writers in several
// processes. Two library switches, the snapshots and the load hook, are process-wide state and
// must be put back by the test that changes them.
class ItemTest : public zavtest::DomainTest {
  protected:
    // rootLiteral is a Python dict that maps application names to lists of record dictionaries;
    // the tests build it from recDict() strings.
    void store(const std::string &rootLiteral) { fixture::writeStore(storePath(), rootLiteral); }
    bool storeIs(const std::string &rootLiteral)
    {
        return fixture::storeIs(storePath(), rootLiteral);
    }
    // The array read takes records in list order and does not look up the requested name, so a
    // count of 1 delivers the first acceptable record. Use this helper on lists that hold a single
    // record.
    ZAVRec readBack(const char *app, const char *name)
    {
        ZAVRec r = fixture::request(name);
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
        // in a function that returns a ZAVRec.
        EXPECT_EQ(1, ZAVRecArrayRead(app, 1, &r));
        return r;
    }
};

// Copies the bytes instead of computing a number, so memory holds the characters in order on any
// host. On a little-endian machine "FR  " becomes 0x20205246. The argument must have at least four
// readable bytes.
UInt32 word(const char *four)
{
    UInt32 w;
    memcpy(&w, four, 4);
    return w;
}

// A bit selector gives 0 or 1, not the masked word: with information 0x80000000, bit 31 reads as
// 1. The code selectors give the four characters unchanged.
TEST_F(ItemTest, ReadGivesCodesAndBits)
{
    store("{'App': [" + recDict("R", "420 ", 0x80000000u, "", "", "FR  ", "fr  ") + "]}");
    struct Case {
        UInt32 item;
        UInt32 expected;
    } cases[] = {
        {kZAVItemRegion, word("FR  ")},  {kZAVItemLanguage, word("fr  ")},
        {kZAVItemVersion, word("420 ")}, {kZAVItemInformationBit31, 1},
        {kZAVItemInformationBit30, 0},   {kZAVItemInformationBit29, 0},
    };
    for (const Case &c : cases) {
        // Set again for each row, so a read that returned 1 without storing a value would fail the
        // compare.
        UInt32 value = 0xDEADBEEF;
        EXPECT_EQ(1, ZAVRecItemRead("App", "R", c.item, &value)) << c.item;
        EXPECT_EQ(c.expected, value) << c.item;
    }
    // Selector 2 gives the four bytes as they stand in the record.
    UInt32 value = 0;
    ASSERT_EQ(1, ZAVRecItemRead("App", "R", kZAVItemVersion, &value));
    EXPECT_EQ("420 ", field(reinterpret_cast<const char *>(&value)));
}

// A refused read returns 0 and leaves the caller's value as it was. Null pointers and a name that
// is too long are logged once under 566; an unknown selector, a missing record or list, and a
// record whose application path is gone are not logged there.
TEST_F(ItemTest, ReadRefusals)
{
    std::string gone = "/nonexistent-zav/Gone.app";
    store("{'App': [" + recDict("R") + ", " + recDict("G", "420 ", 0, appInfoEntry(gone, "MrGl")) +
          "]}");
    // The longest name that fits is 31 bytes, because the field also needs its NUL; 32 is the
    // first length refused.
    std::string name32(32, 'n');
    struct Case {
        const char *what;
        const char *app;
        const char *name;
        UInt32 item;
        bool nullValue;
        bool logs566;
    } cases[] = {
        {"selector 6", "App", "R", 6, false, false},
        {"selector 0xFFFFFFFF", "App", "R", 0xFFFFFFFFu, false, false},
        {"absent record", "App", "X", 0, false, false},
        {"appinfo path gone", "App", "G", 0, false, false},
        {"absent application", "Nope", "R", 0, false, false},
        {"appName NULL", nullptr, "R", 0, false, true},
        {"recordName NULL", "App", nullptr, 0, false, true},
        {"value NULL", "App", "R", 0, true, true},
        {"32-byte name", "App", name32.c_str(), 0, false, true},
    };
    for (const Case &c : cases) {
        UInt32 value = 0xDEADBEEF;
        // Drops what earlier calls logged, so the count below belongs to this row alone.
        takeSyslogLines();
        EXPECT_EQ(0, ZAVRecItemRead(c.app, c.name, c.item, c.nullValue ? nullptr : &value))
            << c.what;
        EXPECT_EQ(0xDEADBEEF, value) << c.what;
        auto lines = takeSyslogLines();
        EXPECT_EQ(c.logs566 ? 1 : 0, countLine(lines, "ZAVRecItemRead", 566)) << c.what;
    }
}

// The value counts as true or false: 2 sets bit 30, where shifting it into place would have hit
// bit 31. The word goes 0x2000000F, 0x6000000F (30 set), 0x4000000F (29 cleared), 0xC000000F (31
// set), 0x8000000F (30 cleared). The low 0xF shows that the other bits are kept.
TEST_F(ItemTest, WriteSetsAndClearsOneBit)
{
    store("{'App': [" + recDict("R", "420 ", 0x2000000Fu) + "]}");
    UInt32 two = 2, zero = 0;
    ASSERT_EQ(1, ZAVRecItemWrite("App", "R", kZAVItemInformationBit30, &two));
    EXPECT_EQ(0x6000000Fu, readBack("App", "R").information);
    ASSERT_EQ(1, ZAVRecItemWrite("App", "R", kZAVItemInformationBit29, &zero));
    EXPECT_EQ(0x4000000Fu, readBack("App", "R").information);
    ASSERT_EQ(1, ZAVRecItemWrite("App", "R", kZAVItemInformationBit31, &two));
    EXPECT_EQ(0xC000000Fu, readBack("App", "R").information);
    ASSERT_EQ(1, ZAVRecItemWrite("App", "R", kZAVItemInformationBit30, &zero));
    ZAVRec r = readBack("App", "R");
    EXPECT_EQ(0x8000000Fu, r.information);
    // The other fields are written back as they were read.
    EXPECT_EQ("420 ", field(r.version));
    EXPECT_EQ("US  ", field(r.region));
    EXPECT_EQ("en  ", field(r.language));
}

// The application entry and the key 'extra' must come through a region write unchanged, so the
// write has to edit the stored dictionary and not replace it with one built from the record's
// fields.
TEST_F(ItemTest, WriteCodeKeepsTheRest)
{
    std::string app = domain().root() + "/Elsewhere/Other.app";
    zavtest::makeBundle(app, zavtest::infoPlist({{"CFBundleVersion", "1.0"}}), "OthR");
    store("{'App': [" + recDict("R", "420 ", 5, appInfoEntry(app, "OthR") + ", 'extra': 1") + "]}");
    UInt32 value = word("DE  ");
    ASSERT_EQ(1, ZAVRecItemWrite("App", "R", kZAVItemRegion, &value));
    EXPECT_TRUE(storeIs(
        "{'App': [" +
        recDict("R", "420 ", 5, appInfoEntry(app, "OthR") + ", 'extra': 1", "", "DE  ") + "]}"));
}

// A name the list lacks is appended, not refused. Codes that the call does not give become four
// spaces and information starts at 0, so writing bit 29 yields exactly 0x20000000. The expected
// text also fixes the order: new records go to the end.
TEST_F(ItemTest, NewNameIsAppendedWithDefaultCodes)
{
    store("{'App': [" + recDict("R") + "]}");
    UInt32 version = word("510 ");
    ASSERT_EQ(1, ZAVRecItemWrite("App", "New", kZAVItemVersion, &version));
    UInt32 one = 1;
    ASSERT_EQ(1, ZAVRecItemWrite("App", "Flag", kZAVItemInformationBit29, &one));
    EXPECT_TRUE(storeIs("{'App': [" + recDict("R") + ", " +
                        recDict("New", "510 ", 0, "", "", "    ", "    ") + ", " +
                        recDict("Flag", "    ", 0x20000000u, "", "", "    ", "    ") + "]}"));
}

// An item write can add a record to a list but creates neither the list nor the file. ZAVRecWrite
// differs: with no store it succeeds.
TEST_F(ItemTest, WriteNeverMakesAListOrAStore)
{
    UInt32 one = 1;
    EXPECT_EQ(0, ZAVRecItemWrite("App", "R", kZAVItemInformationBit31, &one));
    EXPECT_FALSE(zavtest::fileExists(storePath()));

    store("{'Other': [" + recDict("R") + "]}");
    // Taken after store() has written the file, so an equal stamp later means that the refused
    // call left it alone.
    fixture::Stamp before = fixture::stamp(storePath());
    EXPECT_EQ(0, ZAVRecItemWrite("App", "R", kZAVItemInformationBit31, &one));
    EXPECT_TRUE(before == fixture::stamp(storePath()));
}

// The same refusals as for reading, logged under 605. The row with selector 6 and a new name shows
// that a bad selector is refused without first appending the record.
TEST_F(ItemTest, WriteRefusals)
{
    store("{'App': [" + recDict("R") + "]}");
    fixture::Stamp before = fixture::stamp(storePath());
    std::string name32(32, 'n');
    UInt32 one = 1;
    struct Case {
        const char *what;
        const char *app;
        const char *name;
        UInt32 item;
        UInt32 *value;
        bool logs605;
    } cases[] = {
        {"selector 6", "App", "R", 6, &one, false},
        {"selector 0xFFFFFFFF", "App", "R", 0xFFFFFFFFu, &one, false},
        {"selector 6, new name", "App", "X", 6, &one, false},
        {"appName NULL", nullptr, "R", 0, &one, true},
        {"recordName NULL", "App", nullptr, 0, &one, true},
        {"value NULL", "App", "R", 0, nullptr, true},
        {"32-byte name", "App", name32.c_str(), 0, &one, true},
    };
    for (const Case &c : cases) {
        takeSyslogLines();
        EXPECT_EQ(0, ZAVRecItemWrite(c.app, c.name, c.item, c.value)) << c.what;
        EXPECT_EQ(c.logs605 ? 1 : 0, countLine(takeSyslogLines(), "ZAVRecItemWrite", 605))
            << c.what;
        // The stamp dates from before the loop, so a row that touched the file would make the rows
        // after it fail too.
        EXPECT_TRUE(before == fixture::stamp(storePath())) << c.what;
    }
}

// The item write looks its record up without the check on the application's path, while the item
// read applies that check. So the write succeeds on G, and reading the same bit back still returns
// 0 and leaves 7 in value.
TEST_F(ItemTest, WriteReachesRecordsThatPlainReadsPassOver)
{
    std::string gone = "/nonexistent-zav/Gone.app";
    store("{'App': [" + recDict("G", "420 ", 0, appInfoEntry(gone, "MrGl")) + "]}");
    UInt32 one = 1;
    ASSERT_EQ(1, ZAVRecItemWrite("App", "G", kZAVItemInformationBit31, &one));
    EXPECT_TRUE(storeIs("{'App': [" +
                        recDict("G", "420 ", 0x80000000u, appInfoEntry(gone, "MrGl")) + "]}"));
    UInt32 value = 7;
    EXPECT_EQ(0, ZAVRecItemRead("App", "G", kZAVItemInformationBit31, &value));
    EXPECT_EQ(7u, value);
}

// With its region key missing the record cannot be decoded, so the write starts from default
// fields: version "420 " turns into spaces, and information 9 is dropped before bit 30 is set,
// giving 0x40000000 and not 0x40000009. The key 'extra' stays.
TEST_F(ItemTest, UndecodableRecordIsRewrittenFromDefaults)
{
    store("{'App': [" + recDict("R", "420 ", 9, ", 'extra': 1", "region") + "]}");
    UInt32 one = 1;
    ASSERT_EQ(1, ZAVRecItemWrite("App", "R", kZAVItemInformationBit30, &one));
    EXPECT_TRUE(storeIs("{'App': [" +
                        recDict("R", "    ", 0x40000000u, ", 'extra': 1", "", "    ", "    ") +
                        "]}"));
}

// The write changes the store its read loaded: the file is read and
// parsed once per call. What stands in the file when the write's turn to
// load comes (here put there behind the writers' lock, which no writer
// that takes the lock can do) is not read again, and since it is not what
// the read loaded, the save finds the store changed and replaces nothing;
// with the call's sharing off (the library's own switch for its benchmark
// and tests) the write reads the file again and saves it changed.
std::string gReplacement;
// The hook receives nothing but a Boolean, so the path, the text and the counter reach it through
// globals.
std::string gReplacementPath;
// Must be 0 at the start of each round, or the hook misses the second load.
int gLoads = 0;

// Within one item write the first load is its read and the second its write, so the file changes
// exactly between the two.
void replaceAtTheSecondLoad(Boolean)
{
    if (++gLoads == 2) zavtest::writeFile(gReplacementPath, gReplacement);
}

TEST_F(ItemTest, WriteReadsTheStoreOnce)
{
    gReplacementPath = storePath();
    gReplacement = zavtest::plistlibDumps("{'App': [" + recDict("R", "999 ", 0) + "], 'Other': [" +
                                          recDict("X", "100 ", 0) + "]}");
    for (bool snapshots : {true, false}) {
        SCOPED_TRACE(snapshots);
        store("{'App': [" + recDict("R", "420 ", 0) + "]}");
        zav::setCallSharing(snapshots);
        gLoads = 0;
        zav::setStoreLoadHook(replaceAtTheSecondLoad);
        UInt32 one = 1;
        const SInt32 result = ZAVRecItemWrite("App", "R", kZAVItemInformationBit31, &one);
        zav::setStoreLoadHook(nullptr);
        zav::setCallSharing(true);
        EXPECT_EQ(gLoads, 2) << "a read and a write";
        if (snapshots) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(zav::lastStoreFailure().problem, zav::StoreProblem::StoreChanged);
            EXPECT_TRUE(storeIs("{'App': [" + recDict("R", "999 ", 0) + "], 'Other': [" +
                                recDict("X", "100 ", 0) + "]}"))
                << "the store put in place behind the lock was replaced";
        } else {
            // The record as the read found it, with the bit set, and the
            // list the file gained.
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(storeIs("{'App': [" + recDict("R", "420 ", 0x80000000u) + "], 'Other': [" +
                                recDict("X", "100 ", 0) + "]}"));
        }
    }
}

// A read of one application builds only that application's list; the
// item write's read must not, since its write saves the tree it loaded:
// every other application stays, whole, as the file held it.
TEST_F(ItemTest, WriteKeepsEveryOtherApplication)
{
    const std::string others = "'Other': [" + recDict("X", "100 ", 0) + ", " +
                               recDict("Y", "200 ", 7) + "], 'Third': [" + recDict("Z", "300 ", 0) +
                               "], 'Empty': []";
    for (bool snapshots : {true, false}) {
        SCOPED_TRACE(snapshots);
        store("{'App': [" + recDict("R", "420 ", 0) + "], " + others + "}");
        zav::setCallSharing(snapshots);
        UInt32 one = 1;
        const SInt32 result = ZAVRecItemWrite("App", "R", kZAVItemInformationBit31, &one);
        zav::setCallSharing(true);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(
            storeIs("{'App': [" + recDict("R", "420 ", 0x80000000u) + "], " + others + "}"));
    }
}

// All three children change the same 32-bit word, so a write must hold its read and its save
// together, or it puts back the others' old bits. From 0x0000000A the final state is 0xE000000A:
// bits 31, 30 and 29 set, the low bits kept.
TEST_F(ItemTest, ConcurrentWritesOfDifferentBitsAllTakeEffect)
{
    store("{'App': [" + recDict("R", "420 ", 0x0000000Au) + "]}");
    const UInt32 items[] = {kZAVItemInformationBit31, kZAVItemInformationBit30,
                            kZAVItemInformationBit29};
    std::vector<pid_t> children;
    for (UInt32 item : items) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only this process changes its bit, so reading it back must
            // always give what it wrote last: another writer that saved a
            // record read before this write would have undone it.
            int failures = 0, lost = 0;
            UInt32 one = 1, zero = 0;
            auto setAndCheck = [&](UInt32 *value) {
                failures += ZAVRecItemWrite("App", "R", item, value) != 1;
                // 7 is neither 0 nor 1, so a read that stored nothing counts as lost.
                UInt32 seen = 7;
                if (ZAVRecItemRead("App", "R", item, &seen) != 1 || seen != *value) ++lost;
            };
            for (int i = 0; i < 150; ++i) {
                setAndCheck(&one);
                setAndCheck(&zero);
            }
            // Ends with the bit set, after 150 set and clear pairs, so the parent knows the final
            // word.
            setAndCheck(&one);
            // _exit skips the exit handlers and buffered output that the child inherited from the
            // test process. A failed write (1) takes precedence over a lost change (2).
            _exit(failures ? 1 : lost ? 2 : 0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // The exit status has a meaning only if the child ended normally and not by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status))
            << (WEXITSTATUS(status) == 1 ? "a write failed" : "another writer undid a change");
    }
    ZAVRec r = readBack("App", "R");
    EXPECT_EQ(0xE000000Au, r.information);
    EXPECT_EQ("420 ", field(r.version));
}

} // namespace
