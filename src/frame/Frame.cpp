// The debug switch, the diagnostic lines, the console lines, the shared
// constant keys and the library's identification strings.
#include "frame/Frame.hpp"
#include "frame/ProcessLocks.hpp"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Process-wide: 0 until the switches were examined, then fixed for the life
// of the process. Atomic, and the first look is made under
// ProcessLock::DebugSwitch, so that a thread never sees `checked` set before
// `enableDebug` holds the answer.
std::atomic<unsigned char> enableDebug{0};
std::atomic<unsigned char> checked{0};
// zavrec --debug: the lines go to standard error as well.
std::atomic<bool> toStandardError{false};

// Thrown when a switch could not be examined for want of memory: the answer
// is not known, and the next check examines them again.
struct NotExamined {};

// The marker counts when it opens for reading. Its content is never read, so
// it is opened without blocking: a FIFO at its place must not hang the call.
bool debugMarkerOpens()
{
    const std::string marker = zav::localDomain().debugMarker;
    int fd = zav::restartable(
        [&] { return open(marker.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        if (errno == ENOMEM) throw NotExamined();
        return false;
    }
    close(fd);
    return true;
}

bool mainBundleAsksForDebug()
{
    errno = 0;
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle) throw NotExamined(); // the compat layer always has one, memory permitting
    errno = 0;
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, zav::keys().zavDebug);
    if (!value && errno == ENOMEM) throw NotExamined();
    return value && CFEqual(value, kCFBooleanTrue);
}

// A diagnostic line changes nothing of the call, errno included (a failure
// the line reports may still be told apart by it).
class KeepErrno {
  public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno &) = delete;
    KeepErrno &operator=(const KeepErrno &) = delete;

  private:
    int saved_;
};

} // namespace

int DebugEnabled(void)
{
    if (checked.load(std::memory_order_acquire)) return enableDebug.load(std::memory_order_relaxed);
    KeepErrno keep;
    // A line whose switch cannot be examined now is lost, as one the system
    // log cannot take.
    try {
        zav::ProcessLockHold hold(zav::ProcessLock::DebugSwitch);
        if (!checked.load(std::memory_order_relaxed)) {
            unsigned char on = debugMarkerOpens() ? 1 : 0;
            if (!on && mainBundleAsksForDebug()) on = 1;
            enableDebug.store(on, std::memory_order_relaxed);
            checked.store(1, std::memory_order_release);
        }
    } catch (...) {
        return 0;
    }
    return enableDebug.load(std::memory_order_relaxed);
}

namespace {

// The line as the system log shows it, in one write(2) so that the lines of
// several processes do not interleave. One that cannot be written is lost,
// as one the system log cannot take.
void echoToStandardError(const char *function, unsigned long line, const char *kind)
{
    if (!toStandardError.load(std::memory_order_relaxed)) return;
    char text[512];
    const int n = snprintf(text, sizeof text, "ZAVRecLib:%s:%lu\t%s\n", function, line, kind);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return;
    const ssize_t written =
        zav::restartable([&] { return write(STDERR_FILENO, text, static_cast<size_t>(n)); });
    (void)written;
}

// A call made quiet writes no line (CallScope::Quiet).
bool quietCall()
{
    const zav::Call *call = zav::currentCall();
    return call && call->quiet;
}

// Every line of the library goes out here, to the system log under
// ProcessLock::SystemLog.
void logLine(const char *function, unsigned long line, const char *kind)
{
    if (!DebugEnabled() || quietCall()) return;
    KeepErrno keep;
    {
        zav::ProcessLockHold hold(zav::ProcessLock::SystemLog);
        syslog(LOG_ERR, "ZAVRecLib:%s:%lu\t%s", function, line, kind);
    }
    echoToStandardError(function, line, kind);
}

} // namespace

void ZAVLogGoto(const char *function, unsigned long line)
{
    logLine(function, line, "GOTO");
}

void ZAVLogContinue(const char *function, unsigned long line)
{
    logLine(function, line, "CONTINUE");
}

// A format that could not be made (memory ran out) loses its line.
void ZAVConsole(CFStringRef format, ...)
{
    if (!format || !DebugEnabled() || quietCall()) return;
    KeepErrno keep;
    va_list ap;
    va_start(ap, format);
    NSLogv(format, ap);
    va_end(ap);
}

namespace zav {

void debugToStandardError()
{
    zav::ProcessLockHold hold(zav::ProcessLock::DebugSwitch);
    toStandardError.store(true, std::memory_order_relaxed);
    enableDebug.store(1, std::memory_order_relaxed);
    checked.store(1, std::memory_order_release);
}

bool debuggingToStandardError()
{
    return toStandardError.load(std::memory_order_relaxed);
}

namespace {

CFStringRef constant(CFStringRef made)
{
    if (!made) throw std::bad_alloc();
    return made;
}

Keys makeKeys()
{
    return {constant(CFSTR("name")),
            constant(CFSTR("region")),
            constant(CFSTR("language")),
            constant(CFSTR("version")),
            constant(CFSTR("information")),
            constant(CFSTR("appinfo")),
            constant(CFSTR("path")),
            constant(CFSTR("creator")),
            constant(CFSTR("Varno Develop")),
            constant(CFSTR("MirelloGallery")),
            constant(CFSTR("Varno Software")),
            constant(CFSTR("ZAVDebug")),
            constant(CFSTR("%X")),
            constant(CFSTR(ZAV_VENDOR_PREFIX ".ZAV.plist"))};
}

} // namespace

namespace {

constinit Keys gKeys{};
constinit std::atomic<bool> gKeysMade{false};

} // namespace

const Keys &keys()
{
    // An initialiser that throws leaves the keys to be made by the next call.
    ProcessLocks::initialiseOnce(ProcessLock::Keys, gKeysMade, [] { gKeys = makeKeys(); });
    return gKeys;
}

} // namespace zav

// Carried only so that `what` finds the library's identity in the file.
__attribute__((used)) static const char *const ZAVRecLib_WhatInfo[] = {
    "@(#)ZAVRecLib (" ZAV_BUILD_ARCH ")",
    "@(#)" ZAV_VENDOR_PREFIX ".ZAVRecLib",
    "@(#)1.0.0.3019",
    "@(#)",
};
