/*
 * ZAVCompat: the Launch Services queries: an item's creator code and kind,
 * and the application preferred for a creator code.
 *
 * A folder is a package when it holds Contents/Info.plist or its name ends
 * in .app, .bundle, .plugin or .framework; a package is an application when
 * its name ends in .app or its information dictionary has
 * CFBundlePackageType "APPL". The creator code of a folder is bytes 4 to 7
 * of Contents/PkgInfo, else the four characters of CFBundleSignature, else
 * 0; of a plain file, bytes 4 to 7 of its extended attribute
 * user.com.apple.FinderInfo, else 0.
 */
#ifndef ZAVCOMPAT_LAUNCHSERVICES_H
#define ZAVCOMPAT_LAUNCHSERVICES_H

#include "CoreFoundation.h"
#include "Files.h"

ZAV_COMPAT_EXTERN_C_BEGIN

typedef UInt32 LSRequestedInfo;
enum {
    kLSRequestExtension = 0x00000001,
    kLSRequestTypeCreator = 0x00000002,
    kLSRequestBasicFlagsOnly = 0x00000004,
    kLSRequestAppTypeFlags = 0x00000008,
    kLSRequestAllFlags = 0x00000010,
    kLSRequestIconAndKind = 0x00000020,
    kLSRequestExtensionFlagsOnly = 0x00000040,
    kLSRequestAllInfo = 0xFFFFFFFF
};

typedef UInt32 LSItemInfoFlags;
enum {
    kLSItemInfoIsPlainFile = 0x00000001,
    kLSItemInfoIsPackage = 0x00000002,
    kLSItemInfoIsApplication = 0x00000004,
    kLSItemInfoIsContainer = 0x00000008,
    kLSItemInfoIsAliasFile = 0x00000010,
    kLSItemInfoIsSymlink = 0x00000020,
    kLSItemInfoIsInvisible = 0x00000040,
    kLSItemInfoIsNativeApp = 0x00000080,
    kLSItemInfoExtensionIsHidden = 0x00100000
};

typedef struct LSItemInfoRecord {
    LSItemInfoFlags flags;
    OSType filetype;
    OSType creator;
    CFStringRef extension;    /* the caller releases it when set */
    CFStringRef iconFileName; /* the caller releases it when set */
    UInt32 kindID;
} LSItemInfoRecord;

enum {
    kLSAppInTrashErr = -10660,
    kLSUnknownErr = -10810,
    kLSNotAnApplicationErr = -10811,
    kLSDataUnavailableErr = -10813,
    kLSApplicationNotFoundErr = -10814
};

ZAV_COMPAT_API OSStatus LSCopyItemInfoForURL(CFURLRef inURL, LSRequestedInfo inWhichInfo,
                                             LSItemInfoRecord *outItemInfo);
ZAV_COMPAT_API OSStatus LSCopyItemInfoForRef(const FSRef *inItemRef, LSRequestedInfo inWhichInfo,
                                             LSItemInfoRecord *outItemInfo);
/* By creator code only (bundle identifier and name are not supported and must
 * be NULL): of the application packages with that creator code below the
 * Applications folder (not looking inside packages, not following links to
 * folders), the one with the highest numeric version; equal versions go to
 * the lexicographically smallest path. kLSApplicationNotFoundErr when there
 * is none. *outAppURL, when asked for, is the caller's to release. */
ZAV_COMPAT_API OSStatus LSFindApplicationForInfo(OSType inCreator, CFStringRef inBundleID,
                                                 CFStringRef inName, FSRef *outAppRef,
                                                 CFURLRef *outAppURL);

ZAV_COMPAT_EXTERN_C_END

#endif /* ZAVCOMPAT_LAUNCHSERVICES_H */
