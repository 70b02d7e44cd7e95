// zavrec appinfo: recording an application file and showing it, and the
// files it refuses to record.
#include "ToolFixture.hpp"

#include <string>
#include <vector>

namespace {

using namespace tooltest;

// The steps build on one another: the record starts without application information, --set fills
// it in from the bundle, and removing the bundle then changes what appinfo and count answer for
// the same record.
TEST_F(ToolTest, AppInfoSetThenShow)
{
    std::string bundle = domain().appsDir() + "/Viewer.app";
    zavtest::makeBundle(bundle, zavtest::infoPlist({{"CFBundleVersion", "2.0"}}), "MrVw");
    ASSERT_EQ(zavrec({"write", "App", "Viewer", "--version", "200"}).status, 0);

    Result none = zavrec({"appinfo", "App", "Viewer"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "zavrec: the record 'Viewer' of 'App' has no application information\n");

    Result set = zavrec({"appinfo", "App", "Viewer", "--set", bundle});
    ASSERT_EQ(set.status, 0) << set.err;
    Result show = zavrec({"appinfo", "App", "Viewer"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out, "path:     " + bundle + "\ncreator:  'MrVw'\n");
    // plistlib reads the store here, so this does not rest on zavrec's own reading. The text
    // searched for has creator before path, so it also depends on that key order.
    EXPECT_EQ(zavtest::plistlibRepr(storePath())
                      .find("'appinfo': {'creator': 'MrVw', 'path': '" + bundle + "'}") !=
                  std::string::npos,
              true)
        << zavtest::plistlibRepr(storePath());
    // The text 2.0 comes from the bundle's Info.plist; the record itself was written with 200.
    Result rec = zavrec({"show", "App", "Viewer"});
    EXPECT_NE(rec.out.find("installed:          yes\n"), std::string::npos) << rec.out;
    EXPECT_NE(rec.out.find("version text:       2.0\n"), std::string::npos) << rec.out;

    // Only the bundle goes; the store keeps the record, yet the count drops to 0.
    zavtest::removeTree(bundle);
    Result gone = zavrec({"appinfo", "App", "Viewer"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err,
              "zavrec: the application file " + bundle + " of 'Viewer' no longer exists\n");
    EXPECT_EQ(zavrec({"count", "App"}).out, "0\n");
}

// The last two cases pass a file that would be refused anyway for lacking a creator code, so they
// also pin that a missing record or application is reported first.
TEST_F(ToolTest, AppInfoSetRefusesWhatCannotBeRecorded)
{
    ASSERT_EQ(zavrec({"write", "App", "Rec"}).status, 0);
    std::string before = readFile(storePath());
    std::string plain = domain().root() + "/plain-file";
    writeFile(plain, "x");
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

} // namespace
