// A writer killed at any moment of a save leaves the store whole: either the
// old content or the new one, never a mix, never an unreadable file.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "StoreTestUtil.hpp"

using namespace zavtest;

namespace {

// A store big enough that a save takes a while: `apps` applications with
// `records` records each, every value marked with `tag`.
zav::CFRef<CFMutableDictionaryRef> bigStore(const char *tag, int apps, int records)
{
    // The Core Foundation callbacks chosen for these containers retain what is put in, so a record
    // or list outlives the local wrapper that built it and goes when the root does.
    zav::CFRef<CFMutableDictionaryRef> root(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (int a = 0; a < apps; ++a) {
        zav::CFRef<CFMutableArrayRef> list(
            CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        for (int r = 0; r < records; ++r) {
            zav::CFRef<CFMutableDictionaryRef> record(
                CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                          &kCFTypeDictionaryValueCallBacks));
            std::string name = std::string(tag) + "-record-" + std::to_string(r);
            auto nameStr = storetest::str(name.c_str());
            // Unique across applications as long as records stays below 100000: application 3,
            // record 17 gives 300017.
            SInt32 info = a * 100000 + r;
            zav::CFRef<CFNumberRef> number(
                CFNumberCreate(kCFAllocatorDefault, kCFNumberLongType, &info));
            CFDictionarySetValue(record.get(), CFSTR("name"), nameStr.get());
            CFDictionarySetValue(record.get(), CFSTR("region"), CFSTR("USA "));
            CFDictionarySetValue(record.get(), CFSTR("information"), number.get());
            CFArrayAppendValue(list.get(), record.get());
        }
        // The tag is part of the key too, so the old and the new tree share no application name,
        // and a store mixing both could equal neither.
        std::string app = std::string(tag) + "-app-" + std::to_string(a);
        auto appStr = storetest::str(app.c_str());
        CFDictionarySetValue(root.get(), appStr.get(), list.get());
    }
    return root;
}

// Gives 0 for a folder that cannot be opened as well as for one without temporaries.
int countTemporaries(const std::string &folder)
{
    int n = 0;
    const std::string prefix = storeFileName() + ".tmp-";
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *e = readdir(dir))
            if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++n;
        closedir(dir);
    }
    return n;
}

class CrashSafety : public DomainTest {};

TEST_F(CrashSafety, KilledWritersLeaveTheOldOrTheNewStoreWhole)
{
    auto oldStore = bigStore("old", 8, 400);
    // The record counts differ as well as the tags: 8 x 400 = 3200 against 8 x 420 = 3360.
    auto newStore = bigStore("new", 8, 420);
    {
        // Held in a block of its own, so the lock is free again before the first child needs it.
        zav::StoreWriteLock lock;
        ASSERT_EQ(ZAVRootSaveToFile(oldStore.get()), 1);
    }
    const std::string oldRepr = plistlibRepr(storePath());
    ASSERT_FALSE(oldRepr.empty());
    // Stays empty until a round first finds the new content, since only the children ever save it.
    std::string newRepr;

    // A fixed seed repeats the same delays from run to run; where in a save the kill lands still
    // depends on scheduling.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delayMicros(0, 40000);
    const int kills = 200;
    int sawOld = 0, sawNew = 0, sawTemporaries = 0;
    for (int i = 0; i < kills; ++i) {
        // The child sends one byte once it runs, so the random delay counts from there and not
        // from the fork.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            if (write(ready[1], "r", 1) != 1) _exit(3);
            // Alternate between the two contents for as long as it lives.
            for (unsigned n = 0;; ++n) {
                // Taken and released in each round, so a kill can land while locking, while saving
                // or between the two.
                zav::StoreWriteLock lock;
                if (!lock.held()) _exit(4);
                // Round 0 saves the new content, round 1 the old, and so on. A failed step leaves
                // through _exit with its own code, which the parent's WIFSIGNALED check reports.
                if (!ZAVRootSaveToFile(n % 2 ? oldStore.get() : newStore.get())) _exit(5);
            }
        }
        // With the parent's write end closed, a child that dies before its byte makes the read
        // return 0 instead of blocking.
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        usleep(static_cast<useconds_t>(delayMicros(random)));
        kill(pid, SIGKILL);
        int status = 0;
        // Reaping the child first means that no writer is alive while the store is examined.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own, status " << status;

        if (countTemporaries(domain().prefsDir()) > 0) ++sawTemporaries;
        zav::CFRef<CFDictionaryRef> loaded(ZAVRootCopyFromFile(false, nullptr));
        ASSERT_TRUE(loaded) << "store unreadable after kill " << i;
        bool isOld = CFEqual(loaded.get(), oldStore.get());
        bool isNew = CFEqual(loaded.get(), newStore.get());
        ASSERT_TRUE(isOld || isNew) << "store holds a mix after kill " << i;
        isOld ? ++sawOld : ++sawNew;

        // The independent reader agrees, now and then (it is slow).
        if (i % 25 == 0 || (isNew && newRepr.empty())) {
            std::string repr = plistlibRepr(storePath());
            // The first sight of the new content becomes the reference, so the comparison below is
            // with itself that once and only later rounds test against it.
            if (isNew && newRepr.empty()) {
                newRepr = repr;
                ASSERT_FALSE(newRepr.empty());
            }
            EXPECT_EQ(repr, isOld ? oldRepr : newRepr) << "after kill " << i;
        }
    }
    // The counts are reported and not asserted, because timing decides them.
    printf("[ crash safety ] %d kills: old %d, new %d, temporaries left behind %d times\n", kills,
           sawOld, sawNew, sawTemporaries);

    // The next writer clears what the killed ones left behind.
    {
        // The lock matters here: a save made without it leaves temporaries alone.
        zav::StoreWriteLock lock;
        ASSERT_EQ(ZAVRootSaveToFile(oldStore.get()), 1);
    }
    EXPECT_EQ(countTemporaries(domain().prefsDir()), 0);
    EXPECT_EQ(plistlibRepr(storePath()), oldRepr);
}

} // namespace
