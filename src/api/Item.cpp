// Item access: one code or one flag bit of one record, found through the
// read engine's keyed path and, for the write, stored through the write core.

#include <cstring>

#include "api/Api.hpp"
#include "frame/Frame.hpp"
#include "store/Store.hpp"
#include "trust/Trust.hpp"

namespace {

constexpr UInt32 kLastItem = kZAVItemInformationBit29;

// A name that, with its NUL, fits a record's name field.
bool nameFits(const char *recordName)
{
    return strnlen(recordName, sizeof(ZAVRec::name)) < sizeof(ZAVRec::name);
}

// A key record: zero bytes throughout and the requested name.
void makeKeyRecord(ZAVRec *key, const char *recordName)
{
    memset(key, 0, sizeof *key);
    memcpy(key->name, recordName, strlen(recordName) + 1);
}

UInt32 flagOfItem(UInt32 item)
{
    switch (item) {
    case kZAVItemInformationBit31:
        return 0x80000000u;
    case kZAVItemInformationBit30:
        return 0x40000000u;
    default:
        return 0x20000000u;
    }
}

char *codeOfItem(ZAVRec *record, UInt32 item)
{
    switch (item) {
    case kZAVItemRegion:
        return record->region;
    case kZAVItemLanguage:
        return record->language;
    case kZAVItemVersion:
        return record->version;
    default:
        return nullptr;
    }
}

} // namespace

extern "C" {

ZAVRECLIB_API SInt32 ZAVRecItemRead(const char *appName, const char *recordName, UInt32 item,
                                    UInt32 *value)
try {
    zav::CallScope scope;
    if (!appName || !recordName || !value || !nameFits(recordName)) {
        ZAV_GOTO(ZAVRecItemRead, 566);
        return 0;
    }
    ZAVRec key;
    makeKeyRecord(&key, recordName);
    if (ZAVRecArrayReadCore(appName, 1, &key, zav::keys().name, zav::kCheckedRead,
                            zav::kPlainOutput) != 1)
        return 0;
    if (item > kLastItem) return 0;
    if (char *code = codeOfItem(&key, item)) {
        memcpy(value, code, 4);
    } else {
        *value = (key.information & flagOfItem(item)) ? 1 : 0;
    }
    return 1;
}
ZAV_EXPORT_BOUNDARY(0)

ZAVRECLIB_API SInt32 ZAVRecItemWrite(const char *appName, const char *recordName, UInt32 item,
                                     UInt32 *value)
try {
    zav::CallScope scope;
    if (!appName || !recordName || !value || !nameFits(recordName)) {
        ZAV_GOTO(ZAVRecItemWrite, 605);
        return 0;
    }
    // The read and the write of the record in one transaction, so that
    // another writer's change to it in between is not lost; the write
    // changes the tree the read loaded. A lock not given fails the write as
    // the write core's own would.
    zav::WriterTransaction store(zav::WriterTransaction::ReadThenWrite{},
                                 ZAV_GOTO_LINE(ZAVRecArrayWriteCore, 473));
    if (!store) return 0;
    ZAVRec key;
    makeKeyRecord(&key, recordName);
    const SInt32 found = ZAVRecArrayReadCore(appName, 1, &key, zav::keys().name,
                                             zav::kUncheckedRead, zav::kPlainOutput);
    if (found != 1) {
        // A record made from nothing over one that could not be read would
        // wipe its other fields.
        if (zav::incomplete()) return 0;
        makeKeyRecord(&key, recordName);
        memcpy(key.region, "    ", 4);
        memcpy(key.language, "    ", 4);
        memcpy(key.version, "    ", 4);
        key.information = 0;
    }
    if (item > kLastItem) return 0;
    if (char *code = codeOfItem(&key, item)) {
        memcpy(code, value, 4);
    } else if (*value) {
        key.information |= flagOfItem(item);
    } else {
        key.information &= ~flagOfItem(item);
    }
    return ZAVRecArrayWriteCore(appName, 1, &key, false) == 1 ? 1 : 0;
}
ZAV_EXPORT_BOUNDARY(0)

} // extern "C"
