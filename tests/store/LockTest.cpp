// The writers' lock beside the store, the removal of stale temporaries, and
// the snapshot that nested reads share.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "StoreTestUtil.hpp"

using namespace zavtest;
using storetest::treeFromLiteral;

namespace {

// The lock's path is the store's path with .lock added, so both files lie in the same folder.
class WriteLock : public DomainTest {
  protected:
    std::string lockPath() { return storePath() + ".lock"; }
    // The qualified name is needed: inside the class, a plain lockIsFree would find this member
    // and not the helper.
    bool lockIsFree() { return storetest::lockIsFree(lockPath()); }
};

TEST_F(WriteLock, HeldLockExcludesOthersAndIsReleasedAfterwards)
{
    {
        zav::StoreWriteLock lock;
        ASSERT_TRUE(lock.held());
        EXPECT_TRUE(zav::StoreWriteLock::heldOnThisThread());
        // Taking the lock creates its file, which stays behind after release; only the lock on it
        // goes.
        struct stat st;
        ASSERT_EQ(stat(lockPath().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_FALSE(lockIsFree());
    }
    EXPECT_FALSE(zav::StoreWriteLock::heldOnThisThread());
    EXPECT_TRUE(lockIsFree());
    // The lock file does not disturb the store.
    EXPECT_FALSE(fileExists(storePath()));
}

TEST_F(WriteLock, NestedHoldersOnOneThreadDoNotWaitForThemselves)
{
    // Declared before the holders, so it is destroyed after all of them and covers their release
    // too.
    storetest::Watchdog watchdog("nested lock", 20);
    zav::StoreWriteLock outer;
    ASSERT_TRUE(outer.held());
    {
        zav::StoreWriteLock inner;
        EXPECT_TRUE(inner.held());
        {
            // Three holders deep: the lock must stay taken as the count falls from three to one.
            zav::StoreWriteLock innermost;
            EXPECT_TRUE(innermost.held());
        }
        // An inner holder going away leaves the outer one's lock in place.
        EXPECT_FALSE(lockIsFree());
    }
    EXPECT_FALSE(lockIsFree());
    EXPECT_TRUE(zav::StoreWriteLock::heldOnThisThread());
}

TEST_F(WriteLock, AnotherThreadWaitsForTheHolder)
{
    storetest::Watchdog watchdog("lock between threads", 30);
    // Atomic because this thread reads it while the other may be writing it.
    std::atomic<bool> otherHolds{false};
    // Declared outside the block so that the join comes after the lock is released; joining while
    // holding it would leave both threads waiting for each other.
    std::thread other;
    {
        zav::StoreWriteLock lock;
        ASSERT_TRUE(lock.held());
        other = std::thread([&] {
            zav::StoreWriteLock theirs;
            otherHolds = theirs.held();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(otherHolds.load());
    }
    other.join();
    EXPECT_TRUE(otherHolds.load());
}

TEST_F(WriteLock, AnotherProcessWaitsForTheHolder)
{
    // One pipe tells the child that the parent has the lock, the other carries back the child's
    // answer.
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    // Forked before this process takes the lock, so the child starts with
    // no holder of its own.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char c;
        // Blocks until the parent, already holding the lock, sends its byte, so the child's
        // attempt is sure to begin while the lock is taken.
        if (read(go[0], &c, 1) != 1) _exit(3);
        zav::StoreWriteLock lock;
        char r = lock.held() ? 'y' : 'n';
        if (write(done[1], &r, 1) != 1) _exit(4);
        _exit(0);
    }
    // Started after the fork: the child must not inherit a thread it cannot
    // have (a leak checker of the child would see the thread's state lost).
    storetest::Watchdog watchdog("lock between processes", 30);
    close(go[0]);
    // With this copy closed, the child's death ends the pipe and wakes the polls below at once.
    close(done[1]);
    {
        zav::StoreWriteLock lock;
        ASSERT_TRUE(lock.held());
        ASSERT_EQ(write(go[1], "g", 1), 1);
        // A result of 0 is the timeout: half a second without an answer. An early answer or a dead
        // child would make it 1.
        struct pollfd p = {done[0], POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 500), 0) << "the child took the lock while it was held";
    }
    // The parent's lock ended with the block, so the answer may come now. A hangup also makes poll
    // return 1, hence the check that a byte was really read.
    struct pollfd p = {done[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
    char r = 0;
    EXPECT_EQ(read(done[0], &r, 1), 1);
    EXPECT_EQ(r, 'y');
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(go[1]);
    close(done[0]);
}

TEST_F(WriteLock, NotHeldWhenThePreferencesFolderCannotBeFound)
{
    // A file named Library blocks every path below it. The constructor still returns, so a caller
    // has to ask held() before it writes.
    writeFile(domain().root() + "/Library", "not a folder");
    zav::StoreWriteLock lock;
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(zav::StoreWriteLock::heldOnThisThread());
}

TEST_F(WriteLock, HolderRemovesStaleTemporariesBeforeItSaves)
{
    const std::string prefs = domain().prefsDir();
    // Of these five names, the first two are to be removed. The third matches but is a folder, the
    // fourth belongs to another file, and the fifth lacks the hyphen after .tmp.
    const std::string stale1 = storePath() + ".tmp-AbC123";
    const std::string stale2 = storePath() + ".tmp-zzzzzz";
    const std::string folderLike = storePath() + ".tmp-folder";
    const std::string unrelated = prefs + "/other.plist.tmp-AbC123";
    const std::string lookalike = storePath() + ".tmpx";
    writeFile(stale1, "half a store");
    writeFile(stale2, "");
    makeDirs(folderLike);
    writeFile(unrelated, "someone else's");
    writeFile(lookalike, "not ours");
    auto tree = treeFromLiteral("{'App': []}");

    // Without the lock the temporaries may be a live writer's: left alone.
    ASSERT_EQ(ZAVRootSaveToFile((CFDictionaryRef)tree.get()), 1);
    EXPECT_TRUE(fileExists(stale1));
    EXPECT_TRUE(fileExists(stale2));

    {
        // The same save as before, now under the lock. The files are only moments old, so holding
        // the lock, not their age, decides that they go.
        zav::StoreWriteLock lock;
        ASSERT_TRUE(lock.held());
        ASSERT_EQ(ZAVRootSaveToFile((CFDictionaryRef)tree.get()), 1);
    }
    EXPECT_FALSE(fileExists(stale1));
    // An empty temporary is removed like a half-written one.
    EXPECT_FALSE(fileExists(stale2));
    EXPECT_TRUE(fileExists(folderLike));
    EXPECT_TRUE(fileExists(unrelated));
    EXPECT_TRUE(fileExists(lookalike));
    EXPECT_TRUE(fileExists(storePath() + ".lock"));
    EXPECT_EQ(plistlibRepr(storePath()), "{'App': []}");
}

// A snapshot is its call's: each test is one call of the library.
class Snapshot : public DomainTest {
  protected:
    zav::CallScope call_;
};

TEST_F(Snapshot, NestedReadsGetTheInstalledRootAndWritersReadTheFile)
{
    writeFile(storePath(), plistlibDumps("{'App': [{'name': 'old'}]}"));
    zav::CFRef<CFDictionaryRef> outer(ZAVRootCopyFromFile(false, nullptr));
    ASSERT_TRUE(outer);
    {
        // From here to the end of the block, plain reads on this thread are answered with this
        // tree.
        zav::StoreSnapshot snapshot(outer.get());
        // The file changes behind the outermost call's back.
        writeFile(storePath(), plistlibDumps("{'App': [{'name': 'new'}]}"));
        // Drops earlier lines, so the check below sees only what the nested reads logged.
        clearSyslogLines();
        // Starts as false, so a true can only come from the call.
        Boolean exists = false;
        zav::CFRef<CFDictionaryRef> nested(ZAVRootCopyFromFile(false, &exists));
        // Compares pointers, not contents: the very same object shows that the file was not read
        // again.
        EXPECT_EQ(nested.get(), outer.get());
        EXPECT_TRUE(exists);
        zav::CFRef<CFDictionaryRef> nestedNoFlag(ZAVRootCopyFromFile(false, nullptr));
        EXPECT_EQ(nestedNoFlag.get(), outer.get());
        EXPECT_TRUE(takeSyslogLines().empty());

        // Passing true asks for a writer's read, which passes over the snapshot. A writer that
        // changed the old tree would save it over the newer file.
        zav::CFRef<CFDictionaryRef> writer(ZAVRootCopyFromFile(true, nullptr));
        ASSERT_TRUE(writer);
        EXPECT_NE(writer.get(), outer.get());
        auto fresh = treeFromLiteral("{'App': [{'name': 'new'}]}");
        EXPECT_TRUE(CFEqual(writer.get(), fresh.get()));

        // Another thread is in another call: it reads the file.
        std::thread([&] {
            // The snapshot belongs to the thread that installed it, so this read sees the new
            // content while the snapshot still stands.
            zav::CFRef<CFDictionaryRef> theirs(ZAVRootCopyFromFile(false, nullptr));
            EXPECT_TRUE(theirs && CFEqual(theirs.get(), fresh.get()));
        }).join();
    }
    // Gone with its scope: the file is read again.
    zav::CFRef<CFDictionaryRef> after(ZAVRootCopyFromFile(false, nullptr));
    ASSERT_TRUE(after);
    EXPECT_NE(after.get(), outer.get());
    auto fresh = treeFromLiteral("{'App': [{'name': 'new'}]}");
    EXPECT_TRUE(CFEqual(after.get(), fresh.get()));
}

TEST_F(Snapshot, SaveInTheCallRetiresIt)
{
    writeFile(storePath(), plistlibDumps("{'App': [{'name': 'old'}]}"));
    zav::CFRef<CFDictionaryRef> outer(ZAVRootCopyFromFile(false, nullptr));
    ASSERT_TRUE(outer);
    zav::StoreSnapshot snapshot(outer.get());
    auto saved = treeFromLiteral("{'App': [{'name': 'saved'}]}");
    ASSERT_EQ(ZAVRootSaveToFile((CFDictionaryRef)saved.get()), 1);
    zav::CFRef<CFDictionaryRef> nested(ZAVRootCopyFromFile(false, nullptr));
    ASSERT_TRUE(nested);
    EXPECT_NE(nested.get(), outer.get());
    EXPECT_TRUE(CFEqual(nested.get(), saved.get()));
}

TEST_F(Snapshot, SnapshotsNestAndNullInstallsNothing)
{
    auto a = treeFromLiteral("{'A': []}");
    auto b = treeFromLiteral("{'B': []}");
    {
        zav::StoreSnapshot outer((CFDictionaryRef)a.get());
        {
            zav::StoreSnapshot inner((CFDictionaryRef)b.get());
            zav::CFRef<CFDictionaryRef> got(ZAVRootCopyFromFile(false, nullptr));
            EXPECT_EQ((CFTypeRef)got.get(), b.get());
            // A null root neither hides the snapshot around it nor removes it, as the next read
            // shows.
            zav::StoreSnapshot none(nullptr);
            zav::CFRef<CFDictionaryRef> still(ZAVRootCopyFromFile(false, nullptr));
            EXPECT_EQ((CFTypeRef)still.get(), b.get());
        }
        zav::CFRef<CFDictionaryRef> got(ZAVRootCopyFromFile(false, nullptr));
        // The inner snapshot's end puts the outer one back instead of leaving the thread with
        // none.
        EXPECT_EQ((CFTypeRef)got.get(), a.get());
    }
    // No snapshot and no file: the plain failure of a reader.
    Boolean exists = true;
    // The flag was set to true beforehand, so the false checked next must come from this call.
    EXPECT_FALSE(zav::CFRef<CFDictionaryRef>(ZAVRootCopyFromFile(false, &exists)));
    EXPECT_FALSE(exists);
    // The snapshots' own references are gone again.
    EXPECT_EQ(CFGetRetainCount(a.get()), 1);
    // The one reference left is the test's own; a snapshot or read that kept its reference would
    // make the count 2 or more.
    EXPECT_EQ(CFGetRetainCount(b.get()), 1);
}

TEST(SnapshotOutsideACall, InstallsNothing)
{
    zavtest::TempDomain domain;
    auto a = treeFromLiteral("{'A': []}");
    zav::StoreSnapshot snapshot((CFDictionaryRef)a.get());
    EXPECT_EQ(CFGetRetainCount(a.get()), 1);
    Boolean exists = true;
    EXPECT_FALSE(zav::CFRef<CFDictionaryRef>(ZAVRootCopyFromFile(false, &exists)));
    EXPECT_FALSE(exists);
}

} // namespace
