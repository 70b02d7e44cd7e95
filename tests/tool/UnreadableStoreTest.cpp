// Every command before a store it cannot use: a file that does not load, a
// FIFO, a folder, and an application's value that is not a list. Each one
// fails with the same message and leaves the store as it was.
#include "ToolFixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace tooltest;

TEST_F(ToolTest, EveryCommandLeavesAnUnreadableStoreAlone)
{
    // Each kind of store the library cannot load; a FIFO must not make any
    // command wait for a writer.
    enum class Kind { Text, Fifo, Folder };
    const struct {
        Kind kind;
        std::string content, problem, form;
    } stores[] = {
        {Kind::Text, "<?xml version=\"1.0\"?><plist><dict><key>x</key>",
         "it is not a valid property list", "form: not a property list\n"},
        {Kind::Text, zavtest::plistlibDumps("['a']"), "its top level is a list, not a dictionary",
         "form: XML property list\n"},
        {Kind::Fifo, "", "it is not a regular file", ""},
        {Kind::Folder, "", "it is a folder, not a file", ""},
    };
    const std::string loadFile = tempFile();
    writeFile(loadFile, "{\"A\": [{\"name\": \"B\"}]}");
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"list", "--json"},
        {"show", "A", "B"},
        {"write", "A", "B", "--region", "US"},
        {"delete", "A"},
        {"delete", "A", "B"},
        {"appinfo", "A", "B"},
        {"appinfo", "A", "B", "--set", "/"},
        {"count"},
        {"count", "A"},
        {"dump"},
        {"dump", "--xml", "A"},
        {"load", loadFile},
        {"load", "--dry-run", loadFile},
    };
    for (const auto &store : stores) {
        SCOPED_TRACE(store.problem);
        zavtest::makeDirs(domain().prefsDir());
        switch (store.kind) {
        case Kind::Text:
            writeFile(storePath(), store.content);
            break;
        case Kind::Fifo:
            ASSERT_EQ(mkfifo(storePath().c_str(), 0644), 0);
            break;
        case Kind::Folder:
            zavtest::makeDirs(storePath());
            break;
        }
        for (const auto &args : commands) {
            SCOPED_TRACE(args[0]);
            Result r = zavrec(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "zavrec: the store file " + storePath() +
                                 " cannot be read: " + store.problem + "\n");
        }
        Result check = zavrec({"check"});
        EXPECT_EQ(check.status, 1);
        // The form is told when there is text to tell it by.
        EXPECT_EQ(check.out, store.form + "store: the store file cannot be read: " +
                                 store.problem + "\n1 problem found\n");
        struct stat st;
        ASSERT_EQ(lstat(storePath().c_str(), &st), 0);
        switch (store.kind) {
        case Kind::Text:
            EXPECT_EQ(readFile(storePath()), store.content);
            break;
        case Kind::Fifo:
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            break;
        case Kind::Folder:
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            break;
        }
        zavtest::removeTree(storePath());
    }
    unlink(loadFile.c_str());
}

// The refused commands come first because they need 'Text' in the store; the delete that takes it
// out has to be last.
TEST_F(ToolTest, AValueThatIsNotAListCanOnlyBeDeleted)
{
    writeStore("{'Text':'x','Keep':[" + rec("K", "US  ", "en  ", "100 ", 0) + "]}");
    const std::string before = readFile(storePath());
    // Reading is refused as well as writing. Delete is here with a record name, which would need a
    // list to search; without one it succeeds below.
    const struct {
        std::vector<std::string> args;
    } refused[] = {{{"write", "Text", "R"}},
                   {{"delete", "Text", "R"}},
                   {{"show", "Text", "R"}},
                   {{"count", "Text"}},
                   {{"appinfo", "Text", "R"}}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.args[0]);
        Result r = zavrec(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zavrec: the value under the application 'Text' is a string, not a "
                         "list; run 'zavrec check'\n");
        EXPECT_EQ(readFile(storePath()), before);
    }
    Result d = zavrec({"delete", "Text"});
    EXPECT_EQ(d.status, 0) << d.err;
    // A code is stored as its four characters read as one big-endian number: 'US  ' is the bytes
    // 55 53 20 20, which make 1431511072.
    EXPECT_EQ(zavtest::plistlibRepr(storePath()),
              "{'Keep': [{'information': 0, 'language': 1701716000, 'name': 'K', 'region': "
              "1431511072, 'version': 825241632}]}");
    EXPECT_EQ(zavrec({"check"}).out, "form: XML property list\nno problems found\n");
}

} // namespace
