// zavrec show: the golden lines of each verdict, the JSON document, every
// byte of an installed version, and records that are not there.
#include "ToolFixture.hpp"

#include <string>
#include <vector>

namespace {

using namespace tooltest;

TEST_F(ToolTest, ShowGoldenForEachVerdict)
{
    makeFixture();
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
        // A record that is not accepted is no failure of the command: the verdict is part of the
        // output, the status stays 0 and standard error stays empty.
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
    // The golden file pins the exact text, and viaJson then reads the same output as a parser
    // does. The record stores creator VrDv while the fixture's Other.app carries XXXX, which gives
    // accepted False and just one reason.
    expectGolden("show-creator-differs.json", r.out);
    EXPECT_EQ(viaJson(r.out, "r=d['record']\n"
                             "print(d['application'], r['name'], r['accepted'], "
                             "d['appinfo']['creator'], len(d['reasons']))\n"
                             "print(d['reasons'][0])\n"),
              "Varno Develop Other False VrDv 1\n"
              "the file at " +
                  domain().appsDir() + "/Other.app has the creator code 'XXXX', not 'VrDv'\n");
}

TEST_F(ToolTest, ShowOfWhatIsNotThere)
{
    makeFixture();
    // A missing application and a missing record have messages of their own. The last case shows
    // that upper and lower case matter in a name: the fixture has Viewer, not viewer.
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

TEST_F(ToolTest, InstalledVersionShowsEveryByte)
{
    // Version 0.0.5 renders as "5": the library writes '5' and a NUL, leaves
    // the third byte as it was (zero) and puts a space last.
    std::string bundle = domain().appsDir() + "/Viewer.app";
    zavtest::makeBundle(bundle, zavtest::infoPlist({{"CFBundleVersion", "0.0.5"}}), "MrVw");
    // The record's own version is '500 ', unlike the '5', two NULs and a space expected as the
    // installed one, so mixing up the two would show.
    writeStore("{'App':[" + rec("Viewer", "US  ", "en  ", "500 ", 0, appinfo(bundle, "MrVw")) +
               "]}");
    Result show = zavrec({"show", "App", "Viewer"});
    EXPECT_EQ(show.status, 0) << show.err;
    // The doubled backslashes make the expected text hold a backslash and x00 as visible
    // characters; a raw NUL in the output would not match.
    EXPECT_NE(show.out.find("installed version:  '5\\x00\\x00 '\n"), std::string::npos) << show.out;
    Result json = zavrec({"show", "--json", "App", "Viewer"});
    // Here the parsed JSON value holds real NUL characters, and it is Python's repr that prints
    // them as \x00.
    EXPECT_EQ(viaJson(json.out, "print(repr(d['record']['installed_version']), "
                                "d['record']['version_text'])\n"),
              "'5\\x00\\x00 ' 0.0.5\n");
}

} // namespace
