// zavrec where: the store's path and form, the layout and each folder, the
// vendor prefix and the debug switch (in the Mac layout below the test's
// domain; the Linux folders are tests/layout's).
#include "ToolFixture.hpp"

#include <string>

namespace {

using namespace tooltest;

TEST_F(ToolTest, WhereNamesTheStoreTheFoldersAndTheDebugSwitch)
{
    Result r = zavrec({"where"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "store file:     " + storePath() +
                         "\n"
                         "store exists:   no\n"
                         "layout:         Mac folders below " +
                         root() +
                         " (ZAV_LOCAL_DOMAIN_ROOT)\n"
                         "preferences:    " +
                         domain().prefsDir() +
                         "\n"
                         "applications:   " +
                         domain().appsDir() +
                         "\n"
                         "debug marker:   " +
                         root() +
                         "/Users/Shared/.debug\n"
                         "vendor prefix:  " +
                         vendorPrefix() +
                         "\n"
                         "debugging:      off\n");
    EXPECT_FALSE(fileExists(domain().prefsDir()));

    writeFile(root() + "/Users/Shared/.debug", "");
    writeFile(storePath(), "not a plist");
    Result on = zavrec({"where"});
    EXPECT_NE(on.out.find("store exists:   yes, but it cannot be read: it is not a valid "
                          "property list\n"
                          "store form:     not a property list\n"),
              std::string::npos)
        << on.out;
    EXPECT_NE(on.out.find("debugging:      on (marker file " + root() + "/Users/Shared/.debug)\n"),
              std::string::npos)
        << on.out;

    writeFile(storePath(), zavtest::plistlibDumps("{}", true));
    Result binary = zavrec({"--debug", "where"});
    EXPECT_NE(binary.out.find("store exists:   yes\n"
                              "store form:     binary property list; the first change saves it "
                              "as XML\n"),
              std::string::npos)
        << binary.out;
    EXPECT_NE(binary.out.find("debugging:      on (--debug: the lines also go to standard error)\n"),
              std::string::npos)
        << binary.out;
}

// A root given with a trailing slash or doubled slashes names the same
// folders.
TEST_F(ToolTest, WhereNamesTheRootAsAnAbsolutePath)
{
    const std::string expected = "layout:         Mac folders below " + root() +
                                 " (ZAV_LOCAL_DOMAIN_ROOT)\n"
                                 "preferences:    " +
                                 domain().prefsDir() + "\n";
    for (const std::string &given : {root() + "/", "/" + root() + "//"}) {
        SCOPED_TRACE(given);
        Result r = run(kTool, {"where"}, "", {"ZAV_LOCAL_DOMAIN_ROOT=" + given});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    }
}

} // namespace
