// zavrec list: the golden table and JSON of the fixture, the applications
// named, and the plain reads' verdict on each record.
#include "ToolFixture.hpp"
#include "ZAVRecLib.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tooltest;

// The table and the JSON are each compared whole with a golden file. The JSON is also parsed by a
// short Python program, so that the types of its values are checked and not just its bytes.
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
    // The flag word comes out unsigned: 2147483648 is bit 31 alone, 1610612736 is bits 30 and 29
    // together (1073741824 + 536870912). A record that is not installed has a null installed
    // version, and repr keeps the trailing blank of a code such as '420 ' visible.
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

// A name that is not in the store costs the exit status but not the output: the applications that
// were found are still printed, and the error goes to standard error.
TEST_F(ToolTest, ListOnlyTheNamedApplications)
{
    makeFixture();
    Result r = zavrec({"list", "Varno Develop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("MirelloGallery"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Helper"), std::string::npos) << r.out;

    Result missing = zavrec({"list", "MirelloGallery", "Nobody"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("MirelloGallery"), std::string::npos);
    EXPECT_EQ(missing.err, "zavrec: there is no application named 'Nobody' in the store\n");

    // Nothing to show: only the error, no empty table that reads as an
    // empty list.
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"list", "Nobody"}, {"list", "--json", "Nobody"}}) {
        Result only = zavrec(args);
        EXPECT_EQ(only.status, 1);
        EXPECT_EQ(only.out, "");
        EXPECT_EQ(only.err, "zavrec: there is no application named 'Nobody' in the store\n");
    }
}

// One store holds three cases: a list with a record that lacks its information, a value that is no
// list at all, and a list that reads well.
TEST_F(ToolTest, ListReportsWhatTheLibraryCannotRead)
{
    writeStore("{'Broken':[" + rec("Good", "US  ", "en  ", "100 ", 0) +
               ",{'name':'Bad','region':1,'language':1,'version':1}],'Text':'x','Fine':[" +
               rec("One", "US  ", "en  ", "100 ", 0) + "]}");
    // Taken before the first command and compared after the last, to show that neither list nor
    // show repairs or rewrites a damaged store.
    std::string before = readFile(storePath());
    Result r = zavrec({"list"});
    EXPECT_EQ(r.status, 1);
    // 'Good' is missing from the table although it decodes, because one bad record makes the list
    // of 'Broken' unreadable as a whole. Status 1 tells a script that the table is incomplete.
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
    // Reading by name reaches 'Good' in the very list that the table had to leave out.
    Result good = zavrec({"show", "Broken", "Good"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(readFile(storePath()), before);
}

// Name and codes cannot tell these two records apart, so the verdict has to belong to the position
// in the list. Looking it up by name or by fields would give both rows the same answer.
TEST_F(ToolTest, RecordsWithEqualFieldsAreToldApartByTheChecks)
{
    // The first copy names an application that is gone; the plain reads
    // deliver the second, which carries the same fields.
    std::string gone = appinfo(domain().appsDir() + "/Gone.app", "MrGl");
    // The order matters: the record whose application file is gone stands first, so the reads have
    // to pass it over to reach the second.
    writeStore("{'App':[" + rec("X", "US  ", "en  ", "100 ", 0, gone) + "," +
               rec("X", "US  ", "en  ", "100 ", 0) + "]}");
    Result table = zavrec({"list"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out,
              "APPLICATION  NAME  REGION  LANGUAGE  VERSION  BIT31  BIT30  BIT29  ACCEPTED\n"
              "App          X     'US  '  'en  '    '100 '   off    off    off    no\n"
              "App          X     'US  '  'en  '    '100 '   off    off    off    yes\n");
    Result json = zavrec({"list", "--json"});
    EXPECT_EQ(
        viaJson(json.out, "print([r['accepted'] for r in d['applications'][0]['records']])\n"),
        "[False, True]\n");
    // show picks the first record of that name, which is the refused one, and gives both reasons:
    // the missing file, and the later record that is delivered in its place.
    Result show = zavrec({"show", "--json", "App", "X"});
    EXPECT_EQ(viaJson(show.out, "print(d['record']['accepted'])\n"
                                "for r in d['reasons']: print(r)\n"),
              "False\n"
              "its application file " +
                  domain().appsDir() +
                  "/Gone.app is gone\n"
                  "the plain reads deliver a later record of the same name instead\n");
}

// Unlike 'Broken' above, this application still gets its rows when one record does not decode: Y
// and Z are listed, and the failure is reported beside them with status 1.
TEST_F(ToolTest, ACoreProductRecordThatDoesNotDecodeFailsOnlyTheArrayReads)
{
    // The WithApp reads pass such a record over; the plain array reads fail
    // on it, while the reads by name still deliver the other records.
    writeStore(
        "{'MirelloGallery':[{'name':'MirelloGallery','region':1}," +
        rec("Y", "US  ", "en  ", "100 ", 0) + "," +
        rec("Z", "US  ", "en  ", "100 ", 0, appinfo(domain().appsDir() + "/Gone.app", "MrGl")) +
        "]}");
    Result r = zavrec({"list"});
    EXPECT_EQ(r.status, 1);
    // Z decodes but its application file is gone, so it is listed as not accepted. The record
    // without codes gets no row.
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

// The ACCEPTED column is what the library's plain reads do, not the tool's
// own idea of it: each record of these lists carries its own information
// word, so what the array read delivers (or, where a record it would
// deliver does not decode and fails it, what the read of each name
// delivers) names the records accepted.
TEST_F(ToolTest, AcceptedIsWhatThePlainReadsDeliver)
{
    const std::string apps = domain().appsDir();
    zavtest::makeBundle(apps + "/Here.app", zavtest::infoPlist({}), "MrGl");
    const std::string here = appinfo(apps + "/Here.app", "MrGl");
    const std::string gone = appinfo(apps + "/Gone.app", "MrGl");
    const struct {
        const char *app;
        std::string list;
    } cases[] = {
        // One name three times: gone, plain, checked; below the minimum.
        {"App", "[" + rec("X", "US  ", "en  ", "100 ", 1, gone) + "," +
                    rec("X", "US  ", "en  ", "100 ", 2) + "," +
                    rec("X", "US  ", "en  ", "100 ", 3, here) + ",'x'," +
                    rec("Varno Develop", "US  ", "en  ", "410 ", 4) + "," +
                    rec("Varno Develop", "US  ", "en  ", "420 ", 5) + "," +
                    rec("Y", "US  ", "en  ", "100 ", 6, appinfo(apps + "/Here.app", "VrDv")) + "]"},
        // A core product's own record that does not decode: the WithApp read
        // passes it over, the array reads fail on it.
        {"MirelloGallery",
         "[" + rec("X", "US  ", "en  ", "100 ", 1, gone) + "," +
             rec("X", "US  ", "en  ", "100 ", 2) + "," + rec("X", "US  ", "en  ", "100 ", 3) +
             ",{'name':'MirelloGallery','region':1}," + rec("Y", "US  ", "en  ", "100 ", 6) + "," +
             rec("W", "US  ", "en  ", "100 ", 7, gone) + "]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        writeStore(std::string("{'") + c.app + "':" + c.list + "}");
        Result r = zavrec({"list", "--json"});
        const std::string shown = viaJson(
            r.out, "print(' '.join(str(x['information']) for x in d['applications'][0]['records']"
                   " if x['accepted']))\n");

        std::vector<ZAVRec> recs(16);
        std::string delivered;
        const SInt32 n = ZAVRecArrayRead(c.app, 16, recs.data());
        if (n >= 0) {
            for (SInt32 i = 0; i < n; ++i)
                delivered += (i ? " " : "") + std::to_string(recs[i].information);
        } else {
            for (const char *name : {"X", "Varno Develop", "MirelloGallery", "Y", "W"}) {
                ZAVRec asked{};
                std::strcpy(asked.name, name);
                if (ZAVRecRead(c.app, &asked) == 1)
                    delivered += (delivered.empty() ? "" : " ") + std::to_string(asked.information);
            }
        }
        EXPECT_EQ(shown, delivered + "\n");
    }
}

TEST_F(ToolTest, ListWithoutAStoreIsEmpty)
{
    Result r = zavrec({"list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The store's path is reported even when no file stands there, and the list is empty rather
    // than null.
    EXPECT_EQ(viaJson(r.out, "print(d['applications'], d['store'])\n"), "[] " + storePath() + "\n");
    EXPECT_FALSE(fileExists(storePath()));
}

} // namespace
