// zavrec delete: a record of a name, an application's whole list, and no
// store made where there was none.
#include "ToolFixture.hpp"

#include <string>

namespace {

using namespace tooltest;

// A stands twice, with different regions, around B, so one delete must remove both copies and
// leave B and the other application alone.
TEST_F(ToolTest, DeleteARecordAndAnApplication)
{
    writeStore("{'App':[" + rec("A", "US  ", "en  ", "100 ", 0) + "," +
               rec("B", "US  ", "en  ", "100 ", 0) + "," + rec("A", "DE  ", "de  ", "100 ", 0) +
               "],'Keep':[" + rec("K", "US  ", "en  ", "100 ", 0) + "]}");
    Result d = zavrec({"delete", "App", "A"});
    EXPECT_EQ(d.status, 0) << d.err;
    // Codes are stored as big-endian integers of their four bytes: 'US  ' is 0x55532020, which is
    // 1431511072.
    EXPECT_EQ(zavtest::plistlibRepr(storePath()),
              "{'App': [{'information': 0, 'language': 1701716000, 'name': 'B', 'region': "
              "1431511072, 'version': 825241632}], 'Keep': [{'information': 0, 'language': "
              "1701716000, 'name': 'K', 'region': 1431511072, 'version': 825241632}]}");
    Result again = zavrec({"delete", "App", "A"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "zavrec: the application 'App' has no record named 'A'\n");

    // The application's key must go too, not stay behind with an empty list, so the second delete
    // finds no application.
    EXPECT_EQ(zavrec({"delete", "App"}).status, 0);
    EXPECT_EQ(zavtest::plistlibRepr(storePath()),
              "{'Keep': [{'information': 0, 'language': 1701716000, 'name': 'K', 'region': "
              "1431511072, 'version': 825241632}]}");
    Result gone = zavrec({"delete", "App"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "zavrec: there is no application named 'App' in the store\n");
}

// Without a store the error is the same as for an unknown application, and the failed delete must
// not leave a new file behind.
TEST_F(ToolTest, DeleteWithoutAStoreCreatesNothing)
{
    Result r = zavrec({"delete", "App"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavrec: there is no application named 'App' in the store\n");
    EXPECT_FALSE(fileExists(storePath()));
}

} // namespace
