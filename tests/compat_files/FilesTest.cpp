// The local domain's folders, FSRef and FSSpec.

#include "FilesTestUtil.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace ftest;

namespace {

// Checks how the local domain's folders are found and how paths, FSRefs, FSSpecs and URLs turn
// into one another. FindFolderTest covers which folders may be created and which root is in force
// at the time of a call. FSRefTest makes real files, takes a reference to each by path, and goes
// on from there to a spec, a URL or a parent, since FSGetCatalogInfo starts from a reference.
// roundTrip() chains the conversions and gives back a path to compare with the first. The tests
// also hold that a reference stands for one file system object, not for whatever later takes its
// name.
class FindFolderTest : public zavtest::DomainTest {};

// Permission bits, with set-id and sticky bits, of what the path leads to. A path that cannot be
// read gives 0, so a missing folder fails a comparison with 0755.
mode_t modeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(FindFolderTest, PreferencesAreMadeOnlyWhenAsked)
{
    FSRef ref;
    // A lookup that may not create must leave nothing behind either, not even the parent folder.
    EXPECT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kDontCreateFolder, &ref), fnfErr);
    EXPECT_FALSE(zavtest::fileExists(domain().root() + "/Library"));

    // The folders made are 0755 whatever the umask says.
    mode_t old = umask(077);
    // With umask 077 a plain mkdir of 0755 would give 0700, so the modes below show whether the
    // mask was overcome.
    OSErr err = FSFindFolder(kLocalDomain, kPreferencesFolderType, kCreateFolder, &ref);
    // The umask belongs to the whole process. It is put back before the assertion, which would
    // leave the test on failure.
    umask(old);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(refPath(ref), domain().prefsDir());
    EXPECT_EQ(modeOf(domain().root() + "/Library"), 0755u);
    EXPECT_EQ(modeOf(domain().prefsDir()), 0755u);

    // Once there, it is found without the create flag.
    FSRef again;
    ASSERT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kDontCreateFolder, &again), noErr);
    EXPECT_EQ(refPath(again), domain().prefsDir());
}

TEST_F(FindFolderTest, ApplicationsAreNeverMade)
{
    FSRef ref;
    // The create flag is given, yet this folder type is still reported as not found.
    EXPECT_EQ(FSFindFolder(kLocalDomain, kApplicationsFolderType, kCreateFolder, &ref), fnfErr);
    EXPECT_FALSE(zavtest::fileExists(domain().appsDir()));
    zavtest::makeDirs(domain().appsDir());
    ASSERT_EQ(FSFindFolder(kLocalDomain, kApplicationsFolderType, kDontCreateFolder, &ref), noErr);
    EXPECT_EQ(refPath(ref), domain().appsDir());
}

TEST_F(FindFolderTest, RootIsReadOnEveryCall)
{
    FSRef ref;
    ASSERT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kCreateFolder, &ref), noErr);
    std::string first = refPath(ref);
    {
        zavtest::TempDomain other; // changes ZAV_LOCAL_DOMAIN_ROOT for its life
        ASSERT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kCreateFolder, &ref), noErr);
        EXPECT_EQ(refPath(ref), other.prefsDir());
        EXPECT_NE(refPath(ref), first);
    }
    // Asked without the create flag: the first root is in force again and its folder is still
    // there from the first call.
    ASSERT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kDontCreateFolder, &ref), noErr);
    EXPECT_EQ(refPath(ref), first);
}

TEST_F(FindFolderTest, OtherDomainsTypesAndBadArgumentsFail)
{
    FSRef ref;
    EXPECT_NE(FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &ref), noErr);
    EXPECT_NE(FSFindFolder(kSystemDomain, kApplicationsFolderType, kCreateFolder, &ref), noErr);
    EXPECT_NE(FSFindFolder(kLocalDomain, code("xxxx"), kCreateFolder, &ref), noErr);
    EXPECT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kCreateFolder, nullptr), paramErr);
    // The failed calls above carried the create flag, so this shows that they made nothing on the
    // way to their errors.
    EXPECT_FALSE(zavtest::fileExists(domain().root() + "/Library"));

    // A plain file where the folder should be is not a folder.
    zavtest::writeFile(domain().prefsDir(), "not a folder");
    EXPECT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kCreateFolder, &ref), fnfErr);
}

class FSRefTest : public zavtest::DomainTest {
  protected:
    // Writes a file below the domain root and returns its absolute path. The name may contain
    // folders.
    std::string make(const std::string &name, const std::string &content = "x")
    {
        std::string p = domain().root() + "/" + name;
        zavtest::writeFile(p, content);
        return p;
    }
};

// path -> FSRef -> FSSpec -> FSRef -> path.
std::string roundTrip(const std::string &path, FSSpec *specOut = nullptr)
{
    // Each failure returns a text in angle brackets, which cannot equal an absolute path and tells
    // which step failed.
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr) != noErr)
        return "<no ref>";
    FSSpec spec;
    if (FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != noErr)
        return "<no spec>";
    // Filled as soon as the spec exists, even if the way back then fails. After an earlier failure
    // the caller's spec is unchanged.
    if (specOut) *specOut = spec;
    FSRef back;
    if (FSpMakeFSRef(&spec, &back) != noErr) return "<no ref back>";
    return refPath(back);
}

TEST_F(FSRefTest, PathSpecPathRoundTripsDesignateTheSameObject)
{
    // 63 bytes is the longest name a spec holds.
    std::string name63(63, 'n');
    const std::string names[] = {"plain", "with space", "Caf\xC3\xA9.app", "a.b.c", name63};
    std::vector<SInt32> parents;
    for (const auto &n : names) {
        SCOPED_TRACE(n);
        std::string p = make(n);
        FSSpec spec;
        EXPECT_EQ(roundTrip(p, &spec), p);
        ASSERT_EQ(spec.name[0], n.size());
        // The name is a length byte followed by that many bytes, so the string is built from the
        // stored length and not up to a terminator.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(spec.name + 1), spec.name[0]), n);
        // Copied out first: the packed field is not aligned for a reference.
        SInt32 parent = spec.parID;
        parents.push_back(parent);
    }
    // Siblings share their parent's id.
    for (SInt32 id : parents)
        EXPECT_EQ(id, parents.front());

    zavtest::makeDirs(domain().root() + "/Folder/Sub");
    // The trailing slash is dropped on the way through. The root, which has no parent folder to be
    // named in, must survive the trip as well.
    EXPECT_EQ(roundTrip(domain().root() + "/Folder/Sub/"), domain().root() + "/Folder/Sub");
    EXPECT_EQ(roundTrip("/"), "/");
}

TEST_F(FSRefTest, NamesOverSixtyThreeBytesHaveNoSpec)
{
    std::string p = make(std::string(64, 'L'));
    FSRef ref;
    // The long name is no obstacle to a reference; the limit belongs to the spec.
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(p.c_str()), &ref, nullptr), noErr);
    FSSpec spec;
    // A known fill pattern, so that a write made before the failure would show in the length byte.
    std::memset(&spec, 0x5A, sizeof spec);
    EXPECT_NE(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    EXPECT_EQ(spec.name[0], 0x5A); // left untouched
    // Multi-byte characters count as bytes: 32 two-byte letters are 64 bytes.
    std::string wide;
    for (int i = 0; i < 32; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(roundTrip(make(wide)), "<no spec>");
}

TEST_F(FSRefTest, BrokenSpecsFailCleanly)
{
    std::string p = make("real");
    FSSpec good;
    ASSERT_EQ(roundTrip(p, &good), p);

    FSSpec zero{};
    FSRef ref;
    EXPECT_NE(FSpMakeFSRef(&zero, &ref), noErr);

    struct Mutation {
        const char *what;
        void (*apply)(FSSpec &);
    };
    // Each entry spoils one aspect of a spec that is known to work, so a failure can be put down
    // to that change.
    const Mutation mutations[] = {
        {"length over 63", [](FSSpec &s) { s.name[0] = 64; }},
        {"length 255", [](FSSpec &s) { s.name[0] = 255; }},
        {"slash in name",
         [](FSSpec &s) {
             // Simply joined to the parent's path, this name would climb out of the parent folder.
             s.name[0] = 4;
             std::memcpy(s.name + 1, "../x", 4);
         }},
        {"NUL in name",
         [](FSSpec &s) {
             // Five bytes with the NUL in the middle: read as a C string the name would be cut to
             // "re".
             s.name[0] = 5;
             std::memcpy(s.name + 1, "re\0al", 5);
         }},
        {"unknown parent", [](FSSpec &s) { s.parID = 0x7FFFFFF0; }},
        {"negative parent", [](FSSpec &s) { s.parID = -5; }},
        {"missing object",
         [](FSSpec &s) {
             // The spec is well formed and its parent exists, but nothing has that name; no
             // reference is given for an object still to be made.
             s.name[0] = 7;
             std::memcpy(s.name + 1, "missing", 7);
         }},
    };
    for (const auto &m : mutations) {
        SCOPED_TRACE(m.what);
        FSSpec s = good;
        m.apply(s);
        EXPECT_NE(FSpMakeFSRef(&s, &ref), noErr);
    }
    EXPECT_EQ(FSpMakeFSRef(nullptr, &ref), paramErr);
    EXPECT_EQ(FSpMakeFSRef(&good, nullptr), paramErr);
}

TEST_F(FSRefTest, AReplacedOrRemovedObjectIsNoLongerDesignated)
{
    std::string p = make("victim", "old");
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(p.c_str()), &ref, nullptr), noErr);
    ASSERT_EQ(refPath(ref), p);

    // Replace it the way a save does: a new file renamed over the old one.
    std::string tmp = make("victim.new", "new");
    // Both files exist until the rename, so they are distinct objects. The path stays the same and
    // what it leads to changes.
    ASSERT_EQ(rename(tmp.c_str(), p.c_str()), 0);
    UInt8 buf[1024];
    EXPECT_NE(FSRefMakePath(&ref, buf, sizeof buf), noErr);
    FSSpec spec;
    // The stale reference must not yield a spec either, or the new file could be reached through
    // it.
    EXPECT_NE(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);

    // A fresh reference to the new object works, until it is removed.
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(p.c_str()), &ref, nullptr), noErr);
    EXPECT_EQ(refPath(ref), p);
    unlink(p.c_str());
    EXPECT_EQ(FSRefMakePath(&ref, buf, sizeof buf), fnfErr);
    // Conversion to a URL checks the object too and gives null once it is gone.
    CFRef<CFURLRef> url(CFURLCreateFromFSRef(nullptr, &ref));
    EXPECT_FALSE(url);
}

TEST_F(FSRefTest, MakingRefs)
{
    std::string file = make("file");
    std::string dir = domain().root() + "/dir";
    zavtest::makeDirs(dir);
    std::string link = domain().root() + "/link";
    std::string dangling = domain().root() + "/dangling";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink((domain().root() + "/nowhere").c_str(), dangling.c_str()), 0);

    struct Case {
        std::string path;
        OSStatus err;
        Boolean isDir;
    };
    const Case cases[] = {
        {file, noErr, 0},
        {dir, noErr, 1},
        {link, noErr, 0}, // links are followed
        {dangling, fnfErr, 0},
        {domain().root() + "/missing", fnfErr, 0},
        {file + "/below-a-file", fnfErr, 0},
        {"", fnfErr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        FSRef ref;
        // Neither 0 nor 1, so the comparison below fails if a successful call leaves the flag
        // unset.
        Boolean isDir = 7;
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(c.path.c_str()), &ref, &isDir),
                  c.err);
        if (c.err == noErr) {
            EXPECT_EQ(isDir, c.isDir);
            // For the link this is the link's own path: following it decides the error and the
            // folder flag, but the path is not replaced by the target's.
            EXPECT_EQ(refPath(ref), c.path);
        }
    }
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(nullptr, &ref, nullptr), paramErr);

    // A reference never made here designates nothing.
    FSRef junk;
    std::memset(&junk, 0, sizeof junk);
    UInt8 buf[64];
    EXPECT_NE(FSRefMakePath(&junk, buf, sizeof buf), noErr);
    std::memset(&junk, 0xFF, sizeof junk);
    EXPECT_NE(FSRefMakePath(&junk, buf, sizeof buf), noErr);

    // A buffer too small for the path is refused, not overrun.
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(file.c_str()), &ref, nullptr), noErr);
    // Eight spare bytes of 0xEE. With n bytes of path, a stated size of n has no room for the NUL
    // and must fail with byte n intact; n + 1 is just enough.
    std::vector<UInt8> small(file.size() + 8, 0xEE);
    EXPECT_NE(FSRefMakePath(&ref, small.data(), UInt32(file.size())), noErr);
    EXPECT_EQ(small[file.size()], 0xEE);
    EXPECT_EQ(FSRefMakePath(&ref, small.data(), UInt32(file.size() + 1)), noErr);
}

TEST_F(FSRefTest, URLsAndRefs)
{
    std::string dir = domain().root() + "/Some Folder";
    zavtest::makeDirs(dir);
    auto url = fileURL(dir, false);
    FSRef ref;
    ASSERT_TRUE(CFURLGetFSRef(url.get(), &ref));
    CFRef<CFURLRef> back(CFURLCreateFromFSRef(nullptr, &ref));
    ASSERT_TRUE(back);
    EXPECT_EQ(pathOf(back.get()), dir);
    EXPECT_TRUE(CFURLHasDirectoryPath(back.get())); // a folder gives a folder URL

    // A well-formed file URL is not sufficient: something must exist at its path.
    auto missing = fileURL(dir + "/none");
    EXPECT_FALSE(CFURLGetFSRef(missing.get(), &ref));
    auto web = cfstr("http://example.com/");
    CFRef<CFURLRef> notFile(CFURLCreateWithString(nullptr, web.get(), nullptr));
    EXPECT_FALSE(CFURLGetFSRef(notFile.get(), &ref));
}

TEST_F(FSRefTest, ParentRefAndUnicodeName)
{
    std::string p = make("Caf\xC3\xA9");
    FSRef ref, parent;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(p.c_str()), &ref, nullptr), noErr);
    HFSUniStr255 name;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, nullptr, &parent), noErr);
    EXPECT_EQ(refPath(parent), domain().root());
    // Length counts UTF-16 units, not bytes: the name is five bytes in UTF-8 but four units here,
    // the last being the single unit 0xE9.
    ASSERT_EQ(name.length, 4);
    EXPECT_EQ(name.unicode[3], 0xE9);
}

TEST_F(FSRefTest, ConcurrentRefsStayApart)
{
    constexpr int kThreads = 8, kFiles = 50;
    // The files are made before any thread starts, so the threads compete in the reference calls
    // alone.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kFiles; ++i)
            make("t" + std::to_string(t) + "/f" + std::to_string(i));
    // One slot for each thread, so the counts need no lock.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // rest is shared by reference.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round)
                for (int i = 0; i < kFiles; ++i) {
                    std::string p =
                        domain().root() + "/t" + std::to_string(t) + "/f" + std::to_string(i);
                    // Mix-ups between threads would show as another file's path or as a failure
                    // text. Each thread makes 4 * 50 = 200 trips.
                    if (roundTrip(p) != p) ++failures[t];
                }
        });
    }
    // The joins must come before the counts are read and before the vectors the threads refer to
    // go away.
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

} // namespace
