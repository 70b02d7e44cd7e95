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
int ZAVDictionaryIsValidAppInfo(CFDictionaryRef record, UInt8 *hasAppInfo, ZAVRecWithApp *target);
int ZAVDictionaryIsValid(CFDictionaryRef record);
int ZAVRecAndKeyIsCoreProduct(CFDictionaryRef record, const char *appName);

namespace zav {

// The application-info check of one all-applications call. The call checks
// every record twice (its count, then its read), and the records of one
// application usually name the same file: while a memo lives on this
// thread, a path and creator code that passed the check pass again without
// asking the file system. Only passes are kept, so a rejection is checked
// (and any diagnostic line written) as often as before. Nothing outlives
// the memo; `active` false installs nothing.
class AppInfoMemo {
  public:
    explicit AppInfoMemo(bool active);
    ~AppInfoMemo();
    AppInfoMemo(const AppInfoMemo &) = delete;
    AppInfoMemo &operator=(const AppInfoMemo &) = delete;

  private:
    bool installed_ = false;
    void *previous_ = nullptr;
};

} // namespace zav
