// Deleting records by name and whole application lists.

#include <cstring>

#include "StoreFixture.hpp"
#include "TestSupport.hpp"
#include "ZAVRecLib.h"
#include "api/Api.hpp"

using fixture::rec;
using fixture::recDict;
using zavtest::countLine;
using zavtest::plistlibRepr;
using zavtest::takeSyslogLines;

namespace {

// Each test writes a store from a Python literal, calls the delete functions with key records or
// an application name, and lets Python load the file again to compare it with the expected
// literal. Comparing contents can't show whether a file was rewritten, so where that matters the
// tests compare file stamps or raw bytes instead. The syslog is emptied before the calls under
// test and taken again after them, so the counted lines belong to those calls alone.
class DeleteTest : public zavtest::DomainTest {
  protected:
    void store(const std::string &rootLiteral) { fixture::writeStore(storePath(), rootLiteral); }
    // The store as plistlib reads it, compared with a Python literal.
    bool storeIs(const std::string &rootLiteral)
    {
        std::string out;
        // The comparison is by value: layout and key order in the file don't matter, but the order
        // of list elements does. A missing or unreadable store raises an exception in Python,
        // which also ends with a nonzero code and so counts as a mismatch.
        int rc = zavtest::runPython("import plistlib,sys\n"
                                    "with open(sys.argv[1],'rb') as f: v=plistlib.load(f)\n"
                                    "sys.exit(0 if v == eval(sys.argv[2]) else 1)\n",
                                    {storePath(), rootLiteral}, &out);
        if (rc != 0) ADD_FAILURE() << "store is " << plistlibRepr(storePath());
        return rc == 0;
    }
};

TEST_F(DeleteTest, EveryRecordOfTheNameGoes)
{
    // The two A records differ in their second argument, so they are separate records that share a
    // name. The lower-case one must stay, which shows that matching respects case.
    std::string a1 = recDict("A", "100 "), a2 = recDict("A", "200 "), b = recDict("B"),
                lower = recDict("a");
    store("{'App': [" + a1 + ", " + b + ", " + a2 + ", " + lower + "]}");
    ZAVRec keys[2] = {rec("A"), rec("A")};
    // The second key of the same name finds nothing more.
    EXPECT_EQ(2, ZAVRecArrayDelete("App", 2, keys));
    EXPECT_TRUE(storeIs("{'App': [" + b + ", " + lower + "]}"));

    // Two keys removing one record each would have passed the check above as well. A single key
    // shows that one key takes both matches.
    store("{'App': [" + a1 + ", " + b + ", " + a2 + "]}");
    ZAVRec key = rec("A");
    // The result is 1 although two records go, so it tells that something was removed, not how
    // many. ZAVRecArrayDelete gives the number of records.
    EXPECT_EQ(1, ZAVRecDelete("App", &key));
    EXPECT_TRUE(storeIs("{'App': [" + b + "]}"));
    // Nothing left of that name: 0, and the store stays as it was.
    EXPECT_EQ(0, ZAVRecDelete("App", &key));
    EXPECT_TRUE(storeIs("{'App': [" + b + "]}"));
}

TEST_F(DeleteTest, RemovingTheLastRecordRemovesTheEntry)
{
    store("{'App': [" + recDict("A") + "], 'Other': [" + recDict("O") + "]}");
    ZAVRec key = rec("A");
    EXPECT_EQ(1, ZAVRecDelete("App", &key));
    EXPECT_TRUE(storeIs("{'Other': [" + recDict("O") + "]}"));
}

TEST_F(DeleteTest, ExistingEmptyListIsRemovedAndTheStoreSaved)
{
    // Hand-written XML, so that a save shows in the bytes.
    std::string xml = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>App</key><array/><key>Other</key><array/></dict></plist>\n";
    zavtest::writeFile(storePath(), xml);
    ZAVRec key = rec("A");
    EXPECT_EQ(0, ZAVRecDelete("App", &key));
    EXPECT_NE(xml, zavtest::readFile(storePath()));
    // Other holds an empty list too and stays: the call drops just the empty list of the
    // application it names.
    EXPECT_TRUE(storeIs("{'Other': []}"));
}

TEST_F(DeleteTest, NoStoreFile)
{
    ZAVRec key = rec("A");
    EXPECT_EQ(0, ZAVRecDelete("App", &key));
    EXPECT_EQ(0, ZAVRecArrayDelete("App", 1, &key));
    EXPECT_FALSE(zavtest::fileExists(storePath()));
    // This call has to come last. Deleting by key leaves a missing store missing, while
    // ZAVRecAllDelete saves an empty one, which would spoil the check that no file exists.
    EXPECT_EQ(0, ZAVRecAllDelete("App"));
    ASSERT_TRUE(zavtest::fileExists(storePath()));
    EXPECT_TRUE(storeIs("{}"));
}

TEST_F(DeleteTest, NonDictionaryElementsSurvive)
{
    store("{'App': ['junk', " + recDict("A") + ", 7, " + recDict("B") + "], 'Only': [1, " +
          recDict("A") + "]}");
    ZAVRec key = rec("A");
    takeSyslogLines();
    // Of the four elements, 'junk' and 7 are not dictionaries. One key means one pass over the
    // list, hence two CONTINUE lines.
    EXPECT_EQ(1, ZAVRecArrayDelete("App", 1, &key));
    EXPECT_EQ(2, countLine(takeSyslogLines(), "ZAVRecArrayDelete", 677, "CONTINUE"));
    // A list holding only such elements after the removal keeps its entry.
    EXPECT_EQ(1, ZAVRecDelete("Only", &key));
    EXPECT_TRUE(storeIs("{'App': ['junk', 7, " + recDict("B") + "], 'Only': [1]}"));
}

TEST_F(DeleteTest, UnloadableStoreIsLeftUntouched)
{
    ZAVRec key = rec("A");
    // An empty file, text that is no property list, and a valid property list whose root is an
    // array must all be treated alike.
    for (const char *text : {"", "garbage", "<plist version=\"1.0\"><array/></plist>"}) {
        zavtest::writeFile(storePath(), text);
        fixture::Stamp before = fixture::stamp(storePath());
        takeSyslogLines();
        EXPECT_EQ(0, ZAVRecDelete("App", &key)) << text;
        EXPECT_EQ(-1, ZAVRecArrayDelete("App", 1, &key)) << text;
        EXPECT_EQ(-1, ZAVRecAllDelete("App")) << text;
        auto lines = takeSyslogLines();
        // There is one direct call, yet two lines: ZAVRecDelete works through ZAVRecArrayDelete
        // and turns its -1 into 0.
        EXPECT_EQ(2, countLine(lines, "ZAVRecArrayDelete", 667)) << text;
        EXPECT_EQ(1, countLine(lines, "ZAVRecAllDelete", 707)) << text;
        EXPECT_TRUE(before == fixture::stamp(storePath())) << text;
    }
}

TEST_F(DeleteTest, FailuresAndAbsentApplications)
{
    std::string literal = "{'App': [" + recDict("A") + "], 'NotAList': 'text'}";
    store(literal);
    ZAVRec key = rec("A");
    takeSyslogLines();
    EXPECT_EQ(-1, ZAVRecArrayDelete("App", 0, &key));
    EXPECT_EQ(-1, ZAVRecArrayDelete("App", -1, &key));
    EXPECT_EQ(-1, ZAVRecArrayDelete("App", 1, nullptr));
    EXPECT_EQ(-1, ZAVRecArrayDelete(nullptr, 1, &key));
    EXPECT_EQ(0, ZAVRecDelete(nullptr, &key));
    EXPECT_EQ(-1, ZAVRecAllDelete(nullptr));
    auto lines = takeSyslogLines();
    // Four direct calls and the one made by ZAVRecDelete with a null name give five.
    EXPECT_EQ(5, countLine(lines, "ZAVRecArrayDelete", 664));
    EXPECT_EQ(1, countLine(lines, "ZAVRecAllDelete", 704));

    fixture::Stamp before = fixture::stamp(storePath());
    // No entry: 0 and nothing saved; a value that is not a list: -1.
    EXPECT_EQ(0, ZAVRecArrayDelete("Absent", 1, &key));
    EXPECT_EQ(-1, ZAVRecArrayDelete("NotAList", 1, &key));
    EXPECT_EQ(0, ZAVRecDelete("NotAList", &key));
    EXPECT_EQ(0, ZAVRecDelete("app", &key)); // names are exact
    EXPECT_TRUE(before == fixture::stamp(storePath()));

    // A key record whose name field holds no NUL removes nothing.
    ZAVRec noNul;
    // Every byte is 'A', so the name field begins like the stored name A but never ends. One key
    // against one record gives the single log line below.
    memset(&noNul, 'A', sizeof noNul);
    takeSyslogLines();
    EXPECT_EQ(0, ZAVRecDelete("App", &noNul));
    EXPECT_EQ(1, countLine(takeSyslogLines(), "ZAVRecIsEqualInKey", 1109));
    EXPECT_TRUE(storeIs(literal));
}

TEST_F(DeleteTest, AllDeleteCountsEveryElement)
{
    store("{'App': [" + recDict("A") + ", 'junk', " + recDict("B") + ", 3], 'Other': [" +
          recDict("O") + "]}");
    // Two records, a string and a number make 4: unlike deletion by key, this neither skips nor
    // keeps elements that are not dictionaries.
    EXPECT_EQ(4, ZAVRecAllDelete("App"));
    EXPECT_TRUE(storeIs("{'Other': [" + recDict("O") + "]}"));
    // No entry: 0, and the store is saved all the same.
    EXPECT_EQ(0, ZAVRecAllDelete("App"));
    EXPECT_EQ(0, ZAVRecAllDelete("other"));
    EXPECT_TRUE(storeIs("{'Other': [" + recDict("O") + "]}"));
}

} // namespace
