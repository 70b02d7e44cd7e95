// The reads and the count over every application. Nothing here looks into a
// list itself: per application the count comes from ZAVRecGetCount and the
// records from the read engine, so every record passes the same code as in
// the single-application reads. Both walk the root's keys, one step an
// application.

#include <algorithm>
#include <memory>
#include <new>

#include "api/Api.hpp"
#include "frame/Frame.hpp"
#include "platform/Platform.hpp"
#include "records/Records.hpp"
#include "store/Store.hpp"
#include "trust/Trust.hpp"

namespace {

// The root's keys in the root's order; NULL when they cannot be held, for
// want of memory.
std::unique_ptr<const void *[]> copyKeys(CFDictionaryRef root, CFIndex entries) {
    std::unique_ptr<const void *[]> keys(new (std::nothrow)
                                             const void *[static_cast<size_t>(entries)]());
    if (keys)
        CFDictionaryGetKeysAndValues(root, keys.get(), nullptr);
    else
        zav::noteOutOfMemory();
    return keys;
}

// One application's working array, zero-filled. In WithApp mode the
// elements carry version strings that belong to whoever ends up with the
// element: those not handed on to the caller go with the array.
class WorkingArray {
  public:
    explicit WorkingArray(bool withApp) : withApp_(withApp) {}
    ~WorkingArray() { reset(); }
    WorkingArray(const WorkingArray &) = delete;
    WorkingArray &operator=(const WorkingArray &) = delete;

    // The previous array goes, and one of `size` elements comes.
    bool make(SInt32 size)
    {
        reset();
        if (withApp_)
            withAppRecs_.reset(new (std::nothrow) ZAVRecWithApp[static_cast<size_t>(size)]());
        else
            recs_.reset(new (std::nothrow) ZAVRec[static_cast<size_t>(size)]());
        if (!recs_ && !withAppRecs_) return false;
        size_ = size;
        return true;
    }
    ZAVRec *recs() const { return recs_.get(); }
    ZAVRecWithApp *withAppRecs() const { return withAppRecs_.get(); }

  private:
    void reset()
    {
        for (SInt32 i = 0; withAppRecs_ && i < size_; ++i)
            ZAVRecWithAppDropVersionString(&withAppRecs_[i]);
        recs_.reset();
        withAppRecs_.reset();
        size_ = 0;
    }

    bool withApp_;
    std::unique_ptr<ZAVRec[]> recs_;
    std::unique_ptr<ZAVRecWithApp[]> withAppRecs_;
    SInt32 size_ = 0;
};

// The caller's array of an all-applications read, filled from index 0
// without gaps, one application after the other.
class AllOutputs {
  public:
    AllOutputs(SInt32 count, ZAVRecAll *allRecs, ZAVRecWithApp *withAppRecs)
        : count_(count), allRecs_(allRecs), withAppRecs_(withAppRecs),
          working_(withAppRecs != nullptr)
    {
    }
    SInt32 filled() const { return next_; }

    // One step: the application `name` (under `key`) read into the
    // elements after those filled. False when its read fails, which fails
    // the call.
    bool addApplication(CFStringRef key, const char *name)
    {
        const SInt32 wanted = ZAVRecGetCount(name);
        if (wanted < 1) return true;
        // Never past the caller's array, even when the store holds more
        // than the caller made room for.
        const SInt32 size = std::min(wanted, count_ - next_);
        if (size < 1) return true;
        if (!working_.make(size)) {
            zav::noteOutOfMemory();
            if (withApp()) {
                ZAV_CONTINUE(ZAVRecAllReadCore, 262);
            } else {
                ZAV_CONTINUE(ZAVRecAllReadCore, 267);
            }
            return true;
        }
        // Checked for the plain form, unchecked for WithApp; a name without
        // a list adds nothing.
        const SInt32 read =
            ZAVRecArrayReadCore(name, size, working_.recs(), zav::kInListOrder,
                                withApp() ? zav::kUncheckedReadOfEach : zav::kCheckedReadOfEach,
                                working_.withAppRecs());
        if (read == -1) return false;
        handOn(key, read);
        next_ += read;
        return true;
    }

  private:
    bool withApp() const { return withAppRecs_ != nullptr; }

    // The working array's first `read` elements into the caller's, each
    // with the application's name.
    void handOn(CFStringRef key, SInt32 read)
    {
        // A name that fits no field in any encoding fits none for the
        // application's next records either: the walk through every
        // encoding is made once.
        bool nameFitsNot = false;
        for (SInt32 t = 0; t < read; ++t) {
            const SInt32 e = next_ + t;
            char *appNameField = withApp() ? withAppRecs_[e].appName : allRecs_[e].appName;
            if (nameFitsNot ||
                !CFStringGetGenericCString(key, appNameField, sizeof(ZAVRecAll::appName))) {
                // The element keeps its place, with an empty name.
                appNameField[0] = '\0';
                nameFitsNot = !zav::incomplete();
                ZAV_CONTINUE(ZAVRecAllReadCore, 285);
                continue;
            }
            if (withApp()) {
                ZAVRecWithAppCopy(&working_.withAppRecs()[t], &withAppRecs_[e]);
                // The caller's element now owns the version string.
                working_.withAppRecs()[t].versionString = nullptr;
            } else {
                ZAVRecCopy(&working_.recs()[t], &allRecs_[e].rec);
            }
        }
    }

    SInt32 count_;
    ZAVRecAll *allRecs_;
    ZAVRecWithApp *withAppRecs_;
    WorkingArray working_;
    SInt32 next_ = 0;
};

// The walk of both all-applications routines over the root's keys, with
// their own lines: the root loaded for reading (its snapshot installed for
// the reads nested in the walk), then every application name handed to
// `step` in the keys' order, a missing key or one without a name as a
// borrowed string passed over; `step` false stops the walk.
struct WalkLines {
    zav::GotoLine notLoaded, noKeys;
    zav::ContinueLine noKey, noName;
};
enum class Walk { NotLoaded, NoKeys, Stopped, Done };

template <typename Step>
Walk walkApplications(const WalkLines &lines, Boolean *fileExists, Step step)
{
    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(kLoadForReading, fileExists));
    if (!root) {
        lines.notLoaded.write();
        return Walk::NotLoaded;
    }
    // The nested counts and reads see this same root, not a later file.
    zav::StoreSnapshot snapshot(root.get());
    const CFIndex entries = CFDictionaryGetCount(root.get());
    if (entries < 1) return Walk::Done;
    const auto keys = copyKeys(root.get(), entries);
    if (!keys) {
        lines.noKeys.write();
        return Walk::NoKeys;
    }
    for (CFIndex k = 0; k < entries; ++k) {
        auto key = static_cast<CFStringRef>(keys[k]);
        if (!key) {
            lines.noKey.write();
            continue;
        }
        const char *name = CFStringGetGenericCStringPtr(key);
        if (!name) {
            lines.noName.write();
            continue;
        }
        if (!step(key, name)) return Walk::Stopped;
    }
    return Walk::Done;
}

// The all-applications read once its pool is made: its result.
SInt32 readAll(SInt32 count, ZAVRecAll *allRecs, ZAVRecWithApp *withAppRecs)
{
    if (count < 1 || (!allRecs && !withAppRecs)) {
        ZAV_GOTO(ZAVRecAllReadCore, 240);
        return -1;
    }
    const WalkLines lines{
        ZAV_GOTO_LINE(ZAVRecAllReadCore, 246), ZAV_GOTO_LINE(ZAVRecAllReadCore, 250),
        ZAV_CONTINUE_LINE(ZAVRecAllReadCore, 255), ZAV_CONTINUE_LINE(ZAVRecAllReadCore, 256)};
    AllOutputs outputs(count, allRecs, withAppRecs);
    Boolean fileExists = true;
    switch (walkApplications(lines, &fileExists, [&](CFStringRef key, const char *name) {
        return outputs.addApplication(key, name);
    })) {
    case Walk::NotLoaded:
        return fileExists ? 0 : -1;
    case Walk::NoKeys:
        return 0;
    case Walk::Stopped:
        return -1;
    case Walk::Done:
        break;
    }
    // An application left out for want of memory: the read failed.
    return zav::incomplete() ? -1 : outputs.filled();
}

// The all-applications count once its pool is made.
SInt32 countAll()
{
    const WalkLines lines{
        ZAV_GOTO_LINE(ZAVRecGetAllCount, 775), ZAV_GOTO_LINE(ZAVRecGetAllCount, 778),
        ZAV_CONTINUE_LINE(ZAVRecGetAllCount, 782), ZAV_CONTINUE_LINE(ZAVRecGetAllCount, 783)};
    SInt32 total = 0;
    const Walk walk = walkApplications(lines, nullptr, [&](CFStringRef, const char *name) {
        total += ZAVRecGetCount(name);
        return true;
    });
    return walk != Walk::Done || zav::incomplete() ? 0 : total;
}

} // namespace

SInt32 ZAVRecAllReadCore(SInt32 count, ZAVRecAll *allRecs, ZAVRecWithApp *withAppRecs)
{
    zav::CallScope scope;
    zav::Pool pool;
    SInt32 result = 0;
    if (!pool)
        ZAV_GOTO(ZAVRecAllReadCore, 239);
    else
        result = readAll(count, allRecs, withAppRecs);
    // On every path, the failures before the load included.
    ZAVConsole(CFSTR("ZAVRecAllRead:%i"), static_cast<int>(result));
    return result;
}

extern "C" {

ZAVRECLIB_API SInt32 ZAVRecAllRead(SInt32 count, ZAVRecAll *recs)
try {
    zav::CallScope scope;
    return ZAVRecAllReadCore(count, recs, nullptr);
}
ZAV_EXPORT_BOUNDARY(-1)

ZAVRECLIB_API SInt32 ZAVRecAllReadWithApp(SInt32 count, ZAVRecWithApp *recs)
try {
    zav::CallScope scope;
    return ZAVRecAllReadCore(count, nullptr, recs);
}
ZAV_EXPORT_BOUNDARY(-1)

ZAVRECLIB_API SInt32 ZAVRecGetAllCount(void)
try {
    zav::CallScope scope;
    zav::Pool pool;
    SInt32 total = 0;
    if (!pool)
        ZAV_GOTO(ZAVRecGetAllCount, 773);
    else
        total = countAll();
    ZAVConsole(CFSTR("all count %i"), static_cast<int>(total));
    return total;
}
ZAV_EXPORT_BOUNDARY(0)

} // extern "C"
