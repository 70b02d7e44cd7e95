// A child made by fork() never holds its parent's lock: whatever thread of
// the parent holds the lock, or waits for it, the child starts with no
// descriptor of the lock file, while the parent still holds it. (Python's
// multiprocessing forks like this on every run; a child that kept the
// descriptor would stall every writer of the machine, its own included,
// until it ended.)
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "StoreTestUtil.hpp"

using namespace storetest;

namespace {

// What the child does: count its descriptors of the lock file, then take
// the lock itself once the parent lets go of it. Gives "<count> <taken>".
std::string childTakesItsOwnLock(const std::string &lockPath)
{
    std::string out = std::to_string(zavtest::descriptorsOn(lockPath));
    setenv("ZAV_LOCK_WAIT", "30", 1);
    zav::StoreWriteLock lock;
    return out + (lock.held() ? " taken" : " not taken");
}

// A thread that takes the lock (or waits for it) and keeps it until told.
class HoldingThread {
  public:
    HoldingThread()
        : thread_([this] {
              zav::StoreWriteLock lock;
              std::unique_lock<std::mutex> guard(mutex_);
              held_ = lock.held();
              taken_ = true;
              cv_.notify_all();
              cv_.wait(guard, [this] { return release_; });
          })
    {
    }
    ~HoldingThread()
    {
        letGo();
        thread_.join();
    }
    bool waitTaken()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        cv_.wait_for(guard, std::chrono::seconds(30), [this] { return taken_; });
        return held_;
    }
    void letGo()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        release_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool taken_ = false, held_ = false, release_ = false;
    std::thread thread_;
};

class ForkedChild : public LockDomainTest {};

TEST_F(ForkedChild, AnotherThreadHoldsTheLock)
{
    HoldingThread holder;
    ASSERT_TRUE(holder.waitTaken());
    const std::string path = lockPath();
    ForkedCall child([&] { return childTakesItsOwnLock(path); }, {}, ChildEnd::Kill);
    ASSERT_TRUE(child.started());
    // The child has let go of its copy by now; the parent's lock stands.
    usleep(300 * 1000);
    EXPECT_FALSE(lockIsFree(path)) << "closing the child's copy unlocked the parent's lock";
    EXPECT_FALSE(child.resultWithin(200).has_value()) << "the child went in beside the holder";
    holder.letGo();
    auto result = child.resultWithin(30000);
    ASSERT_TRUE(result.has_value()) << "the child never got the lock";
    EXPECT_EQ(*result, "0 taken");
}

TEST_F(ForkedChild, AnotherThreadWaitsForTheLock)
{
    const std::string path = lockPath();
    RawLockHolder other(path);
    ASSERT_TRUE(other.holding());
    ScopedEnv wait("ZAV_LOCK_WAIT", "30");
    HoldingThread waiter;
    // The waiter has its own descriptor of the lock file open.
    for (int i = 0; i < 600 && zavtest::descriptorsOn(path) < 2; ++i)
        usleep(5000);
    ASSERT_EQ(zavtest::descriptorsOn(path), 2);
    ForkedCall child([&] { return std::to_string(zavtest::descriptorsOn(path)); }, {other.fd()},
                     ChildEnd::Kill);
    ASSERT_TRUE(child.started());
    auto result = child.resultWithin(30000);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "0");
    other.release();
    EXPECT_TRUE(waiter.waitTaken());
}

TEST_F(ForkedChild, TheForkingThreadHoldsTheLock)
{
    const std::string path = lockPath();
    // The parent's holder may also end in the child (a child that unwinds,
    // or frees what it copied): it belongs to the parent, so there it
    // neither counts nor closes anything.
    for (bool endedInChild : {false, true}) {
        SCOPED_TRACE(endedInChild ? "the parent's holder ended in the child"
                                  : "the parent's holder left alone in the child");
        auto lock = std::make_unique<zav::StoreWriteLock>();
        ASSERT_TRUE(lock->held());
        ForkedCall child([&] {
            if (endedInChild) lock.reset();
            // The parent's holder is on this very stack, yet the child holds
            // nothing: its own lock is a new one, given once the parent lets go.
            return std::to_string(zav::StoreWriteLock::heldOnThisThread()) + " " +
                   childTakesItsOwnLock(path);
        });
        ASSERT_TRUE(child.started());
        usleep(300 * 1000);
        EXPECT_FALSE(lockIsFree(path));
        EXPECT_FALSE(child.resultWithin(200).has_value()) << "the child went in beside the holder";
        lock.reset();
        auto result = child.resultWithin(30000);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, "0 0 taken");
    }
}

} // namespace
