// What every part of the library shares around its work: the debug switch,
// the diagnostic lines, the call frame's autorelease pool, and the owning
// wrapper for references (shared with the compat layer, the tool and the
// tests) so that every path releases what it made.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include "Boundary.hpp"
#include "CFRef.hpp"
#include "frame/Call.hpp"
#include "LocalDomain.hpp"

#include <cerrno>
#include <type_traits>

// 1 when debugging is on. The switches (the marker file, then the host
// application's "ZAVDebug" key) are examined once per process.
int DebugEnabled(void);

// The two diagnostic lines of a failed check, to the system log at LOG_ERR,
// written only when DebugEnabled() gives 1. Every line of the library passes
// here: the place for a debugger's breakpoint.
void ZAVLogGoto(const char *function, unsigned long line);
void ZAVLogContinue(const char *function, unsigned long line);

// A failed check's line: the function the manual gives the check under and
// the check's fixed number. Both are interface: never rename or renumber.
// The function is named at the check rather than taken from __func__, so
// that a check moved into a helper keeps its line; the compiler makes sure
// it names a function of the library. tests/manual/check_manual.py holds
// every pair written here to the manual, and the manual to the code.
#define ZAV_FUNCTION_NAME(function) ((void)sizeof(&function), #function)
#define ZAV_GOTO(function, number) ZAVLogGoto(ZAV_FUNCTION_NAME(function), (number))
#define ZAV_CONTINUE(function, number) ZAVLogContinue(ZAV_FUNCTION_NAME(function), (number))

namespace zav {
// A line that a shared step writes for the routine it serves (the writer
// transaction's lock, load and save; the read engine's walk over a list):
// made by ZAV_GOTO_LINE(function, number) or ZAV_CONTINUE_LINE(function,
// number); the default one is no line.
struct GotoLine {
    const char *function = nullptr;
    unsigned long number = 0;
    void write() const
    {
        if (function) ZAVLogGoto(function, number);
    }
};
struct ContinueLine {
    const char *function = nullptr;
    unsigned long number = 0;
    void write() const
    {
        if (function) ZAVLogContinue(function, number);
    }
};
} // namespace zav
#define ZAV_GOTO_LINE(function, number) (zav::GotoLine{ZAV_FUNCTION_NAME(function), (number)})
#define ZAV_CONTINUE_LINE(function, number)                                                        \
    (zav::ContinueLine{ZAV_FUNCTION_NAME(function), (number)})

// A console line through NSLog, written only when debugging is on.
void ZAVConsole(CFStringRef format, ...);

// The C boundary. Every exported function is a function-try-block whose body
// opens a zav::CallScope and which ends in ZAV_EXPORT_BOUNDARY(its failure
// result): nothing thrown inside reaches the caller's frames. The library's
// own code does not throw: only making its constant strings can (in the
// outermost CallScope), and the boundary stands guard for the rest. Thread
// cancellation's unwinding passes on.
#define ZAV_EXPORT_BOUNDARY(failure)                                                               \
    ZAVSYS_C_BOUNDARY(zav::noteOutOfMemory(); errno = ENOMEM; return failure;)

namespace zav {

// The local domain's layout and folders in force (ZAV_LOCAL_DOMAIN_ROOT and
// the Linux folders this library was built with, LinuxFolders.cpp); memory
// that runs out throws std::bad_alloc. The Preferences and Applications
// folders are the compat layer's FSFindFolder's, by the same rule.
zavsys::LocalDomain localDomain();

// Debugging on for the rest of the process whatever the switches say, and
// every GOTO and CONTINUE line written to standard error as well as to the
// system log: `zavrec --debug`, where no system log may run. No export.
void debugToStandardError();
// Whether debugToStandardError() was asked for.
bool debuggingToStandardError();

// After a step that failed: notes it when it failed for want of memory.
inline void noteIfOutOfMemory()
{
    if (errno == ENOMEM) noteOutOfMemory();
}
using zavsys::restartable;

// Calls `call` with errno cleared and notes a failure for want of memory
// (for the compat layer's functions that give no result, and those whose
// failure is also an answer).
template <typename Step> auto watched(Step call)
{
    errno = 0;
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        noteIfOutOfMemory();
    } else {
        auto result = call();
        noteIfOutOfMemory();
        return result;
    }
}

// Owns one reference: released when the wrapper goes away (CFRef.hpp).
using zavsys::CFRef;

// The call frame's autorelease pool: made on entry, released on every way out.
class Pool {
  public:
    Pool() : pool_(watched(NSAutoreleasePoolCreate)) {}
    ~Pool()
    {
        if (pool_) NSAutoreleasePoolRelease(pool_);
    }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    explicit operator bool() const { return pool_ != nullptr; }

  private:
    NSAutoreleasePool *pool_;
};

// The library's constant strings: the keys of the store and of information
// dictionaries, and the names it looks for. Made once; when they cannot be
// made (memory ran out) keys() throws, and the next call tries again.
struct Keys {
    CFStringRef name, region, language, version, information, appinfo, path, creator;
    CFStringRef varnoDevelop, mirelloGallery, varnoSoftware, zavDebug, hexFormat, storeName;
};
const Keys &keys();

} // namespace zav
