// The write family: update by name, append, and what is never overwritten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "WriteHelpers.hpp"
#include "api/Api.hpp"

namespace {

using namespace writetest;

// Drives the write calls of the library against a store file at storePath() and judges them by
// what they return, what they log and what the file then holds. A test starts without a store or
// lays one down with writeStore, makes its calls, and compares the whole file, as plistlib reads
// it, with a Python literal. Where a call must change nothing, fileState is taken before and after
// instead. Log lines are cleared just before the call they belong to, so that the counts cover
// that call alone.
class Write : public zavtest::DomainTest {
  protected:
    // normalized() sorts dictionary keys at every depth but leaves lists in order, so a literal
    // may name its keys in any order while the order of records counts.
    void expectStore(const std::string &literal)
    {
        EXPECT_EQ(zavtest::plistlibRepr(storePath()), normalized(literal));
    }
};

TEST_F(Write, WithoutStoreCreatesItWithOneApplication)
{
    ASSERT_FALSE(zavtest::fileExists(storePath()));
    // The high bit is set on purpose: the store must hold the word as signed, so s() turns
    // 2147483648 into 2147483648 - 4294967296 = -2147483648.
    const ZAVRec recs[] = {rec("Gallery", "210 ", 0x80000000u), rec("Viewer", "105 ")};
    EXPECT_EQ(ZAVRecArrayWrite("MirelloGallery", 2, recs), 2);
    expectStore("{'MirelloGallery': [" + dict("Gallery", "210 ", 0x80000000u) + ", " +
                dict("Viewer", "105 ") + "]}");
}

TEST_F(Write, NewNamesAreAppendedInOrder)
{
    const ZAVRec first[] = {rec("A"), rec("B")};
    ASSERT_EQ(ZAVRecArrayWrite("App", 2, first), 2);
    // "a" comes after "A" is already stored; it has to be appended as a new record, which shows
    // that record names differ by case too.
    const ZAVRec more[] = {rec("C"), rec("a"), rec("D")};
    EXPECT_EQ(ZAVRecArrayWrite("App", 3, more), 3);
    const ZAVRec other = rec("A", "999 ");
    EXPECT_EQ(ZAVRecWrite("app", &other), 1) << "application names differ by case";
    expectStore("{'App': [" + dict("A") + ", " + dict("B") + ", " + dict("C") + ", " + dict("a") +
                ", " + dict("D") + "], 'app': [" + dict("A", "999 ") + "]}");
}

TEST_F(Write, UpdatesFirstMatchInPlaceKeepingOtherKeys)
{
    // These keys are not part of a ZAVRec. dict() adds them after its own five, and the same text
    // is expected again after the update.
    const std::string appinfo =
        ", 'appinfo': {'path': '/Applications/Viewer.app', 'creator': 'MrGl'}, 'note': 'x'";
    writeStore(storePath(), "{'App': [" + dict("A", "100 ", 1, "US  ", "en  ", appinfo) + ", " +
                                dict("B") + ", " + dict("A", "300 ", 3) + "], 'Other': [" +
                                dict("A") + "]}");
    // All four values besides the name differ from the stored ones, so a key left out of the
    // update would show. The word 0xE0000000 is expected as -536870912.
    const ZAVRec update = rec("A", "420 ", 0xE0000000u, "DE  ", "de  ");
    EXPECT_EQ(ZAVRecWrite("App", &update), 1);
    // Only the first "A" changes, and only in the five keys.
    expectStore("{'App': [" + dict("A", "420 ", 0xE0000000u, "DE  ", "de  ", appinfo) + ", " +
                dict("B") + ", " + dict("A", "300 ", 3) + "], 'Other': [" + dict("A") + "]}");
}

TEST_F(Write, TwoRecordsOfOneCallWithOneNameGiveOneDictionary)
{
    const ZAVRec recs[] = {rec("Same", "100 ", 1), rec("Same", "200 ", 2)};
    // The result counts the records taken, not the dictionaries made: the second record finds the
    // one the first has just appended and updates it, so 2 is returned for a list of one.
    EXPECT_EQ(ZAVRecArrayWrite("App", 2, recs), 2);
    expectStore("{'App': [" + dict("Same", "200 ", 2) + "]}");
}

TEST_F(Write, NonDictionaryElementsStayAndEachPassWritesOneContinueLine)
{
    writeStore(storePath(), "{'App': ['junk', " + dict("A") + ", 42]}");
    zavtest::clearSyslogLines();
    // "A" passes 'junk' and stops at its match; "B" passes both and is
    // appended after them.
    const ZAVRec recs[] = {rec("A", "200 "), rec("B")};
    EXPECT_EQ(ZAVRecArrayWrite("App", 2, recs), 2);
    // "A" gives one line and "B" two. The 42 stands behind the match of "A", so a search that ran
    // on past its match would make the total 4.
    EXPECT_EQ(
        zavtest::countLine(zavtest::takeSyslogLines(), "ZAVRecArrayWriteCore", 481, "CONTINUE"), 3);
    expectStore("{'App': ['junk', " + dict("A", "200 ") + ", 42, " + dict("B") + "]}");
}

TEST_F(Write, BadArgumentsLeaveStoreUntouched)
{
    writeStore(storePath(), "{'App': [" + dict("A") + "]}");
    // The inode is part of the comparison, so even a save that wrote the very same bytes would be
    // noticed.
    const FileState before = fileState(storePath());
    const ZAVRec one = rec("B");
    struct Case {
        const char *label;
        const char *appName;
        SInt32 count;
        const ZAVRec *recs;
    } const cases[] = {
        {"NULL name", nullptr, 1, &one},
        {"NULL records", "App", 1, nullptr},
        {"count 0", "App", 0, &one},
        {"count -1", "App", -1, &one},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared in every round; otherwise the line of one case would be counted again in the
        // next.
        zavtest::clearSyslogLines();
        EXPECT_EQ(ZAVRecArrayWrite(c.appName, c.count, c.recs), 0);
        EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVRecArrayWriteCore", 470), 1);
        EXPECT_TRUE(fileState(storePath()) == before);
    }
    // The call for a single record has to refuse the same two null pointers; it has no count that
    // could be wrong.
    EXPECT_EQ(ZAVRecWrite(nullptr, &one), 0);
    EXPECT_EQ(ZAVRecWrite("App", nullptr), 0);
    EXPECT_TRUE(fileState(storePath()) == before);
}

TEST_F(Write, BadArgumentsWithoutStoreCreateNothing)
{
    // The count and the pointer are both bad here, and a refused call must not leave even an empty
    // store behind.
    EXPECT_EQ(ZAVRecArrayWrite("App", 0, nullptr), 0);
    EXPECT_FALSE(zavtest::fileExists(storePath()));
}

TEST_F(Write, StoreThatIsNotAPropertyListDictionaryIsNeverOverwritten)
{
    // The first three contents cannot be read as a property list at all; the last two can, but
    // their top level is not a dictionary. The truncated one keeps just the first 60 bytes of a
    // good dump.
    struct Case {
        const char *label;
        std::string content;
    } const cases[] = {
        {"empty file", ""},
        {"plain text", "not a property list\n"},
        {"truncated XML", zavtest::plistlibDumps("{'App': []}").substr(0, 60)},
        {"top-level array", zavtest::plistlibDumps("[{'name': 'A'}]")},
        {"top-level string", zavtest::plistlibDumps("'App'")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        zavtest::writeFile(storePath(), c.content);
        // Taken anew for each case, since writeFile has just changed the file.
        const FileState before = fileState(storePath());
        zavtest::clearSyslogLines();
        const ZAVRec one = rec("A");
        EXPECT_EQ(ZAVRecWrite("App", &one), 0);
        EXPECT_EQ(ZAVRecArrayWrite("App", 1, &one), 0);
        // Both calls above end in ZAVRecArrayWriteCore, and each logs the refusal once, hence 2.
        EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVRecArrayWriteCore", 473), 2);
        EXPECT_TRUE(fileState(storePath()) == before);
    }
}

TEST_F(Write, ValueUnderTheNameThatIsNotAnArrayLeavesStoreUntouched)
{
    // The dictionary under 'App' even holds a matching name, but it is no list of records, so it
    // must be neither updated nor replaced by a new list.
    writeStore(storePath(), "{'App': {'name': 'A'}, 'Other': [" + dict("A") + "]}");
    const FileState before = fileState(storePath());
    const ZAVRec one = rec("A", "200 ");
    EXPECT_EQ(ZAVRecWrite("App", &one), 0);
    EXPECT_TRUE(fileState(storePath()) == before);
}

// Sound bounds: a record whose name field has no NUL is not stored and not
// counted; the others of the call are.
TEST_F(Write, NameFieldWithoutNulIsSkipped)
{
    writeStore(storePath(), "{'App': [" + dict("A") + "]}");
    ZAVRec recs[] = {rec("B"), rec(""), rec("C")};
    // rec() takes a C string, so the field is filled afterwards; every byte becomes 'X' and no
    // terminator is left.
    memset(recs[1].name, 'X', sizeof recs[1].name);
    zavtest::clearSyslogLines();
    EXPECT_EQ(ZAVRecArrayWrite("App", 3, recs), 2);
    auto lines = zavtest::takeSyslogLines();
    EXPECT_EQ(zavtest::countLine(lines, "ZAVArrayAppendZAVRec", 936), 1);
    // Its name cannot be compared with any element's: said once for each
    // element holding a name ("A", and "B" appended before it).
    EXPECT_EQ(zavtest::countLine(lines, "ZAVRecIsEqualInKey", 1109), 2);
    expectStore("{'App': [" + dict("A") + ", " + dict("B") + ", " + dict("C") + "]}");

    // The list now holds "A", "B" and "C", so the failed comparison is logged three times. The
    // count relies on takeSyslogLines having removed the two lines of the first call.
    EXPECT_EQ(ZAVRecWrite("App", &recs[1]), 0);
    EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVRecIsEqualInKey", 1109), 3);
    expectStore("{'App': [" + dict("A") + ", " + dict("B") + ", " + dict("C") + "]}");
}

TEST_F(Write, WithoutCreateListMissingApplicationIsNotAdded)
{
    // The last argument of ZAVRecArrayWriteCore is 0 throughout this test: an application that is
    // not in the store is then left out and the result is 0.
    const ZAVRec one = rec("A");
    // On a machine without a store nothing is created.
    EXPECT_EQ(ZAVRecArrayWriteCore("App", 1, &one, 0), 0);
    EXPECT_FALSE(zavtest::fileExists(storePath()));

    writeStore(storePath(), "{'Other': [" + dict("A") + "]}");
    const FileState before = fileState(storePath());
    EXPECT_EQ(ZAVRecArrayWriteCore("App", 1, &one, 0), 0);
    EXPECT_TRUE(fileState(storePath()) == before);

    // An existing list is written to as usual.
    const ZAVRec update = rec("A", "777 ");
    EXPECT_EQ(ZAVRecArrayWriteCore("Other", 1, &update, 0), 1);
    expectStore("{'Other': [" + dict("A", "777 ") + "]}");
}

TEST_F(Write, FailedSaveGivesZeroAndKeepsTheStore)
{
    writeStore(storePath(), "{'App': [" + dict("A") + "]}");
    const FileState before = fileState(storePath());
    // A control character cannot be carried by XML 1.0: the rendering, and
    // so the save, fails.
    const ZAVRec recs[] = {rec("B"), rec("bad\x01name")};
    zavtest::clearSyslogLines();
    // "B" alone could have been stored, but one save carries the whole call, so the result is 0
    // and not 1.
    EXPECT_EQ(ZAVRecArrayWrite("App", 2, recs), 0);
    EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVRecArrayWriteCore", 497), 1);
    EXPECT_TRUE(fileState(storePath()) == before);
}

TEST_F(Write, RewriteWithSameValuesKeepsContent)
{
    const ZAVRec recs[] = {rec("A", "420 ", 0x80000000u), rec("B")};
    ASSERT_EQ(ZAVRecArrayWrite("App", 2, recs), 2);
    const std::string first = zavtest::readFile(storePath());
    // The second call has to find both names and update them; appending again would make four
    // records and a different text.
    ASSERT_EQ(ZAVRecArrayWrite("App", 2, recs), 2);
    // Only the bytes are compared: a save replaces the file, so its inode may differ.
    EXPECT_EQ(zavtest::readFile(storePath()), first);
    // The text itself holds the signed values.
    EXPECT_NE(first.find("<integer>-2147483648</integer>"), std::string::npos);
    // The version "420 " is the bytes 34 32 30 20, read with the first as most significant:
    // 0x34323020 = 875704352.
    EXPECT_NE(first.find("<integer>875704352</integer>"), std::string::npos);
}

} // namespace
