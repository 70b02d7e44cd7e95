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

// What the file system answered within one exported call: the outermost
// routine of every call that reaches the store installs one (a writer
// before it takes the lock, so that the lock's folder is asked once too),
// and the routines nested in it share it. While it lives on this thread,
// the compat layer asks the kernel about a path once
// (ZAVCompatFileAnswersBegin); a path and creator code that passed the
// application-info check pass again without asking; and a bundle's version
// text is read from its Info.plist once. A writer's save comes last, so no
// answer is asked for after the store changed. Only passes are kept, so a
// rejection is checked (and any diagnostic line written) as often as
// before. Nothing outlives the memo; `active` false installs nothing, nor
// does a memo made while another is installed.
class AppInfoMemo {
  public:
    explicit AppInfoMemo(bool active);
    ~AppInfoMemo();
    AppInfoMemo(const AppInfoMemo &) = delete;
    AppInfoMemo &operator=(const AppInfoMemo &) = delete;

  private:
    bool installed_ = false;
};

// The installed memo's answers: whether a path and creator passed; and the
// version text of the bundle at a path, when known: true, with *text a new
// reference (or NULL: the bundle declares none). Without a memo nothing is
// known and nothing is kept.
bool appInfoPassed(CFStringRef path, CFStringRef creator);
void rememberAppInfoPass(CFStringRef path, CFStringRef creator);
bool rememberedVersionText(CFStringRef bundlePath, CFStringRef *text);
void rememberVersionText(CFStringRef bundlePath, CFStringRef text);

} // namespace zav
