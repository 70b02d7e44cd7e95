// Runs the built zavrec binary against temporary local domains: golden
// outputs on small fixture stores, usage errors, round trips through the
// library, and the problems that `check` names. Python's plistlib writes the
// fixtures and reads back what the tool stored; Python's json parses the
// JSON output.
#include "TestSupport.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

extern char **environ;

namespace {

using zavtest::fileExists;
using zavtest::readFile;
using zavtest::writeFile;

// The directory comes in as a string macro, so the literals join at compile time. A build that
// does not define ZAV_TEST_BINARY_DIR and ZAV_TEST_SOURCE_DIR cannot compile this test.
const std::string kTool = ZAV_TEST_BINARY_DIR "/tools/zavrec";
// Ends in a slash because expectGolden appends the bare file name to it.
const std::string kGoldenDir = ZAV_TEST_SOURCE_DIR "/tests/tool/golden/";

// What one finished run left behind. The tests rely on three exit codes of zavrec: 0 for success,
// 1 for a request that could not be met or a check that found problems, and 2 for a malformed
// command line. The status starts at -1, which is none of these, so a Result that was never filled
// in cannot pass for a success.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string tempFile()
{
    return zavtest::makeTempFile("zavrec-tool");
}

// Runs zavrec with these arguments in the current environment (so in the
// test's temporary local domain). Its standard output goes to stdoutPath
// when one is given, and is then not collected.
Result run(const std::string &program, const std::vector<std::string> &args,
           const std::string &stdoutPath = "")
{
    // Both streams go to files of their own, so a test can require that one of them is empty while
    // the other holds the message. A path given by the caller takes the place of the temporary
    // output file.
    std::string outPath = stdoutPath.empty() ? tempFile() : stdoutPath, errPath = tempFile();
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r;
    // The program is also the first element of argv, as the convention for argv[0] wants, so the
    // arguments proper start at index 1.
    r.status = zavtest::spawnAndWait(argv, outPath, errPath);
    // A path that came from the caller is neither read nor unlinked. This matters for /dev/full,
    // which is a device of the system: reading it yields endless zero bytes, and unlinking it as
    // root would remove it for everyone.
    if (stdoutPath.empty()) {
        r.out = readFile(outPath);
        unlink(outPath.c_str());
    }
    r.err = readFile(errPath);
    unlink(errPath.c_str());
    return r;
}

// The way nearly all tests start the tool. Arguments are passed as a vector with no shell in
// between, so spaces, quotes, control characters and invalid UTF-8 reach zavrec exactly as the
// test wrote them.
Result zavrec(const std::vector<std::string> &args, const std::string &stdoutPath = "")
{
    return run(kTool, args, stdoutPath);
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to)
{
    // The position moves past the inserted text, so a replacement that itself contains the
    // searched text is not replaced again. The searched text must not be empty, as an empty string
    // is found at every position and the loop would go on inserting.
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
    return s;
}

// A Python expression for a four-character code as the store keeps it.
std::string code(const std::string &c)
{
    // The four bytes are read as a big-endian signed 32-bit number: 'US  ' is 0x55532020, stored
    // as 1431511072. The caller must pad to four characters, since Python would accept another
    // length and yield a different number. A quote or backslash in the text would break the Python
    // literal.
    return "int.from_bytes(b'" + c + "','big',signed=True)";
}

// A record dictionary literal with the five keys.
std::string rec(const std::string &name, const std::string &region, const std::string &language,
                const std::string &version, long long information, const std::string &extra = "")
{
    // The extra text is spliced in just before the closing brace, so it has to bring its own
    // leading comma. The information value is written as signed decimal, which is why bit 31 alone
    // is passed as -2147483648. Names go in unescaped and must not contain a quote.
    return "{'name':'" + name + "','region':" + code(region) + ",'language':" + code(language) +
           ",'version':" + code(version) + ",'information':" + std::to_string(information) + extra +
           "}";
}

// Starts with a comma so that the result can be handed to rec as its extra argument. The creator
// is stored as text here, unlike the codes of the record itself, which are integers.
std::string appinfo(const std::string &path, const std::string &creator)
{
    return ",'appinfo':{'path':'" + path + "','creator':'" + creator + "'}";
}

// The vendor prefix of the store file's name, as the build sets it.
std::string vendorPrefix()
{
    // Cuts the ten characters of ".ZAV.plist" off the end, so the store file name must end in
    // them. Taking the prefix from the file name keeps the expectation of the "where" test right
    // for whatever prefix the build uses.
    std::string name = zavtest::storeFileName();
    return name.substr(0, name.size() - std::string(".ZAV.plist").size());
}

// The base class supplies the temporary domain and the path of the store in it. A typical test
// describes a store as a Python literal, lets writeStore turn it into a property list, runs zavrec
// on it and compares status, output and often the bytes of the store. Writing the fixtures without
// zavrec means that a fault in its writing code cannot hide a matching fault in its reading code.
class ToolTest : public zavtest::DomainTest {
  protected:
    std::string root() { return domain().root(); }

    void writeStore(const std::string &pythonLiteral)
    {
        // An empty result means that Python could not turn the literal into a property list. The
        // fatal assertion leaves just this helper: the calling test is marked as failed but runs
        // on, without the store it meant to have, so later failures in the same test may only be
        // consequences.
        std::string xml = zavtest::plistlibDumps(pythonLiteral);
        ASSERT_FALSE(xml.empty()) << pythonLiteral;
        writeFile(storePath(), xml);
    }

    // Output with the temporary root replaced, for comparison with a golden
    // file. ZAV_UPDATE_GOLDEN=1 rewrites the golden files instead.
    void expectGolden(const std::string &name, const std::string &actual)
    {
        // The temporary root differs between runs, so it is replaced by a fixed mark before the
        // comparison and before a golden file is written. With a root of /tmp/x, "/tmp/x/Users"
        // becomes "@ROOT@/Users".
        std::string normal = replaceAll(actual, root(), "@ROOT@");
        std::string path = kGoldenDir + name;
        // The test is for the variable being set, whatever its value, so even ZAV_UPDATE_GOLDEN=0
        // rewrites the files. In that mode nothing is compared, and the call passes with whatever
        // the tool printed; read the difference in the golden files before keeping them.
        if (std::getenv("ZAV_UPDATE_GOLDEN")) {
            writeFile(path, normal);
            return;
        }
        ASSERT_TRUE(fileExists(path)) << "missing golden file " << path;
        EXPECT_EQ(readFile(path), normal) << "output differs from " << path;
    }

    // Python's json reads the text; the script gets the value as `d` and
    // prints what the test compares.
    std::string viaJson(const std::string &json, const std::string &script)
    {
        // The text travels through a file rather than standard input or the command line, so
        // Python finds its path in sys.argv[1]. The caller's script is appended at the top level
        // and must therefore start without indentation.
        std::string file = tempFile();
        writeFile(file, json);
        std::string out;
        int rc = zavtest::runPython("import json,sys\nd=json.load(open(sys.argv[1]))\n" + script,
                                    {file}, &out);
        unlink(file.c_str());
        // The exit code is also nonzero when the JSON parses but the script raises, for example on
        // a missing key, so this failure can mean a changed shape of the output as well as broken
        // JSON.
        EXPECT_EQ(rc, 0) << "json did not parse:\n" << json;
        return out;
    }

    // The fixture of the golden tests: two core products, a record whose
    // application checks out, one whose file is gone, one whose file has
    // another creator code, and a "Varno Develop" record below 4.2.0.
    void makeFixture()
    {
        // The golden files and the counts in CountFollowsThePlainReads both depend on this store.
        // Two of its five records are accepted, both under 'MirelloGallery'. Changing a record, a
        // version or a bundle here means updating the golden files and the literal expectations of
        // several tests together.
        std::string apps = domain().appsDir();
        // This bundle goes into the maker's folder and not the applications folder, and its record
        // carries no appinfo. The tool still reports it as installed with version text 4.2.0, so
        // it is found without a path in the store.
        zavtest::makeBundle(domain().makerDir() + "/MirelloGallery.app",
                            zavtest::infoPlist({{"CFBundleVersion", "4.2.0"}}), "MrGl");
        zavtest::makeBundle(apps + "/Viewer.app",
                            zavtest::infoPlist({{"CFBundleShortVersionString", "1.5"}}), "MrVw");
        // The bundle has the creator code XXXX while the record below names VrDv. The file exists,
        // so the difference in creator is the one thing that gets the record 'Other' refused.
        zavtest::makeBundle(apps + "/Other.app", zavtest::infoPlist({}), "XXXX");
        // The information values cover the three flag bits: -2147483648 is bit 31 alone,
        // 0x60000000 is bits 30 and 29, and 0x20000000 is bit 29 alone. No bundle is made at
        // Gone.app, which is what makes 'Helper' the case of the missing file.
        writeStore(
            "{'MirelloGallery':[" + rec("MirelloGallery", "US  ", "en  ", "420 ", -2147483648LL) +
            "," +
            rec("Viewer", "DE  ", "de  ", "150 ", 0x60000000,
                appinfo(apps + "/Viewer.app", "MrVw")) +
            "],'Varno Develop':[" + rec("Varno Develop", "FR  ", "fr  ", "410 ", 0) + "," +
            rec("Helper", "US  ", "en  ", "100 ", 0x20000000, appinfo(apps + "/Gone.app", "VrDv")) +
            "," + rec("Other", "US  ", "en  ", "100 ", 0, appinfo(apps + "/Other.app", "VrDv")) +
            "]}");
    }
};

// ---- golden outputs ------------------------------------------------------------

TEST_F(ToolTest, ListTableAndJsonOfFixture)
{
    makeFixture();
    Result table = zavrec({"list"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.err, "");
    expectGolden("list.txt", table.out);

    Result json = zavrec({"list", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    expectGolden("list.json", json.out);
    // The JSON gives the information as an unsigned number, so the stored -2147483648 comes back
    // as 2147483648. Records that are not accepted still appear, with null for the installed
    // version and its text, which Python prints as None. Using repr on the version makes the
    // trailing space of '420 ' part of the comparison.
    EXPECT_EQ(viaJson(json.out, "for a in d['applications']:\n"
                                "  for r in a['records']:\n"
                                "    print(a['name'], r['name'], repr(r['version']),\n"
                                "          r['information'], r['accepted'], r['installed'],\n"
                                "          repr(r['installed_version']), r['version_text'])\n"),
              "MirelloGallery MirelloGallery '420 ' 2147483648 True True '420 ' 4.2.0\n"
              "MirelloGallery Viewer '150 ' 1610612736 True True '150 ' 1.5\n"
              "Varno Develop Varno Develop '410 ' 0 False False None None\n"
              "Varno Develop Helper '100 ' 536870912 False False None None\n"
              "Varno Develop Other '100 ' 0 False False None None\n");
}

TEST_F(ToolTest, ListOnlyTheNamedApplications)
{
    makeFixture();
    // A name with a space is one argument and selects one application. The search for
    // 'MirelloGallery' in the whole output shows that the others are left out entirely.
    Result r = zavrec({"list", "Varno Develop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("MirelloGallery"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Helper"), std::string::npos) << r.out;

    // One unknown name makes the run fail with status 1, yet the application that does exist is
    // still printed. Scripts may thus see useful output together with a failure.
    Result missing = zavrec({"list", "MirelloGallery", "Nobody"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("MirelloGallery"), std::string::npos);
    EXPECT_EQ(missing.err, "zavrec: there is no application named 'Nobody' in the store\n");
}

TEST_F(ToolTest, ListReportsWhatTheLibraryCannotRead)
{
    // Three applications with different outcomes: 'Broken' has one good record and one without
    // "information", 'Text' holds a string in place of a list, and 'Fine' is sound.
    writeStore("{'Broken':[" + rec("Good", "US  ", "en  ", "100 ", 0) +
               ",{'name':'Bad','region':1,'language':1,'version':1}],'Text':'x','Fine':[" +
               rec("One", "US  ", "en  ", "100 ", 0) + "]}");
    std::string before = readFile(storePath());
    Result r = zavrec({"list"});
    EXPECT_EQ(r.status, 1);
    // The good record of 'Broken' is missing from the table, because one record that does not
    // decode makes the whole list of an ordinary application unreadable. A core product is treated
    // differently, as ACoreProductRecordThatDoesNotDecodeFailsOnlyTheArrayReads shows.
    EXPECT_EQ(r.out, "APPLICATION  NAME  REGION  LANGUAGE  VERSION  BIT31  BIT30  BIT29  ACCEPTED\n"
                     "Fine         One   'US  '  'en  '    '100 '   off    off    off    yes\n");
    EXPECT_EQ(r.err, "zavrec: the records of 'Broken' cannot be read: one of them does not "
                     "decode; run 'zavrec check'\n"
                     "zavrec: the value under the application 'Text' is a string, not a list; "
                     "run 'zavrec check'\n");
    Result show = zavrec({"show", "Broken", "Bad"});
    EXPECT_EQ(show.status, 1);
    EXPECT_EQ(show.err, "zavrec: the record 'Bad' of 'Broken' cannot be read: \"information\" is "
                        "missing\n");
    // Reading by name still delivers the good neighbour of a bad record, so the failure of "list"
    // for this application does not extend to "show".
    Result good = zavrec({"show", "Broken", "Good"});
    EXPECT_EQ(good.status, 0) << good.err;
    // The bytes are compared, not the parsed content, so even a rewrite that preserved the meaning
    // would be noticed.
    EXPECT_EQ(readFile(storePath()), before);
}

TEST_F(ToolTest, RecordsWithEqualFieldsAreToldApartByTheChecks)
{
    // The first copy names an application that is gone; the plain reads
    // deliver the second, which carries the same fields.
    std::string gone = appinfo(domain().appsDir() + "/Gone.app", "MrGl");
    writeStore("{'App':[" + rec("X", "US  ", "en  ", "100 ", 0, gone) + "," +
               rec("X", "US  ", "en  ", "100 ", 0) + "]}");
    Result table = zavrec({"list"});
    EXPECT_EQ(table.status, 0) << table.err;
    // The two rows agree in every column but the last. A tool that matched records to the plain
    // reads by their fields alone could not tell which of them was accepted.
    EXPECT_EQ(table.out,
              "APPLICATION  NAME  REGION  LANGUAGE  VERSION  BIT31  BIT30  BIT29  ACCEPTED\n"
              "App          X     'US  '  'en  '    '100 '   off    off    off    no\n"
              "App          X     'US  '  'en  '    '100 '   off    off    off    yes\n");
    Result json = zavrec({"list", "--json"});
    EXPECT_EQ(
        viaJson(json.out, "print([r['accepted'] for r in d['applications'][0]['records']])\n"),
        "[False, True]\n");
    // By name the tool shows the first record, the refused one, and gives two reasons: its own
    // file is gone, and a later record of that name is what a plain read delivers.
    Result show = zavrec({"show", "--json", "App", "X"});
    EXPECT_EQ(viaJson(show.out, "print(d['record']['accepted'])\n"
                                "for r in d['reasons']: print(r)\n"),
              "False\n"
              "its application file " +
                  domain().appsDir() +
                  "/Gone.app is gone\n"
                  "the plain reads deliver a later record of the same name instead\n");
}

TEST_F(ToolTest, ACoreProductRecordThatDoesNotDecodeFailsOnlyTheArrayReads)
{
    // The WithApp reads pass such a record over; the plain array reads fail
    // on it, while the reads by name still deliver the other records.
    writeStore(
        "{'MirelloGallery':[{'name':'MirelloGallery','region':1}," +
        rec("Y", "US  ", "en  ", "100 ", 0) + "," +
        rec("Z", "US  ", "en  ", "100 ", 0, appinfo(domain().appsDir() + "/Gone.app", "MrGl")) +
        "]}");
    // Y has no appinfo and is accepted; Z names a file that is gone and is refused. The bad record
    // gets no row, but the message on standard error and status 1 tell that something is missing
    // from the table.
    Result r = zavrec({"list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "APPLICATION     NAME  REGION  LANGUAGE  VERSION  BIT31  BIT30  BIT29  ACCEPTED\n"
              "MirelloGallery  Y     'US  '  'en  '    '100 '   off    off    off    yes\n"
              "MirelloGallery  Z     'US  '  'en  '    '100 '   off    off    off    no\n");
    EXPECT_EQ(r.err, "zavrec: the array reads of 'MirelloGallery' fail, as one of its records "
                     "does not decode; run 'zavrec check'\n");
    Result y = zavrec({"show", "MirelloGallery", "Y"});
    EXPECT_EQ(y.status, 0) << y.err;
    EXPECT_NE(y.out.find("accepted:           yes\n"), std::string::npos) << y.out;
}

TEST_F(ToolTest, ListWithoutAStoreIsEmpty)
{
    // No store counts as an empty one: status 0, an empty list of applications, and the path where
    // the store would be. Reading must not create the file.
    Result r = zavrec({"list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(viaJson(r.out, "print(d['applications'], d['store'])\n"), "[] " + storePath() + "\n");
    EXPECT_FALSE(fileExists(storePath()));
}

TEST_F(ToolTest, ShowGoldenForEachVerdict)
{
    makeFixture();
    // Pairs the five records of the fixture with the five outcomes: an installed core product, a
    // matching application file, a version below the minimum, a missing file and a differing
    // creator code.
    const struct {
        std::string app, name, golden;
    } cases[] = {
        {"MirelloGallery", "MirelloGallery", "show-core.txt"},
        {"MirelloGallery", "Viewer", "show-appinfo.txt"},
        {"Varno Develop", "Varno Develop", "show-minimum-version.txt"},
        {"Varno Develop", "Helper", "show-file-gone.txt"},
        {"Varno Develop", "Other", "show-creator-differs.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = zavrec({"show", c.app, c.name});
        // The status is 0 for refused records too. The record was found and shown; whether it is
        // accepted is part of the output, not of the exit code.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expectGolden(c.golden, r.out);
    }
}

TEST_F(ToolTest, ShowJson)
{
    makeFixture();
    Result r = zavrec({"show", "--json", "Varno Develop", "Other"});
    EXPECT_EQ(r.status, 0) << r.err;
    expectGolden("show-creator-differs.json", r.out);
    // The golden comparison sees the path with the root replaced, while this one checks the real
    // path in the reason. It also fixes the number of reasons at one, so a second, misleading
    // reason would fail the test.
    EXPECT_EQ(viaJson(r.out, "r=d['record']\n"
                             "print(d['application'], r['name'], r['accepted'], "
                             "d['appinfo']['creator'], len(d['reasons']))\n"
                             "print(d['reasons'][0])\n"),
              "Varno Develop Other False VrDv 1\n"
              "the file at " +
                  domain().appsDir() + "/Other.app has the creator code \"XXXX\", not \"VrDv\"\n");
}

TEST_F(ToolTest, ShowOfWhatIsNotThere)
{
    makeFixture();
    // Well-formed requests for missing things end with status 1, not with the 2 of a usage error.
    // The last case asks for 'viewer' where the fixture has 'Viewer', so names must match in case.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"show", "Nobody", "x"}, "zavrec: there is no application named 'Nobody' in the store\n"},
        {{"show", "MirelloGallery", "x"},
         "zavrec: the application 'MirelloGallery' has no record named 'x'\n"},
        {{"show", "MirelloGallery", "viewer"},
         "zavrec: the application 'MirelloGallery' has no record named 'viewer'\n"},
    };
    for (const auto &c : cases) {
        Result r = zavrec(c.args);
        EXPECT_EQ(r.status, 1) << c.args[2];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ToolTest, CheckGoldenOnEveryKindOfProblem)
{
    std::string apps = domain().appsDir();
    zavtest::makeBundle(apps + "/Other.app", zavtest::infoPlist({}), "XXXX");
    // One byte more than the 31 that a name may hold, the smallest length that is too long.
    std::string longName(32, 'n');
    // 'Mixed' gathers the faults of single records: an entry that is no dictionary, a repeated
    // name, missing or mistyped fields, and unusable application information. The version
    // 2147483648 is one above the largest signed 32-bit number. 'Clean' repeats the 'Varno
    // Develop' record with '420 ' in place of '4   ', so the minimum version is tested from both
    // sides.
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
    // Finding problems gives status 1, but the findings are the regular output and go to standard
    // output, so standard error stays empty.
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
    // Having no store is not a problem, so the status is 0, but the wording differs from that for
    // a store that was read and found clean.
    Result none = zavrec({"check"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "no store file at " + storePath() + "; nothing to check\n");
    EXPECT_FALSE(fileExists(storePath()));

    writeStore("{'MirelloGallery':[" + rec("MirelloGallery", "US  ", "en  ", "420 ", 0) + "]}");
    Result clean = zavrec({"check"});
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out, "no problems found\n");
}

TEST_F(ToolTest, CheckNamesAStoreThatDoesNotParse)
{
    // An empty file is a fault, unlike an absent one, and gets the same message as XML that breaks
    // off. The third case is a valid property list whose top level has the wrong type.
    const struct {
        std::string content, problem;
    } cases[] = {
        {"", "it is not a valid property list"},
        {"<plist><dict><key>a</key>", "it is not a valid property list"},
        {zavtest::plistlibDumps("['a']"), "its top level is a list, not a dictionary"},
    };
    for (const auto &c : cases) {
        writeFile(storePath(), c.content);
        Result r = zavrec({"check"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  "store: the store file cannot be read: " + c.problem + "\n1 problem found\n");
        EXPECT_EQ(readFile(storePath()), c.content);
    }
}

// ---- a store that does not parse ---------------------------------------------------

TEST_F(ToolTest, EveryCommandLeavesAnUnreadableStoreAlone)
{
    // Each kind of store the library cannot load; a FIFO must not make any
    // command wait for a writer.
    enum class Kind { Text, Fifo, Folder };
    // The problem text is the common part of two messages: the ordinary commands put it on
    // standard error after the store's path, and "check" reports it as a finding on standard
    // output.
    const struct {
        Kind kind;
        std::string content, problem;
    } stores[] = {
        {Kind::Text, "<?xml version=\"1.0\"?><plist><dict><key>x</key>",
         "it is not a valid property list"},
        {Kind::Text, zavtest::plistlibDumps("['a']"), "its top level is a list, not a dictionary"},
        {Kind::Fifo, "", "it is not a regular file"},
        {Kind::Folder, "", "it is a folder, not a file"},
    };
    // The arguments are all well formed, so status 1 can come only from the store and not from the
    // parsing of the command line. Readers and writers are both listed, since a writer that took
    // an unreadable store for an empty one would replace its content.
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
    };
    for (const auto &store : stores) {
        SCOPED_TRACE(store.problem);
        // mkfifo does not create missing parent folders, so the preferences folder has to exist
        // before the store is put in place.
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
            // Nothing may be printed before the store has been loaded. This covers "list --json"
            // too, which must not leave the beginning of a JSON document behind.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "zavrec: the store file " + storePath() +
                                 " cannot be read: " + store.problem + "\n");
        }
        Result check = zavrec({"check"});
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(check.out,
                  "store: the store file cannot be read: " + store.problem + "\n1 problem found\n");
        // lstat looks at the entry itself. A command that had replaced the FIFO or the folder with
        // a regular file would show up in the mode, whereas reading the FIFO to compare its
        // content would block.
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
        // The next kind needs a free path: mkfifo fails with EEXIST when anything is already
        // there, and a folder cannot be made over a FIFO.
        zavtest::removeTree(storePath());
    }
}

TEST_F(ToolTest, AValueThatIsNotAListCanOnlyBeDeleted)
{
    writeStore("{'Text':'x','Keep':[" + rec("K", "US  ", "en  ", "100 ", 0) + "]}");
    const std::string before = readFile(storePath());
    // Commands that need the value as a list of records. "write" is among them, so it must not
    // replace the string with a new list, and "delete" with a record name is refused even though
    // deleting the whole application works.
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
    // Without a record name the key is removed whole, and the type of its value does not matter.
    // The message of the refused commands sends the user to "check", and this is the way to repair
    // what it finds.
    Result d = zavrec({"delete", "Text"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(zavtest::plistlibRepr(storePath()),
              "{'Keep': [{'information': 0, 'language': 1701716000, 'name': 'K', 'region': "
              "1431511072, 'version': 825241632}]}");
    EXPECT_EQ(zavrec({"check"}).out, "no problems found\n");
}

TEST_F(ToolTest, OutputThatCannotBeWrittenIsAFailure)
{
    writeStore("{'App':[" + rec("R", "US  ", "en  ", "100 ", 0) + "]}");
    // /dev/full accepts being opened but fails each write with ENOSPC. A program that ignored the
    // result of writing or flushing would end with status 0 here, and a script would take lost
    // output for a complete one.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"list"}, {"show", "--json", "App", "R"}, {"--help"}, {"count"}}) {
        SCOPED_TRACE(args[0]);
        Result r = zavrec(args, "/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zavrec: the output could not be written: No space left on device\n");
    }
}

// ---- usage errors ----------------------------------------------------------------------

TEST_F(ToolTest, UsageErrorsExitTwoWithAClearMessage)
{
    // Just over the limit of 31 bytes. It serves as an application name and as a record name, as
    // both share the limit but have their own wording.
    const std::string name32(32, 'x');
    // The message is given without the "zavrec: " in front. An empty command means that the hint
    // points to the general help, which is the case when no valid command was recognised and also
    // for errors in "help" itself. Bytes that cannot be shown appear as \x and two hex digits, so
    // a tab in "4\t2" is reported as '4\x092', while a valid UTF-8 letter is printed as it is.
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string command; // for the "Try" line
    } cases[] = {
        {{"frobnicate"}, "there is no command named 'frobnicate'", ""},
        {{"--frobnicate"}, "unknown option '--frobnicate'", ""},
        {{"help", "frobnicate"}, "there is no command named 'frobnicate'", ""},
        {{"list", "--tree"}, "unknown option '--tree' for 'zavrec list'", "list"},
        {{"where", "extra"}, "too many arguments: 'extra' is not expected", "where"},
        {{"show", "A"}, "missing arguments: zavrec show APP NAME", "show"},
        {{"show", "A", "B", "C"}, "too many arguments: 'C' is not expected", "show"},
        {{"show", "--json=yes", "A", "B"}, "the option '--json' takes no value", "show"},
        {{"write", "A"}, "missing arguments: zavrec write APP NAME [options]", "write"},
        {{"write", "A", "B", "--region"}, "the option '--region' needs a value", "write"},
        {{"write", "A", "B", "--region", "ABCDE"},
         "the region code 'ABCDE' is longer than four characters",
         "write"},
        {{"write", "A", "B", "--language=\xC3\xA9"},
         "the language code '\xC3\xA9' holds a character that is not printable ASCII",
         "write"},
        {{"write", "A", "B", "--version", "4\t2"},
         "the version code '4\\x092' holds a character that is not printable ASCII",
         "write"},
        {{"write", "A", "B", "--flag", "32=on"},
         "the flag '32=on' is not of the form 31|30|29=on|off",
         "write"},
        {{"write", "A", "B", "--flag", "31=yes"},
         "the flag '31=yes' is not of the form 31|30|29=on|off",
         "write"},
        {{"write", "A", "B", "--flag", "31"},
         "the flag '31' is not of the form 31|30|29=on|off",
         "write"},
        {{"write", "A", name32},
         "the record name '" + name32 + "' is 32 bytes long; a name holds at most 31 bytes",
         "write"},
        {{"write", name32, "B"},
         "the application name '" + name32 + "' is 32 bytes long; a name holds at most 31 bytes",
         "write"},
        {{"write", "A", "B\xFF"}, "the record name 'B\\xFF' is not valid UTF-8 text", "write"},
        {{"write", "A", "B\nC"}, "the record name 'B\\x0AC' holds a control character", "write"},
        {{"delete"}, "missing argument: zavrec delete APP [NAME]", "delete"},
        {{"delete", "A", "B", "C"}, "too many arguments: 'C' is not expected", "delete"},
        {{"appinfo", "A", "B", "--set"}, "the option '--set' needs a value", "appinfo"},
        {{"appinfo", "A", "B", "--set="}, "the path given to --set is empty", "appinfo"},
        {{"count", "A", "B"}, "too many arguments: 'B' is not expected", "count"},
        {{"count", name32},
         "the application name '" + name32 + "' is 32 bytes long; a name holds at most 31 bytes",
         "count"},
        {{"check", "A"}, "too many arguments: 'A' is not expected", "check"},
        {{"help", "show", "list"}, "too many arguments: 'list' is not expected", ""},
        {{"show"}, "missing arguments: zavrec show APP NAME", "show"},
        {{"show", "--json"}, "missing arguments: zavrec show APP NAME", "show"},
        {{"appinfo", "A"}, "missing arguments: zavrec appinfo APP NAME [--set PATH]", "appinfo"},
        {{"appinfo", "A", "B", "--path", "/"},
         "unknown option '--path' for 'zavrec appinfo'",
         "appinfo"},
        {{"write", "A", "B", "--flag"}, "the option '--flag' needs a value", "write"},
        {{"write", "A", "B", "--region", "U\xFF"},
         "the region code 'U\\xFF' holds a character that is not printable ASCII",
         "write"},
        {{"write", "A", "B", "--version", "42000"},
         "the version code '42000' is longer than four characters",
         "write"},
        {{"write", "A", "B", "-v", "420"}, "unknown option '-v' for 'zavrec write'", "write"},
        {{"write", "A", "B", "C"}, "too many arguments: 'C' is not expected", "write"},
        {{"write", "A", ""}, "the record name is empty", "write"},
        {{"write", "", "B"}, "the application name is empty", "write"},
        {{"show", "A", ""}, "the record name is empty", "show"},
        {{"list", "A", ""}, "the application name is empty", "list"},
        {{"list", "A", name32},
         "the application name '" + name32 + "' is 32 bytes long; a name holds at most 31 bytes",
         "list"},
        {{"delete", "A", name32},
         "the record name '" + name32 + "' is 32 bytes long; a name holds at most 31 bytes",
         "delete"},
        {{"appinfo", "A", "B\x01"},
         "the record name 'B\\x01' holds a control character",
         "appinfo"},
    };
    // The store holds the very record that many cases name. If a faulty command line were carried
    // out in part, such as a "write" with one bad option, there would be something to change and
    // the comparison of the bytes would catch it.
    writeStore("{'A':[" + rec("B", "US  ", "en  ", "100 ", 0) + "]}");
    const std::string before = readFile(storePath());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        Result r = zavrec(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        std::string tryLine = c.command.empty() ? "Try 'zavrec --help'.\n"
                                                : "Try 'zavrec " + c.command + " --help'.\n";
        // Comparing the whole text, not a part of it, also rules out a second message for the same
        // mistake.
        EXPECT_EQ(r.err, "zavrec: " + c.message + "\n" + tryLine);
        EXPECT_EQ(readFile(storePath()), before);
    }
}

TEST_F(ToolTest, NoArgumentsIsAUsageError)
{
    Result r = zavrec({});
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
    // usage text is on standard error here, whereas "--help" below prints it on standard output
    // with status 0.
    EXPECT_EQ(r.err.rfind("usage: zavrec <command>", 0), 0u) << r.err;
    EXPECT_FALSE(fileExists(storePath()));
}

TEST_F(ToolTest, HelpAndVersion)
{
    for (std::string command :
         {"where", "list", "show", "write", "delete", "appinfo", "count", "check"}) {
        // The three ways to ask for the help of a command must agree. None of them supplies the
        // arguments that the command needs, so the request for help has to be handled before
        // missing arguments are reported.
        for (const auto &args : std::vector<std::vector<std::string>>{
                 {command, "--help"}, {command, "-h"}, {"help", command}}) {
            Result r = zavrec(args);
            EXPECT_EQ(r.status, 0) << command;
            EXPECT_EQ(r.out.rfind("usage: zavrec " + command, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
    Result help = zavrec({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: zavrec <command>", 0), 0u);
    Result version = zavrec({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zavrec 1.0.0\n");
    // Covers all the runs above: neither help nor the version output may create a store.
    EXPECT_FALSE(fileExists(storePath()));
}

// ---- write, show, delete ---------------------------------------------------------------

TEST_F(ToolTest, WriteThenShowRoundTrips)
{
    // Each case gives the options, the text that "show" prints and the integers in the file. Codes
    // are padded with spaces, so a missing one is 0x20202020, or 538976288. Three flags make
    // 0xE0000000, which the file keeps as -536870912. The last case has a quote and a backslash,
    // which "show" escapes, while the stored 1629969440 is the plain bytes 61 27 5C 20.
    const struct {
        std::vector<std::string> options;
        std::string region, language, version, information;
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
        {{"--version", "", "--region", "a'\\"},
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
        // A successful write is silent on both streams.
        EXPECT_EQ(w.out + w.err, "");
        Result s = zavrec({"show", "App", "Rec"});
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_NE(s.out.find("region:             " + c.region + "\n"), std::string::npos) << s.out;
        EXPECT_NE(s.out.find("language:           " + c.language + "\n"), std::string::npos);
        EXPECT_NE(s.out.find("version:            " + c.version + "\n"), std::string::npos);
        EXPECT_NE(s.out.find("information:        " + c.information + "\n"), std::string::npos);
        EXPECT_NE(s.out.find("accepted:           yes\n"), std::string::npos);
        std::string out;
        // Reads the file without the library, so an error made the same way in writing and in
        // reading would still be seen, for instance a wrong byte order or an unsigned information
        // value.
        zavtest::runPython("import plistlib,sys\n"
                           "r=plistlib.load(open(sys.argv[1],'rb'))['App'][0]\n"
                           "print([r['region'],r['language'],r['version'],r['information']])\n",
                           {storePath()}, &out);
        EXPECT_EQ(out, c.stored + "\n");
        // The next case needs to start without the record. A write keeps the fields it is not
        // given, so the language 'en  ' of the second case would otherwise remain in the third,
        // which expects blanks.
        ASSERT_EQ(zavrec({"delete", "App", "Rec"}).status, 0);
    }
}

TEST_F(ToolTest, WriteKeepsWhatItIsNotGiven)
{
    std::string apps = domain().appsDir();
    // The information has a bit set that no option can reach, bit 0. Switching bit 30 off and bit
    // 29 on must turn 0x40000001 into 0x20000001, or 536870913. The second entry has the same name
    // but does not decode.
    writeStore("{'App':[" +
               rec("Rec", "DE  ", "de  ", "150 ", 0x40000001, appinfo(apps + "/Gone.app", "MrGl")) +
               ",{'name':'Rec','region':1}]}");
    Result w =
        zavrec({"write", "App", "Rec", "--language", "fr", "--flag", "30=off", "--flag", "29=on"});
    ASSERT_EQ(w.status, 0) << w.err;
    // Region, version and appinfo are as before, and the second 'Rec' has come through a rewrite
    // of the whole file unharmed. The write thus applies to the first record of the name and
    // passes entries on that it cannot interpret.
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
    // This is the file that zavrec locks, beside the store. Close-on-exec keeps the descriptor out
    // of the programs started from here: a flock belongs to the open file description, and an
    // inherited copy would share the lock held by the test.
    int lock = open((storePath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child waits for zavrec and passes its status on. _exit is needed because a plain exit
    // would run the handlers and flush the buffers copied from the parent, and a return would
    // carry on with the tests in a second process.
    if (child == 0) _exit(zavrec({"write", "App", "Rec", "--region", "US"}).status);
    // Time for zavrec to read the record and reach the lock; were it slower,
    // it would read the changed store and the test would still hold.
    usleep(500 * 1000);
    writeStore("{'App':[" + rec("Rec", "DE  ", "fr  ", "150 ", 0) + "]}");
    // Unlocking explicitly matters, as the forked child still has its own copy of the descriptor.
    // Closing the parent's copy alone would leave the lock held until the child ended, while the
    // child waits for zavrec and zavrec waits for the lock.
    flock(lock, LOCK_UN);
    close(lock);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Result show = zavrec({"show", "App", "Rec", "--json"});
    // The region comes from zavrec and the language from the other writer. Had zavrec written back
    // the whole record as it was before the lock, the language would be 'de  ' again.
    EXPECT_EQ(viaJson(show.out, "r=d['record']\nprint(repr(r['region']), repr(r['language']))\n"),
              "'US  ' 'fr  '\n");
}

TEST_F(ToolTest, WriteRefusesARecordThatDoesNotDecode)
{
    // The record has a name and a region but lacks the rest; the message names the language, the
    // first of the missing fields. A write must keep the fields it was not given, and here it has
    // no values to keep, so it refuses instead of filling in blanks.
    writeStore("{'App':[{'name':'Rec','region':1}]}");
    std::string before = readFile(storePath());
    Result w = zavrec({"write", "App", "Rec", "--region", "US"});
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.err, "zavrec: the record 'Rec' of 'App' does not decode (\"language\" is "
                     "missing); delete it first or repair the store\n");
    EXPECT_EQ(readFile(storePath()), before);
}

TEST_F(ToolTest, WriteCreatesTheStoreAndTheList)
{
    ASSERT_FALSE(fileExists(storePath()));
    // The first write creates the file and the list, the second adds to that list, and the third
    // adds another application to an existing store.
    ASSERT_EQ(zavrec({"write", "App", "One", "--version", "420"}).status, 0);
    ASSERT_EQ(zavrec({"write", "App", "Two"}).status, 0);
    ASSERT_EQ(zavrec({"write", "Other", "One"}).status, 0);
    Result l = zavrec({"list"});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out, "APPLICATION  NAME  REGION  LANGUAGE  VERSION  BIT31  BIT30  BIT29  ACCEPTED\n"
                     "App          One   '    '  '    '    '420 '   off    off    off    yes\n"
                     "App          Two   '    '  '    '    '    '   off    off    off    yes\n"
                     "Other        One   '    '  '    '    '    '   off    off    off    yes\n");
    // Without a name the count runs over all applications: two records in 'App' and one in
    // 'Other'.
    Result c = zavrec({"count"});
    EXPECT_EQ(c.out, "3\n");
    EXPECT_EQ(zavrec({"count", "App"}).out, "2\n");
}

TEST_F(ToolTest, CountFollowsThePlainReads)
{
    makeFixture();
    // Refused records are not counted. The fixture has five records, but the three of 'Varno
    // Develop' all fail their checks, which leaves 2 in total.
    EXPECT_EQ(zavrec({"count"}).out, "2\n");
    EXPECT_EQ(zavrec({"count", "MirelloGallery"}).out, "2\n");
    // An application whose records are all refused exists and has a count of 0 with status 0. An
    // unknown name is an error, so the two can be told apart.
    Result vd = zavrec({"count", "Varno Develop"});
    EXPECT_EQ(vd.status, 0);
    EXPECT_EQ(vd.out, "0\n");
    Result none = zavrec({"count", "Nobody"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "zavrec: there is no application named 'Nobody' in the store\n");
}

TEST_F(ToolTest, DeleteARecordAndAnApplication)
{
    // Two records are named 'A' and differ in region and language, with 'B' between them.
    writeStore("{'App':[" + rec("A", "US  ", "en  ", "100 ", 0) + "," +
               rec("B", "US  ", "en  ", "100 ", 0) + "," + rec("A", "DE  ", "de  ", "100 ", 0) +
               "],'Keep':[" + rec("K", "US  ", "en  ", "100 ", 0) + "]}");
    // One delete removes both records named 'A', not just the first. The repeated command below
    // therefore finds nothing and fails, without touching the rest.
    Result d = zavrec({"delete", "App", "A"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(zavtest::plistlibRepr(storePath()),
              "{'App': [{'information': 0, 'language': 1701716000, 'name': 'B', 'region': "
              "1431511072, 'version': 825241632}], 'Keep': [{'information': 0, 'language': "
              "1701716000, 'name': 'K', 'region': 1431511072, 'version': 825241632}]}");
    Result again = zavrec({"delete", "App", "A"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "zavrec: the application 'App' has no record named 'A'\n");

    // Removes the key with the records still in it, rather than leaving an empty list, which
    // "check" would report as a problem.
    EXPECT_EQ(zavrec({"delete", "App"}).status, 0);
    EXPECT_EQ(zavtest::plistlibRepr(storePath()),
              "{'Keep': [{'information': 0, 'language': 1701716000, 'name': 'K', 'region': "
              "1431511072, 'version': 825241632}]}");
    Result gone = zavrec({"delete", "App"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "zavrec: there is no application named 'App' in the store\n");
}

TEST_F(ToolTest, DeleteWithoutAStoreCreatesNothing)
{
    // The error is the same as for a store without this application, and the failed command leaves
    // no empty store behind.
    Result r = zavrec({"delete", "App"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavrec: there is no application named 'App' in the store\n");
    EXPECT_FALSE(fileExists(storePath()));
}

// ---- appinfo ------------------------------------------------------------------------------

TEST_F(ToolTest, AppInfoSetThenShow)
{
    std::string bundle = domain().appsDir() + "/Viewer.app";
    zavtest::makeBundle(bundle, zavtest::infoPlist({{"CFBundleVersion", "2.0"}}), "MrVw");
    // The record is first written without application information, so that the next step can show
    // that its absence is an error with status 1.
    ASSERT_EQ(zavrec({"write", "App", "Viewer", "--version", "200"}).status, 0);

    Result none = zavrec({"appinfo", "App", "Viewer"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "zavrec: the record 'Viewer' of 'App' has no application information\n");

    // Just the path is given. The creator code 'MrVw' in the output below must have been read from
    // the bundle and stored beside the path.
    Result set = zavrec({"appinfo", "App", "Viewer", "--set", bundle});
    ASSERT_EQ(set.status, 0) << set.err;
    Result show = zavrec({"appinfo", "App", "Viewer"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out, "path:     " + bundle + "\ncreator:  'MrVw'\n");
    EXPECT_EQ(zavtest::plistlibRepr(storePath())
                      .find("'appinfo': {'creator': 'MrVw', 'path': '" + bundle + "'}") !=
                  std::string::npos,
              true)
        << zavtest::plistlibRepr(storePath());
    // This variable hides the helper function rec for the rest of the test. The version text 2.0
    // comes from the bundle and not from the record, whose own version is the code '200 '.
    Result rec = zavrec({"show", "App", "Viewer"});
    EXPECT_NE(rec.out.find("installed:          yes\n"), std::string::npos) << rec.out;
    EXPECT_NE(rec.out.find("version text:       2.0\n"), std::string::npos) << rec.out;

    // The store stays as it is and only the bundle disappears. The record then no longer counts,
    // and "appinfo" reports the missing file instead of printing a stale path.
    zavtest::removeTree(bundle);
    Result gone = zavrec({"appinfo", "App", "Viewer"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err,
              "zavrec: the application file " + bundle + " of 'Viewer' no longer exists\n");
    EXPECT_EQ(zavrec({"count", "App"}).out, "0\n");
}

TEST_F(ToolTest, InstalledVersionShowsEveryByte)
{
    // Version 0.0.5 renders as "5": the library writes '5' and a NUL, leaves
    // the third byte as it was (zero) and puts a space last.
    std::string bundle = domain().appsDir() + "/Viewer.app";
    zavtest::makeBundle(bundle, zavtest::infoPlist({{"CFBundleVersion", "0.0.5"}}), "MrVw");
    writeStore("{'App':[" + rec("Viewer", "US  ", "en  ", "500 ", 0, appinfo(bundle, "MrVw")) +
               "]}");
    Result show = zavrec({"show", "App", "Viewer"});
    EXPECT_EQ(show.status, 0) << show.err;
    // Unprintable bytes appear as escapes, so the code can be seen at its full length of four.
    // Output that stopped at the first NUL would show just '5'.
    EXPECT_NE(show.out.find("installed version:  '5\\x00\\x00 '\n"), std::string::npos) << show.out;
    // The JSON has to carry the NUL bytes inside a string as well. The version text next to it
    // still tells 0.0.5 apart from a real version 5, which the four-byte code cannot do.
    Result json = zavrec({"show", "--json", "App", "Viewer"});
    EXPECT_EQ(viaJson(json.out, "print(repr(d['record']['installed_version']), "
                                "d['record']['version_text'])\n"),
              "'5\\x00\\x00 ' 0.0.5\n");
}

TEST_F(ToolTest, AppInfoSetRefusesWhatCannotBeRecorded)
{
    ASSERT_EQ(zavrec({"write", "App", "Rec"}).status, 0);
    std::string before = readFile(storePath());
    // A file that exists but has no creator code, which keeps it apart from the path where there
    // is nothing.
    std::string plain = domain().root() + "/plain-file";
    writeFile(plain, "x");
    // The last two cases combine a missing record or application with this unsuitable file, and
    // the message is about the record or application. The store is therefore looked up before the
    // file is judged.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"appinfo", "App", "Rec", "--set", domain().root() + "/nothing"},
         "zavrec: there is nothing at " + domain().root() + "/nothing\n"},
        {{"appinfo", "App", "Rec", "--set", plain},
         "zavrec: the file " + plain + " has no creator code\n"},
        {{"appinfo", "App", "Nobody", "--set", plain},
         "zavrec: the application 'App' has no record named 'Nobody'\n"},
        {{"appinfo", "Nobody", "Rec", "--set", plain},
         "zavrec: there is no application named 'Nobody' in the store\n"},
    };
    for (const auto &c : cases) {
        Result r = zavrec(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile(storePath()), before);
    }
}

// ---- bash completion -------------------------------------------------------------------

TEST_F(ToolTest, CompletionOffersCommandsOptionsAndApplications)
{
    writeStore("{'Varno Develop':[" + rec("A", "US  ", "en  ", "100 ", 0) + "],'MirelloGallery':[" +
               rec("B", "US  ", "en  ", "100 ", 0) + "]}");
    // The words typed so far, the last one being completed; what is offered.
    const struct {
        // The offers are written in the order and form in which the script prints them, each in
        // angle brackets. The space in 'Varno Develop' must be escaped, as the shell would
        // otherwise split the completed name into two words.
        std::string line, offered;
    } cases[] = {
        {"zavrec sh", "<show>"},
        {"zavrec c", "<count><check>"},
        {"zavrec show ", "<MirelloGallery><Varno\\ Develop>"},
        {"zavrec show V", "<Varno\\ Develop>"},
        {"zavrec list MirelloGallery V", "<Varno\\ Develop>"},
        {"zavrec show MirelloGallery ", ""},
        {"zavrec write A B --fl", "<--flag>"},
        {"zavrec write A B --flag 29", "<29=on><29=off>"},
        {"zavrec check --", "<--json><--help>"},
        {"zavrec help w", "<where><write>"},
    };
    // Imitates what bash does when the user presses Tab: it fills COMP_WORDS and COMP_CWORD and
    // calls the completion function. The build's folder comes first in PATH, so that the
    // completion asks the zavrec under test for the names. read drops a space at the end of the
    // line, so the empty word to be completed is added by hand; without it "show " would complete
    // the word "show".
    const std::string script = "PATH=" + std::filesystem::path(kTool).parent_path().string() +
                               ":$PATH\n"
                               "source " ZAV_TEST_SOURCE_DIR "/tools/zavrec.bash-completion\n"
                               "read -r -a COMP_WORDS <<<\"$1\"\n"
                               "[[ $1 == *' ' ]] && COMP_WORDS+=('')\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_zavrec\n"
                               "printf '<%s>' \"${COMPREPLY[@]}\"\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // After bash -c and the script, the next argument becomes $0 and the one after it $1. The
        // second "bash" fills the place of $0, so that the line arrives as $1.
        Result r = run("bash", {"-c", script, "bash", c.line});
        EXPECT_EQ(r.status, 0) << r.err;
        // With an empty COMPREPLY, printf still applies its format once and prints "<>", so that
        // is what no offers look like.
        EXPECT_EQ(r.out, c.offered == "" ? "<>" : c.offered);
    }
}

// ---- where ----------------------------------------------------------------------------------

TEST_F(ToolTest, WhereNamesTheStoreAndTheDebugSwitch)
{
    Result r = zavrec({"where"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The domain root is shown with the variable that set it, which tells a user why the tool is
    // not looking in the usual place. The store does not exist yet, and asking where it would be
    // must not create it.
    EXPECT_EQ(r.out, "store file:     " + storePath() +
                         "\n"
                         "store exists:   no\n"
                         "domain root:    " +
                         root() +
                         " (ZAV_LOCAL_DOMAIN_ROOT)\n"
                         "vendor prefix:  " +
                         vendorPrefix() +
                         "\n"
                         "debugging:      off\n");
    EXPECT_FALSE(fileExists(storePath()));

    // An empty marker file is enough to switch debugging on; it is its presence that counts.
    writeFile(root() + "/Users/Shared/.debug", "");
    // With a store that cannot be parsed, "where" still prints its report and adds the reason to
    // the line about the store, whereas the other commands stop with an error.
    writeFile(storePath(), "not a plist");
    Result on = zavrec({"where"});
    EXPECT_NE(on.out.find("store exists:   yes, but it cannot be read: it is not a valid "
                          "property list\n"),
              std::string::npos)
        << on.out;
    EXPECT_NE(on.out.find("debugging:      on (marker file " + root() + "/Users/Shared/.debug)\n"),
              std::string::npos)
        << on.out;
}

} // namespace
