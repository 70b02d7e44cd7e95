// The debug switch, the diagnostic lines, the console lines, the shared
// constant keys and the library's identification strings.
#include "frame/Frame.hpp"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Process-wide: 0 until the switches were examined, then fixed for the life
// of the process. Atomic, and the first look is made under a mutex, so that a
// thread never sees `checked` set before `enableDebug` holds the answer.
std::atomic<unsigned char> enableDebug{0};
std::atomic<unsigned char> checked{0};
std::mutex checkMutex;

// The marker's place below the local domain root (default "/").
std::string debugMarkerPath()
{
    const char *root = getenv("ZAV_LOCAL_DOMAIN_ROOT");
    std::string path = (root && *root) ? root : "/";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path == "/") path.clear();
    return path + "/Users/Shared/.debug";
}

// The marker counts when it opens for reading. Its content is never read, so
// it is opened without blocking: a FIFO at its place must not hang the call.
bool debugMarkerOpens()
{
    int fd = open(debugMarkerPath().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool mainBundleAsksForDebug()
{
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle) return false;
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("ZAVDebug"));
    return value && CFEqual(value, kCFBooleanTrue);
}

} // namespace

int DebugEnabled(void)
{
    if (checked.load(std::memory_order_acquire)) return enableDebug.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(checkMutex);
    if (!checked.load(std::memory_order_relaxed)) {
        unsigned char on = debugMarkerOpens() ? 1 : 0;
        if (!on && mainBundleAsksForDebug()) on = 1;
        enableDebug.store(on, std::memory_order_relaxed);
        checked.store(1, std::memory_order_release);
    }
    return enableDebug.load(std::memory_order_relaxed);
}

void ZAVLogGoto(const char *function, unsigned long line)
{
    if (!DebugEnabled()) return;
    syslog(LOG_ERR, "ZAVRecLib:%s:%lu\tGOTO", function, line);
}

void ZAVLogContinue(const char *function, unsigned long line)
{
    if (!DebugEnabled()) return;
    syslog(LOG_ERR, "ZAVRecLib:%s:%lu\tCONTINUE", function, line);
}

void ZAVConsole(CFStringRef format, ...)
{
    if (!DebugEnabled()) return;
    va_list ap;
    va_start(ap, format);
    NSLogv(format, ap);
    va_end(ap);
}

namespace zav {

const Keys &keys()
{
    static const Keys k = {CFSTR("name"),    CFSTR("region"),      CFSTR("language"),
                           CFSTR("version"), CFSTR("information"), CFSTR("appinfo"),
                           CFSTR("path"),    CFSTR("creator")};
    return k;
}

} // namespace zav

// Carried only so that `what` finds the library's identity in the file.
__attribute__((used)) static const char *const ZAVRecLib_WhatInfo[] = {
    "@(#)ZAVRecLib (" ZAV_BUILD_ARCH ")",
    "@(#)" ZAV_VENDOR_PREFIX ".ZAVRecLib",
    "@(#)1.0.0.3019",
    "@(#)",
};
