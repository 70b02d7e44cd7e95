/*
 * ZAVCompat: our stand-in, on Linux, for the Mac OS X services that
 * ZAVRecLib was written against (Core Foundation, the File Manager, Launch
 * Services, Foundation). C linkage, Mac names and signatures.
 */
#ifndef ZAVCOMPAT_ZAVCOMPAT_H
#define ZAVCOMPAT_ZAVCOMPAT_H

#include "MacTypes.h"
#include "CoreFoundation.h"
#include "Files.h"
#include "LaunchServices.h"
#include "Foundation.h"
#include "FileAccess.h"

ZAV_COMPAT_EXTERN_C_BEGIN

/* The file system's answers within one call of the caller: between Begin
 * and End on this thread, the layer asks the kernel about a path (stat,
 * lstat, and so an existence test, a file reference, an item's kind) once
 * and answers again from memory. Nested pairs share the outermost one; its
 * End forgets everything. What the layer itself creates meanwhile (a
 * folder) is asked again, but a file that the caller writes, renames or
 * removes in between is not seen: End before asking about such a file.
 * The small property lists read meanwhile share one expat parser, reset for
 * each, and one hash salt; End frees it. */
ZAV_COMPAT_API void ZAVCompatFileAnswersBegin(void);
ZAV_COMPAT_API void ZAVCompatFileAnswersEnd(void);

/* stat(2) of path, answered as the layer's own looks are: between Begin and
 * End the answer the call already has serves. 0, or -1 with errno. */
struct stat;
ZAV_COMPAT_API int ZAVCompatStat(const char *path, struct stat *st);

/* The creator code of the object at path, as NSFileManagerFileExistsAtPath
 * and LSCopyItemInfoForRef's kLSRequestTypeCreator (on FSPathMakeRef's
 * reference) tell it together, in fewer looks: a bundle folder whose
 * Contents/PkgInfo is a regular file costs the look at that file and its
 * read. noErr with *creator (0 when the object declares none); fnfErr when
 * nothing is there; otherwise the error either call gives. */
ZAV_COMPAT_API OSStatus ZAVCompatGetCreatorAtPath(CFStringRef path, OSType *creator);

ZAV_COMPAT_EXTERN_C_END

#endif /* ZAVCOMPAT_ZAVCOMPAT_H */
