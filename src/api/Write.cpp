// The write family: records stored in an application's list, updated by
// name or appended, and the whole store saved.
#include "api/Api.hpp"

#include "frame/Frame.hpp"
#include "records/Records.hpp"
#include "store/Store.hpp"
#include "trust/Trust.hpp"

SInt32 ZAVRecArrayWriteCore(const char *appName, SInt32 count, const ZAVRec *recs,
                            Boolean createList)
{
    zav::CallScope scope;
    zav::Pool pool;
    if (!pool) {
        ZAV_GOTO(ZAVRecArrayWriteCore, 469);
        return 0;
    }
    if (!appName || !recs || count <= 0) {
        ZAV_GOTO(ZAVRecArrayWriteCore, 470);
        return 0;
    }

    zav::WriterTransaction store(ZAV_GOTO_LINE(ZAVRecArrayWriteCore, 473));
    if (!store) return 0;
    CFMutableArrayRef list = ZAVRootGetArrayForName(store.root(), appName, createList, nullptr);
    if (!list) return 0;

    CFStringRef nameKey = zav::keys().name;
    SInt32 stored = 0;
    for (SInt32 r = 0; r < count; ++r) {
        const ZAVRec *record = &recs[r];
        zav::RequestMatch matches(record, nameKey);
        bool matched = false;
        // The count is read afresh: a record appended earlier in this call is
        // part of the list for the records after it.
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            CFTypeRef element = CFArrayGetValueAtIndex(list, i);
            if (!element || CFGetTypeID(element) != CFDictionaryGetTypeID()) {
                ZAV_CONTINUE(ZAVRecArrayWriteCore, 481);
                continue;
            }
            // Mutable, as every container of a tree loaded for writing.
            auto dictionary =
                const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(element));
            if (matches(dictionary)) {
                if (CFDictionarySetValueFromZAVRec(dictionary, record)) ++stored;
                matched = true;
                break;
            }
        }
        if (!matched && ZAVArrayAppendZAVRec(list, record)) ++stored;
    }

    if (!store.save(ZAV_GOTO_LINE(ZAVRecArrayWriteCore, 497))) return 0;
    return stored;
}

extern "C" {

ZAVRECLIB_API SInt32 ZAVRecArrayWrite(const char *appName, SInt32 count, const ZAVRec *recs)
try {
    zav::CallScope scope;
    return ZAVRecArrayWriteCore(appName, count, recs, 1);
}
ZAV_EXPORT_BOUNDARY(0)

ZAVRECLIB_API SInt32 ZAVRecWrite(const char *appName, const ZAVRec *record)
try {
    zav::CallScope scope;
    return ZAVRecArrayWrite(appName, 1, record) == 1 ? 1 : 0;
}
ZAV_EXPORT_BOUNDARY(0)

} // extern "C"
