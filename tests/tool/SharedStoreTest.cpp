// zavrec among other writers: what a changing command checks and what it
// then changes are one hold of the writers' lock, so two commands writing
// different fields of one new record keep both; and every changing command
// that fails says why. Faults that cannot be made for real here (a full
// disk, a read-only file system, a save stopped half way) come from the
// fault shim preloaded into zavrec.
#include "ToolFixture.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tooltest;

// The settings that preload the fault shim, with the faults asked for.
std::vector<std::string> withShim(std::vector<std::string> faults)
{
    faults.push_back(std::string("LD_PRELOAD=") + ZAV_TEST_FAULT_SHIM);
    // A sanitized zavrec wants its runtime first; the shim is not
    // instrumented and stands aside.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept in front, joined by a colon: detect_leaks=0 becomes
    // detect_leaks=0:verify_asan_link_order=0.
    faults.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                     "verify_asan_link_order=0");
    return faults;
}

// Polls every 5 ms and counts its sleeps rather than the clock, so a busy machine may wait longer
// than ms. The look after the loop catches a file that came during the last sleep.
bool waitForFile(const std::string &path, int ms)
{
    for (int waited = 0; waited < ms; waited += 5) {
        if (fileExists(path)) return true;
        usleep(5000);
    }
    return fileExists(path);
}

// Each test starts with one record, App/Old, and a gate folder: a paused zavrec makes gate/reached
// there and waits for gate/resume. gate() and lockPath() are public because a case's callback
// calls them through a SharedStore reference.
class SharedStore : public ToolTest {
  public:
    const std::string &gate() const { return gate_; }
    std::string lockPath() { return storePath() + ".lock"; }

  protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        gate_ = root() + "/gate";
        zavtest::makeDirs(gate_);
        zavtest::makeDirs(domain().appsDir() + "/Tool.app/Contents");
        writeFile(domain().appsDir() + "/Tool.app/Contents/PkgInfo", "APPLTool");
        writeStore("{'App': [" + rec("Old", "US  ", "en  ", "100 ", 0) + "]}");
        writeFile(
            root() + "/dump.plist",
            zavtest::plistlibDumps("{'App': [" + rec("New", "US  ", "en  ", "100 ", 0) + "]}"));
    }

    // The record's fields as plistlib reads them, or "missing".
    std::string fields(const std::string &name)
    {
        std::string out;
        // Codes are stored as signed 32-bit integers and to_bytes refuses a negative one, so the
        // mask makes them unsigned first: 0x55532020 gives 'US  '. Only the first record of that
        // name is printed, without a line end.
        zavtest::runPython(
            "import plistlib,sys\n"
            "v=plistlib.load(open(sys.argv[1],'rb'))\n"
            "c=lambda n: (n & 0xFFFFFFFF).to_bytes(4,'big').decode()\n"
            "r=[d for d in v.get('App',[]) if d.get('name')==sys.argv[2]]\n"
            "print(repr((c(r[0]['region']),c(r[0]['language']),r[0]['information'])) if r "
            "else 'missing', end='')\n",
            {storePath(), name}, &out);
        return out;
    }

  private:
    std::string gate_;
};

TEST_F(SharedStore, TwoWritesOfOneNewRecordKeepBothFields)
{
    // The first stops in its save, holding the lock, until told to go on.
    Result first;
    std::thread firstRun([&] {
        first = run(kTool, {"write", "App", "New", "--region", "US"}, "",
                    withShim({"ZAV_FAULT_PAUSE=file:" + gate()}));
    });
    ASSERT_TRUE(waitForFile(gate() + "/reached", 30000)) << "the first write never saved";
    Result second;
    std::thread secondRun([&] {
        second = zavrec({"write", "App", "New", "--language", "fr", "--flag", "30=on"});
    });
    // The second waits for the lock, having found the record missing were
    // it to look before it holds the lock.
    ASSERT_TRUE(zavtest::waitForOpeners(lockPath(), kTool, 2, 30000))
        << "the second write never reached the lock";
    writeFile(gate() + "/resume", "");
    firstRun.join();
    secondRun.join();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(fields("New"), "('US  ', 'fr  ', 1073741824)");
    EXPECT_EQ(fields("Old"), "('US  ', 'en  ', 0)");
}

TEST_F(SharedStore, EveryFailureSaysWhy)
{
    const std::string store = storePath();
    const std::string recordNotStored =
        "zavrec: the record 'New' could not be stored in " + store + ": ";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::function<void(SharedStore &)> during; // while the command runs
        std::string err;
    } cases[] = {
        {"no space left",
         {"write", "App", "New", "--region", "US"},
         withShim({"ZAV_FAULT_FSYNC_ERRNO=28"}),
         nullptr,
         recordNotStored + "no space left on the device\n"},
        {"read-only file system",
         {"write", "App", "New", "--region", "US"},
         withShim({"ZAV_FAULT_TEMPORARY_ERRNO=30"}),
         nullptr,
         recordNotStored + "read-only file system\n"},
        // The tool reads the store itself first; the library's load fails.
        {"store cannot be read",
         {"write", "App", "New", "--region", "US"},
         withShim({"ZAV_FAULT_NOFOLLOW_OPEN_ERRNO=5"}),
         nullptr,
         recordNotStored + "the store cannot be read: input/output error\n"},
        {"locked by another writer",
         {"write", "App", "New", "--region", "US"},
         {"ZAV_LOCK_WAIT=0.2"},
         nullptr,
         recordNotStored + "the store is locked by another writer (waited 0.2 s)\n"},
        {"locked, changing a field",
         {"write", "App", "Old", "--region", "FR"},
         {"ZAV_LOCK_WAIT=0.2"},
         nullptr,
         "zavrec: the record 'Old' could not be stored in " + store +
             ": the store is locked by another writer (waited 0.2 s)\n"},
        {"locked, deleting",
         {"delete", "App", "Old"},
         {"ZAV_LOCK_WAIT=1.5"},
         nullptr,
         "zavrec: the record 'Old' could not be removed from " + store +
             ": the store is locked by another writer (waited 1.5 s)\n"},
        {"locked, deleting a list",
         {"delete", "App"},
         {"ZAV_LOCK_WAIT=0"},
         nullptr,
         "zavrec: the application 'App' could not be removed from " + store +
             ": the store is locked by another writer (waited 0 s)\n"},
        {"locked, loading a dump",
         {"load", "@ROOT@/dump.plist"},
         {"ZAV_LOCK_WAIT=0.2"},
         nullptr,
         "zavrec: the writers' lock of " + store +
             " could not be taken: the store is locked by another writer (waited 0.2 s)\n"},
        {"locked, setting application info",
         {"appinfo", "App", "Old", "--set", "@APPS@/Tool.app"},
         {"ZAV_LOCK_WAIT=0.2"},
         nullptr,
         "zavrec: the application information of 'Old' could not be stored in " + store +
             ": the store is locked by another writer (waited 0.2 s)\n"},
        {"lock removed meanwhile",
         {"write", "App", "New", "--region", "US"},
         withShim({"ZAV_FAULT_PAUSE=file:@GATE@"}),
         [](SharedStore &t) {
             ASSERT_TRUE(waitForFile(t.gate() + "/reached", 30000));
             unlink(t.lockPath().c_str());
             writeFile(t.gate() + "/resume", "");
         },
         recordNotStored +
             "the store's lock file was removed or replaced meanwhile; nothing was saved\n"},
        // Another tool's rewrite, by a rename, of the same bytes: the lock
        // is still the command's, the store is not the one it loaded.
        {"store rewritten meanwhile without the lock",
         {"write", "App", "New", "--region", "US"},
         withShim({"ZAV_FAULT_PAUSE=file:@GATE@"}),
         [store](SharedStore &t) {
             ASSERT_TRUE(waitForFile(t.gate() + "/reached", 30000));
             writeFile(store + ".other", readFile(store));
             ASSERT_EQ(rename((store + ".other").c_str(), store.c_str()), 0);
             writeFile(t.gate() + "/resume", "");
         },
         recordNotStored + "the store was changed meanwhile by a writer that did not hold this "
                           "lock (a tool that takes no lock, or a lock file moved away and back); "
                           "nothing was saved\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink((gate() + "/reached").c_str());
        unlink((gate() + "/resume").c_str());
        const std::string before = readFile(store);
        const bool locked = std::string(c.what).rfind("locked", 0) == 0;
        int holder = -1;
        if (locked) {
            holder = open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(flock(holder, LOCK_EX), 0);
        }
        std::vector<std::string> args, env;
        for (const auto &a : c.args)
            args.push_back(
                replaceAll(replaceAll(a, "@APPS@", domain().appsDir()), "@ROOT@", root()));
        for (const auto &e : c.env)
            env.push_back(replaceAll(e, "@GATE@", gate()));
        Result r;
        std::thread command([&] { r = run(kTool, args, "", env); });
        if (c.during) c.during(*this);
        command.join();
        if (holder >= 0) close(holder);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile(store), before) << "a failed command changed the store";
    }
}

// A write of several fields is one change: one save holds them all (seen
// while that save is stopped right after its rename), and a save that fails
// leaves every one of them as it was.
TEST_F(SharedStore, AWriteOfSeveralFieldsIsOneSave)
{
    Result paused;
    std::thread write([&] {
        paused = run(
            kTool, {"write", "App", "Old", "--region", "DE", "--language", "fr", "--flag", "31=on"},
            "", withShim({"ZAV_FAULT_PAUSE=folder:" + gate()}));
    });
    ASSERT_TRUE(waitForFile(gate() + "/reached", 30000)) << "the write never saved";
    EXPECT_EQ(fields("Old"), "('DE  ', 'fr  ', -2147483648)");
    writeFile(gate() + "/resume", "");
    write.join();
    EXPECT_EQ(paused.status, 0) << paused.err;

    const std::string before = readFile(storePath());
    Result failed = run(kTool, {"write", "App", "Old", "--region", "JP", "--flag", "31=off"}, "",
                        withShim({"ZAV_FAULT_FSYNC_ERRNO=28"}));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "zavrec: the record 'Old' could not be stored in " + storePath() +
                              ": no space left on the device\n");
    EXPECT_EQ(readFile(storePath()), before);
}

// A changing command that a read shows to change nothing takes no lock (so
// it neither waits for another writer nor makes a lock file or a folder)
// and saves nothing.
TEST_F(SharedStore, AChangeThatChangesNothingTakesNoLock)
{
    ASSERT_EQ(zavrec({"appinfo", "App", "Old", "--set", domain().appsDir() + "/Tool.app"}).status,
              0);
    const std::string dumped = root() + "/same.json";
    Result dump = zavrec({"dump"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    writeFile(dumped, dump.out);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"write", "App", "Old", "--region", "US", "--language", "en", "--flag", "31=off"}, 0, ""},
        {{"write", "App", "Old"}, 0, ""},
        {{"appinfo", "App", "Old", "--set", domain().appsDir() + "/Tool.app"}, 0, ""},
        {{"load", dumped}, 0, ""},
        {{"load", "--replace", dumped}, 0, ""},
        {{"delete", "App", "Gone"},
         1,
         "zavrec: the application 'App' has no record named 'Gone'\n"},
        {{"delete", "Nobody"}, 1, "zavrec: there is no application named 'Nobody' in the store\n"},
    };
    const std::string before = readFile(storePath());
    struct stat was;
    ASSERT_EQ(stat(storePath().c_str(), &was), 0);
    // Another writer holds the lock all along: a command that took it would
    // fail at once.
    int holder = open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        Result r = run(kTool, c.args, "", {"ZAV_LOCK_WAIT=0"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    close(holder);
    struct stat now;
    ASSERT_EQ(stat(storePath().c_str(), &now), 0);
    EXPECT_EQ(readFile(storePath()), before);
    EXPECT_EQ(now.st_ino, was.st_ino) << "the store was saved";

    // Where there is no store nor its folder, none is made.
    const std::string other = root() + "/other";
    zavtest::makeDirs(other);
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"delete", "App"}, {"delete", "App", "Old"}, {"load", "--dry-run", dumped}}) {
        Result r = run(kTool, args, "", {"ZAV_LOCAL_DOMAIN_ROOT=" + other});
        EXPECT_NE(r.status, 0);
    }
    const std::string empty = root() + "/empty.json";
    writeFile(empty, "{\"App\": []}");
    EXPECT_EQ(run(kTool, {"load", empty}, "", {"ZAV_LOCAL_DOMAIN_ROOT=" + other}).status, 0);
    EXPECT_FALSE(fileExists(other + "/Library"));
}

// A file system that gives a regular file in pieces (a read short of what
// was asked, before the end): the store and a bundle's Info.plist are still
// read whole, whatever the pieces.
TEST_F(SharedStore, FilesReadInShortPiecesAreReadWhole)
{
    const std::string bundle = domain().appsDir() + "/Tool.app";
    writeFile(bundle + "/Contents/Info.plist", zavtest::infoPlist({{"CFBundleVersion", "4.2.0"}}));
    std::string records;
    for (int k = 0; k < 40; ++k)
        records +=
            rec("Record " + std::to_string(k), "US  ", "en  ", "420 ", k, appinfo(bundle, "Tool")) +
            ",";
    writeStore("{'App': [" + records + "], 'Other': [" + rec("Old", "US  ", "en  ", "100 ", 0) +
               "]}");
    const Result whole = zavrec({"list", "--json"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    // The installed version comes from the Info.plist.
    ASSERT_NE(whole.out.find("4.2.0"), std::string::npos) << whole.out;
    ASSERT_NE(whole.out.find("Record 39"), std::string::npos) << whole.out;
    for (const char *most : {"1", "7", "100", "4096"}) {
        SCOPED_TRACE(std::string("reads of at most ") + most + " bytes");
        const Result pieces = run(kTool, {"list", "--json"}, "",
                                  withShim({std::string("ZAV_FAULT_READ_MOST=") + most}));
        EXPECT_EQ(pieces.status, 0) << pieces.err;
        EXPECT_EQ(pieces.out, whole.out);
        EXPECT_EQ(pieces.err, whole.err);
    }
}

TEST_F(SharedStore, ALinkAtTheStoresPath)
{
    const std::string elsewhere = root() + "/elsewhere.plist";
    ASSERT_EQ(rename(storePath().c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), storePath().c_str()), 0);
    const std::string before = readFile(elsewhere);
    Result r = zavrec({"write", "App", "New", "--region", "US"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavrec: the record 'New' could not be stored in " + storePath() +
                         ": the store is a symbolic link\n");
    // Two ways to go wrong are covered: writing through the link would change the target, and
    // renaming a new file over the path would replace the link. lstat looks at the link itself,
    // where stat would follow it.
    EXPECT_EQ(readFile(elsewhere), before);
    struct stat st;
    ASSERT_EQ(lstat(storePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(SharedStore, AnotherUserIsToldItMayNotWrite)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run zavrec as another user (nobody)";
    if (!getpwnam("nobody")) GTEST_SKIP() << "there is no user nobody";
    // mkdtemp made the domain 0700; the machine's own folders are open to
    // all.
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    for (std::string p = root(); p.rfind('/') > 0; p = p.substr(0, p.rfind('/'))) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            GTEST_SKIP() << p << " may not be traversed by other users";
    }
    ASSERT_EQ(chmod(storePath().c_str(), 0644), 0);
    const std::string before = readFile(storePath());
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                               "--clear-groups", kTool};
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"write", "App", "New", "--region", "US"},
         "zavrec: the record 'New' could not be stored in " + storePath() +
             ": permission denied\n"},
        {{"delete", "App", "Old"},
         "zavrec: the record 'Old' could not be removed from " + storePath() +
             ": permission denied\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args(asNobody.begin() + 1, asNobody.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(asNobody[0], args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile(storePath()), before);
    }
    // It may still read, and ask what a change would do (a check run of a
    // configuration tool as an unprivileged user).
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } reads[] = {
        {{"count"}, 0, "1\n"},
        {{"write", "--dry-run", "App", "New", "--region", "US"}, 3, ""},
        {{"delete", "--dry-run", "App", "Old"}, 3, ""},
    };
    for (const auto &c : reads) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args(asNobody.begin() + 1, asNobody.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(asNobody[0], args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out + r.err, c.out);
    }
    EXPECT_EQ(readFile(storePath()), before);
}

} // namespace
