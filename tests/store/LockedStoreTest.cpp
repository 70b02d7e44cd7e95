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
#include "StoreTestUtil.hpp"
#include "TestSupport.hpp"
#include "ZAVRecLib.h"

using namespace writetest;

namespace {

// A call run in a child process, its result coming back through a pipe. The
// child first closes `inherited`, a descriptor of the parent that it must
// not keep (a fork shares the open file, and with it a flock taken on it).
class ChildCall : public storetest::ForkedCall {
  public:
    ChildCall(const std::function<SInt32()> &call, int inherited)
        : ForkedCall([call] { return std::to_string(call()); }, {inherited})
    {
    }
    // The call's result when it came within `ms`.
    bool resultWithin(int ms, SInt32 *result)
    {
        auto text = ForkedCall::resultWithin(ms);
        if (!text || text->empty()) return false;
        *result = static_cast<SInt32>(std::stol(*text));
        return true;
    }
};

class LockedStore : public zavtest::DomainTest {
  protected:
    // Takes the writer's lock as another writer would: an exclusive flock
    // on "<store>.lock".
    void holdLock()
    {
        holder_ = std::make_unique<storetest::RawLockHolder>(storePath() + ".lock");
        ASSERT_TRUE(holder_->holding());
    }
    int lockFd() const { return holder_ ? holder_->fd() : -1; }
    void releaseLock() { holder_.reset(); }

  private:
    std::unique_ptr<storetest::RawLockHolder> holder_;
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
