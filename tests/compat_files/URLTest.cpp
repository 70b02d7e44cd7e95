// File URLs: path normalisation, URL text, appending and deleting components.

#include "FilesTestUtil.hpp"

#include <climits>
#include <cstring>

using namespace ftest;

namespace {

// One path handed in, with the path and the URL text expected back.
struct PathCase {
    const char *input;
    bool isDir;
    const char *path;      // read back, or nullptr when no URL is made
    const char *urlString; // CFURLGetString
};

TEST(URLPath, NormalisesAndRendersFileURLText)
{
    // In "/x y/100%/q?#" the space becomes %20, the percent sign %25, the question mark %3F and
    // the hash %23, while slashes stay. Letters outside ASCII are escaped byte by byte, C3 A9 as
    // %C3%A9.
    const PathCase cases[] = {
        {"/a/b", false, "/a/b", "file:///a/b"},
        {"/a//b///", true, "/a/b", "file:///a/b/"},
        {"/a/b/", false, "/a/b", "file:///a/b"},
        {"/", true, "/", "file:///"},
        {"/", false, "/", "file:///"},
        {"//", false, "/", "file:///"},
        // "." and ".." stay as given: links are never resolved.
        {"/a/./b/../c", false, "/a/./b/../c", "file:///a/./b/../c"},
        {"/x y/100%/q?#", false, "/x y/100%/q?#", "file:///x%20y/100%25/q%3F%23"},
        {"/Apps/Caf\xC3\xA9.app", true, "/Apps/Caf\xC3\xA9.app", "file:///Apps/Caf%C3%A9.app/"},
        {"", false, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        auto url = fileURL(c.input, c.isDir);
        if (!c.path) {
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(pathOf(url.get()), c.path);
        EXPECT_EQ(text(CFURLGetString(url.get())), c.urlString);
        // The root counts as a folder even when it was passed as a file.
        EXPECT_EQ(CFURLHasDirectoryPath(url.get()) != 0, c.isDir || std::strcmp(c.path, "/") == 0);
    }
}

// The current folder belongs to the whole process, so it is saved and put back for the tests that
// follow.
TEST(URLPath, RelativePathIsTakenFromTheCurrentFolder)
{
    zavtest::TempDomain dom;
    char saved[PATH_MAX];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    ASSERT_EQ(chdir(dom.root().c_str()), 0);
    char here[PATH_MAX];
    // Asked again instead of using dom.root(), because getcwd gives the folder's real path even if
    // the root was reached through a link.
    ASSERT_TRUE(getcwd(here, sizeof here));
    auto url = fileURL("rel//x/", true);
    auto bytes = CFRef<CFURLRef>(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>("y"), 1, false));
    // Going back before the paths are read shows that the URLs took the folder in when they were
    // made, not when they are asked.
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(pathOf(url.get()), std::string(here) + "/rel/x");
    EXPECT_EQ(pathOf(bytes.get()), std::string(here) + "/y");
}

// The size passed must cover the closing zero byte: the eight bytes of "/abc/def" fit in 9 and
// fail in 8.
TEST(URLPath, FileSystemRepresentationFitsOrFails)
{
    auto url = fileURL("/abc/def");
    UInt8 buf[16];
    // The fill leaves no zero byte behind the path, so the string comparison succeeds only if the
    // call wrote one.
    std::memset(buf, 'Z', sizeof buf);
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url.get(), true, buf, 9)); // 8 bytes + NUL
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "/abc/def");
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url.get(), true, buf, 8));

    // Bytes with an embedded NUL cannot be a path.
    const UInt8 withNul[] = {'/', 'a', 0, 'b'};
    EXPECT_EQ(CFURLCreateFromFileSystemRepresentation(nullptr, withNul, 4, false), nullptr);
}

struct StringCase {
    const char *text;
    const char *path; // nullptr: not a file URL; "-": no URL at all
    bool isDir;
};

// Escapes are decoded, query and fragment fall away, and a trailing slash marks a folder. An
// escape that is not hex, is cut short or stands for a zero byte gives no URL at all.
TEST(URLString, FileURLsAreDecodedOtherTextIsKept)
{
    const StringCase cases[] = {
        {"file:///a%20b/c/", "/a b/c", true},
        {"file://localhost/x", "/x", false},
        {"file:///Caf%C3%A9", "/Caf\xC3\xA9", false},
        {"file:/short/form", "/short/form", false},
        {"file:///a/b?query#frag", "/a/b", false},
        {"file:///", "/", true},
        {"file:///bad%zz", "-", false},
        {"file:///cut%4", "-", false},
        {"file:///nul%00byte", "-", false},
        {"http://example.com/a/b", nullptr, false},
        {"file://otherhost/x", nullptr, false},
        {"just some text", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto s = cfstr(c.text);
        CFRef<CFURLRef> url(CFURLCreateWithString(nullptr, s.get(), nullptr));
        if (c.path && std::strcmp(c.path, "-") == 0) {
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        // Text that is no local file URL still makes a URL. It keeps its text unchanged but has no
        // path to give, in either form.
        if (!c.path) {
            EXPECT_EQ(pathOf(url.get()), "<null>");
            EXPECT_EQ(text(CFURLGetString(url.get())), c.text);
            UInt8 buf[64];
            EXPECT_FALSE(CFURLGetFileSystemRepresentation(url.get(), true, buf, sizeof buf));
            continue;
        }
        EXPECT_EQ(pathOf(url.get()), c.path);
        EXPECT_EQ(CFURLHasDirectoryPath(url.get()) != 0, c.isDir);
    }
}

// The percent sign and the question mark are the hard ones: left bare, they would read back as an
// escape and as the start of a query. The folder flag survives as the trailing slash.
TEST(URLString, TextOfAPathURLReadsBackAsTheSamePath)
{
    const char *paths[] = {"/plain", "/with space/and%percent", "/q?uestion#hash",
                           "/Caf\xC3\xA9/\xE2\x82\xAC", "/semi;colon=and&amp'"};
    for (const char *p : paths) {
        SCOPED_TRACE(p);
        for (bool dir : {false, true}) {
            auto url = fileURL(p, dir);
            ASSERT_TRUE(url);
            CFRef<CFURLRef> back(
                CFURLCreateWithString(nullptr, CFURLGetString(url.get()), nullptr));
            ASSERT_TRUE(back);
            EXPECT_EQ(pathOf(back.get()), p);
            EXPECT_EQ(CFURLHasDirectoryPath(back.get()) != 0, dir);
        }
    }
}

// A folder base keeps its last component and a file base loses it, so "file.txt" is replaced by
// "sub dir". The %20 is decoded because the reference is URL text, not a path.
TEST(URLString, RelativeReferenceAgainstAFileBase)
{
    auto base = fileURL("/apps/folder", true);
    auto fileBase = fileURL("/apps/file.txt", false);
    auto rel = cfstr("sub%20dir/x");
    CFRef<CFURLRef> a(CFURLCreateWithString(nullptr, rel.get(), base.get()));
    CFRef<CFURLRef> b(CFURLCreateWithString(nullptr, rel.get(), fileBase.get()));
    EXPECT_EQ(pathOf(a.get()), "/apps/folder/sub dir/x");
    EXPECT_EQ(pathOf(b.get()), "/apps/sub dir/x");
}

TEST(URLString, IsCachedAndStable)
{
    auto url = fileURL("/a b", true);
    CFStringRef first = CFURLGetString(url.get());
    CFStringRef second = CFURLGetString(url.get());
    // Compares the pointers, so the second call must return the very same string object and not an
    // equal copy.
    EXPECT_EQ(first, second);
    EXPECT_EQ(text(first), "file:///a%20b/");
}

struct AppendCase {
    const char *base;
    const char *component;
    bool isDir;
    const char *path;
    const char *urlString;
};

// A component with slashes inside is appended as it stands, while slashes around it are trimmed:
// "/a/" and "/b//" give "/a/b".
TEST(URLComponents, AppendingKeepsSubpathsWhole)
{
    const AppendCase cases[] = {
        {"/a", "b", false, "/a/b", "file:///a/b"},
        {"/a", "b/c.app", true, "/a/b/c.app", "file:///a/b/c.app/"},
        {"/", "x", false, "/x", "file:///x"},
        {"/a/", "/b//", true, "/a/b", "file:///a/b/"},
        {"/Varno Software", "Mirello Gallery.app", true, "/Varno Software/Mirello Gallery.app",
         "file:///Varno%20Software/Mirello%20Gallery.app/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.component);
        auto base = fileURL(c.base, true);
        auto comp = cfstr(c.component);
        CFRef<CFURLRef> url(
            CFURLCreateCopyAppendingPathComponent(nullptr, base.get(), comp.get(), c.isDir));
        ASSERT_TRUE(url);
        EXPECT_EQ(pathOf(url.get()), c.path);
        EXPECT_EQ(text(CFURLGetString(url.get())), c.urlString);
    }
    // Neither a missing component nor a base without a file path gives a URL.
    auto base = fileURL("/a", true);
    EXPECT_EQ(CFURLCreateCopyAppendingPathComponent(nullptr, base.get(), nullptr, false), nullptr);
    auto web = cfstr("http://example.com/");
    CFRef<CFURLRef> notFile(CFURLCreateWithString(nullptr, web.get(), nullptr));
    auto comp = cfstr("x");
    EXPECT_EQ(CFURLCreateCopyAppendingPathComponent(nullptr, notFile.get(), comp.get(), false),
              nullptr);
}

// Since ".." is not resolved, cutting it from "/a/.." would give "/a", which is below that folder
// and not above it. Another ".." is appended instead. The root is its own parent and its own last
// component.
TEST(URLComponents, DeletingAndCopyingTheLastComponent)
{
    const std::pair<const char *, const char *> deleting[] = {
        {"/a/b", "/a"}, {"/a", "/"}, {"/", "/"}, {"/a/..", "/a/../.."}};
    for (auto [in, out] : deleting) {
        SCOPED_TRACE(in);
        auto url = fileURL(in);
        CFRef<CFURLRef> up(CFURLCreateCopyDeletingLastPathComponent(nullptr, url.get()));
        ASSERT_TRUE(up);
        EXPECT_EQ(pathOf(up.get()), out);
        EXPECT_TRUE(CFURLHasDirectoryPath(up.get()));
    }
    const std::pair<const char *, const char *> last[] = {
        {"/a/b.app", "b.app"}, {"/a/b.app/", "b.app"}, {"/", "/"}, {"/x y", "x y"}};
    for (auto [in, out] : last) {
        SCOPED_TRACE(in);
        auto url = fileURL(in, true);
        CFRef<CFStringRef> name(CFURLCopyLastPathComponent(url.get()));
        EXPECT_EQ(text(name.get()), out);
    }
}

// The path string is not wrapped in a CFRef: the pool releases it, and a release here as well
// would be one too many.
TEST(URLPath, NSURLPathIsOwnedByThePool)
{
    long before = ZAVCompatGetLiveObjectCount();
    {
        // Declared first and so destroyed last, after the URLs and the text. All are gone before
        // the count is taken again outside the braces.
        ScopedPool pool;
        auto url = fileURL("/p/q/", true);
        EXPECT_EQ(text(NSURLPath(url.get())), "/p/q");
        auto web = cfstr("http://example.com/");
        CFRef<CFURLRef> notFile(CFURLCreateWithString(nullptr, web.get(), nullptr));
        EXPECT_EQ(NSURLPath(notFile.get()), nullptr);
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

} // namespace
