// Where each layout's folders lie, as the compat layer finds them, as the
// library takes its debug marker from, and as `zavrec where` names them.
#include "LayoutFixture.hpp"

#include <ZAVCompat/ZAVCompat.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "frame/Frame.hpp"

namespace {

using namespace layouttest;
using tooltest::Result;

std::string foundPath(OSType folderType, Boolean create, OSErr *err)
{
    FSRef ref;
    *err = FSFindFolder(kLocalDomain, folderType, create, &ref);
    if (*err != noErr) return {};
    char path[4096];
    return FSRefMakePath(&ref, reinterpret_cast<UInt8 *>(path), sizeof path) == noErr ? path : "";
}

using Folders = LayoutTest;

TEST_P(Folders, WhereNamesTheLayoutAndEachFolder)
{
    const std::string layout =
        GetParam() == Layout::Mac ? "Mac folders below " + top_ + " (ZAV_LOCAL_DOMAIN_ROOT)"
                                  : "Linux folders (ZAV_LOCAL_DOMAIN_ROOT is not set)";
    const std::string folders = "preferences:    " + prefs_ +
                                "\n"
                                "applications:   " +
                                apps_ +
                                "\n"
                                "debug marker:   " +
                                marker_ + "\n";
    Result r = tool({"where"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "store file:     " + store_ +
                         "\n"
                         "store exists:   no\n"
                         "layout:         " +
                         layout + "\n" + folders + "vendor prefix:  " + tooltest::vendorPrefix() +
                         "\n"
                         "debugging:      off\n");
    EXPECT_EQ(everything(), std::vector<std::string>{});

    if (GetParam() == Layout::Linux) {
        // Set to nothing, it names no folder: the Linux folders again.
        Result empty = tooltest::run(tool_, {"where"}, "", {"ZAV_LOCAL_DOMAIN_ROOT="});
        EXPECT_NE(empty.out.find("layout:         Linux folders (ZAV_LOCAL_DOMAIN_ROOT is "
                                 "empty)\n" +
                                 folders),
                  std::string::npos)
            << empty.out;
    }
}

// The compat layer's look-up and the library's view of the folders are one
// rule: the same paths, in both layouts. Only the Preferences folder is
// ever made, and only when asked.
TEST_P(Folders, TheCompatLayerFindsTheFoldersTheLibraryNames)
{
    const zavsys::LocalDomain domain = zav::localDomain();
    EXPECT_EQ(domain.layout == zavsys::LocalDomain::Layout::Mac, GetParam() == Layout::Mac);
    EXPECT_EQ(domain.preferences, prefs_);
    EXPECT_EQ(domain.applications, apps_);
    EXPECT_EQ(domain.debugMarker, marker_);

    OSErr err;
    EXPECT_EQ(foundPath(kPreferencesFolderType, kDontCreateFolder, &err), "");
    EXPECT_EQ(err, fnfErr);
    EXPECT_EQ(foundPath(kApplicationsFolderType, kCreateFolder, &err), "");
    EXPECT_EQ(err, fnfErr);
    EXPECT_EQ(everything(), std::vector<std::string>{});

    EXPECT_EQ(foundPath(kPreferencesFolderType, kCreateFolder, &err), prefs_);
    struct stat st;
    ASSERT_EQ(stat(prefs_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    zavtest::makeDirs(apps_);
    EXPECT_EQ(foundPath(kApplicationsFolderType, kDontCreateFolder, &err), apps_);
}

// The layout's marker turns the library's debugging on in a new process:
// a count then writes its console line.
TEST_P(Folders, TheLayoutsMarkerTurnsDebuggingOn)
{
    Result off = tool({"count"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.err, "");

    zavtest::writeFile(marker_, "");
    Result on = tool({"count"});
    EXPECT_EQ(on.out, off.out);
    EXPECT_NE(on.err.find("] all count 0\n"), std::string::npos) << on.err;
    Result where = tool({"where"});
    EXPECT_NE(where.out.find("debugging:      on (marker file " + marker_ + ")\n"),
              std::string::npos)
        << where.out;
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, Folders, ::testing::Values(Layout::Mac, Layout::Linux),
                         layoutName);

} // namespace
