// Version codes, installed-product detection and record acceptance rules.
#pragma once

#include "ZAVRecLib.h"

// Version codes.
int CFStringGetMajorVersionInteger(CFStringRef versionText, UInt32 *outVersion);
UInt32 CFURLBundleGetVersionNumber(CFURLRef bundleURL);
CFStringRef CFStringCopyVersionString(CFStringRef bundlePath);
CFStringRef CFStringCreateWithVersionString(const char *versionCode);
UInt32 ZAVNumberGetInteger(CFNumberRef number);

// Installed-product detection.
int ZAVRecIsInstalled(const ZAVRec *record, const char *appName, ZAVRecWithApp *target);
int ZAVRecIsEqualToCFURLBundle(const ZAVRec *record, CFURLRef bundleURL);
SInt32 CFURLIsSerchingApplication(CFURLRef folder, CFStringRef subpath, void *context);
int ZAVRecWithAppSetFromURL(ZAVRecWithApp *target, CFURLRef bundleURL);
int ZAVRecWithAppSetFromPath(ZAVRecWithApp *target, CFStringRef bundlePath);

// Acceptance rules.
int ZAVDictionaryIsValidAppInfo(CFDictionaryRef record, UInt8 *hasAppInfo,
                                ZAVRecWithApp *target);
int ZAVDictionaryIsValid(CFDictionaryRef record);
int ZAVRecAndKeyIsCoreProduct(CFDictionaryRef record, const char *appName);
