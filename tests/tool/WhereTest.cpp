// zavrec where: the store's path, the domain root, the vendor prefix and
// the debug switch.
#include "ToolFixture.hpp"

#include <string>

namespace {

using namespace tooltest;

// Runs the command twice, first with neither store nor marker file, then with both.
TEST_F(ToolTest, WhereNamesTheStoreAndTheDebugSwitch)
{
    Result r = zavrec({"where"});
    // A store that does not exist yet is an answer, not an error.
    EXPECT_EQ(r.status, 0) << r.err;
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
    // Asking for the path must not create the store.
    EXPECT_FALSE(fileExists(storePath()));

    writeFile(root() + "/Users/Shared/.debug", "");
    writeFile(storePath(), "not a plist");
    Result on = zavrec({"where"});
    // Existing and being readable are told apart: a store that does not parse still counts as
    // there, and the reason follows on the same line.
    EXPECT_NE(on.out.find("store exists:   yes, but it cannot be read: it is not a valid "
                          "property list\n"),
              std::string::npos)
        << on.out;
    EXPECT_NE(on.out.find("debugging:      on (marker file " + root() + "/Users/Shared/.debug)\n"),
              std::string::npos)
        << on.out;
}

} // namespace
