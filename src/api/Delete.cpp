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
    zav::WriterTransaction store(ZAV_GOTO_LINE(ZAVRecArrayDelete, 667));
    if (!store) return -1;
    Boolean nameExists = true;
    CFMutableArrayRef list = ZAVRootGetArrayForName(store.root(), appName, false, &nameExists);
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
        ZAVRootDeleteArrayForName(store.root(), appName);
    }
    // A failed save has no line of this routine's.
    return store.save() ? removed : -1;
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
    zav::WriterTransaction store(ZAV_GOTO_LINE(ZAVRecAllDelete, 707));
    if (!store) return -1;
    const SInt32 removed = ZAVRootDeleteArrayForName(store.root(), appName);
    if (removed < 0) return -1;
    return store.save() ? removed : -1;
}
ZAV_EXPORT_BOUNDARY(-1)

} // extern "C"
