// The reads and the count over every application. Nothing here looks into a
// list itself: per application the count comes from ZAVRecGetCount and the
// records from the read engine, so every record passes the same code as in
// the single-application reads.

#include <cstdlib>
#include <memory>

#include "api/Api.hpp"
#include "frame/Frame.hpp"
#include "platform/Platform.hpp"
#include "records/Records.hpp"
#include "store/Store.hpp"
#include "trust/Trust.hpp"

namespace {

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using KeyList = std::unique_ptr<const void *, FreeDeleter>;

// The root's keys in the root's order; empty when they cannot be held.
KeyList copyKeys(CFDictionaryRef root, CFIndex entries)
{
    KeyList keys(
        static_cast<const void **>(calloc(static_cast<size_t>(entries), sizeof(const void *))));
    if (keys) CFDictionaryGetKeysAndValues(root, keys.get(), nullptr);
    return keys;
}

// One application's working array. In WithApp mode the elements carry
// version strings that belong to whoever ends up with the element: those
// not handed on to the caller are released with the array.
class WorkingArray {
  public:
    explicit WorkingArray(bool withApp) : withApp_(withApp) {}
    ~WorkingArray() { reset(); }
    WorkingArray(const WorkingArray &) = delete;
    WorkingArray &operator=(const WorkingArray &) = delete;

    // Frees the previous array and makes one of `size` zeroed elements.
    bool make(SInt32 size)
    {
        reset();
        size_t width = withApp_ ? sizeof(ZAVRecWithApp) : sizeof(ZAVRec);
        data_ = calloc(static_cast<size_t>(size), width);
        if (!data_) return false;
        size_ = size;
        return true;
    }
    ZAVRec *recs() const { return withApp_ ? nullptr : static_cast<ZAVRec *>(data_); }
    ZAVRecWithApp *withAppRecs() const
    {
        return withApp_ ? static_cast<ZAVRecWithApp *>(data_) : nullptr;
    }
    void reset()
    {
        if (ZAVRecWithApp *elements = withAppRecs()) {
            for (SInt32 i = 0; i < size_; ++i) {
                if (elements[i].versionString) CFRelease(elements[i].versionString);
            }
        }
        free(data_);
        data_ = nullptr;
        size_ = 0;
    }

  private:
    bool withApp_;
    void *data_ = nullptr;
    SInt32 size_ = 0;
};

} // namespace

SInt32 ZAVRecAllReadCore(SInt32 count, ZAVRecAll *allRecs, ZAVRecWithApp *withAppRecs)
{
    zav::CallScope scope;
    SInt32 result = 0;
    const bool withApp = withAppRecs != nullptr;
    zav::Pool pool;
    zav::CFRef<CFDictionaryRef> root;
    KeyList keys;
    WorkingArray working(withApp);
    do {
        if (!pool) {
            ZAV_GOTO(239);
            result = 0;
            break;
        }
        if (count < 1 || (!allRecs && !withAppRecs)) {
            ZAV_GOTO(240);
            result = -1;
            break;
        }
        // The file system's answers serve the whole call: each application
        // file is checked once, though every record is checked twice.
        zav::AppInfoMemo memo(zav::storeSnapshotsEnabled());
        Boolean fileExists = true;
        root.reset(ZAVRootCopyFromFile(false, &fileExists));
        if (!root) {
            ZAV_GOTO(246);
            result = fileExists ? 0 : -1;
            break;
        }
        // The nested counts and reads see this same root, not a later file.
        zav::StoreSnapshot snapshot(root.get());
        CFIndex entries = CFDictionaryGetCount(root.get());
        if (entries < 1) break;
        keys = copyKeys(root.get(), entries);
        if (!keys) {
            ZAV_GOTO(250);
            break;
        }

        SInt32 next = 0;
        for (CFIndex k = 0; k < entries; ++k) {
            auto key = static_cast<CFStringRef>(keys.get()[k]);
            if (!key) {
                ZAV_CONTINUE(255);
                continue;
            }
            const char *name = CFStringGetGenericCStringPtr(key);
            if (!name) {
                ZAV_CONTINUE(256);
                continue;
            }
            SInt32 wanted = ZAVRecGetCount(name);
            if (wanted < 1) continue;
            // Never past the caller's array, even when the store holds more
            // than the caller made room for.
            SInt32 room = count - next;
            SInt32 size = wanted < room ? wanted : room;
            if (size < 1) continue;
            if (!working.make(size)) {
                zav::noteOutOfMemory();
                if (withApp) {
                    ZAV_CONTINUE(262);
                } else {
                    ZAV_CONTINUE(267);
                }
                continue;
            }
            // The application's own read: checked for the plain form,
            // unchecked for WithApp; a name without a list adds nothing.
            const zav::ReadMode mode{.checkAppInfo = !withApp,
                                     .missingListIsError = false,
                                     .checkMinimumVersion = !withApp};
            SInt32 read = ZAVRecArrayReadCore(name, size, working.recs(), nullptr, mode,
                                              working.withAppRecs());
            if (read == -1) {
                result = -1;
                break;
            }
            result += read;
            // A name that fits no field in any encoding fits none for the
            // application's next records either: the walk through every
            // encoding is made once.
            bool nameFitsNot = false;
            for (SInt32 t = 0; t < read; ++t) {
                SInt32 e = next + t;
                char *appNameField = withApp ? withAppRecs[e].appName : allRecs[e].appName;
                if (nameFitsNot ||
                    !CFStringGetGenericCString(key, appNameField, sizeof(ZAVRecAll::appName))) {
                    // The element keeps its place, with an empty name.
                    appNameField[0] = '\0';
                    nameFitsNot = !zav::incomplete();
                    ZAV_CONTINUE(285);
                    continue;
                }
                if (withApp) {
                    ZAVRecWithAppCopy(&working.withAppRecs()[t], &withAppRecs[e]);
                    // The caller's element now owns the version string.
                    working.withAppRecs()[t].versionString = nullptr;
                } else {
                    ZAVRecCopy(&working.recs()[t], &allRecs[e].rec);
                }
            }
            next += read;
        }
        // An application left out for want of memory: the read failed.
        if (zav::incomplete()) result = -1;
    } while (false);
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
    SInt32 total = 0;
    zav::Pool pool;
    zav::CFRef<CFDictionaryRef> root;
    KeyList keys;
    do {
        if (!pool) {
            ZAV_GOTO(773);
            break;
        }
        zav::AppInfoMemo memo(zav::storeSnapshotsEnabled());
        root.reset(ZAVRootCopyFromFile(false, nullptr));
        if (!root) {
            ZAV_GOTO(775);
            break;
        }
        zav::StoreSnapshot snapshot(root.get());
        CFIndex entries = CFDictionaryGetCount(root.get());
        if (entries < 1) break;
        keys = copyKeys(root.get(), entries);
        if (!keys) {
            ZAV_GOTO(778);
            break;
        }
        for (CFIndex k = 0; k < entries; ++k) {
            auto key = static_cast<CFStringRef>(keys.get()[k]);
            if (!key) {
                ZAV_CONTINUE(782);
                continue;
            }
            const char *name = CFStringGetGenericCStringPtr(key);
            if (!name) {
                ZAV_CONTINUE(783);
                continue;
            }
            total += ZAVRecGetCount(name);
        }
        if (zav::incomplete()) total = 0;
    } while (false);
    ZAVConsole(CFSTR("all count %i"), static_cast<int>(total));
    return total;
}
ZAV_EXPORT_BOUNDARY(0)

} // extern "C"
