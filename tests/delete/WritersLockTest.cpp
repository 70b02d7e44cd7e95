// Deleting, item writes and application-info writes hold the writer's lock
// from before they load the store until after they save it, so a change that
// another writer makes meanwhile is kept; reading application information
// takes no lock at all.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "StoreFixture.hpp"
#include "TestSupport.hpp"
#include "ZAVRecLib.h"

using fixture::appInfoEntry;
using fixture::recDict;

namespace {

constexpr OSType kOther = 0x4F746852; // 'OthR'

class WritersLockTest : public zavtest::DomainTest {
  protected:
    void store(const std::string &rootLiteral) { fixture::writeStore(storePath(), rootLiteral); }
    bool storeIs(const std::string &rootLiteral)
    {
        return fixture::storeIs(storePath(), rootLiteral);
    }
};

// Waits up to `ms` for the child's result on the pipe.
bool resultWithin(int fd, int ms, SInt32 *result)
{
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    return read(fd, result, sizeof *result) == static_cast<ssize_t>(sizeof *result);
}

struct Case {
    const char *what;
    std::function<SInt32(const std::string &app)> call;
    bool waits;      // for the lock held by another process
    SInt32 expected; // the call's result
    // The store afterwards as a Python literal; empty: the file stays as it
    // was.
    std::string after;
};

TEST_F(WritersLockTest, ChangesWaitAndKeepTheOtherWritersChange)
{
    const std::string app = domain().root() + "/Elsewhere/Other.app";
    zavtest::makeBundle(app, zavtest::infoPlist({{"CFBundleVersion", "1.0"}}), "OthR");
    const std::string r = recDict("R"), s = recDict("S"), t = recDict("T");
    const std::string located = recDict("R", "420 ", 0, appInfoEntry(app, "OthR"));

    const Case cases[] = {
        {"ZAVRecDelete",
         [](const std::string &) {
             ZAVRec key = fixture::rec("R");
             return ZAVRecDelete("App", &key);
         },
         true, 1, "{'App': [" + s + ", " + t + "]}"},
        {"ZAVRecAllDelete", [](const std::string &) { return ZAVRecAllDelete("App"); }, true,
         // Three: the list as the other writer left it.
         3, "{}"},
        {"ZAVRecItemWrite",
         [](const std::string &) {
             UInt32 one = 1;
             return ZAVRecItemWrite("App", "R", kZAVItemInformationBit31, &one);
         },
         true, 1, "{'App': [" + recDict("R", "420 ", 0x80000000u) + ", " + s + ", " + t + "]}"},
        {"ZAVRecWriteAppInfo",
         [](const std::string &path) {
             ZAVAppInfo info;
             memset(&info, 0, sizeof info);
             info.creator = kOther;
             FSRef ref;
             FSSpec spec;
             if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr) ||
                 FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr))
                 return SInt32(-100);
             memcpy(&info.spec, &spec, sizeof spec);
             return ZAVRecWriteAppInfo("App", "R", &info);
         },
         true, 1, "{'App': [" + located + ", " + s + ", " + t + "]}"},
        {"ZAVRecReadAppInfo",
         [](const std::string &) {
             ZAVAppInfo info;
             memset(&info, 0, sizeof info);
             return ZAVRecReadAppInfo("App", "R", &info);
         },
         false, 1, ""},
    };

    for (const Case &c : cases) {
        store("{'App': [" + (c.waits ? r : located) + ", " + s + "]}");
        const std::string lockPath = storePath() + ".lock";
        int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(lockFd, 0) << c.what;
        ASSERT_EQ(0, flock(lockFd, LOCK_EX)) << c.what;

        int out[2];
        ASSERT_EQ(0, pipe(out));
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The lock stays with the parent's descriptor alone.
            close(lockFd);
            close(out[0]);
            SInt32 result = c.call(app);
            _exit(write(out[1], &result, sizeof result) == sizeof result ? 0 : 1);
        }
        close(out[1]);

        SInt32 result = -99;
        if (c.waits) {
            EXPECT_FALSE(resultWithin(out[0], 400, &result))
                << c.what << " went ahead while another process held the lock";
            // The other writer's change, made while it holds the lock.
            store("{'App': [" + r + ", " + s + ", " + t + "]}");
            close(lockFd);
            EXPECT_TRUE(resultWithin(out[0], 20000, &result)) << c.what << " never ended";
        } else {
            fixture::Stamp before = fixture::stamp(storePath());
            EXPECT_TRUE(resultWithin(out[0], 20000, &result)) << c.what << " waited for the lock";
            close(lockFd);
            EXPECT_TRUE(before == fixture::stamp(storePath())) << c.what;
        }
        if (result == -99) kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        close(out[0]);
        EXPECT_EQ(c.expected, result) << c.what;
        if (!c.after.empty()) {
            EXPECT_TRUE(storeIs(c.after)) << c.what;
        }
    }
}

} // namespace
