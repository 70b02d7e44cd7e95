// The writers' lock beside the store: taken without waiting for ever, made
// sure of (the lock is the file, not its name), known process-wide so that
// a forked child lets go of its copies, and checked again by the save.
#include "store/Store.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frame/Frame.hpp"
#include "FileAccess.h"
#include "frame/ProcessLocks.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kLockFileName[] = ZAV_VENDOR_PREFIX ".ZAV.plist.lock";
constexpr long kDefaultLockWaitMs = 20000;
// Past a year the wait is as good as unbounded; the cap keeps the
// arithmetic in range.
constexpr long kMaxLockWaitMs = 365L * 24 * 3600 * 1000;

// Every descriptor of the lock file open in this process, whichever thread
// holds or waits with it, under ProcessLock::LockRegistry. A fork is held
// off while one is opened or closed (the table's fork handlers take the
// lock), so a child never inherits one that is not listed here.
std::vector<int> gRegistry;
// Counts the forks this process came through; a StoreWriteLock made before
// one belongs to the parent and does nothing in the child.
std::atomic<unsigned> gForkGeneration{0};

// This thread's part: how deep the holders (or the failed takers) nest, and
// the file the outermost holder locked. Per thread rather than per call: a
// hold spans calls (the tool holds the lock across several exported calls,
// each a call of its own). Never both holders and failed
// takers; neither depth below zero; the file is open exactly while holders
// nest, and closed by the outermost one. Plain values only: a thread-local
// with a destructor registers it when first touched, which takes memory and
// aborts the process when there is none.
struct ThreadHold {
    int depth = 0;
    int failedDepth = 0;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    char path[PATH_MAX] = {};
    // What the loads under this hold found at the store's path.
    enum class Store : unsigned char { NotNoted, Absent, File } store = Store::NotNoted;
    dev_t storeDev = 0;
    ino_t storeIno = 0;
    off_t storeSize = 0;
    struct timespec storeMtime = {};
};
thread_local ThreadHold tHold;
static_assert(std::is_trivially_destructible_v<ThreadHold>);

class RegistryGuard : public zav::ProcessLockHold {
  public:
    RegistryGuard() : Hold(zav::ProcessLock::LockRegistry) {}
};

// In the child, before any of its own code: only the forking thread lives
// on, and the registry is whole (the table's handlers held it across the
// fork). Closing (not unlocking) its copies leaves the parent's lock in
// place: an flock belongs to the open file, which the parent still has open.
void afterForkInChild()
{
    for (int fd : gRegistry)
        close(fd);
    gRegistry.clear();
    gForkGeneration.fetch_add(1, std::memory_order_relaxed);
    tHold.depth = 0;
    tHold.failedDepth = 0;
    tHold.fd = -1;
}

// The child's step is installed at load time. Should that have failed (no
// memory), the first writer tries again, since a writer without it is no
// writer: a call that cannot install it, or that finds another thread at
// it, fails as for memory. No lock is held for pthread_atfork, which waits
// for a fork in progress, whose handlers take the locks.
std::atomic<bool> gChildStepInstalled{false};
std::atomic_flag gInstallingChildStep = ATOMIC_FLAG_INIT;

bool installChildStep() noexcept
{
    if (gChildStepInstalled.load(std::memory_order_acquire)) return true;
    if (gInstallingChildStep.test_and_set(std::memory_order_acquire)) return false;
    if (!gChildStepInstalled.load(std::memory_order_relaxed) &&
        pthread_atfork(nullptr, nullptr, afterForkInChild) == 0)
        gChildStepInstalled.store(true, std::memory_order_release);
    gInstallingChildStep.clear(std::memory_order_release);
    return gChildStepInstalled.load(std::memory_order_acquire);
}

__attribute__((constructor)) void installChildStepAtLoad()
{
    (void)installChildStep();
}

// Opens (or makes) the lock file read-write only, never through a link,
// never waiting on a FIFO; listed before any fork can copy it (room in the
// list first, so that a descriptor is never opened and left out).
int openLockFile(const char *path)
{
    RegistryGuard guard;
    gRegistry.reserve(gRegistry.size() + 1);
    int fd = zav::restartable([&] {
        return open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    });
    if (fd >= 0) gRegistry.push_back(fd);
    return fd;
}

void closeLockFile(int fd)
{
    RegistryGuard guard;
    close(fd);
    auto listed = std::find(gRegistry.begin(), gRegistry.end(), fd);
    assert(listed != gRegistry.end() && "every lock descriptor is listed while open");
    gRegistry.erase(listed);
}

// Read and write for the owner, and for the group and others only where
// they may write the folder, in the folder's group: whoever may not write
// the store may not hold its lock either. Applied, whatever the umask,
// whenever this writer may (the file's owner, or root).
void followFolderMode(int fd, const struct stat &lock, const struct stat &folder)
{
    mode_t want = S_IRUSR | S_IWUSR;
    if (folder.st_mode & S_IWGRP) want |= S_IRGRP | S_IWGRP;
    if (folder.st_mode & S_IWOTH) want |= S_IROTH | S_IWOTH;
    if (lock.st_gid != folder.st_gid)
        (void)zav::restartable([&] { return fchown(fd, static_cast<uid_t>(-1), folder.st_gid); });
    if ((lock.st_mode & 07777) != want) (void)zav::restartable([&] { return fchmod(fd, want); });
}

// Tries the flock until the deadline, sleeping between tries (a blocking
// flock could not be given up, and a timer signal would disturb the host
// application). Gives 0, ETIMEDOUT or the errno of a failed flock.
int lockBefore(int fd, Clock::time_point deadline)
{
    auto pause = std::chrono::microseconds(200);
    const auto longestPause = std::chrono::microseconds(10000);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        const auto now = Clock::now();
        if (now >= deadline) return ETIMEDOUT;
        const auto nap = std::min<Clock::duration>(pause, deadline - now);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(nap).count();
        struct timespec ts = {static_cast<time_t>(ns / 1000000000),
                              static_cast<long>(ns % 1000000000)};
        nanosleep(&ts, nullptr);
        pause = std::min(pause * 2, longestPause);
    }
}

// The lock file's path in this thread's hold; false when it does not fit.
bool lockFilePath(const std::string &folder)
{
    if (folder.size() + 1 + sizeof kLockFileName > sizeof tHold.path) return false;
    memcpy(tHold.path, folder.data(), folder.size());
    tHold.path[folder.size()] = '/';
    memcpy(tHold.path + folder.size() + 1, kLockFileName, sizeof kLockFileName);
    return true;
}

// Takes the lock for this thread's outermost holder; on failure records why.
bool acquireLock()
{
    if (!installChildStep()) throw std::bad_alloc();
    errno = 0;
    const std::string folder = zav::preferencesFolderPath();
    // The folder's mode, for the lock file's: within a call of the library
    // the answer the folder's look-up was given serves.
    struct stat folderStat;
    if (folder.empty() || ZAVCompatStat(folder.c_str(), &folderStat) != 0) {
        zav::noteIfOutOfMemory();
        zav::recordStoreFailure(zav::StoreStep::Lock, zav::StoreProblem::SystemError,
                                errno ? errno : ENOENT);
        return false;
    }
    if (!lockFilePath(folder)) {
        zav::recordStoreFailure(zav::StoreStep::Lock, zav::StoreProblem::SystemError, ENAMETOOLONG);
        return false;
    }
    const char *path = tHold.path;
    const long waitMs = zav::lockWaitMilliseconds();
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int fd = openLockFile(path);
        if (fd < 0) {
            zav::recordStoreFailure(zav::StoreStep::Lock, zav::StoreProblem::SystemError, errno);
            return false;
        }
        struct stat locked;
        const int statError = zav::restartable([&] { return fstat(fd, &locked); }) == 0 ? 0 : errno;
        if (statError || !S_ISREG(locked.st_mode)) {
            closeLockFile(fd);
            // Anyone may have put something there: a FIFO or device is
            // neither waited on nor locked.
            zav::recordStoreFailure(zav::StoreStep::Lock,
                                    statError ? zav::StoreProblem::SystemError
                                              : zav::StoreProblem::NotRegularFile,
                                    statError);
            return false;
        }
        followFolderMode(fd, locked, folderStat);
        if (int err = lockBefore(fd, deadline)) {
            closeLockFile(fd);
            if (err == ETIMEDOUT)
                zav::recordStoreFailure(zav::StoreStep::Lock, zav::StoreProblem::LockTimedOut, 0,
                                        waitMs);
            else
                zav::recordStoreFailure(zav::StoreStep::Lock, zav::StoreProblem::SystemError, err);
            return false;
        }
        // Locked; but the path may name another file by now (this one was
        // removed or replaced while this writer waited for it), and that is
        // the one the next writer locks.
        struct stat named;
        if (zav::restartable([&] { return lstat(path, &named); }) == 0 &&
            named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
            tHold.fd = fd;
            tHold.dev = locked.st_dev;
            tHold.ino = locked.st_ino;
            tHold.store = ThreadHold::Store::NotNoted;
            return true;
        }
        closeLockFile(fd);
        if (Clock::now() >= deadline) {
            zav::recordStoreFailure(zav::StoreStep::Lock, zav::StoreProblem::LockTimedOut, 0,
                                    waitMs);
            return false;
        }
    }
}

// Memory that runs out on the way leaves the lock not held: the call fails
// through its lock line.
bool acquire()
{
    try {
        return acquireLock();
    } catch (const std::bad_alloc &) {
        zav::noteOutOfMemory();
        zav::recordStoreFailure(zav::StoreStep::Lock, zav::StoreProblem::SystemError, ENOMEM);
        return false;
    }
}

// The same file, unchanged: what a load's fstat or the check's lstat gave.
bool sameStore(const ThreadHold &h, const struct stat &st)
{
    return st.st_dev == h.storeDev && st.st_ino == h.storeIno && st.st_size == h.storeSize &&
           st.st_mtim.tv_sec == h.storeMtime.tv_sec && st.st_mtim.tv_nsec == h.storeMtime.tv_nsec;
}

} // namespace

namespace zav {

long lockWaitMilliseconds()
{
    const char *text = getenv("ZAV_LOCK_WAIT");
    if (!text || !*text) return kDefaultLockWaitMs;
    // Digits, then optionally a point and more digits; read by hand, since
    // strtod follows the host application's locale (a decimal comma).
    long whole = 0, fraction = 0, scale = 1000;
    const char *p = text;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p, digits = true)
        whole = std::min(whole * 10 + (*p - '0'), kMaxLockWaitMs);
    if (*p == '.') {
        for (++p; *p >= '0' && *p <= '9'; ++p, digits = true) {
            scale /= 10;
            fraction += (*p - '0') * scale;
        }
    }
    if (*p != '\0' || !digits) return kDefaultLockWaitMs;
    return std::min(whole * 1000 + fraction, kMaxLockWaitMs);
}

StoreWriteLock::StoreWriteLock() : generation_(gForkGeneration.load(std::memory_order_relaxed))
{
    assert(tHold.depth >= 0 && tHold.failedDepth >= 0);
    assert((tHold.depth == 0 || tHold.failedDepth == 0) && "holders and failed takers never nest");
    if (tHold.depth > 0) {
        // A routine nested in a call that holds the lock: a second flock on a
        // new descriptor would wait for this very thread.
        ++tHold.depth;
        role_ = Role::Nested;
        return;
    }
    if (tHold.failedDepth > 0) {
        // Nested in a call that could not take it: fail the same way at
        // once (the recorded cause stands) instead of waiting again.
        ++tHold.failedDepth;
        return;
    }
    // Within a call, the lock's look at the Preferences folder is the
    // call's first look at the store: what it asks serves the load too.
    if (Call *call = currentCall()) call->askFileSystemOnce();
    if (acquire()) {
        assert(tHold.fd >= 0);
        tHold.depth = 1;
        role_ = Role::Outermost;
    } else {
        tHold.failedDepth = 1;
    }
}

StoreWriteLock::~StoreWriteLock()
{
    // Made in the parent before a fork: the child's copies are closed.
    if (generation_ != gForkGeneration.load(std::memory_order_relaxed)) return;
    if (role_ == Role::Failed) {
        assert(tHold.failedDepth > 0);
        --tHold.failedDepth;
        return;
    }
    assert(tHold.depth > 0 && tHold.fd >= 0);
    --tHold.depth;
    // The holder that took the lock goes last: the nested ones went before.
    assert((tHold.depth == 0) == (role_ == Role::Outermost) &&
           "the outermost holder releases the lock, last");
    if (tHold.depth > 0) return;
    // Closing the only descriptor of the open file releases the flock.
    closeLockFile(tHold.fd);
    tHold.fd = -1;
}

bool StoreWriteLock::heldOnThisThread()
{
    return tHold.depth > 0;
}

void StoreWriteLock::noteStoreLoaded(const struct stat *read)
{
    if (tHold.depth <= 0) return;
    tHold.store = read ? ThreadHold::Store::File : ThreadHold::Store::Absent;
    if (!read) return;
    tHold.storeDev = read->st_dev;
    tHold.storeIno = read->st_ino;
    tHold.storeSize = read->st_size;
    tHold.storeMtime = read->st_mtim;
}

void StoreWriteLock::noteStoreSaved()
{
    // The path names this writer's new file, which the next load notes.
    if (tHold.depth > 0) tHold.store = ThreadHold::Store::NotNoted;
}

int StoreWriteLock::storeStillAsLoaded(const char *path)
{
    using Store = ThreadHold::Store;
    if (tHold.depth <= 0 || tHold.store == Store::NotNoted) return 0;
    struct stat named;
    if (zav::restartable([&] { return lstat(path, &named); }) != 0) {
        if (errno == ENOENT) return tHold.store == Store::Absent ? 0 : ESTALE;
        return errno ? errno : EIO;
    }
    return tHold.store == Store::File && S_ISREG(named.st_mode) && sameStore(tHold, named) ? 0
                                                                                           : ESTALE;
}

bool StoreWriteLock::stillHeldOnThisThread()
{
    if (tHold.depth <= 0 || tHold.fd < 0) return false;
    // The locked file stays open, so its inode cannot be reused by another.
    struct stat named;
    return zav::restartable([&] { return lstat(tHold.path, &named); }) == 0 &&
           named.st_dev == tHold.dev && named.st_ino == tHold.ino;
}

} // namespace zav
