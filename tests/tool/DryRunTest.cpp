// The dry runs of write and delete and the JSON lines of load, which a
// configuration tool asks before it changes a store: the verdict (status 3
// when something would change, 0 when not) agrees with what the command then
// does, the dry run changes and creates nothing, and a mistake gets the
// command's own message and status.
#include "ToolFixture.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace tooltest;

std::vector<std::string> with(std::vector<std::string> args, const std::string &option)
{
    args.insert(args.begin() + 1, option);
    return args;
}

class DryRunTest : public ToolTest {
  protected:
    // Two records of one name (the writes and the dry runs reach the first),
    // one with application information whose file is gone, and an
    // application whose value is no list.
    void writeFixture()
    {
        writeStore("{'App':[" +
                   rec("Rec", "US  ", "en  ", "420 ", -2147483648LL,
                       appinfo(domain().appsDir() + "/Gone.app", "MrGl")) +
                   "," + rec("Rec", "DE  ", "de  ", "100 ", 0) + "," +
                   rec("Two", "FR  ", "fr  ", "100 ", 0x20000000) + "],'Text':'not a list'}");
    }
    std::string lockPath() { return storePath() + ".lock"; }

    // For each case: the dry run's status; it leaves the store as it was
    // (bytes, inode, time) and takes no lock; the command itself then
    // changes the store exactly when the dry run said 3.
    void expectAgreement(const std::vector<std::string> &args, int expected, int realStatus)
    {
        SCOPED_TRACE(::testing::PrintToString(args));
        writeFixture();
        unlink(lockPath().c_str());
        const FileState before = fileState(storePath());
        Result dry = zavrec(with(args, "--dry-run"));
        EXPECT_EQ(dry.status, expected) << dry.err;
        EXPECT_EQ(dry.out + dry.err, "");
        EXPECT_TRUE(fileState(storePath()) == before) << "the dry run changed the store";
        EXPECT_FALSE(fileExists(lockPath())) << "the dry run made the lock file";

        const std::string repr = zavtest::plistlibRepr(storePath());
        Result real = zavrec(args);
        EXPECT_EQ(real.status, realStatus) << real.err;
        EXPECT_EQ(zavtest::plistlibRepr(storePath()) != repr, expected == 3)
            << "the dry run said " << expected << " but the command "
            << (expected == 3 ? "changed nothing" : "changed the store");
    }
};

TEST_F(DryRunTest, WriteDryRunSaysWhetherTheWriteChangesTheRecord)
{
    const struct {
        std::vector<std::string> args;
        int expected;
    } cases[] = {
        {{"write", "App", "Rec"}, 0},
        // A shorter code is the same code padded with spaces.
        {{"write", "App", "Rec", "--region", "US", "--version=420 "}, 0},
        {{"write", "App", "Rec", "--region", "FR"}, 3},
        {{"write", "App", "Rec", "--language", "en", "--version", "421"}, 3},
        {{"write", "App", "Rec", "--flag", "31=on", "--flag", "30=off", "--flag", "29=0"}, 0},
        {{"write", "App", "Rec", "--flag", "31=OFF"}, 3},
        {{"write", "App", "Rec", "--flag", "29=on"}, 3},
        // The last word on a bit is the one that counts.
        {{"write", "App", "Rec", "--flag", "29=on", "--flag", "29=off"}, 0},
        // Only the first record of the name counts: the second one's
        // region is DE, but the write reaches the first.
        {{"write", "App", "Rec", "--region", "US"}, 0},
        {{"write", "App", "Two", "--flag", "29=on", "--region", "FR"}, 0},
        {{"write", "App", "New"}, 3},
        {{"write", "Fresh", "Rec", "--region", "US"}, 3},
    };
    for (const auto &c : cases)
        expectAgreement(c.args, c.expected, 0);
}

TEST_F(DryRunTest, DeleteDryRunSaysWhetherTheDeleteRemovesSomething)
{
    const struct {
        std::vector<std::string> args;
        int expected, realStatus;
    } cases[] = {
        {{"delete", "App", "Rec"}, 3, 0},
        {{"delete", "App"}, 3, 0},
        {{"delete", "Text"}, 3, 0},
        // Nothing of that name: nothing to change, where the delete itself
        // says that what it was asked to remove is not there.
        {{"delete", "App", "Missing"}, 0, 1},
        {{"delete", "Missing"}, 0, 1},
        {{"delete", "Missing", "Rec"}, 0, 1},
    };
    for (const auto &c : cases)
        expectAgreement(c.args, c.expected, c.realStatus);
}

// A mistake on the command line, or a store the command cannot work on:
// the dry run fails as the command itself does, with its message and
// status, and nothing changes.
TEST_F(DryRunTest, DryRunsFailAsTheCommandDoes)
{
    const std::string longName(32, 'n');
    const std::vector<std::string> cases[] = {
        {"write", "App", "Rec", "--region", "ABCDE"},
        {"write", "App", "Rec", "--version", "4\t2"},
        {"write", "App", "Rec", "--flag", "28=on"},
        {"write", "App", "Rec", "--flag", "31=maybe"},
        {"write", "App", longName},
        {"write", "", "Rec"},
        {"write", "App", "Bad"},
        {"write", "Text", "Rec"},
        {"delete", "App", longName},
        {"delete", "Text", "Rec"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        writeStore("{'App':[" + rec("Rec", "US  ", "en  ", "420 ", 0) +
                   ",{'name':'Bad','region':1}],'Text':'not a list'}");
        const FileState before = fileState(storePath());
        Result dry = zavrec(with(args, "--dry-run"));
        Result real = zavrec(args);
        EXPECT_NE(real.status, 0);
        EXPECT_EQ(dry.status, real.status);
        EXPECT_EQ(dry.err, real.err);
        EXPECT_EQ(dry.out, "");
        EXPECT_TRUE(fileState(storePath()) == before);
    }
}

TEST_F(DryRunTest, DryRunsWithoutAStoreCreateNothing)
{
    EXPECT_EQ(zavrec({"write", "--dry-run", "App", "Rec", "--region", "US"}).status, 3);
    EXPECT_EQ(zavrec({"delete", "--dry-run", "App", "Rec"}).status, 0);
    EXPECT_EQ(zavrec({"delete", "--dry-run", "App"}).status, 0);
    EXPECT_FALSE(fileExists(domain().root() + "/Library")) << "a dry run made a folder";
}

// load --json: the lines of watch --json, one per change, with the typed
// values of dump; with --dry-run the same lines and status 3.
TEST_F(DryRunTest, LoadJsonPrintsEachChangeAsOneObject)
{
    writeStore("{'A':[" + rec("R", "US  ", "en  ", "100 ", 0) + "," +
               rec("Gone", "US  ", "en  ", "100 ", 0) + "]}");
    const std::string file = tempFile();
    writeFile(file, "{\"A\": [{\"name\": \"R\", \"version\": {\"$code\": \"420\"},"
                    " \"region\": {\"$code\": \"US\"}, \"language\": {\"$code\": \"en\"}},"
                    " {\"name\": \"S\", \"information\": -2147483648}],"
                    " \"B\": [{\"name\": \"T\"}]}");
    const std::string script =
        "for l in sys.stdin.read().splitlines():\n"
        "    e=json.loads(l)\n"
        "    print(e['event'], e['application'], e.get('index'), e.get('name'),\n"
        "          json.dumps(e.get('changes', e.get('record')), sort_keys=True),\n"
        "          e.get('accepted'))\n";
    const std::string expected =
        "changed A 0 R {\"version\": {\"new\": {\"$code\": \"420 \"}, \"old\": {\"$code\": "
        "\"100 \"}}} True\n"
        "added A 1 S {\"information\": -2147483648, \"language\": {\"$code\": \"    \"}, "
        "\"name\": \"S\", \"region\": {\"$code\": \"    \"}, \"version\": {\"$code\": \"    \"}} "
        "True\n"
        "removed A 1 Gone null None\n"
        "application-added B None None null None\n"
        "added B 0 T {\"information\": 0, \"language\": {\"$code\": \"    \"}, \"name\": \"T\", "
        "\"region\": {\"$code\": \"    \"}, \"version\": {\"$code\": \"    \"}} True\n";
    auto events = [&](const std::string &lines) {
        std::string in = tempFile(), out;
        writeFile(in, lines);
        EXPECT_EQ(zavtest::runPython("import json,sys\nsys.stdin=open(sys.argv[1])\n" + script,
                                     {in}, &out),
                  0)
            << lines;
        unlink(in.c_str());
        return out;
    };
    const FileState before = fileState(storePath());
    Result dry = zavrec({"load", "--dry-run", "--replace", "--json", file});
    EXPECT_EQ(dry.status, 3) << dry.err;
    EXPECT_EQ(events(dry.out), expected);
    EXPECT_TRUE(fileState(storePath()) == before);
    // As many lines as the text form has, one for one.
    Result text = zavrec({"load", "--dry-run", "--replace", file});
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'),
              std::count(dry.out.begin(), dry.out.end(), '\n'));

    Result real = zavrec({"load", "--json", "--replace", file});
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(real.out, dry.out);
    const FileState loaded = fileState(storePath());
    EXPECT_FALSE(loaded == before);
    Result again = zavrec({"load", "--json", "--replace", file});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out + again.err, "");
    EXPECT_TRUE(fileState(storePath()) == loaded) << "a load with nothing to change saved";
    unlink(file.c_str());
}

} // namespace
