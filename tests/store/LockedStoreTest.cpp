// The writer's lock seen from the exported functions, with the lock held by
// another process: every read and count goes on without it, and a write
// waits, then loads the store as the holder left it, so the holder's change
// is kept.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "../write/WriteHelpers.hpp"
#include "TestSupport.hpp"
#include "ZAVRecLib.h"

using namespace writetest;

namespace {

// A call run in a child process, whose result comes back through a pipe.
class ChildCall {
  public:
    // `inherited`: a descriptor of the parent that the child must not keep
    // (a fork shares the open file, and with it a flock taken on it).
    ChildCall(const std::function<SInt32()> &call, int inherited)
    {
        if (pipe(fds_) != 0) return;
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds_[0]);
            if (inherited >= 0) close(inherited);
            SInt32 result = call();
            _exit(write(fds_[1], &result, sizeof result) == sizeof result ? 0 : 1);
        }
        close(fds_[1]);
    }
    ~ChildCall()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(fds_[0]);
    }
    ChildCall(const ChildCall &) = delete;
    ChildCall &operator=(const ChildCall &) = delete;

    bool started() const { return pid_ > 0; }
    // The call's result when it came within `ms`.
    bool resultWithin(int ms, SInt32 *result)
    {
        struct pollfd p = {fds_[0], POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        if (read(fds_[0], result, sizeof *result) != static_cast<ssize_t>(sizeof *result))
            return false;
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return true;
    }

  private:
    int fds_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class LockedStore : public zavtest::DomainTest {
  protected:
    // Takes the writer's lock as another writer would: an exclusive flock
    // on "<store>.lock".
    void holdLock()
    {
        lockFd_ = open((storePath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(lockFd_, 0);
        ASSERT_EQ(flock(lockFd_, LOCK_EX), 0);
    }
    int lockFd() const { return lockFd_; }
    void releaseLock()
    {
        if (lockFd_ >= 0) close(lockFd_);
        lockFd_ = -1;
    }
    void TearDown() override
    {
        releaseLock();
        DomainTest::TearDown();
    }

  private:
    int lockFd_ = -1;
};

TEST_F(LockedStore, ReadsAndCountsGoOnWhileAWriterHoldsTheLock)
{
    writeStore(storePath(), "{'App': [" + dict("A", "420 ", 0x80000000u) + ", " + dict("B") + "]}");
    holdLock();
    const struct {
        const char *what;
        std::function<SInt32()> call;
        SInt32 expected;
    } reads[] = {
        {"ZAVRecRead",
         [] {
             ZAVRec r = rec("A");
             return ZAVRecRead("App", &r);
         },
         1},
        {"ZAVRecArrayRead",
         [] {
             ZAVRec r[4];
             return ZAVRecArrayRead("App", 4, r);
         },
         2},
        {"ZAVRecReadWithApp",
         [] {
             ZAVRecWithApp r;
             memset(&r, 0, sizeof r);
             SInt32 got = ZAVRecReadWithApp("App", "B", &r);
             if (r.versionString) CFRelease(r.versionString);
             return got;
         },
         1},
        {"ZAVRecGetCount", [] { return ZAVRecGetCount("App"); }, 2},
        {"ZAVRecAllRead",
         [] {
             ZAVRecAll r[4];
             return ZAVRecAllRead(4, r);
         },
         2},
        {"ZAVRecGetAllCount", [] { return ZAVRecGetAllCount(); }, 2},
        {"ZAVRecItemRead",
         [] {
             UInt32 bit = 0;
             return ZAVRecItemRead("App", "A", kZAVItemInformationBit31, &bit) == 1 && bit == 1 ? 1
                                                                                                : 0;
         },
         1},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.what);
        ChildCall child(r.call, lockFd());
        ASSERT_TRUE(child.started());
        SInt32 result = -100;
        ASSERT_TRUE(child.resultWithin(20000, &result)) << "the read waited for the lock";
        EXPECT_EQ(result, r.expected);
    }
}

TEST_F(LockedStore, WriteWaitsForTheHolderAndKeepsItsChange)
{
    writeStore(storePath(), "{'App': [" + dict("A") + "]}");
    holdLock();
    ChildCall child(
        [] {
            const ZAVRec recs[] = {rec("A", "200 "), rec("C")};
            return ZAVRecArrayWrite("App", 2, recs);
        },
        lockFd());
    ASSERT_TRUE(child.started());
    SInt32 result = -100;
    EXPECT_FALSE(child.resultWithin(500, &result)) << "the write did not wait for the lock";

    // The holder changes the store while the writer waits.
    writeStore(storePath(),
               "{'App': [" + dict("A") + ", " + dict("B") + "], 'Other': [" + dict("O") + "]}");
    releaseLock();
    ASSERT_TRUE(child.resultWithin(20000, &result));
    EXPECT_EQ(result, 2);
    EXPECT_EQ(zavtest::plistlibRepr(storePath()),
              normalized("{'App': [" + dict("A", "200 ") + ", " + dict("B") + ", " + dict("C") +
                         "], 'Other': [" + dict("O") + "]}"));
}

} // namespace
