// NSFileManager: existence tests and deep folder listings.

#include "FilesTestUtil.hpp"

#include <sys/stat.h>

#include <vector>

using namespace ftest;

namespace {

// Lays out small trees below the domain root and checks what the folder listing and the existence
// test say of them. The zavtest helpers and plain POSIX calls make the objects, at() gives their
// absolute paths, and subpaths() copies a listing into strings so that its whole order can be
// compared at once. The two calls treat links differently: the listing names a link without
// looking through it, while the existence test answers for the link's target.
class FileManagerTest : public zavtest::DomainTest {
  protected:
    std::string at(const std::string &rel) { return domain().root() + "/" + rel; }
};

// The listing as texts; a single "<null>" when there is none.
std::vector<std::string> subpaths(const std::string &path)
{
    // The list belongs to this pool and is not released here, so its texts are copied into out
    // before the scope ends.
    ScopedPool pool;
    auto p = cfstr(path);
    CFArrayRef list = NSFileManagerSubpathsAtPath(p.get());
    if (!list) return {"<null>"};
    std::vector<std::string> out;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i)
        out.push_back(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i))));
    return out;
}

TEST_F(FileManagerTest, ListsDepthFirstSortedByName)
{
    // Written out of order, so a listing in creation order would not match. Parent folders come
    // with the files.
    zavtest::writeFile(at("top/B/file"), "x");
    zavtest::writeFile(at("top/A/y/z"), "x");
    zavtest::writeFile(at("top/A/x"), "x");
    zavtest::writeFile(at("top/a"), "x");
    zavtest::writeFile(at("top/A.app/Contents/Info.plist"), "x"); // packages are listed inside
    zavtest::makeDirs(at("top/Empty"));
    zavtest::writeFile(at("top/Caf\xC3\xA9"), "x");
    // Byte order: upper case before lower case, "A" before "A.app".
    const std::vector<std::string> expected = {"A",
                                               "A/x",
                                               "A/y",
                                               "A/y/z",
                                               "A.app",
                                               "A.app/Contents",
                                               "A.app/Contents/Info.plist",
                                               "B",
                                               "B/file",
                                               "Caf\xC3\xA9",
                                               "Empty",
                                               "a"};
    // Names are sorted within each folder, not as whole paths: '.' (0x2E) comes before '/' (0x2F),
    // so sorting the finished paths would put "A.app" ahead of "A/x".
    EXPECT_EQ(subpaths(at("top")), expected);
    // A trailing slash names the same folder.
    EXPECT_EQ(subpaths(at("top/")), expected);
}

TEST_F(FileManagerTest, LinksAreListedButNotFollowed)
{
    zavtest::writeFile(at("top/real/inside"), "x");
    zavtest::writeFile(at("outside/secret"), "x");
    ASSERT_EQ(symlink(at("outside").c_str(), at("top/toOutside").c_str()), 0);
    // Following either of these would go round in circles: "self" leads back to real, "up" to top.
    ASSERT_EQ(symlink(".", at("top/real/self").c_str()), 0);
    ASSERT_EQ(symlink("..", at("top/real/up").c_str()), 0);
    ASSERT_EQ(symlink(at("top/real/inside").c_str(), at("top/fileLink").c_str()), 0);
    ASSERT_EQ(symlink(at("nowhere").c_str(), at("top/dangling").c_str()), 0);
    const std::vector<std::string> expected = {"dangling",  "fileLink", "real",     "real/inside",
                                               "real/self", "real/up",  "toOutside"};
    EXPECT_EQ(subpaths(at("top")), expected);
    // The folder named may itself be a link.
    ASSERT_EQ(symlink(at("top/real").c_str(), at("viaLink").c_str()), 0);
    // Entries are relative to the folder asked for, so neither "viaLink" nor "real" appears in
    // them.
    const std::vector<std::string> inner = {"inside", "self", "up"};
    EXPECT_EQ(subpaths(at("viaLink")), inner);
}

TEST_F(FileManagerTest, NoListingForWhatIsNotAReadableFolder)
{
    zavtest::writeFile(at("file"), "x");
    // Opening a FIFO for reading normally waits for a writer, so a listing that merely tried to
    // open it could hang here.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    for (const std::string &p : {at("missing"), at("file"), at("fifo"), std::string()}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(subpaths(p), std::vector<std::string>{"<null>"});
    }
    EXPECT_EQ(NSFileManagerSubpathsAtPath(nullptr), nullptr);
    zavtest::makeDirs(at("empty"));
    // An empty folder gives a list with no entries, which is distinct from the null given for the
    // paths above.
    EXPECT_TRUE(subpaths(at("empty")).empty());
}

TEST_F(FileManagerTest, UnreadableSubfoldersAreSkipped)
{
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    zavtest::writeFile(at("top/locked/hidden"), "x");
    zavtest::writeFile(at("top/open/seen"), "x");
    // Locked after the file is in place, since mode 0 would bar writing it. The folder's own name
    // is still listed because that needs access to top alone.
    ASSERT_EQ(chmod(at("top/locked").c_str(), 0), 0);
    const std::vector<std::string> expected = {"locked", "open", "open/seen"};
    EXPECT_EQ(subpaths(at("top")), expected);
}

TEST_F(FileManagerTest, DepthIsBounded)
{
    // Eighty nested folders, sixteen more than the listing goes down.
    std::string p = at("deep");
    for (int i = 0; i < 80; ++i)
        p += "/d";
    zavtest::makeDirs(p);
    auto list = subpaths(at("deep"));
    // Every listed level, and nothing past the bound.
    EXPECT_EQ(list.size(), 64u);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), "d");
    // The deepest entry is 64 names of one letter joined by 63 slashes: 64 * 2 - 1 = 127 bytes.
    EXPECT_EQ(list.back().size(), 64u * 2 - 1);
}

TEST_F(FileManagerTest, ListingBelongsToThePool)
{
    zavtest::writeFile(at("top/a/b"), "x");
    // Counted before the pool and the path string exist, so both must be gone again, along with
    // the list, for the counts to match.
    long before = ZAVCompatGetLiveObjectCount();
    {
        ScopedPool pool;
        auto p = cfstr(at("top"));
        CFArrayRef list = NSFileManagerSubpathsAtPath(p.get());
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(CFArrayGetCount(list), 2);
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

TEST_F(FileManagerTest, FileExistsFollowsLinks)
{
    zavtest::writeFile(at("file"), "x");
    zavtest::makeDirs(at("dir"));
    ASSERT_EQ(symlink(at("file").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    // The dangling link counts as absent here, though a listing of its folder would name it.
    const std::pair<std::string, bool> cases[] = {{at("file"), true},     {at("dir"), true},
                                                  {at("link"), true},     {at("dangling"), false},
                                                  {at("missing"), false}, {"", false}};
    for (const auto &[path, exists] : cases) {
        SCOPED_TRACE(path);
        auto s = cfstr(path);
        EXPECT_EQ(NSFileManagerFileExistsAtPath(s.get()) != 0, exists);
    }
    EXPECT_FALSE(NSFileManagerFileExistsAtPath(nullptr));
}

} // namespace
