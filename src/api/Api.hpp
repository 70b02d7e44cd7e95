// The routines behind the exported functions.
#pragma once

#include "ZAVRecLib.h"

namespace zav {

// What a call of the read engine reads: which acceptance checks a record
// must pass to be delivered, and what an application without a list gives.
// Set by designated initializers, or one of the two modes below, so that
// each call says what it reads.
struct ReadMode {
    bool checkAppInfo;        // C2 (ReadCore.cpp): the file that "appinfo" names is there
    bool missingListIsError;  // no list: -1 when set, 0 when clear
    bool checkMinimumVersion; // C3 (ReadCore.cpp): the product's minimum version is met
};

// The plain reads, the count and the item read: only records that pass
// both checks; an application without a list is a failure.
inline constexpr ReadMode kCheckedRead{
    .checkAppInfo = true, .missingListIsError = true, .checkMinimumVersion = true};
// The WithApp reads and the item write: every record as it is stored; an
// application without a list is a failure.
inline constexpr ReadMode kUncheckedRead{
    .checkAppInfo = false, .missingListIsError = true, .checkMinimumVersion = false};
// The same two for each application of the all-applications reads, where
// an application without a list adds nothing.
inline constexpr ReadMode kCheckedReadOfEach{
    .checkAppInfo = true, .missingListIsError = false, .checkMinimumVersion = true};
inline constexpr ReadMode kUncheckedReadOfEach{
    .checkAppInfo = false, .missingListIsError = false, .checkMinimumVersion = false};

// The values that choose the read engine's path and its output, beside its
// parameters: a keyName walks the list by the name each output element
// carries (the keyed path; every caller gives the key "name",
// zav::keys().name); none, in list order (the sequential path). The output
// is recs, or withAppRecs for the WithApp reads.
inline constexpr CFStringRef kInListOrder = nullptr;
inline constexpr ZAVRecWithApp *kPlainOutput = nullptr;
inline constexpr ZAVRec *kWithAppOutput = nullptr;

// ZAVRecAppInfoRW reads into its first structure when one is given, and
// writes the second otherwise.
inline constexpr ZAVAppInfo *kWriteAppInfo = nullptr;
inline constexpr const ZAVAppInfo *kReadAppInfo = nullptr;

} // namespace zav

SInt32 ZAVRecArrayReadCore(const char *appName, SInt32 count, ZAVRec *recs, CFStringRef keyName,
                           zav::ReadMode mode, ZAVRecWithApp *withAppRecs);
SInt32 ZAVRecAllReadCore(SInt32 count, ZAVRecAll *allRecs, ZAVRecWithApp *withAppRecs);
SInt32 ZAVRecArrayWriteCore(const char *appName, SInt32 count, const ZAVRec *recs,
                            Boolean createList);
SInt32 ZAVRecArrayDelete(const char *appName, SInt32 count, const ZAVRec *recs);
SInt32 ZAVRecAppInfoRW(const char *appName, const char *recordName, ZAVAppInfo *readInfo,
                       const ZAVAppInfo *writeInfo);
// Between a record dictionary's "appinfo" entry and a ZAVAppInfo.
int ZAVDictionaryGetAppInfo(CFDictionaryRef record, ZAVAppInfo *appInfo);
int ZAVDictionarySetAppInfo(CFMutableDictionaryRef record, const ZAVAppInfo *appInfo);

// The count that asks the read engine's sequential path for a count: every
// record that passes is decoded into recs[0], and their number given.
inline constexpr SInt32 kZAVCountingMode = 0x7FFFFFFF;
