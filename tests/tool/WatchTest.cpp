// zavrec watch: driven by writes from other processes, each change must
// bring its lines after the save; it goes on across a store that is removed
// and made again, one that does not parse for a while, and a Preferences
// folder that is removed; it follows a symbolic link at the store's path, and
// the link when it changes; it reports the differences between the states it
// sees; SIGINT and SIGTERM end it with 0.
#include "ToolFixture.hpp"
#include "WatchProcess.hpp"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tooltest;

// A change made by another zavrec process.
void change(const std::vector<std::string> &args)
{
    Result r = zavrec(args);
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string added(const std::string &app, int index, const std::string &name)
{
    return "added \"" + app + "\"[" + std::to_string(index) + "] \"" + name +
           "\": region '    ', language '    ', version '    ', information 0x00000000; accepted";
}

TEST_F(ToolTest, WatchPrintsEachChangeOfASave)
{
    std::string viewer = domain().appsDir() + "/Viewer.app";
    zavtest::makeBundle(viewer, zavtest::infoPlist({}), "MrVw");
    writeStore("{'A':[" + rec("R", "US  ", "en  ", "100 ", 0) + "]}");
    Watch w({});
    ASSERT_TRUE(w.ready());

    const struct {
        std::vector<std::string> change;
        std::vector<std::string> lines;
    } steps[] = {
        {{"write", "A", "S"}, {added("A", 1, "S")}},
        {{"write", "A", "S", "--version", "420"},
         {"changed \"A\"[1] \"S\": version '    ' -> '420 '"}},
        {{"appinfo", "A", "S", "--set", viewer},
         {"changed \"A\"[1] \"S\": appinfo none -> {\"creator\": \"MrVw\", \"path\": \"" + viewer +
          "\"}"}},
        {{"write", "B", "X"}, {"application added \"B\"", added("B", 0, "X")}},
        {{"delete", "A", "S"}, {"removed \"A\"[1] \"S\""}},
        {{"delete", "B"}, {"removed \"B\"[0] \"X\"", "application removed \"B\""}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.change[0] + " " + s.change.back());
        change(s.change);
        EXPECT_EQ(w.lines(s.lines.size()), s.lines);
    }
    // The application file goes: no save, no line. The next save of the
    // record says that the plain reads no longer accept it.
    change({"write", "A", "T"});
    change({"appinfo", "A", "T", "--set", viewer});
    EXPECT_EQ(w.lines(2), (std::vector<std::string>{added("A", 1, "T"),
                                                    "changed \"A\"[1] \"T\": appinfo none -> "
                                                    "{\"creator\": \"MrVw\", \"path\": \"" +
                                                        viewer + "\"}"}));
    zavtest::removeTree(viewer);
    EXPECT_EQ(w.line(300), std::nullopt);
    change({"write", "A", "T", "--flag", "31=on"});
    EXPECT_EQ(w.line(), "changed \"A\"[1] \"T\": information 0x00000000 -> 0x80000000; no longer "
                        "accepted: its application file " +
                            viewer + " is gone");
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

TEST_F(ToolTest, WatchGoesOnAcrossARemovedStoreAnUnreadableOneAndAMissingFolder)
{
    // No store and no Preferences folder yet: the watch waits above it,
    // and makes neither.
    ASSERT_FALSE(fileExists(domain().prefsDir()));
    Watch w({});
    ASSERT_TRUE(w.ready());
    EXPECT_FALSE(fileExists(domain().root() + "/Library"));
    change({"write", "A", "R"});
    EXPECT_EQ(w.lines(3), (std::vector<std::string>{"store created", "application added \"A\"",
                                                    added("A", 0, "R")}));

    // Written in place, and not a property list for a while: said once.
    const std::string valid = readFile(storePath());
    writeFile(storePath(), "<plist><dict>");
    EXPECT_EQ(w.line(), "store unreadable: it is not a valid property list; waiting for it to be "
                        "readable again");
    writeFile(storePath(), "");
    EXPECT_EQ(w.line(500), std::nullopt);
    writeFile(storePath(), valid);
    EXPECT_EQ(w.line(), "store readable again");
    change({"write", "A", "R", "--language", "fr"});
    EXPECT_EQ(w.line(), "changed \"A\"[0] \"R\": language '    ' -> 'fr  '");

    // Removed, then the whole folder; the next write makes both again.
    ASSERT_EQ(unlink(storePath().c_str()), 0);
    EXPECT_EQ(w.lines(3), (std::vector<std::string>{"store removed", "removed \"A\"[0] \"R\"",
                                                    "application removed \"A\""}));
    zavtest::removeTree(domain().root() + "/Library");
    EXPECT_EQ(w.line(300), std::nullopt);
    change({"write", "A", "Again"});
    EXPECT_EQ(w.lines(3), (std::vector<std::string>{"store created", "application added \"A\"",
                                                    added("A", 0, "Again")}));
    EXPECT_EQ(w.stop(SIGINT), 0);
}

TEST_F(ToolTest, WatchJsonOfTheNamedApplicationsOnly)
{
    writeStore("{'A':[" + rec("R", "US  ", "en  ", "100 ", 0) + "],'B':[]}");
    Watch w({"--json", "B"});
    ASSERT_TRUE(w.ready());
    change({"write", "A", "Other"});
    change({"write", "B", "Y", "--version", "420"});
    auto first = w.line();
    ASSERT_TRUE(first);
    EXPECT_EQ(viaJson(*first, "r=d['record']\n"
                              "print(d['event'], d['application'], d['index'], d['name'],\n"
                              "      r['version'], r['information'], d['accepted'])\n"),
              "added B 0 Y {'$code': '420 '} 0 True\n");
    change({"write", "B", "Y", "--flag", "29=on"});
    auto second = w.line();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "{\"event\": \"changed\", \"application\": \"B\", \"index\": 0, \"name\": "
                       "\"Y\", \"changes\": {\"information\": {\"old\": 0, \"new\": 536870912}}, "
                       "\"accepted\": true, \"was_accepted\": true}");
    EXPECT_EQ(w.line(300), std::nullopt) << "a change of another application was shown";
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

// The store's path is a link (readers follow it; writers do not, so other
// tools change the target): the target's folder is watched, through a save
// by rename and a write in place, and a link changed to another target is
// followed there.
TEST_F(ToolTest, WatchFollowsALinkAtTheStorePathAndTheLinkWhenItChanges)
{
    const std::string first = root() + "/elsewhere/first.plist";
    const std::string second = root() + "/other/second.plist";
    zavtest::makeDirs(domain().prefsDir());
    zavtest::makeDirs(root() + "/elsewhere");
    zavtest::makeDirs(root() + "/other");
    // As another tool saves: a new file renamed over the old one.
    auto save = [](const std::string &path, const std::string &literal) {
        writeFile(path + ".new", zavtest::plistlibDumps(literal));
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    };
    const std::string one = "{'A':[" + rec("R", "    ", "    ", "    ", 0) + "]}";
    const std::string two = "{'A':[" + rec("R", "    ", "    ", "    ", 0) + "," +
                            rec("S", "    ", "    ", "    ", 0) + "]}";
    save(first, one);
    ASSERT_EQ(symlink("../../elsewhere/first.plist", storePath().c_str()), 0);
    Watch w({});
    ASSERT_TRUE(w.ready());

    save(first, two);
    EXPECT_EQ(w.line(), added("A", 1, "S"));
    writeFile(first, zavtest::plistlibDumps(one));
    EXPECT_EQ(w.line(), "removed \"A\"[1] \"S\"");

    // The other target is not watched until the link names it.
    save(second, "{'B':[" + rec("X", "    ", "    ", "    ", 0) + "]}");
    EXPECT_EQ(w.line(300), std::nullopt);
    ASSERT_EQ(symlink(second.c_str(), (storePath() + ".new").c_str()), 0);
    ASSERT_EQ(rename((storePath() + ".new").c_str(), storePath().c_str()), 0);
    EXPECT_EQ(w.lines(4),
              (std::vector<std::string>{"removed \"A\"[0] \"R\"", "application removed \"A\"",
                                        "application added \"B\"", added("B", 0, "X")}));
    // Now the new target is the store, and the old one is not.
    save(first, two);
    EXPECT_EQ(w.line(300), std::nullopt);
    save(second, "{'B':[" + rec("X", "    ", "    ", "    ", 0) + "," +
                     rec("Y", "    ", "    ", "    ", 0) + "]}");
    EXPECT_EQ(w.line(), added("B", 1, "Y"));
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

// Watch reports what it sees: each look at the store against the one
// before. Saves that come between two looks merge into one difference: a
// record written and deleted again shows nothing.
TEST_F(ToolTest, WatchReportsTheDifferenceBetweenTheStatesItSees)
{
    writeStore("{'A':[" + rec("R", "US  ", "en  ", "100 ", 0) + "]}");
    Watch w({});
    ASSERT_TRUE(w.ready());
    w.pause(true);
    change({"write", "A", "S"});
    change({"delete", "A", "S"});
    change({"write", "A", "T"});
    w.pause(false);
    EXPECT_EQ(w.line(), added("A", 1, "T"));
    EXPECT_EQ(w.line(300), std::nullopt);
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

} // namespace
