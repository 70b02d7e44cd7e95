// File-system bridging: references and FSSpecs of paths, creator codes,
// bundle URLs, containment and the folder walk, on real files.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdint>

#include "TrustFixture.hpp"

using namespace trustfx;

namespace {

// Creates files, bundles and special cases below the test domain's root, passes their paths
// through the CFString and CFURL helpers and compares what comes back with the disk. Conversions
// are checked in both directions: a path becomes a spec or URL and is turned back into a path.
// Failures show as 0 or null, and for references and specs also as syslog lines, which a test
// takes before the next call so that counts do not mix. The folder walk reports through a callback
// that collects paths in a struct owned by the test.
class FileSystemTest : public zavtest::DomainTest {
  protected:
    std::string at(const std::string &rel) { return domain().root() + "/" + rel; }
};

// Two paths name the same object when device and inode agree, however they are spelled. stat
// follows symbolic links, and if either path cannot be read the answer is false.
bool sameObject(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

TEST_F(FileSystemTest, MissingObjectHasNoReferenceNoSpecNoCreator)
{
    auto missing = str(at("gone/MirelloGallery.app"));
    FSRef ref;
    FSSpec spec;
    std::memset(&spec, 0x5A, sizeof spec);
    EXPECT_EQ(CFStringGetFSRef(missing.get(), &ref), 0);
    auto lines = zavtest::takeSyslogLines();
    EXPECT_EQ(zavtest::countLine(lines, "CFStringGetFSRef", 85), 1);

    EXPECT_EQ(CFStringGetFSSpec(missing.get(), &spec), 0);
    lines = zavtest::takeSyslogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ZAVRecLib:CFStringGetFSRef:85\tGOTO");
    EXPECT_EQ(lines[1], "ZAVRecLib:CFStringGetFSSpec:100\tGOTO");

    // Null means there is no object. An existing object without a creator gives an empty string
    // instead, as the creator test below shows.
    EXPECT_EQ(CFStringCopyHFSCreator(missing.get()), nullptr);
    LSItemInfoRecord info{};
    EXPECT_EQ(CFStringCopyItemInfoRecord(missing.get(), kLSRequestTypeCreator, &info), 0);
}

TEST_F(FileSystemTest, MissingArgumentsAreReported)
{
    FSRef ref;
    FSSpec spec;
    auto path = str(domain().root());
    EXPECT_EQ(CFStringGetFSRef(nullptr, &ref), 0);
    EXPECT_EQ(CFStringGetFSRef(path.get(), nullptr), 0);
    EXPECT_EQ(CFStringGetFSSpec(nullptr, &spec), 0);
    EXPECT_EQ(CFStringGetFSSpec(path.get(), nullptr), 0);
    auto lines = zavtest::takeSyslogLines();
    // Each function reports a missing input and a missing output at the same line, so two calls
    // give a count of 2.
    EXPECT_EQ(zavtest::countLine(lines, "CFStringGetFSRef", 73), 2);
    EXPECT_EQ(zavtest::countLine(lines, "CFStringGetFSSpec", 98), 2);

    LSItemInfoRecord info{};
    EXPECT_EQ(CFStringCopyItemInfoRecord(nullptr, kLSRequestTypeCreator, &info), 0);
    EXPECT_EQ(CFStringCopyItemInfoRecord(path.get(), kLSRequestTypeCreator, nullptr), 0);
    EXPECT_EQ(CFStringCopyHFSCreator(nullptr), nullptr);
    EXPECT_EQ(CFStringCreateWithFSSpec(nullptr), nullptr);
    EXPECT_EQ(CFStringCreateWithFilepath(nullptr), nullptr);
}

TEST_F(FileSystemTest, SpecAndPathDesignateTheSameObject)
{
    // A file and a folder, the folder's name with a space and non-ASCII text.
    const std::string paths[] = {at("Applications/Varno Software/notes.txt"),
                                 at("Applications/Varno Software/Mirello Gal\xC3\xA9rie.app")};
    zavtest::writeFile(paths[0], "x");
    makeApp(paths[1], "4.2.0");
    for (const std::string &path : paths) {
        FSSpec spec;
        ASSERT_EQ(CFStringGetFSSpec(str(path).get(), &spec), 1) << path;
        CFRef<CFStringRef> back(CFStringCreateWithFSSpec(&spec));
        ASSERT_TRUE(back) << path;
        // The path made from the spec may be spelled differently from the original, so the object
        // decides and not the text.
        EXPECT_TRUE(sameObject(text(back.get()), path)) << text(back.get()) << " vs " << path;

        FSSpec again;
        ASSERT_EQ(CFStringGetFSSpec(back.get(), &again), 1);
        // Compares every byte of the struct. Neither spec is initialised here, so the conversion
        // has to set all of it, including what lies behind a short name.
        EXPECT_EQ(std::memcmp(&spec, &again, sizeof spec), 0) << path;
    }
}

TEST_F(FileSystemTest, SpecOfRemovedObjectGivesNoPath)
{
    std::string path = at("Applications/old.app");
    makeApp(path, "1.0");
    FSSpec spec;
    // The spec is taken while the bundle still exists and then outlives it. Turning it back into a
    // path has to notice that the object is gone.
    ASSERT_EQ(CFStringGetFSSpec(str(path).get(), &spec), 1);
    zavtest::removeTree(path);
    EXPECT_EQ(CFStringCreateWithFSSpec(&spec), nullptr);
}

TEST_F(FileSystemTest, CreatorCodeOfFoldersAndFiles)
{
    std::string withPkgInfo = at("A/MirelloGallery.app");
    std::string signatureOnly = at("A/Develop.app");
    std::string bare = at("A/Empty");
    std::string plain = at("A/readme.txt");
    makeApp(withPkgInfo, "4.2.0", "MrGl");
    // This bundle is given its code only through CFBundleSignature in Info.plist, so reading VrDv
    // shows that the property list serves as a source for the creator too.
    zavtest::makeBundle(signatureOnly, zavtest::infoPlist({{"CFBundleSignature", "VrDv"}}));
    zavtest::makeDirs(bare);
    zavtest::writeFile(plain, "text");

    // The Copy function hands over ownership, which CFRef takes. Each reset releases the previous
    // string before the next one is kept.
    CFRef<CFStringRef> creator(CFStringCopyHFSCreator(str(withPkgInfo).get()));
    EXPECT_EQ(text(creator.get()), "MrGl");
    creator.reset(CFStringCopyHFSCreator(str(signatureOnly).get()));
    EXPECT_EQ(text(creator.get()), "VrDv");
    // A creator code of 0 reads as the empty string, not as none.
    creator.reset(CFStringCopyHFSCreator(str(bare).get()));
    EXPECT_EQ(text(creator.get()), "");
    creator.reset(CFStringCopyHFSCreator(str(plain).get()));
    EXPECT_EQ(text(creator.get()), "");

    // Finder info is 32 bytes with the file type in bytes 0 to 3 and the creator in bytes 4 to 7,
    // so the creator here is MrGl and not TEXT. The remaining 24 bytes are zero by initialisation.
    const char finderInfo[32] = {'T', 'E', 'X', 'T', 'M', 'r', 'G', 'l'};
    // Not every file system accepts user attributes. Where setting one fails, this step is skipped
    // without failing the test.
    if (setxattr(plain.c_str(), "user.com.apple.FinderInfo", finderInfo, sizeof finderInfo, 0) ==
        0) {
        creator.reset(CFStringCopyHFSCreator(str(plain).get()));
        EXPECT_EQ(text(creator.get()), "MrGl");
    }
}

TEST_F(FileSystemTest, FilepathBecomesAFolderURL)
{
    // The test creates nothing at this path, so the directory form of the URL cannot depend on
    // finding a folder there. The path copied back has no trailing slash and equals the input.
    std::string path = at("Applications/MirelloGallery.app");
    CFRef<CFURLRef> url(CFStringCreateWithFilepath(str(path).get()));
    ASSERT_TRUE(url);
    EXPECT_TRUE(CFURLHasDirectoryPath(url.get()));
    CFRef<CFStringRef> back(CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle));
    EXPECT_EQ(text(back.get()), path);
}

struct InCase {
    const char *url;
    const char *container;
    int inside;
};

// Containment goes by whole path components: "/A/Varno SoftwareX" begins with the container's text
// yet lies outside it. A folder counts as inside itself, a parent is not inside its child, letter
// case matters, and "/" contains any absolute path.
const InCase kInCases[] = {
    {"/A/Varno Software", "/A/Varno Software", 1},
    {"/A/Varno Software/MirelloGallery.app", "/A/Varno Software", 1},
    {"/A/Varno Software/Sub/x.app/Contents", "/A/Varno Software", 1},
    {"/A/Varno Software Extra/x.app", "/A/Varno Software", 0},
    {"/A/Varno SoftwareX", "/A/Varno Software", 0},
    {"/A/Varno Software", "/A/Varno Software/MirelloGallery.app", 0},
    {"/A", "/A/Varno Software", 0},
    {"/a/varno software/x.app", "/A/Varno Software", 0},
    {"/B/Varno Software/x.app", "/A/Varno Software", 0},
    {"/A/Varno Software/x.app", "/", 1},
};

class URLContainmentTest : public ::testing::TestWithParam<InCase> {};

TEST_P(URLContainmentTest, RespectsPathComponents)
{
    const InCase &c = GetParam();
    EXPECT_EQ(CFURLIsInURL(folderURL(c.url).get(), folderURL(c.container).get()), c.inside)
        << c.url << " in " << c.container;
}

INSTANTIATE_TEST_SUITE_P(Table, URLContainmentTest, ::testing::ValuesIn(kInCases));

TEST(URLContainment, MissingOrPathlessURLsAreNotInside)
{
    auto folder = folderURL("/A");
    EXPECT_EQ(CFURLIsInURL(nullptr, folder.get()), 0);
    EXPECT_EQ(CFURLIsInURL(folder.get(), nullptr), 0);
    // The path part of this URL is "/A", the same as the folder's, so it is the scheme that has to
    // keep it outside.
    CFRef<CFURLRef> web(
        CFURLCreateWithString(kCFAllocatorDefault, CFSTR("http://example.invalid/A"), nullptr));
    ASSERT_TRUE(web);
    EXPECT_EQ(CFURLIsInURL(web.get(), folder.get()), 0);
}

// Collects the visited subpaths in order. The default limit of SIZE_MAX is never reached, so a
// walk runs to its end unless a test lowers it.
struct Visits {
    std::vector<std::string> paths;
    size_t stopAfter = SIZE_MAX;
};

// Returns 1 to go on and 0 to stop. The path is added before the limit is compared, so with a
// limit of 3 the first two visits return 1 and the third returns 0, leaving exactly three paths.
// The context must point to a Visits that outlives the walk.
SInt32 recordVisit(CFURLRef, CFStringRef subpath, void *context)
{
    auto *visits = static_cast<Visits *>(context);
    visits->paths.push_back(text(subpath));
    return visits->paths.size() < visits->stopAfter ? 1 : 0;
}

TEST_F(FileSystemTest, WalkOfMissingFolderVisitsNothing)
{
    Visits visits;
    CFURLEnumerateSubpaths(folderURL(at("Applications/Varno Software")).get(), recordVisit,
                           &visits);
    EXPECT_TRUE(visits.paths.empty());
    // Nothing to call or nothing to walk: no effect.
    CFURLEnumerateSubpaths(nullptr, recordVisit, &visits);
    // The root does exist, so the missing callback is the only reason for the walk to do nothing.
    CFURLEnumerateSubpaths(folderURL(domain().root()).get(), nullptr, &visits);
    EXPECT_TRUE(visits.paths.empty());
}

TEST_F(FileSystemTest, WalkListsEverythingBelowAndStopsWhenAsked)
{
    std::string maker = at("Applications/Varno Software");
    makeApp(maker + "/MirelloGallery.app", "4.2.0");
    zavtest::writeFile(maker + "/Tools/readme.txt", "x");

    Visits all;
    CFURLEnumerateSubpaths(folderURL(maker).get(), recordVisit, &all);
    // Bundle contents are listed too, each relative to the folder.
    const std::vector<std::string> expected = {"MirelloGallery.app",
                                               "MirelloGallery.app/Contents",
                                               "MirelloGallery.app/Contents/Info.plist",
                                               "MirelloGallery.app/Contents/MacOS",
                                               "MirelloGallery.app/Contents/PkgInfo",
                                               "Tools",
                                               "Tools/readme.txt"};
    // The walk's order is not part of the expectation, so a copy is sorted for the comparison. The
    // original order is kept because the shortened walks below are measured against it.
    std::vector<std::string> sorted = all.paths;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);

    for (size_t stop : {size_t(1), size_t(3)}) {
        Visits some;
        some.stopAfter = stop;
        CFURLEnumerateSubpaths(folderURL(maker).get(), recordVisit, &some);
        // Exactly as many visits as asked for: one more would mean that the walk went on after the
        // callback returned 0.
        ASSERT_EQ(some.paths.size(), stop);
        // The shortened walk must be the beginning of the full one, which requires two walks of an
        // unchanged folder to visit entries in the same order.
        EXPECT_TRUE(std::equal(some.paths.begin(), some.paths.end(), all.paths.begin()));
    }
}

} // namespace
