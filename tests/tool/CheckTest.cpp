// zavrec check: the golden report of every kind of problem, a clean store,
// no store, and a store that does not parse.
#include "ToolFixture.hpp"

#include <string>
#include <vector>

namespace {

using namespace tooltest;

// Mixed holds 11 entries but 13 problems are expected, so one entry can bring more than one. The
// record named 5, for instance, has an integer for its name, a real for its language, and
// 2147483648 as version, one past the largest signed 32-bit integer.
TEST_F(ToolTest, CheckGoldenOnEveryKindOfProblem)
{
    std::string apps = domain().appsDir();
    // Other.app exists with creator XXXX while the record Creator claims MrGl, so the two
    // disagree. Gone.app is never made, which leaves the record Gone with a path to nothing.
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
    // Problems found mean status 1, but the report is ordinary output, so standard error must stay
    // empty.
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

// A missing store counts as success, and check must not create the file. This half has to run
// before writeStore makes one.
TEST_F(ToolTest, CheckOfACleanStoreAndOfNoStore)
{
    Result none = zavrec({"check"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "no store file at " + storePath() + "; nothing to check\n");
    EXPECT_FALSE(fileExists(storePath()));

    writeStore("{'MirelloGallery':[" + rec("MirelloGallery", "US  ", "en  ", "420 ", 0) + "]}");
    Result clean = zavrec({"check"});
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out, "form: XML property list\nno problems found\n");
}

// The form is the one the file parses as; a file that parses as none is
// "not a property list", whatever its first bytes look like.
TEST_F(ToolTest, CheckNamesAStoreThatDoesNotParse)
{
    const std::string notParsed = "it is not a valid property list";
    const struct {
        std::string content, form, jsonForm, problem;
    } cases[] = {
        {"", "not a property list", "none", notParsed},
        {"garbage", "not a property list", "none", notParsed},
        {"<plist><dict><key>a</key>", "not a property list", "none", notParsed},
        {"bplist00 and no more", "not a property list", "none", notParsed},
        {zavtest::plistlibDumps("['a']"), "XML property list", "xml",
         "its top level is a list, not a dictionary"},
        {zavtest::plistlibDumps("['a']", true), "binary property list", "binary",
         "its top level is a list, not a dictionary"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        writeFile(storePath(), c.content);
        Result r = zavrec({"check"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "form: " + c.form + "\nstore: the store file cannot be read: " +
                             c.problem + "\n1 problem found\n");
        Result json = zavrec({"check", "--json"});
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(viaJson(json.out, "print(d['form'], d['exists'], len(d['problems']))"),
                  c.jsonForm + " True 1\n");
        EXPECT_EQ(readFile(storePath()), c.content);
    }
}

// A key that stands twice in one dictionary is folded away by the parse:
// check finds it in the raw text, says which copy the next save keeps, and
// a save then keeps exactly that one.
TEST_F(ToolTest, CheckFindsKeysThatStandTwiceAndTheCopyASaveKeeps)
{
    // Each record already has region 1 and language 1, and extra lands inside the same dictionary,
    // so a region or language key passed there becomes a second copy.
    auto record = [](const std::string &name, const std::string &extra) {
        return "<dict><key>name</key><string>" + name +
               "</string><key>region</key><integer>1</integer><key>language</key><integer>1</"
               "integer><key>version</key><integer>1</integer><key>information</key><integer>0</"
               "integer>" +
               extra + "</dict>\n";
    };
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "<key>App</key><array>\n" +
        record("Lost", "<key>region</key><integer>9</integer>") + record("Lost too", "") +
        "</array>\n"
        "<key>Other</key><array>\n" +
        record("Triple", "<key>language</key><integer>2</integer>\n"
                         "<key>language</key><integer>3</integer>") +
        record("Info", "<key>appinfo</key><dict><key>path</key><string>/a</string>"
                       "<key>path</key><string>/b</string><key>creator</key><string>MrGl</"
                       "string></dict><key>extra</key><dict><key>k</key><true/><key>k</key>"
                       "<false/></dict>") +
        "</array>\n"
        "<key>App</key><array>\n" +
        record("Kept", "\n<key>region</key><integer>2</integer>") +
        "</array>\n"
        "</dict>\n"
        "</plist>\n";
    writeFile(storePath(), xml);
    Result r = zavrec({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    expectGolden("check-duplicates.txt", r.out);
    Result json = zavrec({"check", "--json"});
    EXPECT_EQ(viaJson(json.out, "print(d['form'], [(p['application'], p['index'], p['line'])\n"
                                "       for p in d['problems']])\n"),
              "xml [('App', None, 4), ('Other', 0, 9), ('Other', 1, 11), ('Other', None, 11), "
              "('App', 0, 14), ('Other', 1, None)]\n");
    EXPECT_EQ(readFile(storePath()), xml) << "check changed the store";

    // Any save writes the copies check named as kept, and only those.
    ASSERT_EQ(zavrec({"write", "Third", "T"}).status, 0);
    // The script's output replaces the earlier report in r.out.
    EXPECT_EQ(
        zavtest::runPython("import plistlib,sys\n"
                           "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                           "o=d['Other']\n"
                           "print([r['name'] for r in d['App']], d['App'][0]['region'],\n"
                           "      o[0]['language'], o[1]['appinfo']['path'], o[1]['extra'])\n",
                           {storePath()}, &r.out),
        0);
    // The last copy wins at every depth: the second App list with region 2, language 3 for Triple,
    // path /b inside appinfo, and false for k.
    EXPECT_EQ(r.out, "['Kept'] 2 3 /b {'k': False}\n");
    // Only the wording for doubled keys is looked for, so other problems may remain in the report
    // without failing this.
    EXPECT_EQ(zavrec({"check"}).out.find("stands"), std::string::npos);
}

// A text that XML 1.0 cannot carry stops every save. Such a text can come
// only from a binary store, which the library reads, and so check.
TEST_F(ToolTest, CheckNamesTextsNoSaveCouldWrite)
{
    // Python's open makes no folders, so the Preferences folder has to exist before the script
    // writes the store there.
    zavtest::makeDirs(domain().prefsDir());
    // The doubled backslashes leave the escapes for Python to decode. One bad character is in the
    // application name, the other in a key of the record that is not among the usual ones.
    ASSERT_EQ(
        zavtest::runPython("import plistlib,sys\n"
                           "open(sys.argv[1],'wb').write(plistlib.dumps({'A\\x01':[\n"
                           " {'name':'R','region':1,'language':1,'version':1,\n"
                           "  'information':0,'note':'x\\ufffey'}]},fmt=plistlib.FMT_BINARY))\n",
                           {storePath()}),
        0);
    Result r = zavrec({"check"});
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 matches only at the start, so the form must be the first
    // line.
    EXPECT_EQ(r.out.rfind("form: binary property list\n", 0), 0u) << r.out;
    // The store parses well; the trouble is only with writing it again.
    EXPECT_EQ(r.out.find("cannot be read"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"A\\x01\": the application name holds U+0001, which XML 1.0 cannot "
                         "carry; no save could write it\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"A\\x01\"[0] \"R\": at \"note\", the text holds U+FFFE, which XML "
                         "1.0 cannot carry; no save could write it\n"),
              std::string::npos)
        << r.out;
}

} // namespace
