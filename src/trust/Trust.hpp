// Version codes, installed-product detection and record acceptance rules.
#pragma once

#include <cstddef>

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
int ZAVDictionaryIsValidAppInfo(CFDictionaryRef record, UInt8 *hasAppInfo, ZAVRecWithApp *target);
int ZAVDictionaryIsValid(CFDictionaryRef record);
int ZAVRecAndKeyIsCoreProduct(CFDictionaryRef record, const char *appName);

namespace zav {

// The value's uppercase hexadecimal digits as printf's "%X" gives them, into
// `out` (room for 8, no NUL); gives their count.
size_t hexDigits(UInt32 value, char *out);

// What the call (zav::Call) knows of application files: whether a path and
// creator passed the application-info check, so that they pass again
// without asking; and the version text of the bundle at a path, when known:
// true, with *text a new reference (or NULL: the bundle declares none).
// Only passes are kept, so a rejection is checked (and any diagnostic line
// written) each time. Outside a call that shares, nothing is known and
// nothing is kept.
bool appInfoPassed(CFStringRef path, CFStringRef creator);
void rememberAppInfoPass(CFStringRef path, CFStringRef creator);
bool rememberedVersionText(CFStringRef bundlePath, CFStringRef *text);
void rememberVersionText(CFStringRef bundlePath, CFStringRef text);

} // namespace zav
