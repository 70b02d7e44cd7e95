// zavrec write: what it stores (read back by plistlib), what it keeps, and
// another writer's change made while it waits for the lock.
#include "ToolFixture.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace tooltest;

TEST_F(ToolTest, WriteThenShowRoundTrips)
{
    // Each case gives the options, the four values as show prints them, and the numbers in the
    // file. A code left out is four spaces, 0x20202020 or 538976288, and a shorter one is padded
    // on the right: '420 ' is the bytes 34 32 30 20, or 875704352.
    const struct {
        std::vector<std::string> options;
        std::string region, language, version, information;
        // Information is stored as a signed 32-bit number, so with bit 31 set it reads as
        // negative: 0xE0000000 becomes -536870912.
        std::string stored; // what plistlib reads: region, language, version, information
    } cases[] = {
        {{}, "'    '", "'    '", "'    '", "0x00000000", "[538976288, 538976288, 538976288, 0]"},
        {{"--region", "US", "--language=en", "--version", "420"},
         "'US  '",
         "'en  '",
         "'420 '",
         "0x00000000",
         "[1431511072, 1701716000, 875704352, 0]"},
        {{"--region", "ABCD", "--flag", "31=on"},
         "'ABCD'",
         "'    '",
         "'    '",
         "0x80000000",
         "[1094861636, 538976288, 538976288, -2147483648]"},
        {{"--flag", "31=on", "--flag", "30=on", "--flag=29=on"},
         "'    '",
         "'    '",
         "'    '",
         "0xE0000000",
         "[538976288, 538976288, 538976288, -536870912]"},
        // On and off in any letter case, or 1 and 0; the last word for a bit wins.
        {{"--flag", "31=ON", "--flag", "30=1", "--flag=29=Off"},
         "'    '",
         "'    '",
         "'    '",
         "0xC0000000",
         "[538976288, 538976288, 538976288, -1073741824]"},
        {{"--flag", "29=on", "--flag", "29=0"},
         "'    '",
         "'    '",
         "'    '",
         "0x00000000",
         "[538976288, 538976288, 538976288, 0]"},
        {{"--version", " ", "--region", "a'\\"},
         "'a\\'\\\\ '",
         "'    '",
         "'    '",
         "0x00000000",
         "[1629969440, 538976288, 538976288, 0]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.region);
        std::vector<std::string> args = {"write", "App", "Rec"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result w = zavrec(args);
        ASSERT_EQ(w.status, 0) << w.err;
        // A write that succeeds prints nothing on either stream.
        EXPECT_EQ(w.out + w.err, "");
        Result s = zavrec({"show", "App", "Rec"});
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_NE(s.out.find("region:             " + c.region + "\n"), std::string::npos) << s.out;
        EXPECT_NE(s.out.find("language:           " + c.language + "\n"), std::string::npos);
        EXPECT_NE(s.out.find("version:            " + c.version + "\n"), std::string::npos);
        EXPECT_NE(s.out.find("information:        " + c.information + "\n"), std::string::npos);
        EXPECT_NE(s.out.find("accepted:           yes\n"), std::string::npos);
        std::string out;
        // Reads the file with Python's own parser, so that an error shared by zavrec's writing and
        // reading cannot hide. Index 0 is right because the list holds this case's record alone.
        zavtest::runPython("import plistlib,sys\n"
                           "r=plistlib.load(open(sys.argv[1],'rb'))['App'][0]\n"
                           "print([r['region'],r['language'],r['version'],r['information']])\n",
                           {storePath()}, &out);
        EXPECT_EQ(out, c.stored + "\n");
        // Each case has to start without the record, since write keeps the fields it is not given:
        // the region 'ABCD' of one case would otherwise show up in the next, which sets flags
        // only.
        ASSERT_EQ(zavrec({"delete", "App", "Rec"}).status, 0);
    }
}

TEST_F(ToolTest, WriteKeepsWhatItIsNotGiven)
{
    std::string apps = domain().appsDir();
    // Bit 0 of the information has no option in this test and must survive. The second record has
    // the same name but lacks most fields; it shows that write changes the first match and leaves
    // the other as it is.
    writeStore("{'App':[" +
               rec("Rec", "DE  ", "de  ", "150 ", 0x40000001, appinfo(apps + "/Gone.app", "MrGl")) +
               ",{'name':'Rec','region':1}]}");
    // Clearing bit 30 and setting bit 29 turns 0x40000001 into 0x20000001, the 536870913 expected
    // below.
    Result w =
        zavrec({"write", "App", "Rec", "--language", "fr", "--flag", "30=off", "--flag", "29=on"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(zavtest::plistlibRepr(storePath()),
              "{'App': [{'appinfo': {'creator': 'MrGl', 'path': '" + apps +
                  "/Gone.app'}, 'information': 536870913, 'language': 1718755360, 'name': 'Rec', "
                  "'region': 1145380896, 'version': 825569312}, {'name': 'Rec', 'region': 1}]}");
}

// Another writer changes the record while zavrec waits for the store's lock:
// zavrec changes only the fields it was given, so the other change stays.
TEST_F(ToolTest, WriteKeepsAnotherWritersChangeToOtherFields)
{
    writeStore("{'App':[" + rec("Rec", "DE  ", "de  ", "150 ", 0) + "]}");
    int lock = open((storePath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(zavrec({"write", "App", "Rec", "--region", "US"}).status);
    // zavrec waits for the lock, having read the store already were it to
    // read before it takes the lock.
    ASSERT_TRUE(zavtest::waitForOpeners(storePath() + ".lock", kTool, 1, 30000))
        << "zavrec never reached the lock";
    writeStore("{'App':[" + rec("Rec", "DE  ", "fr  ", "150 ", 0) + "]}");
    flock(lock, LOCK_UN);
    close(lock);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Result show = zavrec({"show", "App", "Rec", "--json"});
    EXPECT_EQ(viaJson(show.out, "r=d['record']\nprint(repr(r['region']), repr(r['language']))\n"),
              "'US  ' 'fr  '\n");
}

TEST_F(ToolTest, WriteRefusesARecordThatDoesNotDecode)
{
    // Language, version and information are all missing; the message names the language.
    writeStore("{'App':[{'name':'Rec','region':1}]}");
    std::string before = readFile(storePath());
    Result w = zavrec({"write", "App", "Rec", "--region", "US"});
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.err, "zavrec: the record 'Rec' of 'App' does not decode (\"language\" is "
                     "missing); delete it first or repair the store\n");
    // The refusal must come before anything is saved, so the file is compared byte for byte.
    EXPECT_EQ(readFile(storePath()), before);
}

// The three writes take different paths: the first makes the store and the list, the second
// appends to that list, and the third adds another application to an existing store.
TEST_F(ToolTest, WriteCreatesTheStoreAndTheList)
{
    ASSERT_FALSE(fileExists(storePath()));
    ASSERT_EQ(zavrec({"write", "App", "One", "--version", "420"}).status, 0);
    ASSERT_EQ(zavrec({"write", "App", "Two"}).status, 0);
    ASSERT_EQ(zavrec({"write", "Other", "One"}).status, 0);
    Result l = zavrec({"list"});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out, "APPLICATION  NAME  REGION  LANGUAGE  VERSION  BIT31  BIT30  BIT29  ACCEPTED\n"
                     "App          One   '    '  '    '    '420 '   off    off    off    yes\n"
                     "App          Two   '    '  '    '    '    '   off    off    off    yes\n"
                     "Other        One   '    '  '    '    '    '   off    off    off    yes\n");
    // Without a name the records of both applications are added up, 2 and 1; with a name only that
    // list is counted.
    Result c = zavrec({"count"});
    EXPECT_EQ(c.out, "3\n");
    EXPECT_EQ(zavrec({"count", "App"}).out, "2\n");
}

} // namespace
