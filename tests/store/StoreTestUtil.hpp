// Small helpers of the store tests: owned strings, trees made from a
// plistlib literal, and a watchdog that ends the program when a call hangs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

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

} // namespace storetest
