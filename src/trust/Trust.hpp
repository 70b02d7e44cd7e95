// Version codes, installed-product detection and record acceptance rules.
#pragma once

#include <cstddef>

#include "ZAVRecLib.h"
#include "frame/Frame.hpp"
#include "records/Records.hpp"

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

// What the application-info check found of a record dictionary, in the
// order it looks. ZAVDictionaryIsValidAppInfo gives whether it accepts.
enum class AppInfoFinding : unsigned char {
    NoAppInfo,         // no "appinfo" dictionary: nothing to check
    Passed,            // the file at "path" is there with the "creator" code
    PathNotString,     // "path" missing or not a string
    CreatorNotString,  // "creator" missing or not a string
    FileGone,          // nothing at the path
    CreatorUnreadable, // the creator code of what is there cannot be read
    CreatorDiffers,    // what is there has another creator code
};
struct AppInfoCheck {
    AppInfoFinding finding = AppInfoFinding::NoAppInfo;
    OSType foundCreator = 0; // CreatorDiffers: the code the file has
    bool accepted() const
    {
        return finding == AppInfoFinding::NoAppInfo || finding == AppInfoFinding::Passed;
    }
    AppInfoCheck &found(AppInfoFinding f)
    {
        finding = f;
        return *this;
    }
};
// The application-info check itself (ZAVDictionaryIsValidAppInfo's
// arguments, lines and effects).
AppInfoCheck checkAppInfo(CFDictionaryRef record, UInt8 *hasAppInfo, ZAVRecWithApp *target);

// The minimum-version rule (ZAVDictionaryIsValid's lines and console line):
// whether it is met, and for a "Varno Develop" record the decimal reading
// of its version.
// Varno Develop records below this decimal reading (version 4.2.0: its
// digits are the version's) are not vouched for.
inline constexpr UInt32 kMinimumVersion = 4200;
struct MinimumVersionCheck {
    bool met = true;
    UInt32 reading = 0;
};
MinimumVersionCheck checkMinimumVersion(CFDictionaryRef record);

// The read engine's walk over an application's list, and the verdict on
// one element: whether the plain reads deliver it and, when not, why.
// Every element the walk visits passes three checks, in this order, or is
// passed over:
//   C1  it is a dictionary;
//   C2  when checked, the application file that its "appinfo" names is
//       there with its creator code (checkAppInfo);
//   C3  when checked, a "Varno Develop" record is at least version 4.2.0
//       (checkMinimumVersion).
// The plain reads check both; the WithApp reads and the item write neither.
struct Checks {
    bool appInfo;
    bool minimumVersion;
};
inline constexpr Checks kPlainChecks{true, true};

enum class Refusal : unsigned char {
    None,           // delivered
    NotDictionary,  // C1
    AppInfo,        // C2: see Verdict::appInfo
    MinimumVersion, // C3: see Verdict::versionReading
    // It passes the checks but does not decode: the plain reads fail on it.
    DoesNotDecode,
    // By name: the reads for its name stop at another element (an earlier
    // one of the name that passes the checks), or at none.
    AnotherByName,
};
struct Verdict {
    Refusal refusal = Refusal::None;
    AppInfoCheck appInfo;
    UInt32 versionReading = 0; // a "Varno Develop" record's, when read
    // By name: the element the reads for its name stop at, or -1.
    CFIndex byName = -1;
    explicit operator bool() const { return refusal == Refusal::None; }
};
inline bool isDictionaryElement(CFTypeRef element)
{
    return element && CFGetTypeID(element) == CFDictionaryGetTypeID();
}

// The checks C1 to C3 of one element, as the walk makes them (inline: the
// walk asks them of every element it visits).
inline Verdict checkElement(CFTypeRef element, Checks checks)
{
    Verdict verdict;
    if (!isDictionaryElement(element)) {
        verdict.refusal = Refusal::NotDictionary;
        return verdict;
    }
    auto record = static_cast<CFDictionaryRef>(element);
    if (checks.appInfo) {
        verdict.appInfo = checkAppInfo(record, nullptr, nullptr);
        if (!verdict.appInfo.accepted()) {
            verdict.refusal = Refusal::AppInfo;
            return verdict;
        }
    }
    if (checks.minimumVersion) {
        const MinimumVersionCheck check = checkMinimumVersion(record);
        verdict.versionReading = check.reading;
        if (!check.met) verdict.refusal = Refusal::MinimumVersion;
    }
    return verdict;
}

// Where the walk goes next: from element `from` on, the first element that
// passes `checks` and, when `matches` is given, carries the requested name;
// -1 after the last. An element that is not a dictionary is passed over
// with the line `notDictionary` (the engine's CONTINUE line). The count is
// read at every step: a walk never trusts an earlier one.
inline CFIndex nextElement(CFArrayRef list, CFIndex from, Checks checks, RequestMatch *matches,
                           ContinueLine notDictionary)
{
    for (CFIndex j = from; j < CFArrayGetCount(list); ++j) {
        CFTypeRef element = CFArrayGetValueAtIndex(list, j);
        const Verdict checked = checkElement(element, checks);
        if (checked.refusal == Refusal::NotDictionary) {
            notDictionary.write();
            continue;
        }
        if (!checked) continue;
        if (matches && !(*matches)(static_cast<CFDictionaryRef>(element))) continue;
        return j;
    }
    return -1;
}
// Whether the array reads and the count (which walk the list in order)
// deliver one element: it passes the checks and decodes.
Verdict plainReadVerdict(CFTypeRef element);
// Whether the reads by name (ZAVRecRead, ZAVRecItemRead), asked for the
// name of element `index` of the list, deliver that element: their walk
// must stop there, and it must decode.
Verdict plainReadByNameVerdict(CFArrayRef list, CFIndex index);
// Whether the WithApp reads pass over an element of `appName`'s list: one
// that is not a dictionary, and a core product's own record that does not
// decode (store step S1, ReadCore.cpp). Of the others, one that does not
// decode fails them.
bool withAppReadsPassOver(CFTypeRef element, const char *appName);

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
