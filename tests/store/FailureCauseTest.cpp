// Why a writer failed: the cause of the last failed load, lock or save, kept
// per thread (the step and the errno, or what was wrong), for the
// command-line tool to say. Faults that cannot be made for real here (a full
// disk, a read-only file system) come from the fault shim linked into this
// program.
#include <sys/stat.h>

#include "../write/WriteHelpers.hpp"
#include "StoreTestUtil.hpp"

using namespace storetest;
using writetest::rec;

namespace {

// The raw holder lives in the fixture so that a case's make function can return and leave the lock
// taken during the write that follows.
class FailureCause : public LockDomainTest {
  protected:
    std::unique_ptr<RawLockHolder> holder_;
};

// Each row sets up one fault in an emptied folder, makes one write that must return 0, and
// compares the recorded cause as text. On Linux, errno 28 is ENOSPC, 30 is EROFS and 40 is ELOOP.
TEST_F(FailureCause, EachFailureNamesItsStepAndCause)
{
    // A well-formed store, for the rows whose fault must not come from the content.
    const std::string storeBytes = zavtest::plistlibDumps("{'App': []}");
    const struct {
        const char *what;
        std::function<void()> make;
        const char *setting; // made for the call (with `value`), or nullptr
        const char *value;
        const char *cause; // "<step> <problem> <errno>"
    } cases[] = {
        {"lock not given in time",
         [this] { holder_ = std::make_unique<RawLockHolder>(lockPath()); }, "ZAV_LOCK_WAIT", "0.1",
         "Lock LockTimedOut 0"},
        {"lock file is a FIFO", [this] { ASSERT_EQ(mkfifo(lockPath().c_str(), 0600), 0); }, nullptr,
         nullptr, "Lock NotRegularFile 0"},
        {"lock file is a link",
         [this] {
             // The link's target is never created, yet the expected errno is ELOOP and not ENOENT:
             // the link itself is refused, not followed.
             ASSERT_EQ(symlink((domain().root() + "/elsewhere").c_str(), lockPath().c_str()), 0);
         },
         nullptr, nullptr, "Lock SystemError 40"},
        {"store is a link",
         [&] {
             // The target is a good store, so the link alone makes the load fail.
             zavtest::writeFile(domain().root() + "/real.plist", storeBytes);
             ASSERT_EQ(symlink((domain().root() + "/real.plist").c_str(), storePath().c_str()), 0);
         },
         nullptr, nullptr, "Load SystemError 40"},
        {"store is not a property list",
         [this] { zavtest::writeFile(storePath(), "not a property list"); }, nullptr, nullptr,
         "Load NotPropertyList 0"},
        {"store's top object is an array",
         [this] { zavtest::writeFile(storePath(), zavtest::plistlibDumps("[]")); }, nullptr,
         nullptr, "Load NotDictionary 0"},
        {"store is a folder", [this] { zavtest::makeDirs(storePath()); }, nullptr, nullptr,
         "Load NotRegularFile 0"},
        {"no space left", [&] { zavtest::writeFile(storePath(), storeBytes); },
         "ZAV_FAULT_FSYNC_ERRNO", "28", "Save SystemError 28"},
        {"read-only file system", [&] { zavtest::writeFile(storePath(), storeBytes); },
         "ZAV_FAULT_TEMPORARY_ERRNO", "30", "Save SystemError 30"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away the last row's lock file, store, link or FIFO; mkfifo and symlink would fail
        // on a name that exists.
        zavtest::removeTree(domain().prefsDir());
        zavtest::makeDirs(domain().prefsDir());
        c.make();
        {
            // Set after the fault is made and undone at the end of the block, so a setting reaches
            // this row's call and no other.
            std::optional<ScopedEnv> setting;
            if (c.setting) setting.emplace(c.setting, c.value);
            // Without this, a cause left by the row before could pass for this one's.
            zav::clearStoreFailure();
            ZAVRec r = rec("N");
            EXPECT_EQ(ZAVRecWrite("App", &r), 0);
            EXPECT_EQ(lastCause(), c.cause);
        }
        // Does nothing for the rows that took no raw lock.
        holder_.reset();
    }
}

TEST_F(FailureCause, TextThatXMLCannotCarry)
{
    // XML 1.0 has no way to write the character U+0001, so the failure comes only when the tree is
    // rendered for saving. The hex escape ends before the n, which is not a hex digit.
    ZAVRec r = rec("bad\x01name");
    zav::clearStoreFailure();
    EXPECT_EQ(ZAVRecWrite("App", &r), 0);
    EXPECT_EQ(lastCause(), "Save NotRenderable 0");
}

TEST_F(FailureCause, NoPreferencesFolder)
{
    zavtest::removeTree(domain().root() + "/Library");
    // A regular file in the place of a parent folder makes every path below it unusable, so the
    // writer already fails at its lock.
    zavtest::writeFile(domain().root() + "/Library", "a file where the folder should be");
    ZAVRec r = rec("N");
    zav::clearStoreFailure();
    EXPECT_EQ(ZAVRecWrite("App", &r), 0);
    EXPECT_EQ(zav::lastStoreFailure().step, zav::StoreStep::Lock);
    EXPECT_EQ(zav::lastStoreFailure().problem, zav::StoreProblem::SystemError);
    // Only a nonzero errno is required, which is why the fields are compared one by one instead of
    // through lastCause().
    EXPECT_NE(zav::lastStoreFailure().error, 0);
}

TEST_F(FailureCause, KeptPerThreadUntilTheNextFailure)
{
    // Gives this thread a load failure that must survive everything the other threads do.
    zavtest::writeFile(storePath(), "not a property list");
    zav::clearStoreFailure();
    ZAVRec r = rec("N");
    EXPECT_EQ(ZAVRecWrite("App", &r), 0);
    // Another thread's failure is its own.
    std::thread([&] {
        // A new thread starts with no cause, although the one that started it has just failed.
        EXPECT_EQ(lastCause(), "None None 0");
        RawLockHolder holder(lockPath());
        // The environment belongs to the whole process, but the main thread is waiting in join()
        // meanwhile. A wait of 0 makes the innermost write fail without delay.
        ScopedEnv wait("ZAV_LOCK_WAIT", "0");
        std::thread([&] {
            ZAVRec mine = rec("M");
            EXPECT_EQ(ZAVRecWrite("App", &mine), 0);
            EXPECT_EQ(lastCause(), "Lock LockTimedOut 0");
        }).join();
    }).join();
    EXPECT_EQ(lastCause(), "Load NotPropertyList 0");
    // A success leaves it; the next failure replaces it.
    writetest::writeStore(storePath(), "{'App': []}");
    // The cause therefore means something only after a call that failed; a return of 1 does not
    // reset it.
    EXPECT_EQ(ZAVRecWrite("App", &r), 1);
    EXPECT_EQ(lastCause(), "Load NotPropertyList 0");
    zav::clearStoreFailure();
    EXPECT_EQ(lastCause(), "None None 0");
}

} // namespace
