/*
 * ZAVCompat: the File Manager references and folder lookup.
 *
 * FSRef and FSSpec values are this layer's own and hold within one process:
 * a path and its FSSpec can each be made from the other there. An FSSpec is
 * the classic volume, parent folder and name triple; its name is a Pascal
 * string of at most 63 bytes, so a longer name cannot be an FSSpec.
 */
#ifndef ZAVCOMPAT_FILES_H
#define ZAVCOMPAT_FILES_H

#include "CoreFoundation.h"
#include "MacTypes.h"

ZAV_COMPAT_EXTERN_C_BEGIN

#pragma pack(push, 2)
typedef struct FSSpec {
    SInt16 vRefNum;
    SInt32 parID;
    unsigned char name[64]; /* Pascal string: length byte, then the bytes */
} FSSpec;
#pragma pack(pop)

typedef struct FSRef {
    UInt8 hidden[80];
} FSRef;

typedef UInt32 FSCatalogInfoBitmap;
enum { kFSCatInfoNone = 0 };
typedef struct FSCatalogInfo FSCatalogInfo; /* never filled here */
typedef struct HFSUniStr255 {
    UInt16 length;
    UInt16 unicode[255];
} HFSUniStr255;

enum {
    kOnSystemDisk = -32768,
    kOnAppropriateDisk = -32767,
    kSystemDomain = -32766,
    kLocalDomain = -32765,
    kNetworkDomain = -32764,
    kUserDomain = -32763
};

enum {
    kPreferencesFolderType = 0x70726566, /* 'pref' */
    kApplicationsFolderType = 0x61707073 /* 'apps' */
};
enum { kCreateFolder = 1, kDontCreateFolder = 0 };

/* kLocalDomain folders lie below the root named by the environment variable
 * ZAV_LOCAL_DOMAIN_ROOT (default "/"): Preferences is R/Library/Preferences
 * (made with its parents, mode 0755, when createFolder is set), Applications
 * is R/Applications (never made). fnfErr when the folder is missing. */
ZAV_COMPAT_API OSErr FSFindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder,
                                  FSRef *foundRef);
/* Succeeds only for an existing object (symbolic links followed). */
ZAV_COMPAT_API OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory);
ZAV_COMPAT_API OSStatus FSRefMakePath(const FSRef *ref, UInt8 *path, UInt32 maxPathSize);
/* Used as FSGetCatalogInfo(ref, 0, NULL, NULL, &spec, NULL): gives the FSSpec. */
ZAV_COMPAT_API OSErr FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo,
                                      FSCatalogInfo *catalogInfo, HFSUniStr255 *outName,
                                      FSSpec *fsSpec, FSRef *parentRef);
/* Fails unless the object exists. */
ZAV_COMPAT_API OSErr FSpMakeFSRef(const FSSpec *source, FSRef *newRef);

/* Between file URLs and references: succeeds only for an existing object.
 * A URL made from a reference to a folder has the directory flag set. */
ZAV_COMPAT_API Boolean CFURLGetFSRef(CFURLRef url, FSRef *fsRef);
ZAV_COMPAT_API CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef *fsRef);

ZAV_COMPAT_EXTERN_C_END

#endif /* ZAVCOMPAT_FILES_H */
