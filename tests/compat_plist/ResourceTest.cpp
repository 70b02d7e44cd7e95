// Whole-file reads (regular files only, never blocking), property lists read
// from a file into the parser's own buffer, and atomic writes (mode kept,
// symbolic links replaced rather than followed, no temporary left behind).

#include "PlistHelpers.hpp"

#include "FileAccess.h"
#include <ZAVCompat/Testing.h>

#include <fcntl.h>

#include <algorithm>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using namespace plisttest;

namespace {

class Resource : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zav-resource-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        chmod(dir_.c_str(), 0755);
        zavtest::removeTree(dir_);
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    static CFRef<CFURLRef> url(const std::string &p)
    {
        CFRef<CFStringRef> s(CFStringCreateWithCString(nullptr, p.c_str(), kCFStringEncodingUTF8));
        return CFRef<CFURLRef>(
            CFURLCreateWithFileSystemPath(nullptr, s.get(), kCFURLPOSIXPathStyle, false));
    }

    // Reads in a child process that is killed after five seconds, so a
    // read that blocks fails the test instead of hanging it. Gives the
    // child's exit status: 0 read failed with an error code, 1 read
    // succeeded, 2 inconsistent results.
    static int readInChild(const std::string &p)
    {
        pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            int code;
            {
                // Released before _exit, so that a leak checker of the child
                // sees nothing left.
                auto u = url(p);
                CFDataRef data = nullptr;
                SInt32 err = 0;
                Boolean ok = CFURLCreateDataAndPropertiesFromResource(nullptr, u.get(), &data,
                                                                      nullptr, nullptr, &err);
                if (ok)
                    code = data && err == 0 ? 1 : 2;
                else
                    code = !data && err != 0 ? 0 : 2;
                if (data) CFRelease(data);
            }
            _exit(code);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }

    bool write(const std::string &p, const std::string &content, SInt32 *err = nullptr)
    {
        auto u = url(p);
        auto d = makeData(content);
        SInt32 e = 12345;
        Boolean ok = CFURLWriteDataAndPropertiesToResource(u.get(), d.get(), nullptr, &e);
        if (err) *err = e;
        EXPECT_EQ(ok != 0, e == 0);
        return ok;
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static mode_t modeOf(const std::string &p)
    {
        struct stat st;
        return lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
    }

    std::string dir_;
};

TEST_F(Resource, ReadsRegularFilesWhole)
{
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    for (const std::string &content : {std::string(), std::string("hello\n"), big}) {
        zavtest::writeFile(path("f"), content);
        auto u = url(path("f"));
        CFDataRef data = nullptr;
        SInt32 err = 99;
        ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(nullptr, u.get(), &data, nullptr,
                                                             nullptr, &err));
        EXPECT_EQ(err, 0);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(bytesOf(data), content);
        CFRelease(data);
    }
}

TEST_F(Resource, RefusesWhatIsNotARegularFile)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/null", path("devlink").c_str()), 0);
    for (const std::string &p :
         {path("fifo"), path("folder"), path("missing"), path("missing/below"),
          std::string("/dev/null"), std::string("/dev/zero"), path("devlink")}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(readInChild(p), 0);
    }
}

TEST_F(Resource, ReadErrorCodes)
{
    auto u = url(path("missing"));
    CFDataRef data = reinterpret_cast<CFDataRef>(1);
    SInt32 err = 0;
    EXPECT_FALSE(
        CFURLCreateDataAndPropertiesFromResource(nullptr, u.get(), &data, nullptr, nullptr, &err));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(err, kCFURLResourceNotFoundError);
    CFRef<CFURLRef> web(CFURLCreateWithString(nullptr, CFSTR("http://example.com/x"), nullptr));
    if (web) {
        EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(nullptr, web.get(), &data, nullptr,
                                                              nullptr, &err));
        EXPECT_NE(err, 0);
    }
    EXPECT_FALSE(
        CFURLCreateDataAndPropertiesFromResource(nullptr, nullptr, &data, nullptr, nullptr, &err));
    EXPECT_NE(err, 0);
}

TEST_F(Resource, WriteCreatesWithModeFromUmask)
{
    for (mode_t mask : {mode_t(022), mode_t(027), mode_t(077)}) {
        SCOPED_TRACE(mask);
        mode_t old = umask(mask);
        std::string p = path("new" + std::to_string(mask));
        bool ok = write(p, "content");
        umask(old);
        ASSERT_TRUE(ok);
        EXPECT_EQ(zavtest::readFile(p), "content");
        EXPECT_TRUE(S_ISREG(modeOf(p)));
        EXPECT_EQ(modeOf(p) & 07777, 0666 & ~mask);
    }
}

TEST_F(Resource, WriteKeepsTheModeOfTheFileItReplaces)
{
    for (mode_t mode : {mode_t(0640), mode_t(0600), mode_t(0664)}) {
        SCOPED_TRACE(mode);
        std::string p = path("existing");
        zavtest::writeFile(p, "a much longer old content that must not survive in any part");
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
        mode_t old = umask(0);
        bool ok = write(p, "new");
        umask(old);
        ASSERT_TRUE(ok);
        EXPECT_EQ(zavtest::readFile(p), "new");
        EXPECT_EQ(modeOf(p) & 07777, mode);
    }
}

// The temporary may be made with the mode it ends with (and not given it
// again) only where the umask left it whole: whatever the umask, the file
// that replaces another has that one's mode, by both ways of writing.
TEST_F(Resource, ReplacementKeepsTheModeWhateverTheUmask)
{
    const mode_t modes[] = {0644, 0666, 0604, 0600, 0444, 0755, 0640, 0664, 0660, 0620};
    auto tree = parse(zavtest::plistlibDumps("{'a': 1}"));
    ASSERT_TRUE(tree);
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0777)}) {
        for (mode_t mode : modes) {
            for (bool fromTree : {false, true}) {
                SCOPED_TRACE("umask " + std::to_string(mask) + ", mode " + std::to_string(mode) +
                             (fromTree ? ", from a tree" : ", from data"));
                const std::string p = path("replaced");
                zavtest::writeFile(p, "old");
                ASSERT_EQ(chmod(p.c_str(), mode), 0);
                const mode_t old = umask(mask);
                bool ok;
                if (fromTree) {
                    ok = ZAVCompatReplaceFileWithPropertyList(p.c_str(), tree.get(), 0, nullptr,
                                                              nullptr) == 0;
                } else {
                    ok = write(p, "new");
                }
                umask(old);
                ASSERT_TRUE(ok);
                EXPECT_EQ(modeOf(p) & 07777, mode);
                EXPECT_EQ(entries(), std::vector<std::string>{"replaced"});
            }
        }
    }
}

// A tree saved as XML: the bytes CFPropertyListCreateXMLData gives, written
// from many of the writer's pieces; a tree XML cannot carry leaves the file
// and the folder as they were.
TEST_F(Resource, ReplaceWithPropertyList)
{
    const std::string p = path("store.plist");
    zavtest::writeFile(p, "old");
    auto tree = parse(zavtest::plistlibDumps(
        "{'k%05d' % i: ['a&b' * (i % 5), i, {'x': 'y' * (i % 300)}] for i in range(8000)}"));
    ASSERT_TRUE(tree);
    CFRef<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, tree.get()));
    ASSERT_TRUE(xml);
    ASSERT_GT(CFDataGetLength(xml.get()), 4 * 65536);
    EXPECT_EQ(ZAVCompatReplaceFileWithPropertyList(p.c_str(), tree.get(), 0, nullptr, nullptr), 0);
    EXPECT_TRUE(zavtest::readFile(p) == bytesOf(xml.get())) << "not the writer's bytes";

    CFRef<CFStringRef> bad(CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8));
    zavcf::mstr(bad.get())->utf8 = "a\x01";
    const void *values[] = {tree.get(), bad.get()};
    CFRef<CFArrayRef> unwritable(CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks));
    EXPECT_EQ(
        ZAVCompatReplaceFileWithPropertyList(p.c_str(), unwritable.get(), 0, nullptr, nullptr),
        kZAVCompatNotRenderable);
    EXPECT_TRUE(zavtest::readFile(p) == bytesOf(xml.get()));
    EXPECT_EQ(entries(), std::vector<std::string>{"store.plist"});

    EXPECT_EQ(ZAVCompatReplaceFileWithPropertyList(nullptr, tree.get(), 0, nullptr, nullptr),
              EINVAL);
    EXPECT_EQ(ZAVCompatReplaceFileWithPropertyList(p.c_str(), nullptr, 0, nullptr, nullptr),
              EINVAL);
    EXPECT_EQ(entries(), std::vector<std::string>{"store.plist"});
}

// Asked to, the save removes every stale temporary of the file, however
// many the folder lists (more than one reading of its entries), and nothing
// else; not asked, it removes none.
TEST_F(Resource, ReplaceRemovesStaleTemporariesOnlyWhenAsked)
{
    const std::string p = path("store.plist");
    zavtest::writeFile(p, "old");
    auto tree = parse(zavtest::plistlibDumps("{'a': 1}"));
    ASSERT_TRUE(tree);
    std::vector<std::string> kept = {"other.plist.tmp-AbC123", "store.plist", "store.plist.tmp-dir",
                                     "store.plist.tmpx", "store.plist.tmp-link"};
    for (int i = 0; i < 600; ++i) {
        zavtest::writeFile(path("store.plist.tmp-" + std::to_string(100000 + i)), "half");
        kept.push_back("unrelated-" + std::to_string(100000 + i) + ".plist");
        zavtest::writeFile(path(kept.back()), "x");
    }
    zavtest::writeFile(path("other.plist.tmp-AbC123"), "someone else's");
    zavtest::writeFile(path("store.plist.tmpx"), "not a temporary");
    zavtest::makeDirs(path("store.plist.tmp-dir"));
    ASSERT_EQ(symlink(path("other.plist.tmp-AbC123").c_str(), path("store.plist.tmp-link").c_str()),
              0);
    std::sort(kept.begin(), kept.end());

    EXPECT_EQ(ZAVCompatReplaceFileWithPropertyList(p.c_str(), tree.get(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(entries().size(), kept.size() + 600);
    EXPECT_EQ(ZAVCompatReplaceFileWithPropertyList(p.c_str(), tree.get(),
                                                   kZAVCompatReplaceRemoveStale, nullptr, nullptr),
              0);
    EXPECT_EQ(entries(), kept);
    EXPECT_EQ(zavtest::readFile(path("other.plist.tmp-AbC123")), "someone else's");
    EXPECT_TRUE(parse(zavtest::readFile(p)));
}

TEST_F(Resource, WriteReplacesASymbolicLinkAndLeavesItsTarget)
{
    std::string target = path("target");
    zavtest::writeFile(target, "the link's target");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), path("link").c_str()), 0);
    mode_t old = umask(022);
    bool ok = write(path("link"), "written");
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(S_ISREG(modeOf(path("link"))));
    EXPECT_EQ(modeOf(path("link")) & 07777, 0644u);
    EXPECT_EQ(zavtest::readFile(path("link")), "written");
    EXPECT_EQ(zavtest::readFile(target), "the link's target");
    EXPECT_EQ(modeOf(target) & 07777, 0600u);
}

TEST_F(Resource, WriteKeepsTheOwnerAndOnlyThePermissionBits)
{
    std::string p = path("store");
    zavtest::writeFile(p, "old");
    // Root may give the new file the old one's owner; others keep the mode.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(p.c_str(), 07750), 0);
    ASSERT_TRUE(write(p, "new"));
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "set-ID or sticky bits copied";
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(zavtest::readFile(p), "new");
}

TEST_F(Resource, ReplaceAsksItsCheckJustBeforeAndJustAfterTheRename)
{
    struct Seen {
        std::string p;
        std::vector<std::string> steps;
        int refuseAt = -1;
    };
    auto check = [](ZAVCompatReplaceStep step, void *context) -> int {
        auto *seen = static_cast<Seen *>(context);
        seen->steps.push_back(std::to_string(step) + ":" + zavtest::readFile(seen->p));
        return step == seen->refuseAt ? 1234 : 0;
    };
    Seen seen{path("f"), {}, -1};
    zavtest::writeFile(seen.p, "old");
    auto data = makeData("new");
    EXPECT_EQ(ZAVCompatReplaceFile(seen.p.c_str(), data.get(), check, &seen), 0);
    EXPECT_EQ(seen.steps, (std::vector<std::string>{"0:old", "1:new"}));

    // Refused before: nothing changes, no temporary stays.
    seen = Seen{path("f"), {}, kZAVCompatBeforeRename};
    auto other = makeData("other");
    EXPECT_EQ(ZAVCompatReplaceFile(seen.p.c_str(), other.get(), check, &seen), 1234);
    EXPECT_EQ(seen.steps, std::vector<std::string>{"0:new"});
    EXPECT_EQ(zavtest::readFile(seen.p), "new");
    EXPECT_EQ(entries(), std::vector<std::string>{"f"});

    // Refused after: the file is replaced, and the call says what the check said.
    seen = Seen{path("f"), {}, kZAVCompatAfterRename};
    EXPECT_EQ(ZAVCompatReplaceFile(seen.p.c_str(), other.get(), check, &seen), 1234);
    EXPECT_EQ(zavtest::readFile(seen.p), "other");
    EXPECT_EQ(entries(), std::vector<std::string>{"f"});
}

TEST_F(Resource, ReadByPathFollowsALinkUnlessToldNot)
{
    zavtest::writeFile(path("target"), "through the link");
    ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    CFDataRef data = nullptr;
    ASSERT_EQ(ZAVCompatReadFile(path("link").c_str(), 0, &data), 0);
    EXPECT_EQ(bytesOf(data), "through the link");
    CFRelease(data);
    EXPECT_EQ(ZAVCompatReadFile(path("link").c_str(), kZAVCompatReadNoFollow, &data), ELOOP);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(ZAVCompatReadFile(path("target").c_str(), kZAVCompatReadNoFollow, &data), 0);
    CFRelease(data);
    EXPECT_EQ(ZAVCompatReadFile(path("folder").c_str(), 0, &data), EINVAL);
    EXPECT_EQ(ZAVCompatReadFile(path("missing").c_str(), 0, &data), ENOENT);
    EXPECT_EQ(ZAVCompatReadFile(path("target").c_str(), 0, nullptr), 0);
}

// A property list read from a file is the tree the same bytes give in
// memory, in every form the reader takes (binary, UTF-16, a legacy
// encoding, a byte-order mark) and both mutabilities; what is not one gives
// no tree and the very message the same bytes give in memory; what is not a
// regular file is refused as a whole-file read refuses it.
TEST_F(Resource, PropertyListFromAFileIsTheTreeOfItsBytes)
{
    std::string big = "<plist><array>";
    for (int i = 0; big.size() < (size_t(1) << 20); ++i)
        big += "<dict><key>n</key><integer>" + std::to_string(i) +
               "</integer><key>s</key><string>v" + std::to_string(i % 97) + "</string></dict>\n";
    big += "</array></plist>";
    const std::string corpus = ZAV_TEST_SOURCE_DIR "/fuzz/corpus/";
    const std::string forms[] = {
        zavtest::plistlibDumps("{'a': [1, 'two', {'b': True}], 'c': b'data'}"),
        zavtest::readFile(corpus + "plist_binary/store.bplist"),
        zavtest::readFile(corpus + "plist_reader/utf16.plist"),
        zavtest::readFile(corpus + "plist_reader/macroman.plist"),
        zavtest::readFile(corpus + "plist_reader/windows1252.plist"),
        zavtest::readFile(corpus + "plist_reader/latin1_bom.plist"),
        big,
    };
    for (const std::string &bytes : forms) {
        ASSERT_FALSE(bytes.empty());
        zavtest::writeFile(path("p"), bytes);
        for (CFOptionFlags m :
             {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
            SCOPED_TRACE(bytes.substr(0, 8) + " " + std::to_string(m));
            CFPropertyListRef read = nullptr;
            ASSERT_EQ(ZAVCompatCreatePropertyListFromFile(path("p").c_str(), 0, m, nullptr, &read,
                                                          nullptr),
                      0);
            CFRef<CFPropertyListRef> fromFile(read);
            auto inMemory = parse(bytes, m);
            ASSERT_TRUE(fromFile);
            ASSERT_TRUE(inMemory);
            std::string why;
            EXPECT_TRUE(sameTree(fromFile.get(), inMemory.get(), &why)) << why;
        }
    }

    const long before = ZAVCompatGetLiveObjectCount();
    const std::string notOne[] = {
        std::string(),
        "<plist><foo/></plist>",
        "bplist00 but no more",
        "<plist><array><string>cut",
        zavtest::readFile(corpus + "plist_reader/entity.plist"),
        zavtest::readFile(corpus + "plist_reader/external.plist"),
        zavtest::readFile(corpus + "plist_reader/too_deep.plist"),
        std::string("\xff\xfe<\0p\0l\0i\0s\0t\0>\0<\0", 16), // UTF-16, cut short
    };
    for (const std::string &content : notOne) {
        SCOPED_TRACE(content.substr(0, 20));
        zavtest::writeFile(path("p"), content);
        CFPropertyListRef read = reinterpret_cast<CFPropertyListRef>(1);
        CFStringRef error = nullptr;
        EXPECT_EQ(ZAVCompatCreatePropertyListFromFile(path("p").c_str(), 0, 0, nullptr, &read,
                                                      &error),
                  0);
        EXPECT_EQ(read, nullptr);
        ASSERT_NE(error, nullptr);
        std::string inMemory;
        EXPECT_FALSE(parse(content, 0, &inMemory));
        EXPECT_EQ(zavcf::str(error)->utf8, inMemory);
        EXPECT_FALSE(inMemory.empty());
        CFRelease(error);
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);

    zavtest::writeFile(path("target"), "<plist><true/></plist>");
    ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    const struct {
        std::string path;
        UInt32 options;
        int result;
    } refused[] = {
        {path("missing"), 0, ENOENT},
        {path("folder"), 0, EINVAL},
        {path("fifo"), 0, EINVAL},
        {"/dev/zero", 0, EINVAL},
        {path("link"), kZAVCompatReadNoFollow, ELOOP},
        {"", 0, EINVAL},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.path);
        CFPropertyListRef read = reinterpret_cast<CFPropertyListRef>(1);
        EXPECT_EQ(ZAVCompatCreatePropertyListFromFile(c.path.c_str(), c.options, 0, nullptr, &read,
                                                      nullptr),
                  c.result);
        EXPECT_EQ(read, nullptr);
    }
    CFPropertyListRef read = nullptr;
    EXPECT_EQ(ZAVCompatCreatePropertyListFromFile(path("link").c_str(), 0, 0, nullptr, &read,
                                                  nullptr),
              0);
    EXPECT_EQ(read, kCFBooleanTrue);
    EXPECT_EQ(
        ZAVCompatCreatePropertyListFromFile(path("link").c_str(), 0, 0, nullptr, nullptr, nullptr),
        EINVAL);
}

// The size fstat gives is a hint: a file that grew after it (or that shows
// none, as /proc's do) is read to its end, in both forms; one that grew
// beyond the bound is refused. Files of 1.2 and 2.2 MB lie just above a
// power of two and are read in two pieces when the hint tells their size
// (a first one of some tens of KB, which may cut a token that the second
// ends); 1.6 MB goes in one.
TEST_F(Resource, PropertyListFromAFileThatGrewIsReadToItsEnd)
{
    auto xmlOf = [](size_t size) {
        std::string xml = "<plist><array>";
        while (xml.size() < size)
            xml += "<string>" + std::to_string(xml.size()) + "</string><integer>-" +
                   std::to_string(xml.size() % 977) + "</integer>";
        return xml + "</array></plist>";
    };
    const std::string bigBinary =
        zavtest::plistlibDumps("[str(i) * (i % 7) for i in range(55000)]", true);
    ASSERT_GT(bigBinary.size(), size_t(1100000));
    ASSERT_LT(bigBinary.size(), size_t(1300000));
    const std::string documents[] = {
        xmlOf(300000),
        zavtest::readFile(ZAV_TEST_SOURCE_DIR "/fuzz/corpus/plist_binary/store.bplist"),
        xmlOf(1200000),
        xmlOf(1600000),
        xmlOf(2200000),
        bigBinary,
    };
    for (const std::string &bytes : documents) {
        zavtest::writeFile(path("p"), bytes);
        auto whole = parse(bytes);
        ASSERT_TRUE(whole);
        for (size_t hint : {size_t(0), size_t(1), bytes.size() / 2, bytes.size() - 1,
                            bytes.size(), bytes.size() + 100}) {
            SCOPED_TRACE(std::to_string(bytes.size()) + " " + std::to_string(hint));
            int fd = open(path("p").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            CFPropertyListRef tree = nullptr;
            EXPECT_EQ(ZAVCompatReadPropertyListDescriptor(fd, hint, bytes.size(), 0, &tree,
                                                          nullptr),
                      0);
            CFRef<CFPropertyListRef> got(tree);
            std::string why;
            EXPECT_TRUE(sameTree(got.get(), whole.get(), &why)) << why;
            ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
            tree = reinterpret_cast<CFPropertyListRef>(1);
            EXPECT_EQ(ZAVCompatReadPropertyListDescriptor(fd, hint, bytes.size() - 1, 0, &tree,
                                                          nullptr),
                      EFBIG);
            EXPECT_EQ(tree, nullptr);
            close(fd);
        }
    }
    // A file of /proc shows no size and is read all the same: not a
    // property list.
    CFPropertyListRef read = reinterpret_cast<CFPropertyListRef>(1);
    CFStringRef error = nullptr;
    EXPECT_EQ(
        ZAVCompatCreatePropertyListFromFile("/proc/self/status", 0, 0, nullptr, &read, &error), 0);
    EXPECT_EQ(read, nullptr);
    ASSERT_NE(error, nullptr);
    CFRelease(error);
}

// A read that comes short before the end the size told goes on: the
// document arrives in pieces (through a pipe, whose reads end where the
// writer paused), and only a read that ends just where the size said the
// file ends is taken for the end without one more read.
TEST_F(Resource, ShortReadsBeforeTheToldEndGoOn)
{
    std::string xml = "<plist><array>";
    while (xml.size() < 3000)
        xml += "<string>" + std::to_string(xml.size()) + "</string>";
    xml += "</array></plist>";
    const size_t n = xml.size();
    auto whole = parse(xml);
    ASSERT_TRUE(whole);
    const struct {
        std::vector<size_t> cuts; // where the writer pauses
        size_t hint;
    } cases[] = {
        {{1}, n},
        {{8, 9}, n},
        {{n / 2}, n},
        {{n - 1}, n},
        {{100, n / 2, n - 2}, n},
        {{n / 3}, n + 100},
        {{n / 3}, n / 3 - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.cuts.front()) + " " + std::to_string(c.hint));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::thread writer([&] {
            size_t at = 0;
            for (size_t cut : c.cuts) {
                ASSERT_EQ(::write(ends[1], xml.data() + at, cut - at), ssize_t(cut - at));
                at = cut;
                usleep(20000);
            }
            ASSERT_EQ(::write(ends[1], xml.data() + at, n - at), ssize_t(n - at));
            close(ends[1]);
        });
        CFPropertyListRef tree = nullptr;
        EXPECT_EQ(ZAVCompatReadPropertyListDescriptor(ends[0], c.hint, n, 0, &tree, nullptr), 0);
        writer.join();
        close(ends[0]);
        CFRef<CFPropertyListRef> got(tree);
        std::string why;
        EXPECT_TRUE(sameTree(got.get(), whole.get(), &why)) << why;
    }
}

TEST_F(Resource, NoTemporaryLeftBehind)
{
    ASSERT_TRUE(write(path("store.plist"), "one"));
    ASSERT_TRUE(write(path("store.plist"), "two"));
    EXPECT_EQ(entries(), std::vector<std::string>{"store.plist"});

    // A folder at the path: the rename fails after the temporary was
    // written, and the temporary must go.
    ASSERT_EQ(mkdir(path("taken").c_str(), 0755), 0);
    SInt32 err = 0;
    EXPECT_FALSE(write(path("taken"), "x", &err));
    EXPECT_NE(err, 0);
    EXPECT_EQ(entries(), (std::vector<std::string>{"store.plist", "taken"}));

    // A missing folder: nothing can be made.
    EXPECT_FALSE(write(path("nowhere/store.plist"), "x", &err));
    EXPECT_EQ(err, kCFURLResourceNotFoundError);

    // A folder that may not be written (root may write anywhere).
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
        EXPECT_FALSE(write(path("store.plist"), "three", &err));
        EXPECT_EQ(err, kCFURLResourceAccessViolationError);
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        EXPECT_EQ(zavtest::readFile(path("store.plist")), "two");
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"store.plist", "taken"}));
}

TEST_F(Resource, WriteRefusesBadArguments)
{
    auto u = url(path("x"));
    SInt32 err = 0;
    EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(u.get(), nullptr, nullptr, &err));
    EXPECT_NE(err, 0);
    auto d = makeData("x");
    EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(nullptr, d.get(), nullptr, &err));
    EXPECT_NE(err, 0);
    EXPECT_TRUE(entries().empty());
}

} // namespace

namespace {

// One load of the file at p, whole (onlyKey empty) or of one top-level
// entry.
struct Load {
    int err = -1;
    CFRef<CFPropertyListRef> tree;
    std::string error;
};

Load loadFile(const std::string &p, CFOptionFlags m, const char *onlyKey)
{
    Load l;
    CFRef<CFStringRef> key(onlyKey ? CFStringCreateWithCString(nullptr, onlyKey,
                                                               kCFStringEncodingUTF8)
                                   : nullptr);
    CFPropertyListRef read = nullptr;
    CFStringRef error = nullptr;
    l.err = ZAVCompatCreatePropertyListFromFile(p.c_str(), 0, m, key.get(), &read, &error);
    l.tree.reset(read);
    if (error) {
        l.error = zavcf::str(error)->utf8;
        CFRelease(error);
    }
    return l;
}

// The load of one entry against the whole load of the same file: the same
// result and message; a top-level dictionary holds exactly the whole tree's
// entry under the key (or none); anything else is the whole tree.
void expectSameAsWhole(const std::string &p, const char *key)
{
    for (CFOptionFlags m : {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
        SCOPED_TRACE(std::string("key ") + key + ", mutability " + std::to_string(m));
        const Load whole = loadFile(p, m, nullptr);
        const Load one = loadFile(p, m, key);
        ASSERT_EQ(one.err, whole.err);
        EXPECT_EQ(one.error, whole.error);
        ASSERT_EQ(!one.tree, !whole.tree);
        if (!whole.tree) continue;
        std::string why;
        const bool dict = CFGetTypeID(whole.tree.get()) == CFDictionaryGetTypeID();
        const bool binary = zavtest::readFile(p).rfind("bplist", 0) == 0;
        if (!dict || binary) {
            EXPECT_TRUE(sameTree(one.tree.get(), whole.tree.get(), &why)) << why;
            continue;
        }
        ASSERT_EQ(CFGetTypeID(one.tree.get()), CFDictionaryGetTypeID());
        auto wholeRoot = static_cast<CFDictionaryRef>(whole.tree.get());
        auto oneRoot = static_cast<CFDictionaryRef>(one.tree.get());
        CFRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
        const void *expected = CFDictionaryGetValue(wholeRoot, k.get());
        EXPECT_EQ(CFDictionaryGetCount(oneRoot), expected ? 1 : 0);
        const void *got = CFDictionaryGetValue(oneRoot, k.get());
        ASSERT_EQ(!got, !expected);
        if (expected) {
            EXPECT_TRUE(sameTree(got, expected, &why)) << why;
        }
    }
}

} // namespace

// A load of one top-level entry accepts and refuses exactly the documents
// the whole load does, with its message, whatever the other entries hold,
// and builds exactly that entry of the whole tree.
TEST_F(Resource, OneEntryLoadIsTheWholeLoadsEntry)
{
    const std::string head = "<plist version=\"1.0\"><dict>";
    const std::string tail = "</dict></plist>";
    const std::string app = "<key>App</key><array><dict><key>n</key><string>r1</string>"
                            "<key>i</key><integer>7</integer></dict></array>";
    auto doc = [&](const std::string &before, const std::string &after = "") {
        return head + before + app + after + tail;
    };
    std::string deep;
    for (int i = 0; i < ZAV_PLIST_MAX_DEPTH; ++i)
        deep += "<array>";
    struct Case {
        const char *what;
        std::string bytes;
        const char *key;
    };
    const Case cases[] = {
        // Accepted.
        {"several applications",
         zavtest::plistlibDumps("{'Other': [{'a': 1, 'b': [1.5, 'x', {'c': b'\\x00\\x01'}]}], "
                                "'App': [{'n': 'r1', 'ok': True}], 'Ap': [], 'App2': 3, "
                                "'app': 'lower', 'Z': {'App': 'nested, not top'}}"),
         "App"},
        {"no such key", zavtest::plistlibDumps("{'Other': [1, 2], 'Z': {'App': 1}}"), "App"},
        {"a repeated key: the last value wins",
         head + "<key>App</key><array><integer>1</integer></array><key>B</key><true/>"
                "<key>App</key><array><integer>2</integer></array>" + tail,
         "App"},
        {"a key not in ASCII",
         zavtest::plistlibDumps("{'Caf\\u00e9': [1], 'Cafe': [2], 'Caf\\u00e9s': [3]}"),
         "Caf\xc3\xa9"},
        {"every kind of value passed over",
         doc("<key>O</key><dict><key>d</key><date>2001-01-01T00:00:00Z</date><key>r</key>"
             "<real>-1.5e3</real><key>b</key><data>AAEC</data><key>f</key><false/>"
             "<key>e</key><dict/><key>a</key><array/><key>s</key><string/></dict>",
             "<key>Y</key><array><array><dict><key>k</key><integer>-9</integer></dict>"
             "</array></array>"),
         "App"},
        {"top level an array", "<plist><array><dict>" + app + "</dict></array></plist>", "App"},
        {"top level a string", "<plist><string>App</string></plist>", "App"},
        {"the binary form",
         zavtest::readFile(ZAV_TEST_SOURCE_DIR "/fuzz/corpus/plist_binary/store.bplist"), "App"},
        // Refused, the fault in an entry not asked for.
        {"bad integer", doc("<key>B</key><array><integer>12x</integer></array>"), "App"},
        {"bad real", doc("", "<key>B</key><real>1..2</real>"), "App"},
        {"bad date", doc("<key>B</key><date>2001-13-01T00:00:00Z</date>"), "App"},
        {"bad data", doc("<key>B</key><data>A*</data>"), "App"},
        {"text in a boolean", doc("<key>B</key><true>x</true>"), "App"},
        {"a value without a key",
         doc("<key>B</key><dict><key>k</key><integer>1</integer><string>v</string></dict>"),
         "App"},
        {"a key without a value, nested", doc("<key>B</key><dict><key>lonely</key></dict>"),
         "App"},
        {"a key without a value, top level", doc("", "<key>lonely</key>"), "App"},
        {"the asked key without a value", head + "<key>App</key>" + tail, "App"},
        {"a key in an array", doc("<key>B</key><array><key>k</key></array>"), "App"},
        {"an unknown element", doc("<key>B</key><array><thing/></array>"), "App"},
        {"an element in a leaf", doc("<key>B</key><string>a<b/></string>"), "App"},
        {"text between elements", doc("<key>B</key><array>words</array>"), "App"},
        {"nesting too deep", doc("<key>B</key>" + deep), "App"},
        {"a misplaced plist", doc("<key>B</key><array><plist/></array>"), "App"},
        {"two top-level objects", head + app + "</dict><string>x</string></plist>", "App"},
        {"cut short", (head + "<key>B</key><array><integer>1</integer>"), "App"},
        {"an entity", "<!DOCTYPE p [<!ENTITY e \"x\">]>" + doc("<key>B</key><string>&e;</string>"),
         "App"},
    };
    const long before = ZAVCompatGetLiveObjectCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        zavtest::writeFile(path("p"), c.bytes);
        expectSameAsWhole(path("p"), c.key);
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

// Every fuzz corpus document loaded for its first top-level key and for a
// key it lacks gives what the whole load gives.
TEST_F(Resource, OneEntryLoadOfTheFuzzCorpora)
{
    int files = 0;
    for (const char *corpus : {"plist_reader", "plist_binary", "store_reads"}) {
        const std::string dir = std::string(ZAV_TEST_SOURCE_DIR "/fuzz/corpus/") + corpus;
        DIR *d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr) << dir;
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string p = dir + "/" + e->d_name;
            SCOPED_TRACE(p);
            ++files;
            expectSameAsWhole(p, "no key of the corpus");
            Load whole = loadFile(p, kCFPropertyListImmutable, nullptr);
            if (!whole.tree || CFGetTypeID(whole.tree.get()) != CFDictionaryGetTypeID()) continue;
            auto root = static_cast<const ZAVCFDictionary *>(zavcf::obj(whole.tree.get()));
            if (root->entries.empty()) continue;
            expectSameAsWhole(p, zavcf::str(root->entries[0].first)->utf8.c_str());
        }
        closedir(d);
    }
    EXPECT_GT(files, 20);
}

// Within one call's answers the small files share one reader and one parser,
// reset for each:
// every document read after any other gives exactly what it gives alone (a
// declaration, an encoding or an error of the one before carries over to
// none), and each is made once; a large document's are not kept.
TEST_F(Resource, OneParserServesTheSmallFilesOfACall)
{
    std::vector<std::string> docs = {
        "<plist><dict><key>a</key><string>b</string></dict></plist>",
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x \"Injected\">]>"
        "<plist><string>&x;</string></plist>",
        "<plist><string>&x;</string></plist>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>\xe9</string></plist>",
        "<plist><string>\xc3\xa9</string></plist>",
        "<plist><dict><key>a</ke",
        "<plist><string>after a cut</string></plist>",
        "<plist><integer>12</integer></plist> trailing",
        "<plist><integer>12</integer></plist>",
    };
    for (const char *corpus : {"plist_reader", "plist_binary", "store_reads", "trust_bundle"}) {
        const std::string dir = std::string(ZAV_TEST_SOURCE_DIR "/fuzz/corpus/") + corpus;
        DIR *d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr) << dir;
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string &n : names)
            docs.push_back(zavtest::readFile(n));
    }
    ASSERT_GT(docs.size(), 40u);
    for (size_t i = 0; i < docs.size(); ++i)
        zavtest::writeFile(path("doc" + std::to_string(i)), docs[i]);

    const long liveBefore = ZAVCompatGetLiveObjectCount();
    for (bool backwards : {false, true}) {
        ZAVCompatFileAnswersBegin();
        std::vector<Load> inCall;
        for (size_t k = 0; k < docs.size(); ++k) {
            const size_t i = backwards ? docs.size() - 1 - k : k;
            inCall.push_back(loadFile(path("doc" + std::to_string(i)), 0, nullptr));
        }
        ZAVCompatFileAnswersEnd();
        for (size_t k = 0; k < docs.size(); ++k) {
            const size_t i = backwards ? docs.size() - 1 - k : k;
            SCOPED_TRACE("document " + std::to_string(i) + (backwards ? ", backwards" : "") +
                         ": " + docs[i].substr(0, 40));
            const Load alone = loadFile(path("doc" + std::to_string(i)), 0, nullptr);
            EXPECT_EQ(inCall[k].err, alone.err);
            EXPECT_EQ(inCall[k].error, alone.error);
            ASSERT_EQ(!inCall[k].tree, !alone.tree);
            std::string why;
            if (alone.tree) {
                EXPECT_TRUE(sameTree(inCall[k].tree.get(), alone.tree.get(), &why)) << why;
            }
        }
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), liveBefore);

    // How many parsers and readers: one of each for the call's small files
    // (a parser only for what our tokeniser leaves to expat: a comment); a
    // large document's are not kept, so the next file makes others; outside
    // a call, one each. With every document read by expat, every file needs
    // a parser.
    const std::string ours = "<plist><dict><key>a</key><string>b</string></dict></plist>";
    const std::string commented = "<plist><!-- for expat --><true/></plist>";
    std::string large = "<plist><array>";
    while (large.size() <= (size_t(64) << 10))
        large += "<string>a value of some length</string>";
    large += "</array></plist>";
    zavtest::writeFile(path("ours"), ours);
    zavtest::writeFile(path("commented"), commented);
    zavtest::writeFile(path("large"), large);
    zavtest::writeFile(path("large, commented"), "<!-- -->" + large);
    const bool expatOnly = readByExpatOnly();
    struct Case {
        const char *what;
        bool inCall;
        std::vector<std::string> files;
        long parsers, parsersByExpatOnly, readers;
    };
    const Case cases[] = {
        {"small files in a call", true, {"ours", "commented", "ours", "commented", "doc3"}, 1, 1, 1},
        {"the writers' form in a call", true, {"ours", "ours", "ours"}, 0, 1, 1},
        {"a large file among them", true, {"commented", "large, commented", "commented"}, 2, 2, 2},
        {"a large file of the writers' form", true, {"ours", "large", "ours"}, 0, 2, 2},
        {"small files outside a call", false, {"ours", "commented", "ours"}, 1, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const long parsers = ZAVCompatGetParsersMade(), readers = ZAVCompatGetReadersMade();
        if (c.inCall) ZAVCompatFileAnswersBegin();
        for (const std::string &f : c.files)
            EXPECT_EQ(loadFile(path(f), 0, nullptr).err, 0) << f;
        if (c.inCall) ZAVCompatFileAnswersEnd();
        EXPECT_EQ(ZAVCompatGetParsersMade() - parsers,
                  expatOnly ? c.parsersByExpatOnly : c.parsers);
        EXPECT_EQ(ZAVCompatGetReadersMade() - readers, c.readers);
    }
}
