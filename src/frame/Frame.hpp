// What every part of the library shares around its work: the debug switch,
// the diagnostic lines, the call frame's autorelease pool, and the owning
// wrapper for references (shared with the compat layer, the tool and the
// tests) so that every path releases what it made.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include "Boundary.hpp"
#include "CFRef.hpp"
#include "LocalDomain.hpp"

#include <cerrno>
#include <type_traits>

// 1 when debugging is on. The switches (the marker file, then the host
// application's "ZAVDebug" key) are examined once per process.
int DebugEnabled(void);

// The two diagnostic lines of a failed check, to the system log at LOG_ERR,
// written only when DebugEnabled() gives 1.
void ZAVLogGoto(const char *function, unsigned long line);
void ZAVLogContinue(const char *function, unsigned long line);

// The function's own name and the check's fixed number.
#define ZAV_GOTO(line) ZAVLogGoto(__func__, (line))
#define ZAV_CONTINUE(line) ZAVLogContinue(__func__, (line))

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

// A call whose view of the store is incomplete, as SQLite's mallocFailed:
// memory ran out in a step, or a store that was there could not be loaded.
// The call goes on along its ordinary failure path (its lines as always),
// and wherever that path would still end in a success (a record passed
// over, a check let through, an application left out, a record made from
// nothing, a change not counted and the rest saved) it gives its failure
// result instead and saves nothing. The compat layer reports a failure for
// want of memory with errno ENOMEM. One flag per thread for the outermost
// call, shared by the calls nested in it. The library reports it the same
// way: an exported call during which memory ran out leaves errno ENOMEM (it
// clears errno when it starts).
class CallScope {
  public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
};
void noteIncomplete();
void noteOutOfMemory(); // incomplete, for want of memory
bool incomplete();
// After a step that failed: notes it when it failed for want of memory.
inline void noteIfOutOfMemory()
{
    if (errno == ENOMEM) noteOutOfMemory();
}
using zavsys::restartable;

// Calls `call` with errno cleared and notes a failure for want of memory
// (for the compat layer's functions that give no result, and those whose
// failure is also an answer).
template <typename Call> auto watched(Call call)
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
