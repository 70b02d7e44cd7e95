// Nobody waits without bound for the writers' lock, and only those who may
// write the store can hold it: a writer gives up after ZAV_LOCK_WAIT seconds
// and fails its call through its existing line; a stopped holder stalls it
// no longer; the lock file's mode follows the Preferences folder's.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>

#include "../write/WriteHelpers.hpp"
#include "StoreTestUtil.hpp"

using namespace storetest;
using writetest::rec;

namespace {

class LockWait : public LockDomainTest {
  protected:
    void SetUp() override
    {
        LockDomainTest::SetUp();
        // An element that is not a record: a writer that looked at the list
        // without the lock would say so with a line of its own.
        writetest::writeStore(storePath(),
                              "{'App': ['not a record', " + writetest::dict("R") + "]}");
    }
};

TEST(LockWaitSetting, DecimalSecondsElseTwenty)
{
    const struct {
        const char *text; // nullptr: unset
        long ms;
    } cases[] = {
        {nullptr, 20000}, {"", 20000},      {"20", 20000},
        {"0", 0},         {"0.5", 500},     {".25", 250},
        {"3.", 3000},     {"1.2345", 1234}, {"007", 7000},
        {"abc", 20000},   {"-1", 20000},    {"1e3", 20000},
        {" 5", 20000},    {"5 ", 20000},    {"1,5", 20000},
        {".", 20000},     {"0x10", 20000},  {"99999999999999999999", 365L * 24 * 3600 * 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        ScopedEnv env("ZAV_LOCK_WAIT", c.text);
        EXPECT_EQ(zav::lockWaitMilliseconds(), c.ms);
    }
}

TEST_F(LockWait, EveryWriterGivesUpThroughItsExistingLine)
{
    storetest::Watchdog watchdog("writers waiting for a held lock", 120);
    RawLockHolder holder(lockPath());
    ASSERT_TRUE(holder.holding());
    ScopedEnv wait("ZAV_LOCK_WAIT", "0.5");
    const writetest::FileState before = writetest::fileState(storePath());
    const struct {
        const char *what;
        std::function<SInt32()> call;
        SInt32 failure;
        const char *function;
        unsigned long line;
    } writers[] = {
        {"ZAVRecWrite",
         [] {
             ZAVRec r = rec("N");
             return ZAVRecWrite("App", &r);
         },
         0, "ZAVRecArrayWriteCore", 473},
        {"ZAVRecArrayWrite",
         [] {
             ZAVRec r[2] = {rec("N"), rec("M")};
             return ZAVRecArrayWrite("App", 2, r);
         },
         0, "ZAVRecArrayWriteCore", 473},
        // Its read-change-write holds the lock once: not given, it reads
        // nothing and fails as the write core does, after one wait.
        {"ZAVRecItemWrite",
         [] {
             UInt32 one = 1;
             return ZAVRecItemWrite("App", "R", kZAVItemInformationBit30, &one);
         },
         0, "ZAVRecArrayWriteCore", 473},
        {"ZAVRecDelete",
         [] {
             ZAVRec r = rec("R");
             return ZAVRecDelete("App", &r);
         },
         0, "ZAVRecArrayDelete", 667},
        {"ZAVRecAllDelete", [] { return ZAVRecAllDelete("App"); }, -1, "ZAVRecAllDelete", 707},
        {"ZAVRecWriteAppInfo",
         [] {
             ZAVAppInfo info;
             memset(&info, 0, sizeof info);
             return ZAVRecWriteAppInfo("App", "R", &info);
         },
         0, "ZAVRecAppInfoRW", 530},
    };
    for (const auto &w : writers) {
        SCOPED_TRACE(w.what);
        zavtest::clearSyslogLines();
        zav::clearStoreFailure();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(w.call(), w.failure);
        const auto took = std::chrono::steady_clock::now() - start;
        auto lines = zavtest::takeSyslogLines();
        EXPECT_EQ(zavtest::countLine(lines, w.function, w.line), 1);
        EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lastCause(), "Lock LockTimedOut 0");
        EXPECT_GE(zav::lastStoreFailure().waitedMs, 500);
        // One wait, not two.
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        EXPECT_TRUE(writetest::fileState(storePath()) == before);
    }
    // Readers take no lock and go on.
    ZAVRec r = rec("R");
    EXPECT_EQ(ZAVRecRead("App", &r), 1);
    holder.release();
    ZAVRec n = rec("N");
    EXPECT_EQ(ZAVRecWrite("App", &n), 1);
}

TEST_F(LockWait, WaitingSleepsRatherThanSpins)
{
    storetest::Watchdog watchdog("a writer waiting for a held lock", 60);
    RawLockHolder holder(lockPath());
    ASSERT_TRUE(holder.holding());
    ScopedEnv wait("ZAV_LOCK_WAIT", "1");
    struct rusage before, after;
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
    ZAVRec r = rec("N");
    EXPECT_EQ(ZAVRecWrite("App", &r), 0);
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
    auto micros = [](const struct rusage &u) {
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000L + u.ru_utime.tv_usec +
               u.ru_stime.tv_usec;
    };
    EXPECT_LT(micros(after) - micros(before), 250000L) << "the wait kept a CPU busy";
}

TEST_F(LockWait, StoppedHolderStallsOthersNoLonger)
{
    // The holder takes the lock and stops itself, as a writer stopped with
    // SIGSTOP (or by a debugger) would.
    ForkedCall holder([] {
        zav::StoreWriteLock lock;
        if (!lock.held()) return std::string("not held");
        raise(SIGSTOP);
        return std::string("resumed");
    });
    ASSERT_TRUE(holder.started());
    int status = 0;
    ASSERT_EQ(waitpid(holder.pid(), &status, WUNTRACED), holder.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    storetest::Watchdog watchdog("a writer waiting for a stopped holder", 60);
    {
        ScopedEnv wait("ZAV_LOCK_WAIT", "0.3");
        ZAVRec r = rec("N");
        EXPECT_EQ(ZAVRecWrite("App", &r), 0);
        EXPECT_EQ(lastCause(), "Lock LockTimedOut 0");
    }
    kill(holder.pid(), SIGCONT);
    auto result = holder.resultWithin(30000);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "resumed");
    ZAVRec r = rec("N");
    EXPECT_EQ(ZAVRecWrite("App", &r), 1);
}

TEST_F(LockWait, LockFileModeFollowsTheFolder)
{
    const std::string prefs = domain().prefsDir();
    const struct {
        mode_t folder;
        mode_t lock;
    } cases[] = {
        {0755, 0600}, {0700, 0600}, {0775, 0660}, {0757, 0606}, {0777, 0666}, {01777, 0666},
    };
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
        for (const auto &c : cases) {
            SCOPED_TRACE("folder " + std::to_string(c.folder) + ", umask " + std::to_string(mask));
            unlink(lockPath().c_str());
            ASSERT_EQ(chmod(prefs.c_str(), c.folder), 0);
            mode_t old = umask(mask);
            {
                zav::StoreWriteLock lock;
                EXPECT_TRUE(lock.held());
            }
            umask(old);
            struct stat st;
            ASSERT_EQ(stat(lockPath().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.lock);
        }
    }
    ASSERT_EQ(chmod(prefs.c_str(), 0755), 0);
    // A lock file that something left readable by all is brought
    // back to the folder's rule by the next writer that may change it.
    ASSERT_EQ(chmod(lockPath().c_str(), 0644), 0);
    ZAVRec r = rec("N");
    ASSERT_EQ(ZAVRecWrite("App", &r), 1);
    struct stat st;
    ASSERT_EQ(stat(lockPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LockWait, LockFileTakesTheGroupThatMayWriteTheFolder)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the folder another group";
    const std::string prefs = domain().prefsDir();
    const gid_t group = 65534;
    ASSERT_EQ(chown(prefs.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(prefs.c_str(), 0775), 0);
    // A new lock file, and one that an earlier writer left in root's group.
    for (bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "existing lock file" : "new lock file");
        unlink(lockPath().c_str());
        if (exists) zavtest::writeFile(lockPath(), "");
        ZAVRec r = rec("N");
        ASSERT_EQ(ZAVRecWrite("App", &r), 1);
        struct stat st;
        ASSERT_EQ(stat(lockPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
    }
}

} // namespace
