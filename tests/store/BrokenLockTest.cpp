// The lock is the file, not its name: removing or replacing "<store>.lock"
// at any moment (someone "clearing a stale lock", a cleaner, a restored
// backup) never loses a write whose call returned success. A holder that
// finds its lock gone before its rename saves nothing and fails; one that
// finds it gone just after fails too (a writer let in meanwhile may have
// loaded the store before the rename and will save over it); a waiter that
// gets the flock on a file the path no longer names starts again on what it
// names now. A lock file moved away and back again is the holder's own file
// once more, yet another writer may have held the one in its place and
// saved meanwhile: the holder's save replaces only the store its load read,
// so it fails then too, as it does when someone who takes no lock changed
// the store.
#include <sys/stat.h>

#include "../write/WriteHelpers.hpp"
#include "StoreTestUtil.hpp"

using namespace storetest;
using writetest::rec;

namespace {

enum class Tamper { Remove, Replace, MoveAwayAndBack, RewriteStore };

class BrokenLock : public LockDomainTest {
  protected:
    void SetUp() override
    {
        LockDomainTest::SetUp();
        gate_ = domain().root() + "/gate";
        zavtest::makeDirs(gate_);
        // The store and its lock file exist, as after any earlier write.
        ZAVRec first = rec("First");
        ASSERT_EQ(ZAVRecWrite("App", &first), 1);
    }
    const std::string &gate() const { return gate_; }

    void tamper(Tamper how)
    {
        switch (how) {
        case Tamper::Remove:
            ASSERT_EQ(unlink(lockPath().c_str()), 0);
            break;
        case Tamper::Replace:
            // A restored copy: another file under the same name.
            zavtest::writeFile(lockPath() + ".restored", "");
            ASSERT_EQ(rename((lockPath() + ".restored").c_str(), lockPath().c_str()), 0);
            break;
        case Tamper::MoveAwayAndBack:
            ASSERT_EQ(rename(lockPath().c_str(), (lockPath() + ".aside").c_str()), 0);
            break;
        case Tamper::RewriteStore:
            // Someone who takes no lock: the file rewritten where it is.
            writetest::writeStore(storePath(), "{'App': [" + writetest::dict("First") + ", " +
                                                   writetest::dict("Other") + "]}");
            break;
        }
    }
    // After the other writer, if any.
    void tamperEnds(Tamper how)
    {
        if (how == Tamper::MoveAwayAndBack) {
            ASSERT_EQ(rename((lockPath() + ".aside").c_str(), lockPath().c_str()), 0);
        }
    }
    // The names of App's records as plistlib reads them, in list order.
    std::string names()
    {
        std::string out;
        zavtest::runPython("import plistlib,sys\n"
                           "v=plistlib.load(open(sys.argv[1],'rb'))\n"
                           "print(' '.join(d['name'] for d in v.get('App',[])), end='')\n",
                           {storePath()}, &out);
        return out;
    }

  private:
    std::string gate_;
};

// A write in a child process that stops inside its save (as it makes its
// temporary, in the fsync of the temporary, or in that of the folder after
// the rename) until resumed; gives
// "<result> <cause>".
std::string pausedWrite(const std::string &gate, const char *at, const char *name)
{
    setenv("ZAV_FAULT_PAUSE", (std::string(at) + ":" + gate).c_str(), 1);
    ZAVRec r = rec(name);
    zav::clearStoreFailure();
    SInt32 result = ZAVRecWrite("App", &r);
    return std::to_string(result) + " " + (result == 1 ? "" : lastCause());
}

TEST_F(BrokenLock, HolderWhoseLockGoesSavesNothingAndFails)
{
    const struct {
        const char *what;
        Tamper tamper;
        const char *pauseAt;
        bool otherWriter; // a writer that comes in while the lock is broken
        const char *holder;
        const char *stored;
    } cases[] = {
        {"removed before the rename", Tamper::Remove, "file", false, "0 Save LockLost 0", "First"},
        {"replaced before the rename", Tamper::Replace, "file", false, "0 Save LockLost 0",
         "First"},
        // The other writer loads, saves and returns before the holder has
        // made its temporary: the holder's rename would wipe its record.
        {"removed, and another writer in", Tamper::Remove, "temporary", true, "0 Save LockLost 0",
         "First Other"},
        {"replaced, and another writer in", Tamper::Replace, "temporary", true, "0 Save LockLost 0",
         "First Other"},
        // The other writer takes the holder's temporary for a stale one.
        {"replaced, and another writer in during the holder's fsync", Tamper::Replace, "file", true,
         "0 Save LockLost 0", "First Other"},
        // Its store is in place, but a writer let in before the rename
        // would save over it: the holder cannot claim success.
        {"removed just after the rename", Tamper::Remove, "folder", false,
         "0 Save LockLostAfterSave 0", "First Holder"},
        // Its own lock file again, but the store is the other writer's.
        {"moved away and back, another writer in", Tamper::MoveAwayAndBack, "temporary", true,
         "0 Save StoreChanged 0", "First Other"},
        {"moved away and back during the holder's fsync", Tamper::MoveAwayAndBack, "file", true,
         "0 Save StoreChanged 0", "First Other"},
        {"the store rewritten by someone without the lock", Tamper::RewriteStore, "file", false,
         "0 Save StoreChanged 0", "First Other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case from the same store.
        writetest::writeStore(storePath(), "{'App': [" + writetest::dict("First") + "]}");
        unlink((gate() + "/reached").c_str());
        unlink((gate() + "/resume").c_str());

        const std::string where = gate();
        const char *at = c.pauseAt;
        ForkedCall holder([&] { return pausedWrite(where, at, "Holder"); });
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(waitForFile(gate() + "/reached", 30000)) << "the holder never saved";

        tamper(c.tamper);
        if (c.otherWriter) {
            // In at once: the lock file at the path is a new one.
            ZAVRec other = rec("Other");
            EXPECT_EQ(ZAVRecWrite("App", &other), 1);
        }
        tamperEnds(c.tamper);
        zavtest::writeFile(gate() + "/resume", "");
        auto result = holder.resultWithin(30000);
        ASSERT_TRUE(result.has_value()) << "the holder did not finish";
        EXPECT_EQ(*result, c.holder);
        // Every write that returned success is there.
        EXPECT_EQ(names(), c.stored);
        // The library never removes the lock file; a later writer makes one.
        ZAVRec later = rec("Later");
        EXPECT_EQ(ZAVRecWrite("App", &later), 1);
        EXPECT_TRUE(zavtest::fileExists(lockPath()));
    }
}

TEST_F(BrokenLock, WriterWhoseTemporaryALaterOneTookFailsWithNothingSaved)
{
    // This writer holds the lock on the old file; once that is removed,
    // another comes in on a new one, and this one, not knowing yet, clears
    // what it takes for stale temporaries before its save.
    zav::StoreWriteLock old;
    ASSERT_TRUE(old.held());
    tamper(Tamper::Remove);
    const std::string where = gate();
    ForkedCall other([&] { return pausedWrite(where, "file", "Other"); });
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(waitForFile(gate() + "/reached", 30000));
    auto tree = treeFromLiteral("{'App': []}");
    EXPECT_EQ(ZAVRootSaveToFile((CFDictionaryRef)tree.get()), 0);
    EXPECT_EQ(lastCause(), "Save LockLost 0");
    zavtest::writeFile(gate() + "/resume", "");
    auto result = other.resultWithin(30000);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "0 Save TemporaryRemoved 0");
    EXPECT_EQ(names(), "First");
}

TEST_F(BrokenLock, SaveReplacesOnlyWhatItsLoadFound)
{
    // The store appears where the load found none, or goes away after the
    // load read it, while the holder saves: either way the path no longer
    // names what the load found, and the holder saves nothing.
    const struct {
        const char *what;
        bool storeAtLoad;
        bool storeAfter; // written by someone without the lock, or removed
        const char *stored;
    } cases[] = {
        {"a store put where there was none", false, true, "Planted"},
        {"the store removed after the load", true, false, "<none>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(storePath().c_str());
        if (c.storeAtLoad)
            writetest::writeStore(storePath(), "{'App': [" + writetest::dict("First") + "]}");
        unlink((gate() + "/reached").c_str());
        unlink((gate() + "/resume").c_str());
        const std::string where = gate();
        ForkedCall holder([&] { return pausedWrite(where, "temporary", "Holder"); });
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(waitForFile(gate() + "/reached", 30000)) << "the holder never saved";
        if (c.storeAfter)
            writetest::writeStore(storePath(), "{'App': [" + writetest::dict("Planted") + "]}");
        else
            ASSERT_EQ(unlink(storePath().c_str()), 0);
        zavtest::writeFile(gate() + "/resume", "");
        auto result = holder.resultWithin(30000);
        ASSERT_TRUE(result.has_value()) << "the holder did not finish";
        EXPECT_EQ(*result, "0 Save StoreChanged 0");
        EXPECT_EQ(zavtest::fileExists(storePath()) ? names() : "<none>", c.stored);
    }
}

TEST_F(BrokenLock, WaiterStartsAgainOnTheFileThePathNamesNow)
{
    for (Tamper how : {Tamper::Remove, Tamper::Replace}) {
        SCOPED_TRACE(how == Tamper::Remove ? "removed" : "replaced");
        // On the stack: the child must find nothing of the parent's lost.
        std::optional<RawLockHolder> first;
        first.emplace(lockPath());
        ASSERT_TRUE(first->holding());
        ForkedCall waiter(
            [] {
                ZAVRec r = rec("Waiter");
                return std::to_string(ZAVRecWrite("App", &r));
            },
            {first->fd()});
        ASSERT_TRUE(waiter.started());
        // The waiter has opened the file it waits for by now.
        usleep(300 * 1000);
        tamper(how);
        // Another writer takes the file the path names now and holds it.
        RawLockHolder second(lockPath());
        ASSERT_TRUE(second.holding());
        first.reset();
        EXPECT_FALSE(waiter.resultWithin(700).has_value())
            << "the waiter went in beside the holder of the new lock file";
        // The holder saves, then lets go; the waiter keeps its change.
        writetest::writeStore(storePath(), "{'App': [" + writetest::dict("First") + ", " +
                                               writetest::dict("Holder") + "]}");
        second.release();
        auto result = waiter.resultWithin(30000);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, "1");
        EXPECT_EQ(names(), "First Holder Waiter");
        writetest::writeStore(storePath(), "{'App': [" + writetest::dict("First") + "]}");
    }
}

} // namespace
