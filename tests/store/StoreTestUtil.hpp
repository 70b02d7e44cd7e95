// Small helpers of the store tests: owned strings, trees made from a
// plistlib literal, a watchdog that ends the program when a call hangs,
// calls run in forked children, a lock held as another process would hold
// it, and settings made for a scope.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.hpp"
#include "frame/Frame.hpp"
#include "store/Store.hpp"

namespace storetest {

inline zav::CFRef<CFStringRef> str(const char *text)
{
    return zav::CFRef<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
}

// The tree that a plistlib literal stands for, through a file and our reader.
inline zav::CFRef<CFPropertyListRef> treeFromLiteral(const std::string &literal,
                                                     bool isMutable = false)
{
    std::string xml = zavtest::plistlibDumps(literal);
    zav::CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                            reinterpret_cast<const UInt8 *>(xml.data()),
                                            static_cast<CFIndex>(xml.size())));
    return zav::CFRef<CFPropertyListRef>(CFPropertyListCreateFromXMLData(
        kCFAllocatorDefault, data.get(),
        isMutable ? kCFPropertyListMutableContainersAndLeaves : kCFPropertyListImmutable, nullptr));
}

// Ends the whole program with a message when the guarded scope outlives its
// time: a hanging call must fail the run, not stall it.
class Watchdog {
  public:
    Watchdog(const std::string &what, int seconds)
        : what_(what), thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  fprintf(stderr, "HANG: %s did not finish in %d s\n", what_.c_str(), seconds);
                  fflush(stderr);
                  std::_Exit(2);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// A function run in a forked child; the text it gives comes back through a
// pipe. The child first closes the descriptors named (a fork shares the open
// file, and with it an flock that the parent took on it). A child still
// running when the object goes is killed. A child forked while other threads
// of the parent run has lost what those threads own (their stacks, their
// thread-local objects), which a leak checker of the child would report:
// ChildEnd::Kill ends it with SIGKILL, which no checker outlives.
enum class ChildEnd { Exit, Kill };
class ForkedCall {
  public:
    explicit ForkedCall(const std::function<std::string()> &fn, std::vector<int> closeInChild = {},
                        ChildEnd end = ChildEnd::Exit)
    {
        if (pipe(fds_) != 0) return;
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds_[0]);
            for (int fd : closeInChild)
                close(fd);
            std::string text = fn();
            size_t done = 0;
            while (done < text.size()) {
                ssize_t w = write(fds_[1], text.data() + done, text.size() - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
            if (end == ChildEnd::Kill) raise(SIGKILL);
            _exit(0);
        }
        close(fds_[1]);
        fds_[1] = -1;
    }
    ~ForkedCall()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fds_[0] >= 0) close(fds_[0]);
    }
    ForkedCall(const ForkedCall &) = delete;
    ForkedCall &operator=(const ForkedCall &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // What the child gave, once it ended within `ms`.
    std::optional<std::string> resultWithin(int ms)
    {
        if (pid_ <= 0) return std::nullopt;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left < 0) return std::nullopt;
            struct pollfd p = {fds_[0], POLLIN, 0};
            int rc = poll(&p, 1, static_cast<int>(left));
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) return std::nullopt;
            char buf[4096];
            ssize_t n = read(fds_[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                text_.append(buf, static_cast<size_t>(n));
                continue;
            }
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return text_;
        }
    }

  private:
    int fds_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::string text_;
};

// A test in its own local domain whose Preferences folder is there, with
// the path of the writers' lock file beside the store.
class LockDomainTest : public zavtest::DomainTest {
  protected:
    void SetUp() override
    {
        DomainTest::SetUp();
        zavtest::makeDirs(domain().prefsDir());
    }

  public:
    std::string lockPath() { return storePath() + ".lock"; }
};

// The writers' lock held as a writer of another process holds it: an
// exclusive flock on the file at the lock's path (made when missing).
class RawLockHolder {
  public:
    explicit RawLockHolder(const std::string &lockPath)
        : fd_(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) release();
    }
    ~RawLockHolder() { release(); }
    RawLockHolder(const RawLockHolder &) = delete;
    RawLockHolder &operator=(const RawLockHolder &) = delete;
    bool holding() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void release()
    {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// True when a new open file description can take the lock right now.
inline bool lockIsFree(const std::string &lockPath)
{
    int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// An environment variable set, or unset, for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name)) previous_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (previous_)
            setenv(name_.c_str(), previous_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The failure cause as words, "<step> <problem> <errno>", for comparisons.
inline std::string causeText(const zav::StoreFailure &f)
{
    static const char *const steps[] = {"None", "Lock", "Load", "Save"};
    static const char *const problems[] = {
        "None",           "SystemError",     "LockTimedOut",  "LockLost",      "LockLostAfterSave",
        "NotRegularFile", "NotPropertyList", "NotDictionary", "NotRenderable", "TemporaryRemoved",
        "StoreChanged"};
    return std::string(steps[static_cast<int>(f.step)]) + " " +
           problems[static_cast<int>(f.problem)] + " " + std::to_string(f.error);
}
inline std::string lastCause()
{
    return causeText(zav::lastStoreFailure());
}

// Waits up to `ms` for a file to appear.
inline bool waitForFile(const std::string &path, int ms)
{
    for (int waited = 0; waited < ms; waited += 5) {
        if (access(path.c_str(), F_OK) == 0) return true;
        usleep(5000);
    }
    return access(path.c_str(), F_OK) == 0;
}

} // namespace storetest
