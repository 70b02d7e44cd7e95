// What every part of the library shares around its work: the debug switch,
// the diagnostic lines, the call frame's autorelease pool, and a small owning
// wrapper for references so that every path releases what it made.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include <utility>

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

namespace zav {

// Owns one reference: released when the wrapper goes away.
template <typename T> class CFRef {
  public:
    CFRef() = default;
    explicit CFRef(T ref) : ref_(ref) {}
    CFRef(const CFRef &) = delete;
    CFRef &operator=(const CFRef &) = delete;
    CFRef(CFRef &&other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFRef &operator=(CFRef &&other) noexcept
    {
        if (this != &other) reset(std::exchange(other.ref_, nullptr));
        return *this;
    }
    ~CFRef() { reset(); }

    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Hands the reference to the caller.
    T release() { return std::exchange(ref_, nullptr); }
    void reset(T ref = nullptr)
    {
        if (ref_) CFRelease(ref_);
        ref_ = ref;
    }
    // For out-parameters: releases what is held and gives the slot.
    T *out()
    {
        reset();
        return &ref_;
    }

  private:
    T ref_ = nullptr;
};

// The call frame's autorelease pool: made on entry, released on every way out.
class Pool {
  public:
    Pool() : pool_(NSAutoreleasePoolCreate()) {}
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

// Constant keys of the store and of information dictionaries, made once.
struct Keys {
    CFStringRef name, region, language, version, information, appinfo, path, creator;
};
const Keys &keys();

} // namespace zav
