// The read entry points and the per-application count: each sets the read
// engine to one configuration and turns its result into its own.

#include <cstring>

#include "api/Api.hpp"
#include "frame/Frame.hpp"

namespace {

// A NULL name is left to the engine, which reports it with its own line.
bool fitsAppName(const char *appName)
{
    return !appName ||
           strnlen(appName, sizeof(ZAVRecWithApp{}.appName)) < sizeof(ZAVRecWithApp{}.appName);
}

} // namespace

extern "C" {

ZAVRECLIB_API SInt32 ZAVRecRead(const char *appName, ZAVRec *record)
try {
    zav::CallScope scope;
    const SInt32 read = ZAVRecArrayReadCore(appName, 1, record, zav::keys().name, zav::kCheckedRead,
                                            zav::kPlainOutput);
    return read == 1 ? 1 : 0;
}
ZAV_EXPORT_BOUNDARY(0)

// The installer twins are the plain reads under a second name. Calling them,
// rather than repeating their bodies, also keeps each twin a function of its
// own in the debugging information (identical bodies are folded into one),
// which is what the ABI check reads its signature from.
ZAVRECLIB_API SInt32 ZAVRecReadInstaller(const char *appName, ZAVRec *record)
{
    return ZAVRecRead(appName, record);
}

ZAVRECLIB_API SInt32 ZAVRecReadWithApp(const char *appName, const char *recordName,
                                       ZAVRecWithApp *record)
try {
    zav::CallScope scope;
    if (!recordName || !record) return 0;
    // The name and its NUL must fit the record's name field, and the
    // application's name must fit the appName field it is copied into.
    size_t length = strnlen(recordName, sizeof record->rec.name);
    if (length >= sizeof record->rec.name || !fitsAppName(appName)) return 0;
    memcpy(record->rec.name, recordName, length + 1);
    const SInt32 read = ZAVRecArrayReadCore(appName, 1, zav::kWithAppOutput, zav::keys().name,
                                            zav::kUncheckedRead, record);
    return read == 1 ? 1 : 0;
}
ZAV_EXPORT_BOUNDARY(0)

ZAVRECLIB_API SInt32 ZAVRecArrayRead(const char *appName, SInt32 count, ZAVRec *recs)
try {
    zav::CallScope scope;
    return ZAVRecArrayReadCore(appName, count, recs, zav::kInListOrder, zav::kCheckedRead,
                               zav::kPlainOutput);
}
ZAV_EXPORT_BOUNDARY(-1)

ZAVRECLIB_API SInt32 ZAVRecArrayReadInstaller(const char *appName, SInt32 count, ZAVRec *recs)
{
    return ZAVRecArrayRead(appName, count, recs);
}

ZAVRECLIB_API SInt32 ZAVRecArrayReadWithApp(const char *appName, SInt32 count, ZAVRecWithApp *recs)
try {
    zav::CallScope scope;
    if (!fitsAppName(appName)) return -1;
    return ZAVRecArrayReadCore(appName, count, zav::kWithAppOutput, zav::kInListOrder,
                               zav::kUncheckedRead, recs);
}
ZAV_EXPORT_BOUNDARY(-1)

ZAVRECLIB_API SInt32 ZAVRecGetCount(const char *appName)
try {
    zav::CallScope scope;
    SInt32 result = 0;
    if (!appName) {
        ZAV_GOTO(ZAVRecGetCount, 728);
    } else {
        ZAVRec scratch = {};
        result = ZAVRecArrayReadCore(appName, kZAVCountingMode, &scratch, zav::kInListOrder,
                                     zav::kCheckedRead, zav::kPlainOutput);
        if (result < 0) result = 0;
    }
    ZAVConsole(CFSTR("count %i"), static_cast<int>(result));
    return result;
}
ZAV_EXPORT_BOUNDARY(0)

} // extern "C"
