// Writers in several processes at once: the writer's lock keeps every
// update, and a reader meanwhile always finds a whole store.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "WriteHelpers.hpp"
#include "frame/Frame.hpp"
#include "store/Store.hpp"

namespace {

using namespace writetest;

constexpr int kWriters = 8;
constexpr int kRecordsEach = 100;

struct Shared {
    std::atomic<int> go;
    std::atomic<int> stop;
    std::atomic<int> loads;
    std::atomic<int> failures;
};

// Each record is one call, so the writers' loads and saves interleave as
// much as they can.
[[noreturn]] void writer(Shared *shared, int index)
{
    while (!shared->go.load())
        usleep(100);
    int stored = 0;
    for (int i = 0; i < kRecordsEach; ++i) {
        char name[32];
        snprintf(name, sizeof name, "w%d-r%03d", index, i);
        ZAVRec r = rec(name, "420 ", static_cast<UInt32>(index * 1000 + i));
        stored += ZAVRecWrite("Shared", &r);
    }
    _exit(stored == kRecordsEach ? 0 : 1);
}

// Loads the store with the library's own reader, as fast as it can, until
// told to stop. Once the store exists, every load must succeed.
[[noreturn]] void reader(Shared *shared)
{
    while (!shared->go.load())
        usleep(100);
    while (!shared->stop.load()) {
        zav::Pool pool;
        Boolean exists = true;
        CFDictionaryRef root = ZAVRootCopyFromFile(false, &exists);
        if (root) {
            shared->loads.fetch_add(1);
            CFRelease(root);
        } else if (exists) {
            shared->failures.fetch_add(1);
        }
    }
    _exit(0);
}

class NoLostUpdates : public zavtest::DomainTest {};

TEST_F(NoLostUpdates, EightWritingProcessesKeepAllTheirRecords)
{
    auto *shared = static_cast<Shared *>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    new (shared) Shared{};
    // What is tested is that no update is lost, not how long a writer
    // waits: under memcheck on a busy machine eight writers can keep one
    // waiting past the usual 20 s.
    setenv("ZAV_LOCK_WAIT", "600", 1);

    fflush(nullptr);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) writer(shared, w);
        writers.push_back(pid);
    }
    pid_t readerPid = fork();
    ASSERT_GE(readerPid, 0);
    if (readerPid == 0) reader(shared);

    shared->go.store(1);
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a writer did not store all of its records";
    }
    shared->stop.store(1);
    int status = 0;
    ASSERT_EQ(waitpid(readerPid, &status, 0), readerPid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(shared->failures.load(), 0) << "the reader met a store it could not load";
    EXPECT_GT(shared->loads.load(), 0);

    // Every writer's every record is there, once, with its own values.
    std::string out;
    int rc = zavtest::runPython(
        "import plistlib,sys\n"
        "v=plistlib.load(open(sys.argv[1],'rb'))\n"
        "l=v['Shared']\n"
        "names=[d['name'] for d in l]\n"
        "want={'w%d-r%03d'%(w,i):w*1000+i for w in range(8) for i in range(100)}\n"
        "got={d['name']:d['information'] for d in l}\n"
        "print(len(l), len(set(names)), got==want, list(v.keys()))\n",
        {storePath()}, &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "800 800 True ['Shared']\n");

    munmap(shared, sizeof(Shared));
    unsetenv("ZAV_LOCK_WAIT");
}

} // namespace
