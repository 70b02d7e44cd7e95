// Every process-wide lock of both libraries is safe across fork(): for each
// one, another thread holds it while this thread forks (a test hook takes
// it, as a thread inside the guarded code would hold it), and the child
// then writes, reads and goes through every place of both libraries that
// takes one of these locks, within a bound. A lock that a fork could cross
// held leaves the child waiting for ever, and the case fails at its bound.
//
// Run by CTest, every case is a process of its own, which has not called
// either library before its fork: the values made once for the process
// (the debug switch's answer, the keys, the main bundle, the byte tables,
// the list of encodings) are made in the child, under the lock that was
// held at the fork.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../store/StoreTestUtil.hpp"
#include "../write/WriteHelpers.hpp"
#include "frame/ProcessLocks.hpp"

namespace {

// The debug switch is looked at first in the child (with the marker of
// the test's domain), not by the test program's start.
const bool gNoEarlyDebugCheck = setenv("ZAV_TEST_NO_DEBUG", "1", 1) == 0;

// One lock, of either library's table.
struct HeldLock {
    std::string library; // "compat" or "registry"
    int index;
    std::string name;
};

void PrintTo(const HeldLock &l, std::ostream *os)
{
    *os << l.library << " " << l.name;
}

std::vector<HeldLock> everyLock()
{
    std::vector<HeldLock> out;
    for (int i = 0; i < ZAVCompatGetProcessLockCount(); ++i)
        out.push_back({"compat", i, ZAVCompatGetProcessLockName(i)});
    for (size_t i = 0; i < zav::kProcessLocks; ++i)
        out.push_back({"registry", static_cast<int>(i), zav::kProcessLockNames[i]});
    return out;
}

void hold(const HeldLock &l, bool on)
{
    if (l.library == "compat") {
        ZAVCompatHoldProcessLock(l.index, on);
        return;
    }
    auto which = static_cast<zav::ProcessLock>(l.index);
    if (on)
        zav::gProcessLocks.lock(which);
    else
        zav::gProcessLocks.unlock(which);
}

bool forkTakes(const HeldLock &l)
{
    return l.library == "compat"
               ? ZAVCompatForkTakesProcessLock(l.index) != 0
               : zav::gProcessLocks.forkTakes(static_cast<zav::ProcessLock>(l.index));
}

// A thread that holds the lock until a fork waits for it (or until told).
class Holder {
  public:
    explicit Holder(const HeldLock &lock)
        : lock_(lock), thread_([this] {
              hold(lock_, true);
              {
                  std::lock_guard<std::mutex> guard(mutex_);
                  held_ = true;
              }
              cv_.notify_all();
              while (!letGo_.load() && !forkTakes(lock_))
                  std::this_thread::yield();
              sawForkWait_ = !letGo_.load();
              hold(lock_, false);
          })
    {
        std::unique_lock<std::mutex> guard(mutex_);
        cv_.wait(guard, [this] { return held_; });
    }
    ~Holder()
    {
        letGo_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // True when it let go because a fork was waiting for the lock.
    bool sawForkWait()
    {
        letGo_ = true;
        if (thread_.joinable()) thread_.join();
        return sawForkWait_;
    }

  private:
    HeldLock lock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    std::atomic<bool> letGo_{false};
    bool sawForkWait_ = false;
    std::thread thread_;
};

// What the child does: a write and a read of the registry (the debug
// switch, the writers' lock, the keys, the paths, the constants), a call
// that writes a diagnostic line (the system log), then the compat layer's
// other locked places: the main bundle and its dictionary, the list of
// encodings (the byte tables, iconv), a document in a single-byte encoding
// (the XML reader's tables), a date's description (the clock). Gives each
// result.
std::string callEverything()
{
    std::string out;
    ZAVRec r = writetest::rec("Child");
    out += std::to_string(ZAVRecWrite("App", &r));
    ZAVRec back = writetest::rec("Child");
    out += " " + std::to_string(ZAVRecRead("App", &back));
    zavtest::clearSyslogLines();
    out += " " + std::to_string(ZAVRecWrite(nullptr, &r));
    out += " " + std::to_string(zavtest::countLine(zavtest::takeSyslogLines(),
                                                   "ZAVRecArrayWriteCore", 470, "GOTO"));

    CFBundleRef main = CFBundleGetMainBundle();
    out += main ? " bundle" : " no-bundle";
    (void)CFBundleGetInfoDictionary(main);
    const CFStringEncoding *list = CFStringGetListOfAvailableEncodings();
    out += list && list[0] == kCFStringEncodingMacRoman ? " encodings" : " no-encodings";

    const char xml[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n"
                       "<plist version=\"1.0\"><string>\xB1</string></plist>\n";
    zav::CFRef<CFDataRef> data(
        CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(xml), sizeof xml - 1));
    zav::CFRef<CFPropertyListRef> text(CFPropertyListCreateFromXMLData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr));
    out += text && CFGetTypeID(text.get()) == CFStringGetTypeID() ? " xml" : " no-xml";

    zav::CFRef<CFDateRef> date(CFDateCreate(kCFAllocatorDefault, 0));
    zav::CFRef<CFStringRef> description(CFCopyDescription(date.get()));
    out += description ? " date" : " no-date";
    return out;
}

class ForkWhileHeld : public storetest::LockDomainTest,
                      public ::testing::WithParamInterface<HeldLock> {};

TEST_P(ForkWhileHeld, ChildWritesAndReads)
{
    const HeldLock &lock = GetParam();
    zavtest::writeFile(domain().root() + "/Users/Shared/.debug", "");
    Holder holder(lock);
    // The fork waits in the fork handlers until the holder lets go.
    storetest::ForkedCall child(callEverything, {}, storetest::ChildEnd::Kill);
    ASSERT_TRUE(child.started());
    auto result = child.resultWithin(30000);
    EXPECT_TRUE(holder.sawForkWait()) << "the fork did not wait for " << lock.name;
    ASSERT_TRUE(result.has_value())
        << "the child forked while " << lock.name << " was held did not finish";
    EXPECT_EQ(*result, "1 1 0 1 bundle encodings xml date");
    // The parent goes on too: the lock is free again on this side.
    ZAVRec r = writetest::rec("Parent");
    EXPECT_EQ(ZAVRecWrite("App", &r), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryLock, ForkWhileHeld, ::testing::ValuesIn(everyLock()),
                         [](const ::testing::TestParamInfo<HeldLock> &info) {
                             return info.param.library + "_" + info.param.name;
                         });

} // namespace
