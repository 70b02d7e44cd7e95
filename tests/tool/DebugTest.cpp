// zavrec --debug: debugging on for the run, with the library's GOTO and
// CONTINUE lines on standard error as well as in the system log, where no
// system log may run; without it they never reach standard error, marker or
// not.
#include "ToolFixture.hpp"

#include <string>

namespace {

using namespace tooltest;

const char kCannotRead[] = "zavrec: the records of 'App' cannot be read: one of them does not "
                           "decode; run 'zavrec check'\n";

TEST_F(ToolTest, DebugListOfADamagedStoreShowsTheGotoLineOnStandardError)
{
    // A record without its codes: the read engine gives up on the list.
    writeStore("{'App':[{'name':'x','region':1}]}");
    Result plain = zavrec({"list"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, kCannotRead);

    Result debug = zavrec({"--debug", "list"});
    EXPECT_EQ(debug.status, plain.status);
    EXPECT_EQ(debug.out, plain.out);
    EXPECT_EQ(debug.err, std::string("ZAVRecLib:ZAVRecArrayReadCore:429\tGOTO\n") + kCannotRead);

    // The marker turns the lines on for the system log only.
    writeFile(root() + "/Users/Shared/.debug", "");
    Result marker = zavrec({"list"});
    EXPECT_EQ(marker.status, plain.status);
    EXPECT_EQ(marker.err, kCannotRead);
}

// Every line of the call, CONTINUE lines too, in the order written.
TEST_F(ToolTest, DebugShowsEveryLineOfTheCall)
{
    writeStore("{'App':['not a record'," + rec("x", "US  ", "en  ", "420 ", 0) + "]}");
    Result r = zavrec({"--debug", "count", "App"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    // The element passed over, then the console line that every count
    // writes with debugging on (date, time, process, text).
    const std::string first = "ZAVRecLib:ZAVRecArrayReadCore:428\tCONTINUE\n";
    EXPECT_EQ(r.err.substr(0, first.size()), first) << r.err;
    const std::string console = r.err.size() > first.size() ? r.err.substr(first.size()) : "";
    const std::string program = kTool.substr(kTool.rfind('/') + 1);
    EXPECT_NE(console.find(" " + program + "["), std::string::npos) << r.err;
    const std::string end = "] count 1\n";
    EXPECT_TRUE(console.size() > end.size() &&
                console.compare(console.size() - end.size(), end.size(), end) == 0)
        << r.err;

    Result quiet = zavrec({"count", "App"});
    EXPECT_EQ(quiet.out, r.out);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(ToolTest, DebugAloneIsAUsageError)
{
    Result r = zavrec({"--debug"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("usage: zavrec [--debug] <command>", 0), 0u) << r.err;
}

} // namespace
