// The file system's answers within one call: between ZAVCompatFileAnswersBegin
// and End a path is asked once, and every answer is the one the kernel gave
// without the memo (links, dangling links, missing paths alike).

#include "FilesTestUtil.hpp"
#include "FileAccess.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace ftest;

namespace {

// Begin and End for the length of a scope.
class Answers {
  public:
    Answers() { ZAVCompatFileAnswersBegin(); }
    ~Answers() { ZAVCompatFileAnswersEnd(); }
    Answers(const Answers &) = delete;
    Answers &operator=(const Answers &) = delete;
};

class FileAnswersTest : public zavtest::DomainTest {
  protected:
    std::string at(const std::string &name) { return domain().root() + "/" + name; }
};

bool exists(const std::string &path)
{
    auto s = cfstr(path);
    return NSFileManagerFileExistsAtPath(s.get());
}

// What Launch Services says of a path: its flags and creator code, or the
// error; the same words whether or not a memo is open.
std::string itemOf(const std::string &path)
{
    FSRef ref;
    OSStatus made = FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr);
    auto url = fileURL(path);
    LSItemInfoRecord info{};
    OSStatus asked = LSCopyItemInfoForURL(url.get(), kLSRequestAllInfo, &info);
    std::string out = "ref " + std::to_string(made) + ", info " + std::to_string(asked);
    if (asked == noErr)
        out += ", flags " + std::to_string(info.flags) + ", creator " + fourCC(info.creator);
    if (info.extension) CFRelease(info.extension);
    if (info.iconFileName) CFRelease(info.iconFileName);
    return out;
}

TEST_F(FileAnswersTest, EveryKindOfPathIsDescribedAsWithoutTheMemo)
{
    zavtest::makeBundle(at("Tool.app"), zavtest::infoPlist({{"CFBundleVersion", "1.0"}}), "MrGl");
    zavtest::writeFile(at("plain"), "x");
    ASSERT_EQ(symlink(at("Tool.app").c_str(), at("link to bundle").c_str()), 0);
    ASSERT_EQ(symlink(at("plain").c_str(), at("link to file").c_str()), 0);
    ASSERT_EQ(symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    const char *names[] = {"Tool.app",     "plain",     "link to bundle",
                           "link to file", "dangling",  "missing",
                           "plain/below",  "Tool.app/", "Tool.app//Contents"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const std::string path = at(name);
        const std::string without = itemOf(path);
        const bool existsWithout = exists(path);
        Answers answers;
        // Asked twice: the first answer from the kernel, the second from
        // memory, both as without the memo.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(itemOf(path), without);
            EXPECT_EQ(exists(path), existsWithout);
        }
    }
}

// ZAVCompatStat is stat(2) for every kind of path, with or without a memo;
// within one, the first answer holds until the outermost End.
TEST_F(FileAnswersTest, StatIsTheKernelsAnswerAndHoldsWithinACall)
{
    zavtest::writeFile(at("plain"), "x");
    ASSERT_EQ(mkdir(at("folder").c_str(), 0750), 0);
    ASSERT_EQ(symlink(at("folder").c_str(), at("link to folder").c_str()), 0);
    ASSERT_EQ(symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    const char *names[] = {"plain", "folder", "link to folder", "dangling", "missing",
                           "plain/below"};
    auto same = [](const std::string &path) {
        struct stat want {}, got {};
        errno = 0;
        const int wantResult = stat(path.c_str(), &want);
        const int wantErrno = errno;
        errno = 0;
        EXPECT_EQ(ZAVCompatStat(path.c_str(), &got), wantResult);
        if (wantResult != 0) {
            EXPECT_EQ(errno, wantErrno);
            return;
        }
        EXPECT_EQ(got.st_ino, want.st_ino);
        EXPECT_EQ(got.st_mode, want.st_mode);
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        same(at(name));
        Answers answers;
        same(at(name));
        same(at(name));
    }
    struct stat st {};
    {
        Answers answers;
        ASSERT_EQ(ZAVCompatStat(at("folder").c_str(), &st), 0);
        ASSERT_EQ(chmod(at("folder").c_str(), 0700), 0);
        ASSERT_EQ(ZAVCompatStat(at("folder").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0750u) << "the call's first answer";
    }
    ASSERT_EQ(ZAVCompatStat(at("folder").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    errno = 0;
    EXPECT_EQ(ZAVCompatStat(nullptr, &st), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ZAVCompatStat(at("plain").c_str(), nullptr), -1);
}

TEST_F(FileAnswersTest, AnAnswerHoldsUntilTheOutermostEnd)
{
    const std::string path = at("file");
    zavtest::writeFile(path, "x");
    {
        Answers outer;
        EXPECT_TRUE(exists(path));
        {
            Answers inner;
            ASSERT_EQ(unlink(path.c_str()), 0);
            // Within the call the first answer serves, as documented.
            EXPECT_TRUE(exists(path));
        }
        EXPECT_TRUE(exists(path));
    }
    EXPECT_FALSE(exists(path));
    // An End without a Begin changes nothing.
    ZAVCompatFileAnswersEnd();
    EXPECT_FALSE(exists(path));
}

TEST_F(FileAnswersTest, AFolderTheLayerMakesIsSeenAtOnce)
{
    // The Preferences folder is made on a lookup that may create it; its
    // absence, asked just before, must not be remembered.
    zavtest::removeTree(domain().prefsDir());
    Answers answers;
    FSRef ref;
    EXPECT_NE(FSFindFolder(kLocalDomain, kPreferencesFolderType, kDontCreateFolder, &ref), noErr);
    EXPECT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kCreateFolder, &ref), noErr);
    EXPECT_EQ(refPath(ref), domain().prefsDir());
    EXPECT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kDontCreateFolder, &ref), noErr);
}

} // namespace
