/*
 * ZAVRecLib: the machine-wide registry of records about Varno Software's
 * applications, kept in one XML property list.
 *
 * Every function loads the store file afresh; the changing ones save it whole
 * before they return, under the writers' lock. Names are NUL-terminated byte
 * strings of at most 31 bytes; four-character codes are four bytes, the
 * first character first (in the store file: big-endian 32-bit integers).
 * The manual: ZAVRecLib(3) and a page for each function.
 */
#ifndef ZAVRECLIB_H
#define ZAVRECLIB_H

#include <ZAVCompat/MacTypes.h>
#include <ZAVCompat/CoreFoundation.h>
#include <ZAVCompat/Files.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZAVRECLIB_BUILDING)
#define ZAVRECLIB_API __attribute__((visibility("default")))
#else
#define ZAVRECLIB_API
#endif

/* One record: 56 bytes. */
typedef struct ZAVRec {
    char name[32];      /* NUL-terminated, at most 31 bytes */
    char region[4];     /* four-character code */
    char language[4];   /* four-character code */
    char version[4];    /* four-character version code, such as "420 " */
    UInt32 information; /* flag word; bits 31, 30 and 29 are addressed */
    UInt8 reserved[8];  /* never stored or read; left as the caller set it */
} ZAVRec;

/* An element of the all-applications read: 88 bytes. */
typedef struct ZAVRecAll {
    char appName[32];
    ZAVRec rec;
} ZAVRecAll;

/* A record with what was found of its application on disk: 104 bytes. */
typedef struct ZAVRecWithApp {
    char appName[32];
    ZAVRec rec;
    UInt8 installed;           /* 1 when the application was found */
    char installedVersion[4];  /* its version code; zero bytes when none */
    CFStringRef versionString; /* its version text, the caller's to CFRelease */
} ZAVRecWithApp;

/* Where a record's application file lies: 74 bytes, 2-byte packed. */
#pragma pack(push, 2)
typedef struct ZAVAppInfo {
    OSType creator;
    FSSpec spec;
} ZAVAppInfo;
#pragma pack(pop)

/* Item selectors of ZAVRecItemRead and ZAVRecItemWrite; above 5 is refused. */
enum {
    kZAVItemRegion = 0,
    kZAVItemLanguage = 1,
    kZAVItemVersion = 2,
    kZAVItemInformationBit31 = 3,
    kZAVItemInformationBit30 = 4,
    kZAVItemInformationBit29 = 5
};

/* The eighteen functions, each with its manual page. The plain reads and the counts deliver only
 * records the library can vouch for (an application file that still exists with its stated
 * creator code; "Varno Develop" records from version 4.2.0); the WithApp reads deliver every
 * record with its installation information. */

/* 1: the first record named record->name that passes the checks is in *record; else 0. */
ZAVRECLIB_API SInt32 ZAVRecRead(const char *appName, ZAVRec *record);
/* ZAVRecRead under a second name: the same results and effects. */
ZAVRECLIB_API SInt32 ZAVRecReadInstaller(const char *appName, ZAVRec *record);
/* 1: the first record named recordName is in *record with its installation info; else 0. */
ZAVRECLIB_API SInt32 ZAVRecReadWithApp(const char *appName, const char *recordName,
                                       ZAVRecWithApp *record);
/* Number of records that pass the checks put in recs, in list order (0 to count); -1: failed. */
ZAVRECLIB_API SInt32 ZAVRecArrayRead(const char *appName, SInt32 count, ZAVRec *recs);
/* ZAVRecArrayRead under a second name: the same results and effects. */
ZAVRECLIB_API SInt32 ZAVRecArrayReadInstaller(const char *appName, SInt32 count, ZAVRec *recs);
/* Number of records put in recs in list order, unchecked, with installation info; -1: failed. */
ZAVRECLIB_API SInt32 ZAVRecArrayReadWithApp(const char *appName, SInt32 count, ZAVRecWithApp *recs);
/* Number of records ZAVRecArrayRead delivers for the application; 0 on any failure. */
ZAVRECLIB_API SInt32 ZAVRecGetCount(const char *appName);

/* Number of all applications' checked records put in recs (never past count); -1 or 0: failed. */
ZAVRECLIB_API SInt32 ZAVRecAllRead(SInt32 count, ZAVRecAll *recs);
/* As ZAVRecAllRead, unchecked, with installation info; -1 also for a record that won't decode. */
ZAVRECLIB_API SInt32 ZAVRecAllReadWithApp(SInt32 count, ZAVRecWithApp *recs);
/* Number of elements the all-applications reads fill; 0 on any failure. */
ZAVRECLIB_API SInt32 ZAVRecGetAllCount(void);

/* 1: the record was stored (first of its name updated, else appended) and saved; else 0. */
ZAVRECLIB_API SInt32 ZAVRecWrite(const char *appName, const ZAVRec *record);
/* Number of records stored (updated or appended); 0 when the call or its save failed. */
ZAVRECLIB_API SInt32 ZAVRecArrayWrite(const char *appName, SInt32 count, const ZAVRec *recs);

/* 1: at least one record named record->name was removed and the store saved; else 0. */
ZAVRECLIB_API SInt32 ZAVRecDelete(const char *appName, const ZAVRec *record);
/* Number of elements the removed list held (0: there was none); -1: failed. */
ZAVRECLIB_API SInt32 ZAVRecAllDelete(const char *appName);

/* 1: the record's application file (existing) and creator are in *appInfo; else 0. Never saves. */
ZAVRECLIB_API SInt32 ZAVRecReadAppInfo(const char *appName, const char *recordName,
                                       ZAVAppInfo *appInfo);
/* 1: *appInfo (an existing file) was stored as the record's application and saved; else 0. */
ZAVRECLIB_API SInt32 ZAVRecWriteAppInfo(const char *appName, const char *recordName,
                                        const ZAVAppInfo *appInfo);

/* 1: *value holds the code or bit (1 or 0) item selects of a record that passes the checks. */
ZAVRECLIB_API SInt32 ZAVRecItemRead(const char *appName, const char *recordName, UInt32 item,
                                    UInt32 *value);
/* 1: that code or bit was set from *value and the record (new one: default codes) stored. */
ZAVRECLIB_API SInt32 ZAVRecItemWrite(const char *appName, const char *recordName, UInt32 item,
                                     UInt32 *value);

#ifdef __cplusplus
}
#endif

/* The layouts are part of the interface: callers exchange arrays with these
 * strides. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define ZAVRECLIB_STATIC_ASSERT static_assert
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZAVRECLIB_STATIC_ASSERT _Static_assert
#else
/* Older C and C++ (code ported from the Mac is often C++98): a file-scope
 * array whose size is negative when the layout is wrong. */
#define ZAVRECLIB_ASSERT_CAT2(a, b) a##b
#define ZAVRECLIB_ASSERT_CAT(a, b) ZAVRECLIB_ASSERT_CAT2(a, b)
#define ZAVRECLIB_STATIC_ASSERT(cond, text)                                                        \
    typedef char ZAVRECLIB_ASSERT_CAT(ZAVRecLibLayoutCheck, __LINE__)[(cond) ? 1 : -1]
#endif
ZAVRECLIB_STATIC_ASSERT(sizeof(ZAVRec) == 56, "ZAVRec is 56 bytes");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRec, name) == 0, "ZAVRec.name");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRec, region) == 32, "ZAVRec.region");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRec, language) == 36, "ZAVRec.language");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRec, version) == 40, "ZAVRec.version");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRec, information) == 44, "ZAVRec.information");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRec, reserved) == 48, "ZAVRec.reserved");
ZAVRECLIB_STATIC_ASSERT(sizeof(ZAVRecAll) == 88, "ZAVRecAll is 88 bytes");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRecAll, appName) == 0, "ZAVRecAll.appName");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRecAll, rec) == 32, "ZAVRecAll.rec");
ZAVRECLIB_STATIC_ASSERT(sizeof(ZAVRecWithApp) == 104, "ZAVRecWithApp is 104 bytes");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRecWithApp, appName) == 0, "ZAVRecWithApp.appName");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRecWithApp, rec) == 32, "ZAVRecWithApp.rec");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRecWithApp, installed) == 88, "ZAVRecWithApp.installed");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRecWithApp, installedVersion) == 89,
                        "ZAVRecWithApp.installedVersion");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVRecWithApp, versionString) == 96,
                        "ZAVRecWithApp.versionString");
ZAVRECLIB_STATIC_ASSERT(sizeof(FSSpec) == 70, "FSSpec is 70 bytes");
ZAVRECLIB_STATIC_ASSERT(offsetof(FSSpec, vRefNum) == 0, "FSSpec.vRefNum");
ZAVRECLIB_STATIC_ASSERT(offsetof(FSSpec, parID) == 2, "FSSpec.parID");
ZAVRECLIB_STATIC_ASSERT(offsetof(FSSpec, name) == 6, "FSSpec.name");
ZAVRECLIB_STATIC_ASSERT(sizeof(ZAVAppInfo) == 74, "ZAVAppInfo is 74 bytes");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVAppInfo, creator) == 0, "ZAVAppInfo.creator");
ZAVRECLIB_STATIC_ASSERT(offsetof(ZAVAppInfo, spec) == 4, "ZAVAppInfo.spec");
#undef ZAVRECLIB_STATIC_ASSERT
#undef ZAVRECLIB_ASSERT_CAT
#undef ZAVRECLIB_ASSERT_CAT2

#endif /* ZAVRECLIB_H */
