// Deleting: every record of given names from one application's list, or an
// application's whole list. Both load the store for writing under the
// writer's lock and save it whole.

#include "api/Api.hpp"
#include "frame/Frame.hpp"
#include "records/Records.hpp"
#include "store/Store.hpp"
#include "trust/Trust.hpp"

SInt32 ZAVRecArrayDelete(const char *appName, SInt32 count, const ZAVRec *recs)
{
    zav::CallScope scope;
    zav::Pool pool;
    if (!pool) {
        ZAV_GOTO(ZAVRecArrayDelete, 663);
        return -1;
    }
    if (!appName || !recs || count < 1) {
        ZAV_GOTO(ZAVRecArrayDelete, 664);
        return -1;
    }
    // What the file system answers is asked once in this call; a save at
    // its end is what changes the store.
    zav::AppInfoMemo memo(zav::storeSnapshotsEnabled());
    // Held from before the load until after the save, so that no other
    // writer's changes are lost in between.
    zav::StoreWriteLock lock;
    if (!lock.held()) {
        ZAV_GOTO(ZAVRecArrayDelete, 667);
        return -1;
    }
    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(true, nullptr));
    if (!root) {
        ZAV_GOTO(ZAVRecArrayDelete, 667);
        return -1;
    }
    Boolean nameExists = true;
    CFMutableArrayRef list = ZAVRootGetArrayForName(root.get(), appName, false, &nameExists);
    if (!list) return nameExists ? -1 : 0;

    SInt32 removed = 0;
    for (SInt32 i = 0; i < count; ++i) {
        zav::RequestMatch matches(&recs[i], zav::keys().name);
        // Downwards, so that a removal never makes the walk skip an element.
        for (CFIndex j = CFArrayGetCount(list) - 1; j >= 0; --j) {
            const void *value = CFArrayGetValueAtIndex(list, j);
            if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID()) {
                ZAV_CONTINUE(ZAVRecArrayDelete, 677);
                continue;
            }
            if (matches(static_cast<CFDictionaryRef>(value))) {
                CFArrayRemoveValueAtIndex(list, j);
                ++removed;
            }
        }
    }
    if (CFArrayGetCount(list) == 0) {
        // The list goes with its entry; it is not used after this.
        ZAVRootDeleteArrayForName(const_cast<CFMutableDictionaryRef>(root.get()), appName);
    }
    if (zav::incomplete()) return -1;
    if (!ZAVRootSaveToFile(root.get())) return -1;
    return removed;
}

extern "C" {

ZAVRECLIB_API SInt32 ZAVRecDelete(const char *appName, const ZAVRec *record)
try {
    zav::CallScope scope;
    return ZAVRecArrayDelete(appName, 1, record) > 0 ? 1 : 0;
}
ZAV_EXPORT_BOUNDARY(0)

ZAVRECLIB_API SInt32 ZAVRecAllDelete(const char *appName)
try {
    zav::CallScope scope;
    zav::Pool pool;
    if (!pool) {
        ZAV_GOTO(ZAVRecAllDelete, 703);
        return -1;
    }
    if (!appName) {
        ZAV_GOTO(ZAVRecAllDelete, 704);
        return -1;
    }
    // What the file system answers is asked once in this call; a save at
    // its end is what changes the store.
    zav::AppInfoMemo memo(zav::storeSnapshotsEnabled());
    zav::StoreWriteLock lock;
    if (!lock.held()) {
        ZAV_GOTO(ZAVRecAllDelete, 707);
        return -1;
    }
    zav::CFRef<CFDictionaryRef> root(ZAVRootCopyFromFile(true, nullptr));
    if (!root) {
        ZAV_GOTO(ZAVRecAllDelete, 707);
        return -1;
    }
    SInt32 removed =
        ZAVRootDeleteArrayForName(const_cast<CFMutableDictionaryRef>(root.get()), appName);
    if (removed < 0 || zav::incomplete()) return -1;
    return ZAVRootSaveToFile(root.get()) ? removed : -1;
}
ZAV_EXPORT_BOUNDARY(-1)

} // extern "C"
