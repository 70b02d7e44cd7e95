/*
 * ZAVCompat: the few Foundation services the library uses, as C functions.
 *
 * Autorelease pools form a per-thread stack. An object handed out without
 * ownership by the functions below lives until the innermost pool that was
 * current when it was handed out is released. Without any pool such objects
 * are kept in a per-thread fallback pool that is drained when the thread
 * ends, so nothing leaks.
 */
#ifndef ZAVCOMPAT_FOUNDATION_H
#define ZAVCOMPAT_FOUNDATION_H

#include "CoreFoundation.h"

ZAV_COMPAT_EXTERN_C_BEGIN

typedef struct ZAVAutoreleasePool NSAutoreleasePool;

/* alloc + init: NULL when no pool can be made. */
ZAV_COMPAT_API NSAutoreleasePool *NSAutoreleasePoolCreate(void);
/* Releases every object put in the pool, and every pool made after it on
 * this thread that is still open. */
ZAV_COMPAT_API void NSAutoreleasePoolRelease(NSAutoreleasePool *pool);
/* Hands the caller's reference to the innermost pool; gives obj. */
ZAV_COMPAT_API CFTypeRef NSAutorelease(CFTypeRef obj);

/* One line on standard error: date and time, process name and id, the text. */
ZAV_COMPAT_API void NSLog(CFStringRef format, ...);
ZAV_COMPAT_API void NSLogv(CFStringRef format, va_list args);

/* NSString: alloc/initWithString: gives a new string the caller releases;
 * UTF8String gives a UTF-8 copy that the innermost pool owns. */
ZAV_COMPAT_API CFStringRef NSStringCreateWithString(CFStringRef aString);
ZAV_COMPAT_API const char *NSStringUTF8String(CFStringRef aString);

/* NSURL path: the path of a file URL, autoreleased; NULL for other URLs. */
ZAV_COMPAT_API CFStringRef NSURLPath(CFURLRef url);

/* NSFileManager defaultManager. fileExistsAtPath: follows symbolic links
 * (a dangling link does not exist). subpathsAtPath: every file and folder
 * below the path, at any depth, inside packages too, relative to it, in
 * depth-first order with each folder's entries sorted by name; symbolic
 * links are listed but links to folders are not followed. The array is
 * autoreleased; NULL when the path is not a readable folder. */
ZAV_COMPAT_API Boolean NSFileManagerFileExistsAtPath(CFStringRef path);
ZAV_COMPAT_API CFArrayRef NSFileManagerSubpathsAtPath(CFStringRef path);

ZAV_COMPAT_EXTERN_C_END

#endif /* ZAVCOMPAT_FOUNDATION_H */
