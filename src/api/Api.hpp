// The routines behind the exported functions.
#pragma once

#include "ZAVRecLib.h"

SInt32 ZAVRecArrayReadCore(const char *appName, SInt32 count, ZAVRec *recs, CFStringRef keyName,
                           Boolean checkAppInfo, Boolean missingListIsError,
                           Boolean checkMinimumVersion, ZAVRecWithApp *withAppRecs);
SInt32 ZAVRecAllReadCore(SInt32 count, ZAVRecAll *allRecs, ZAVRecWithApp *withAppRecs);
SInt32 ZAVRecArrayWriteCore(const char *appName, SInt32 count, const ZAVRec *recs,
                            Boolean createList);
SInt32 ZAVRecArrayDelete(const char *appName, SInt32 count, const ZAVRec *recs);
SInt32 ZAVRecAppInfoRW(const char *appName, const char *recordName, ZAVAppInfo *readInfo,
                       const ZAVAppInfo *writeInfo);
// Between a record dictionary's "appinfo" entry and a ZAVAppInfo.
int ZAVDictionaryGetAppInfo(CFDictionaryRef record, ZAVAppInfo *appInfo);
int ZAVDictionarySetAppInfo(CFMutableDictionaryRef record, const ZAVAppInfo *appInfo);

// The counting mode's count.
#define kZAVCountingMode 0x7FFFFFFF
