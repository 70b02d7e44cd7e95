// Many users share the store: another user (nobody) may read it but not
// hold the writers' lock, so its flock cannot stall root's writes; its
// writers fail cleanly where it may not write the folder; and a root write
// to a store that is nobody's keeps it nobody's, mode and all. The tests run
// as root (as CI does) and drop to nobody in forked children.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "../write/WriteHelpers.hpp"
#include "StoreTestUtil.hpp"

using namespace storetest;
using writetest::rec;

namespace {

class OtherUser : public LockDomainTest {
  protected:
    void SetUp() override
    {
        LockDomainTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user (nobody)";
        const struct passwd *pw = getpwnam("nobody");
        if (!pw) GTEST_SKIP() << "there is no user nobody";
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        // mkdtemp made the domain 0700: open it (and the folders the library
        // makes, 0755) to everyone, as the machine's own folders are.
        for (const std::string &folder :
             {domain().root(), domain().root() + "/Library", domain().prefsDir()})
            ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        for (std::string p = domain().root(); p.size() > 1; p = p.substr(0, p.rfind('/'))) {
            struct stat st;
            if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
                GTEST_SKIP() << p << " may not be traversed by other users";
            if (p.rfind('/') == 0) break;
        }
        umask(022);
    }

    // Runs fn in a child that is nobody (no supplementary groups); gives
    // what fn gave.
    std::string asNobody(const std::function<std::string()> &fn, std::vector<int> close = {})
    {
        const uid_t uid = uid_;
        const gid_t gid = gid_;
        ForkedCall child(
            [&] {
                if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                    return std::string("could not become nobody");
                return fn();
            },
            close);
        auto result = child.resultWithin(60000);
        return result ? *result : std::string("no result");
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// Every writer's result as nobody, and the cause of the last failure.
std::string nobodysWrites()
{
    std::string s;
    auto add = [&](const char *name, long v) {
        s += std::string(name) + "=" + std::to_string(v) + " ";
    };
    ZAVRec n = rec("N");
    add("Write", ZAVRecWrite("App", &n));
    add("ArrayWrite", ZAVRecArrayWrite("App", 1, &n));
    UInt32 one = 1;
    add("ItemWrite", ZAVRecItemWrite("App", "R", kZAVItemInformationBit31, &one));
    ZAVAppInfo info;
    memset(&info, 0, sizeof info);
    add("WriteAppInfo", ZAVRecWriteAppInfo("App", "R", &info));
    ZAVRec r = rec("R");
    add("Delete", ZAVRecDelete("App", &r));
    add("AllDelete", ZAVRecAllDelete("App"));
    return s + lastCause();
}

TEST_F(OtherUser, ReadsTheStoreButCannotHoldTheLock)
{
    ZAVRec r = rec("R");
    ASSERT_EQ(ZAVRecWrite("App", &r), 1);
    const std::string lock = lockPath();
    // Everything nobody could try, to hold the lock and stall root.
    const std::string tried = asNobody([&] {
        ZAVRec mine = rec("R");
        std::string s = "read=" + std::to_string(ZAVRecRead("App", &mine));
        int ro = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        s += " rdonly=" + std::to_string(ro >= 0 ? 0 : errno);
        int rw = open(lock.c_str(), O_RDWR | O_CLOEXEC);
        s += " rdwr=" + std::to_string(rw >= 0 ? 0 : errno);
        return s;
    });
    EXPECT_EQ(tried, "read=1 rdonly=13 rdwr=13");
}

TEST_F(OtherUser, ItsFlockCannotStallRootsWrites)
{
    ZAVRec r = rec("R");
    ASSERT_EQ(ZAVRecWrite("App", &r), 1);
    const std::string lock = lockPath();
    const std::string gate = domain().root() + "/gate";
    zavtest::makeDirs(gate);
    ASSERT_EQ(chmod(gate.c_str(), 0777), 0);
    // nobody takes the lock any way it can, says so, and keeps it.
    ForkedCall holder([&] {
        if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)
            return std::string("could not become nobody");
        int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        bool held = fd >= 0 && flock(fd, LOCK_EX) == 0;
        // Whole when it appears: the parent reads it as soon as it is there.
        zavtest::writeFile(gate + "/reached.tmp", held ? "held" : "not held");
        rename((gate + "/reached.tmp").c_str(), (gate + "/reached").c_str());
        sleep(60);
        return std::string();
    });
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(waitForFile(gate + "/reached", 30000));
    EXPECT_EQ(zavtest::readFile(gate + "/reached"), "not held");
    storetest::Watchdog watchdog("root's write beside nobody's flock", 60);
    ScopedEnv wait("ZAV_LOCK_WAIT", "5");
    ZAVRec mine = rec("Root");
    EXPECT_EQ(ZAVRecWrite("App", &mine), 1) << lastCause();
}

TEST_F(OtherUser, ItsWritersFailCleanlyWhereItMayNotWriteTheFolder)
{
    const std::string all =
        "Write=0 ArrayWrite=0 ItemWrite=0 WriteAppInfo=0 Delete=0 AllDelete=-1 ";
    for (bool lockExists : {true, false}) {
        SCOPED_TRACE(lockExists ? "lock file there" : "no lock file yet");
        unlink(lockPath().c_str());
        writetest::writeStore(storePath(), "{'App': [" + writetest::dict("R") + "]}");
        if (lockExists) {
            zav::StoreWriteLock lock;
            ASSERT_TRUE(lock.held());
        }
        const writetest::FileState store = writetest::fileState(storePath());
        const writetest::FileState lock = writetest::fileState(lockPath());
        EXPECT_EQ(asNobody(nobodysWrites), all + "Lock SystemError 13");
        EXPECT_TRUE(writetest::fileState(storePath()) == store);
        EXPECT_TRUE(writetest::fileState(lockPath()) == lock);
        std::string listing;
        zavtest::runPython("import os,sys\nprint(sorted(os.listdir(sys.argv[1])))",
                           {domain().prefsDir()}, &listing);
        EXPECT_EQ(std::string::npos, listing.find(".tmp-")) << listing;
    }
}

TEST_F(OtherUser, RootWriteKeepsAUsersStoreItsOwn)
{
    // The folder is nobody's, and so is the store nobody makes in it.
    ASSERT_EQ(chown(domain().prefsDir().c_str(), uid_, gid_), 0);
    EXPECT_EQ(asNobody([] {
                  umask(077);
                  ZAVRec mine = rec("Mine");
                  return std::to_string(ZAVRecWrite("App", &mine));
              }),
              "1");
    struct stat st;
    ASSERT_EQ(stat(storePath().c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, uid_);
    ASSERT_EQ(st.st_mode & 07777, 0600u);

    // Set-ID and sticky bits are never copied into a new store.
    ASSERT_EQ(chmod(storePath().c_str(), 07600), 0);
    ZAVRec roots = rec("Roots");
    ASSERT_EQ(ZAVRecWrite("App", &roots), 1);
    ASSERT_EQ(stat(storePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_);
    EXPECT_EQ(st.st_gid, gid_);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // nobody still reads its store, root's record with it.
    EXPECT_EQ(asNobody([] {
                  ZAVRec recs[4];
                  return std::to_string(ZAVRecArrayRead("App", 4, recs));
              }),
              "2");
}

} // namespace
