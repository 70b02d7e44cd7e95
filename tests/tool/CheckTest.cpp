// zavrec check: the golden report of every kind of problem, a clean store,
// no store, and a store that does not parse.
#include "ToolFixture.hpp"

#include <string>
#include <vector>

namespace {

using namespace tooltest;

TEST_F(ToolTest, CheckGoldenOnEveryKindOfProblem)
{
    std::string apps = domain().appsDir();
    zavtest::makeBundle(apps + "/Other.app", zavtest::infoPlist({}), "XXXX");
    std::string longName(32, 'n');
    writeStore(
        "{'NotAList':'text',"
        "'Empty':[],"
        "'" +
        std::string(40, 'A') + "':[" + rec("Fine", "US  ", "en  ", "100 ", 0) +
        "],"
        "'Mixed':['loose string'," +
        rec("Fine", "US  ", "en  ", "100 ", 0) + "," + rec("Fine", "DE  ", "de  ", "100 ", 0) +
        ",{'name':'NoRegion','language':1,'version':1,'information':0},"
        "{'name':5,'region':'US','language':1.5,'version':2147483648,'information':0}," +
        rec(longName, "US  ", "en  ", "100 ", 0) + "," +
        rec("Gone", "US  ", "en  ", "100 ", 0, appinfo(apps + "/Gone.app", "MrGl")) + "," +
        rec("Creator", "US  ", "en  ", "100 ", 0, appinfo(apps + "/Other.app", "MrGl")) + "," +
        rec("NoCreator", "US  ", "en  ", "100 ", 0,
            ",'appinfo':{'path':'" + apps + "/Other.app'}") +
        "," + rec("BadInfo", "US  ", "en  ", "100 ", 0, ",'appinfo':'somewhere'") + "," +
        rec("Varno Develop", "US  ", "en  ", "4   ", 0) +
        "],"
        "'Clean':[" +
        rec("Varno Develop", "US  ", "en  ", "420 ", 0) + "]}");
    std::string before = readFile(storePath());
    Result r = zavrec({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    expectGolden("check.txt", r.out);

    Result json = zavrec({"check", "--json"});
    EXPECT_EQ(json.status, 1);
    expectGolden("check.json", json.out);
    // Each problem names its place; the clean application has none.
    EXPECT_EQ(viaJson(json.out, "import collections\n"
                                "c=collections.Counter(p['application'] for p in d['problems'])\n"
                                "print(sorted(c.items()))\n"),
              "[('" + std::string(40, 'A') +
                  "', 1), ('Empty', 1), ('Mixed', 13), ('NotAList', 1)]\n");
    EXPECT_EQ(readFile(storePath()), before) << "check changed the store";
}

TEST_F(ToolTest, CheckOfACleanStoreAndOfNoStore)
{
    Result none = zavrec({"check"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "no store file at " + storePath() + "; nothing to check\n");
    EXPECT_FALSE(fileExists(storePath()));

    writeStore("{'MirelloGallery':[" + rec("MirelloGallery", "US  ", "en  ", "420 ", 0) + "]}");
    Result clean = zavrec({"check"});
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out, "no problems found (the store is XML)\n");
}

TEST_F(ToolTest, CheckNamesAStoreThatDoesNotParse)
{
    const struct {
        std::string content, problem, form;
    } cases[] = {
        {"", "it is not a valid property list", ""},
        {"<plist><dict><key>a</key>", "it is not a valid property list", ""},
        {zavtest::plistlibDumps("['a']"), "its top level is a list, not a dictionary",
         " (the store is XML)"},
        {"bplist00" + std::string(40, '\0'), "it is not a valid property list",
         " (the store is binary; the first change saves it as XML)"},
    };
    for (const auto &c : cases) {
        writeFile(storePath(), c.content);
        Result r = zavrec({"check"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "store: the store file cannot be read: " + c.problem +
                             "\n1 problem found" + c.form + "\n");
        EXPECT_EQ(readFile(storePath()), c.content);
    }
}

} // namespace
