// Hostile files: what anyone may leave at the store's path, in a store, or
// at the paths a store names. Every case runs in a child process with a
// deadline, so that a call that blocks (on a FIFO, a device, a link loop)
// fails the test instead of hanging it, and a crash is seen as one. Every
// exported function is called in each case and must fail cleanly or skip the
// bad part; a save never writes through a symbolic link at the store's path.
//
// A symbolic link at the store's path is read through by the readers (an
// administrator may keep the store elsewhere), but a writer never follows
// it: whatever it leads to, or if it leads nowhere, the writers fail as on
// an unreadable store and leave the link, its target and the folder as they
// were. (Else a user who may write the folder could point the link at a file
// only root may read, and root's next write would copy it into the store.)

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "StoreFixture.hpp"
#include "TestSupport.hpp"
#include "ZAVCompat/ZAVCompat.h"
#include "ZAVRecLib.h"
#include "store/Store.hpp"

using fixture::appInfoEntry;
using fixture::recDict;

namespace {

// A few seconds is ample for every case; memcheck runs code many times
// slower, and a child forked under it runs under it too.
int deadlineSeconds()
{
#ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND) return 120;
#endif
    return 10;
}

// What a bounded child did.
struct Outcome {
    bool finished = false; // ended by itself before the deadline
    bool exitedCleanly = false;
    int signal = 0;
    std::string output;
};

// Runs fn in a child process. The child's console lines go nowhere; what fn
// gives comes back through a pipe. The child is killed when it has not ended
// within the deadline (it also arms alarm() for itself).
Outcome runBounded(const std::function<std::string()> &fn)
{
    Outcome o;
    int fds[2];
    if (pipe(fds) != 0) return o;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return o;
    }
    if (pid == 0) {
        close(fds[0]);
        alarm(static_cast<unsigned>(deadlineSeconds()));
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        std::string text = fn();
        const char *p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t w = write(fds[1], p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            p += w;
            left -= static_cast<size_t>(w);
        }
        _exit(0);
    }
    close(fds[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds() + 2);
    bool eof = false;
    while (!eof) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        struct pollfd pfd = {fds[0], POLLIN, 0};
        int rc = poll(&pfd, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        char buf[4096];
        ssize_t r = read(fds[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            eof = true;
            break;
        }
        o.output.append(buf, static_cast<size_t>(r));
    }
    close(fds[0]);
    int status = 0;
    if (!eof) kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    o.finished = eof && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM);
    o.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    return o;
}

#define EXPECT_BOUNDED(outcome)                                                                    \
    do {                                                                                           \
        EXPECT_TRUE((outcome).finished) << "did not end within " << deadlineSeconds() << " s";     \
        EXPECT_TRUE((outcome).exitedCleanly) << "child ended by signal " << (outcome).signal;      \
    } while (0)

ZAVRec rec(const char *name)
{
    return fixture::rec(name);
}

void releaseAll(ZAVRecWithApp *w, int n)
{
    for (int i = 0; i < n; ++i)
        if (w[i].versionString) CFRelease(w[i].versionString);
}

// The reads of every kind over application App and record One, as
// "name=result" words, and whether any compat object was left behind.
std::string readAll()
{
    std::string s;
    auto add = [&](const char *name, long v) {
        s += std::string(name) + "=" + std::to_string(v) + " ";
    };
    const long live = ZAVCompatGetLiveObjectCount();
    ZAVRec r = rec("One");
    add("Read", ZAVRecRead("App", &r));
    add("ReadInstaller", ZAVRecReadInstaller("App", &r));
    ZAVRecWithApp w[8] = {};
    add("ReadWithApp", ZAVRecReadWithApp("App", "One", w));
    releaseAll(w, 1);
    ZAVRec recs[8];
    add("ArrayRead", ZAVRecArrayRead("App", 8, recs));
    add("ArrayReadInstaller", ZAVRecArrayReadInstaller("App", 8, recs));
    memset(w, 0, sizeof w);
    add("ArrayReadWithApp", ZAVRecArrayReadWithApp("App", 8, w));
    releaseAll(w, 8);
    add("GetCount", ZAVRecGetCount("App"));
    ZAVRecAll all[8];
    add("AllRead", ZAVRecAllRead(8, all));
    memset(w, 0, sizeof w);
    add("AllReadWithApp", ZAVRecAllReadWithApp(8, w));
    releaseAll(w, 8);
    add("GetAllCount", ZAVRecGetAllCount());
    ZAVAppInfo info;
    add("ReadAppInfo", ZAVRecReadAppInfo("App", "One", &info));
    UInt32 value = 0;
    add("ItemRead", ZAVRecItemRead("App", "One", kZAVItemVersion, &value));
    add("leaked", ZAVCompatGetLiveObjectCount() - live);
    return s;
}

// The writes of every kind, on App and on an application Other.
std::string writeAll(const std::string &appPath)
{
    std::string s;
    auto add = [&](const char *name, long v) {
        s += std::string(name) + "=" + std::to_string(v) + " ";
    };
    const long live = ZAVCompatGetLiveObjectCount();
    ZAVRec one = rec("One");
    add("Write", ZAVRecWrite("App", &one));
    ZAVRec two = rec("Two");
    add("ArrayWrite", ZAVRecArrayWrite("App", 1, &two));
    UInt32 bit = 1;
    add("ItemWrite", ZAVRecItemWrite("App", "One", kZAVItemInformationBit31, &bit));
    ZAVAppInfo info;
    memset(&info, 0, sizeof info);
    FSRef ref;
    FSSpec spec;
    if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(appPath.c_str()), &ref, nullptr) == 0 &&
        FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) == 0)
        memcpy(&info.spec, &spec, sizeof spec);
    info.creator = 0x4F746852; // 'OthR'
    add("WriteAppInfo", ZAVRecWriteAppInfo("App", "Two", &info));
    add("Delete", ZAVRecDelete("App", &two));
    add("AllDelete", ZAVRecAllDelete("Other"));
    add("leaked", ZAVCompatGetLiveObjectCount() - live);
    return s;
}

// What the calls give when the store cannot be loaded, when there is none,
// and over the usual two-record store.
const std::string kUnloadableReads =
    "Read=0 ReadInstaller=0 ReadWithApp=0 ArrayRead=-1 ArrayReadInstaller=-1 "
    "ArrayReadWithApp=-1 GetCount=0 AllRead=0 AllReadWithApp=0 GetAllCount=0 ReadAppInfo=0 "
    "ItemRead=0 leaked=0 ";
const std::string kUnloadableWrites =
    "Write=0 ArrayWrite=0 ItemWrite=0 WriteAppInfo=0 Delete=0 AllDelete=-1 leaked=0 ";
const std::string kAbsentReads =
    "Read=0 ReadInstaller=0 ReadWithApp=0 ArrayRead=-1 ArrayReadInstaller=-1 "
    "ArrayReadWithApp=-1 GetCount=0 AllRead=-1 AllReadWithApp=-1 GetAllCount=0 ReadAppInfo=0 "
    "ItemRead=0 leaked=0 ";
const std::string kTwoRecordReads =
    "Read=1 ReadInstaller=1 ReadWithApp=1 ArrayRead=2 ArrayReadInstaller=2 "
    "ArrayReadWithApp=2 GetCount=2 AllRead=2 AllReadWithApp=2 GetAllCount=2 ReadAppInfo=0 "
    "ItemRead=1 leaked=0 ";

// The object at a path as lstat sees it, with a regular file's bytes.
struct Entry {
    bool exists = false;
    mode_t type = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::string bytes; // of a regular file of up to 1 MB
    std::string link;
    bool operator==(const Entry &) const = default;
};

Entry entryAt(const std::string &path)
{
    Entry e;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return e;
    e.exists = true;
    e.type = st.st_mode & S_IFMT;
    e.inode = st.st_ino;
    e.size = st.st_size;
    if (S_ISREG(st.st_mode) && st.st_size <= (1 << 20)) e.bytes = zavtest::readFile(path);
    if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        ssize_t n = readlink(path.c_str(), buf, sizeof buf);
        if (n > 0) e.link.assign(buf, static_cast<size_t>(n));
    }
    return e;
}

class HostileTest : public zavtest::DomainTest {
  protected:
    void SetUp() override
    {
        DomainTest::SetUp();
        zavtest::makeDirs(domain().prefsDir());
        appPath_ = domain().appsDir() + "/Tool.app";
        zavtest::makeBundle(appPath_, zavtest::infoPlist({{"CFBundleVersion", "1.0"}}), "OthR");
    }
    std::string twoRecordStore()
    {
        return zavtest::plistlibDumps("{'App': [" + recDict("One") + ", " + recDict("Two") + "]}");
    }
    Outcome reads()
    {
        return runBounded([] { return readAll(); });
    }
    Outcome writes()
    {
        std::string app = appPath_;
        return runBounded([app] { return writeAll(app); });
    }
    std::string appPath_;
};

// ---- what lies at the store's path ------------------------------------------

struct PathCase {
    const char *name;
    // Puts the object at the store's path; gives a path elsewhere whose
    // object no call may change ("" when there is none).
    std::function<std::string(HostileTest &, const std::string &store)> make;
    const std::string *reads;
    const std::string *writes;
};

// Parameters print as their names (their padding bytes are not values).
void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.name;
}

class StorePathTest : public HostileTest, public ::testing::WithParamInterface<PathCase> {
  public:
    std::string outside(const std::string &name) { return domain().root() + "/" + name; }
    std::string storeBytes() { return twoRecordStore(); }
    // A store only root may read, marked so that a copy of it shows.
    std::string rootOnlyBytes()
    {
        return zavtest::plistlibDumps("{'App': [" + recDict("One") + ", " + recDict("Two") +
                                      "], 'Secret': [{'name': '" + kSecretMark + "'}]}");
    }
    static constexpr const char *kSecretMark = "only-root-may-read-this";
};

const PathCase kPathCases[] = {
    {"Fifo",
     [](HostileTest &, const std::string &store) {
         EXPECT_EQ(0, mkfifo(store.c_str(), 0666));
         return std::string();
     },
     &kUnloadableReads, &kUnloadableWrites},
    {"Folder",
     [](HostileTest &, const std::string &store) {
         zavtest::makeDirs(store);
         return std::string();
     },
     &kUnloadableReads, &kUnloadableWrites},
    {"EmptyFile",
     [](HostileTest &, const std::string &store) {
         zavtest::writeFile(store, "");
         return std::string();
     },
     &kUnloadableReads, &kUnloadableWrites},
    {"HugeSparseFile",
     [](HostileTest &, const std::string &store) {
         // Larger than any store: refused by its size, never read whole.
         zavtest::writeFile(store, "");
         EXPECT_EQ(0, truncate(store.c_str(), off_t(1) << 30));
         return std::string();
     },
     &kUnloadableReads, &kUnloadableWrites},
    {"LinkToFileElsewhere",
     [](HostileTest &t, const std::string &store) {
         auto &self = static_cast<StorePathTest &>(t);
         std::string target = self.outside("elsewhere.plist");
         zavtest::writeFile(target, self.storeBytes());
         EXPECT_EQ(0, symlink(target.c_str(), store.c_str()));
         return target;
     },
     &kTwoRecordReads, &kUnloadableWrites},
    {"LinkToFileOnlyRootMayRead",
     [](HostileTest &t, const std::string &store) {
         auto &self = static_cast<StorePathTest &>(t);
         zavtest::makeDirs(self.outside("secret"));
         EXPECT_EQ(0, chmod(self.outside("secret").c_str(), 0700));
         std::string target = self.outside("secret/root-only.plist");
         zavtest::writeFile(target, self.rootOnlyBytes());
         EXPECT_EQ(0, chmod(target.c_str(), 0600));
         EXPECT_EQ(0, symlink(target.c_str(), store.c_str()));
         return target;
     },
     &kTwoRecordReads, &kUnloadableWrites},
    {"DanglingLink",
     [](HostileTest &t, const std::string &store) {
         std::string target = static_cast<StorePathTest &>(t).outside("nothing-here.plist");
         EXPECT_EQ(0, symlink(target.c_str(), store.c_str()));
         return target;
     },
     &kAbsentReads, &kUnloadableWrites},
    {"LinkToItself",
     [](HostileTest &, const std::string &store) {
         EXPECT_EQ(0, symlink(store.c_str(), store.c_str()));
         return std::string();
     },
     &kAbsentReads, &kUnloadableWrites},
    {"LinkToDevZero",
     [](HostileTest &, const std::string &store) {
         EXPECT_EQ(0, symlink("/dev/zero", store.c_str()));
         return std::string("/dev/zero");
     },
     &kUnloadableReads, &kUnloadableWrites},
    {"LinkToFifoElsewhere",
     [](HostileTest &t, const std::string &store) {
         std::string target = static_cast<StorePathTest &>(t).outside("fifo");
         EXPECT_EQ(0, mkfifo(target.c_str(), 0666));
         EXPECT_EQ(0, symlink(target.c_str(), store.c_str()));
         return target;
     },
     &kUnloadableReads, &kUnloadableWrites},
};

// Every entry of a folder, as lstat sees it, with the bytes of its files.
std::map<std::string, Entry> folderEntries(const std::string &folder)
{
    std::map<std::string, Entry> entries;
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *e = readdir(dir))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                entries[e->d_name] = entryAt(folder + "/" + e->d_name);
        closedir(dir);
    }
    return entries;
}

TEST_P(StorePathTest, WritersFailAndLeaveTheFolderAsItWas)
{
    const PathCase &c = GetParam();
    const std::string store = storePath();
    // The lock file is there from an earlier writer, so that the folder
    // holds what it will hold afterwards.
    {
        zav::StoreWriteLock lock;
    }
    const std::string elsewhere = c.make(*this, store);
    const Entry atStore = entryAt(store);
    const Entry atElsewhere = entryAt(elsewhere);
    const auto folderBefore = folderEntries(domain().prefsDir());

    Outcome r = reads();
    EXPECT_BOUNDED(r);
    EXPECT_EQ(*c.reads, r.output);
    EXPECT_TRUE(atStore == entryAt(store)) << "a read changed the store's path";

    Outcome w = writes();
    EXPECT_BOUNDED(w);
    EXPECT_EQ(*c.writes, w.output);
    if (!elsewhere.empty()) {
        EXPECT_TRUE(atElsewhere == entryAt(elsewhere)) << "a write went through the link";
    }
    EXPECT_TRUE(atStore == entryAt(store)) << "a failed write changed the store's path";
    const auto folderAfter = folderEntries(domain().prefsDir());
    EXPECT_TRUE(folderBefore == folderAfter) << "a failed write changed the folder";
    for (const auto &[name, entry] : folderAfter)
        EXPECT_EQ(std::string::npos, entry.bytes.find(StorePathTest::kSecretMark))
            << name << " holds what only root may read";
}

INSTANTIATE_TEST_SUITE_P(AtTheStoresPath, StorePathTest, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- what lies at the writers' lock file --------------------------------------

// The lock file beside the store is opened by every writer: a link there
// must not make a writer create or open a file elsewhere, and a FIFO there
// must not block it.
TEST_F(HostileTest, LockFileThatIsALinkOrAFifo)
{
    const std::string lock = storePath() + ".lock";
    struct {
        const char *name;
        std::function<std::string()> make;
    } cases[] = {
        {"dangling link",
         [&] {
             std::string target = domain().root() + "/made-through-link";
             EXPECT_EQ(0, symlink(target.c_str(), lock.c_str()));
             return target;
         }},
        {"link to a file",
         [&] {
             std::string target = domain().root() + "/someone-elses-file";
             zavtest::writeFile(target, "keep me");
             EXPECT_EQ(0, symlink(target.c_str(), lock.c_str()));
             return target;
         }},
        {"fifo",
         [&] {
             EXPECT_EQ(0, mkfifo(lock.c_str(), 0666));
             return std::string();
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(lock.c_str());
        unlink(storePath().c_str());
        std::string target = c.make();
        Entry before = entryAt(target);
        Entry lockBefore = entryAt(lock);
        Outcome w = writes();
        EXPECT_BOUNDED(w);
        // Refused: the writer does not lock what it cannot trust.
        EXPECT_EQ(kUnloadableWrites, w.output);
        EXPECT_FALSE(zavtest::fileExists(storePath()));
        if (!target.empty()) {
            EXPECT_TRUE(before == entryAt(target)) << "opened through the link";
        }
        EXPECT_TRUE(lockBefore == entryAt(lock));
        // Reads take no lock and are not affected.
        Outcome r = reads();
        EXPECT_BOUNDED(r);
        EXPECT_EQ(kAbsentReads, r.output);
    }
}

// ---- a store nested 100,000 deep ------------------------------------------------

TEST_F(HostileTest, StoreOfDeeplyNestedArrays)
{
    const int depth = 100000;
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<array>";
        close += "</array>";
    }
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    const std::string variants[] = {
        // The root itself.
        head + open + close + "</plist>\n",
        // One application's list.
        head + "<dict><key>App</key>" + open + close + "</dict></plist>\n",
        // Deep nesting left open: the file ends inside it.
        head + "<dict><key>App</key>" + open,
    };
    for (const std::string &bytes : variants) {
        zavtest::writeFile(storePath(), bytes);
        fixture::Stamp before = fixture::stamp(storePath());
        Outcome r = reads();
        EXPECT_BOUNDED(r);
        EXPECT_EQ(kUnloadableReads, r.output);
        Outcome w = writes();
        EXPECT_BOUNDED(w);
        EXPECT_EQ(kUnloadableWrites, w.output);
        EXPECT_TRUE(before == fixture::stamp(storePath())) << "an unloadable store was replaced";
    }
}

// ---- "appinfo" paths that name hostile objects ------------------------------------

TEST_F(HostileTest, AppInfoPathsNamingFifosDevicesAndLoops)
{
    const std::string root = domain().root();
    const std::string fifo = root + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    const std::string loop = root + "/loop";
    ASSERT_EQ(0, symlink((root + "/loop2").c_str(), loop.c_str()));
    ASSERT_EQ(0, symlink(loop.c_str(), (root + "/loop2").c_str()));
    // Bundles whose Info.plist and PkgInfo are a FIFO or lead to a device.
    const std::string fifoBundle = root + "/Applications/FifoInfo.app";
    zavtest::makeDirs(fifoBundle + "/Contents");
    ASSERT_EQ(0, mkfifo((fifoBundle + "/Contents/Info.plist").c_str(), 0666));
    ASSERT_EQ(0, mkfifo((fifoBundle + "/Contents/PkgInfo").c_str(), 0666));
    const std::string zeroBundle = root + "/Applications/ZeroInfo.app";
    zavtest::makeDirs(zeroBundle + "/Contents");
    ASSERT_EQ(0, symlink("/dev/zero", (zeroBundle + "/Contents/Info.plist").c_str()));
    ASSERT_EQ(0, symlink("/dev/zero", (zeroBundle + "/Contents/PkgInfo").c_str()));
    // A bundle that loops back on itself through a link to a folder.
    const std::string loopBundle = root + "/Applications/Loop.app";
    zavtest::makeDirs(loopBundle + "/Contents");
    ASSERT_EQ(0, symlink(loopBundle.c_str(), (loopBundle + "/Contents/Contents").c_str()));
    ASSERT_EQ(0, symlink("../..", (loopBundle + "/Contents/Resources").c_str()));

    const std::vector<std::string> paths = {
        fifo, "/dev/zero", "/dev/null", loop, fifoBundle, zeroBundle, loopBundle,
        // Paths that name nothing: empty, relative, longer than any path.
        "", "Applications/FifoInfo.app", "/" + std::string(5000, 'p')};
    std::string list;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i) list += ", ";
        list += recDict("R" + std::to_string(i), "420 ", 0, appInfoEntry(paths[i], "OthR"));
    }
    fixture::writeStore(storePath(), "{'App': [" + list + "]}");
    const fixture::Stamp before = fixture::stamp(storePath());
    const int n = static_cast<int>(paths.size());

    Outcome o = runBounded([n] {
        std::string s;
        auto add = [&](const char *name, long v) {
            s += std::string(name) + "=" + std::to_string(v) + " ";
        };
        const long live = ZAVCompatGetLiveObjectCount();
        // Plain reads: no such object checks out, so none is delivered.
        ZAVRec r = rec("R0");
        add("Read", ZAVRecRead("App", &r));
        ZAVRec recs[16];
        add("ArrayRead", ZAVRecArrayRead("App", 16, recs));
        add("GetCount", ZAVRecGetCount("App"));
        // WithApp reads deliver every record, none installed.
        ZAVRecWithApp w[16] = {};
        add("ArrayReadWithApp", ZAVRecArrayReadWithApp("App", 16, w));
        int installed = 0;
        for (int i = 0; i < n; ++i)
            installed += w[i].installed;
        add("installed", installed);
        releaseAll(w, 16);
        memset(w, 0, sizeof w);
        add("AllReadWithApp", ZAVRecAllReadWithApp(16, w));
        releaseAll(w, 16);
        for (int i = 0; i < n; ++i) {
            ZAVRecWithApp one = {};
            ZAVRecReadWithApp("App", ("R" + std::to_string(i)).c_str(), &one);
            installed += one.installed;
            if (one.versionString) CFRelease(one.versionString);
        }
        add("installedByName", installed);
        add("leaked", ZAVCompatGetLiveObjectCount() - live);
        return s;
    });
    EXPECT_BOUNDED(o);
    EXPECT_EQ("Read=0 ArrayRead=0 GetCount=0 ArrayReadWithApp=" + std::to_string(n) +
                  " installed=0 AllReadWithApp=0 installedByName=0 leaked=0 ",
              o.output);
    EXPECT_TRUE(before == fixture::stamp(storePath()));
}

// The core products are looked for below the Applications folder and in the
// maker's folder: FIFOs, device links, link loops and bundles with hostile
// Info.plist or PkgInfo files there neither block the search nor count as
// the product.
TEST_F(HostileTest, CoreProductSearchAmongHostileFolders)
{
    const std::string maker = domain().makerDir();
    zavtest::makeDirs(maker);
    ASSERT_EQ(0, mkfifo((maker + "/MirelloGallery.app").c_str(), 0666));
    ASSERT_EQ(0, symlink("/dev/zero", (maker + "/Zero.app").c_str()));
    ASSERT_EQ(0, symlink(maker.c_str(), (maker + "/Again").c_str()));
    ASSERT_EQ(0, symlink("..", (maker + "/Up").c_str()));
    const std::string bad = maker + "/Gallery.app";
    zavtest::makeDirs(bad + "/Contents/MacOS");
    ASSERT_EQ(0, mkfifo((bad + "/Contents/Info.plist").c_str(), 0666));
    ASSERT_EQ(0, symlink("/dev/zero", (bad + "/Contents/PkgInfo").c_str()));
    const std::string bad2 = domain().appsDir() + "/Gallery2.app";
    zavtest::makeDirs(bad2 + "/Contents");
    ASSERT_EQ(0, symlink("/dev/zero", (bad2 + "/Contents/Info.plist").c_str()));
    ASSERT_EQ(0, mkfifo((bad2 + "/Contents/PkgInfo").c_str(), 0666));
    fixture::writeStore(storePath(), "{'MirelloGallery': [" + recDict("MirelloGallery") +
                                         "], 'Varno Develop': [" + recDict("Varno Develop") + "]}");

    Outcome o = runBounded([] {
        std::string s;
        auto add = [&](const char *name, long v) {
            s += std::string(name) + "=" + std::to_string(v) + " ";
        };
        const long live = ZAVCompatGetLiveObjectCount();
        ZAVRecWithApp w = {};
        add("ReadWithApp", ZAVRecReadWithApp("MirelloGallery", "MirelloGallery", &w));
        add("installed", w.installed);
        if (w.versionString) CFRelease(w.versionString);
        ZAVRecWithApp all[4] = {};
        add("AllReadWithApp", ZAVRecAllReadWithApp(4, all));
        int installed = 0;
        for (auto &e : all)
            installed += e.installed;
        add("installedAll", installed);
        releaseAll(all, 4);
        add("leaked", ZAVCompatGetLiveObjectCount() - live);
        return s;
    });
    EXPECT_BOUNDED(o);
    EXPECT_EQ("ReadWithApp=1 installed=0 AllReadWithApp=2 installedAll=0 leaked=0 ", o.output);
}

// ---- values of other types where the library expects numbers ----------------------

struct TypeCase {
    const char *name;
    const char *key;   // the record dictionary key that gets the value
    const char *value; // a Python literal, written by plistlib
    bool decodes;      // whether the record still reads as a record
};

// The four codes and the flag word are 32-bit integers in the store. A real
// that holds exactly such an integer reads as that integer; anything else
// (a fraction, an integer out of range, NaN, data, a date, a boolean, text)
// makes the record one that does not decode.
const TypeCase kTypeCases[] = {
    {"RegionData", "region", "b'US  '", false},
    {"LanguageDate", "language", "datetime.datetime(2001, 1, 1)", false},
    {"VersionReal", "version", "875704352.0", true},
    {"VersionFraction", "version", "875704352.5", false},
    {"InformationNaN", "information", "float('nan')", false},
    {"InformationInfinity", "information", "float('-inf')", false},
    {"InformationHugeReal", "information", "1e300", false},
    {"InformationBoolean", "information", "True", false},
    {"InformationText", "information", "'7'", false},
    {"InformationTooLarge", "information", "2**40", false},
    {"InformationBelowRange", "information", "-2**31 - 1", false},
    {"InformationLowest", "information", "-2**31", true},
    {"RegionList", "region", "[1, 2]", false},
    {"NameData", "name", "b'One'", false},
    {"NameNumber", "name", "1", false},
};

void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValueTypeTest : public HostileTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ValueTypeTest, DecodesOnlyExactIntegers)
{
    const TypeCase &c = GetParam();
    // The record under test lies between two good ones.
    std::string bad =
        recDict("One", "420 ", 0, std::string(", '") + c.key + "': " + c.value, c.key);
    fixture::writeStore(storePath(), "{'App': [" + bad + "], 'Good': [" + recDict("G") + "]}");
    ASSERT_TRUE(zavtest::fileExists(storePath()));
    const bool decodes = c.decodes;

    Outcome o = runBounded([] {
        std::string s;
        auto add = [&](const char *name, long v) {
            s += std::string(name) + "=" + std::to_string(v) + " ";
        };
        const long live = ZAVCompatGetLiveObjectCount();
        ZAVRec r = rec("One");
        add("Read", ZAVRecRead("App", &r));
        ZAVRec recs[4];
        add("ArrayRead", ZAVRecArrayRead("App", 4, recs));
        add("GetAllCount", ZAVRecGetAllCount());
        ZAVRecAll all[4];
        add("AllRead", ZAVRecAllRead(4, all));
        ZAVRecWithApp w[4] = {};
        add("ArrayReadWithApp", ZAVRecArrayReadWithApp("App", 4, w));
        releaseAll(w, 4);
        UInt32 bit = 1;
        // The item write reads without checks and rewrites the record whole.
        add("ItemWrite", ZAVRecItemWrite("App", "One", kZAVItemInformationBit30, &bit));
        r = rec("One");
        add("ReadAfter", ZAVRecRead("App", &r));
        add("leaked", ZAVCompatGetLiveObjectCount() - live);
        return s;
    });
    EXPECT_BOUNDED(o);
    // The item write makes the record readable again: it rewrites the five
    // keys of a record named "One", or, when the name is not text, appends
    // a new "One".
    std::string want =
        std::string("Read=") + (decodes ? "1" : "0") + " ArrayRead=" + (decodes ? "1" : "-1") +
        " GetAllCount=" + (decodes ? "2" : "1") + " AllRead=" + (decodes ? "2" : "1") +
        " ArrayReadWithApp=" + (decodes ? "1" : "-1") + " ItemWrite=1" + " ReadAfter=1 leaked=0 ";
    EXPECT_EQ(want, o.output);
    // Whatever the library wrote, plistlib reads it back.
    EXPECT_FALSE(zavtest::plistlibRepr(storePath()).empty());
}

INSTANTIATE_TEST_SUITE_P(InTheStore, ValueTypeTest, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase> &info) {
                             return std::string(info.param.name);
                         });

// Containers of the wrong kind where the library expects a list, a record
// dictionary or an "appinfo" dictionary.
TEST_F(HostileTest, ContainersOfTheWrongKind)
{
    struct {
        const char *root;
        const char *reads; // ArrayRead, GetCount, AllRead, ReadAppInfo
    } cases[] = {
        {"{'App': {'One': 1}}", "ArrayRead=-1 GetCount=0 AllRead=0 ReadAppInfo=0 "},
        {"{'App': [[1, 2], 'text', b'data', 3.5]}",
         "ArrayRead=0 GetCount=0 AllRead=0 ReadAppInfo=0 "},
        {"{'App': [{'name': 'One', 'appinfo': [1]}]}",
         "ArrayRead=-1 GetCount=0 AllRead=0 ReadAppInfo=0 "},
        {"{'App': [{'name': 'One', 'appinfo': {'path': b'/x', 'creator': "
         "datetime.datetime(2001,1,1)}}]}",
         "ArrayRead=0 GetCount=0 AllRead=0 ReadAppInfo=0 "},
        {"[1, 2, 3]", "ArrayRead=-1 GetCount=0 AllRead=0 ReadAppInfo=0 "},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.root);
        fixture::writeStore(storePath(), c.root);
        fixture::Stamp before = fixture::stamp(storePath());
        Outcome o = runBounded([] {
            std::string s;
            auto add = [&](const char *name, long v) {
                s += std::string(name) + "=" + std::to_string(v) + " ";
            };
            ZAVRec recs[4];
            add("ArrayRead", ZAVRecArrayRead("App", 4, recs));
            add("GetCount", ZAVRecGetCount("App"));
            ZAVRecAll all[4];
            add("AllRead", ZAVRecAllRead(4, all));
            ZAVAppInfo info;
            add("ReadAppInfo", ZAVRecReadAppInfo("App", "One", &info));
            return s;
        });
        EXPECT_BOUNDED(o);
        EXPECT_EQ(c.reads, o.output);
        EXPECT_TRUE(before == fixture::stamp(storePath()));
    }
}

} // namespace
