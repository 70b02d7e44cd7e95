/*
 * ZAVCompat's private interface: what libZAVCompat gives the library and the
 * tool built with it beyond the Mac names. Never installed, exported at the
 * version node ZAVCOMPAT_PRIVATE of compat/ZAVCompat.map, which only the
 * programs of this source tree bind to: it changes with any release.
 *
 * Whole-file access by path, as CFURLCreateDataAndPropertiesFromResource and
 * CFURLWriteDataAndPropertiesToResource do it, with what a writer that
 * shares the file with other processes needs besides: a read that does not
 * follow a symbolic link, and a replacement that asks its caller, just
 * before and just after the rename, whether it may still go on. Both give 0,
 * or the errno value of the step that failed. Then the file system's
 * answers within one call, and two looks that use them.
 */
#ifndef ZAVCOMPAT_FILEACCESS_H
#define ZAVCOMPAT_FILEACCESS_H

#include <ZAVCompat/CoreFoundation.h>
#include <ZAVCompat/MacTypes.h>

ZAV_COMPAT_EXTERN_C_BEGIN

/* Reads the regular file at path whole into *data (which may be NULL: the
 * file is then only opened and checked). A file that is not a regular file
 * gives EINVAL, one too large to be a property list EFBIG. With
 * kZAVCompatReadNoFollow a symbolic link at path is not followed (ELOOP). */
enum { kZAVCompatReadNoFollow = 1 };
ZAV_COMPAT_API int ZAVCompatReadFile(const char *path, UInt32 options, CFDataRef *data);

/* Reads the property list in the regular file at path, as
 * ZAVCompatReadFile reads the file and CFPropertyListCreateFromXMLData
 * parses it, but with the file's bytes read straight into the parser's own
 * buffer and parsed there: one copy of the file in memory. 0 with the tree in
 * *plist (the caller's to release); 0 with *plist NULL when the file holds no
 * property list (*errorString, when asked for, then says why: a new string the
 * caller releases); otherwise the errno of ZAVCompatReadFile's cases, and
 * ENOMEM when memory ran out.
 *
 * onlyKey, when not NULL, asks for one entry of a top-level dictionary: the
 * dictionary given then holds only its entries whose key is equal to onlyKey
 * (as CFEqual compares strings; the value read last when the key repeats),
 * or none. Every other value is read and checked all the same, so that the
 * file is refused exactly when, and with the same message as, without
 * onlyKey; it is only not built. A top-level object that is not a
 * dictionary, and the binary form, are given whole. For a reader that looks
 * at that one entry and keeps nothing else: never for a tree to be written
 * back. onlyKey not a string gives EINVAL. */
ZAV_COMPAT_API int ZAVCompatCreatePropertyListFromFile(const char *path, UInt32 options,
                                                       CFOptionFlags mutabilityOption,
                                                       CFStringRef onlyKey,
                                                       CFPropertyListRef *plist,
                                                       CFStringRef *errorString);

/* ZAVCompatCreatePropertyListFromFile, also giving in *opened (when not
 * NULL) what fstat(2) said of the file it opened and read, whatever it then
 * found in it; zeroed when it opened none. A writer that is to replace the
 * file compares it, just before its rename, with what the path names then:
 * it replaces only the file it read. */
struct stat;
ZAV_COMPAT_API int ZAVCompatCreatePropertyListFromFileWithStat(
    const char *path, UInt32 options, CFOptionFlags mutabilityOption, CFStringRef onlyKey,
    CFPropertyListRef *plist, CFStringRef *errorString, struct stat *opened);

/* Replaces the file at path with data, atomically and durably: a temporary
 * "<path>.tmp-XXXXXX" beside it, given the owner and group of the regular
 * file it replaces where the caller may and that file's permission bits
 * (0666 less the umask for a new file), fsync, rename over path (never
 * through a symbolic link there), fsync of the folder. check, when given, is
 * asked just before the rename and just after it: a non-zero answer before
 * stops the replacement, the file and the folder left as they were; after,
 * it is the result, though the file was replaced. Either way that answer is
 * what the call gives. */
typedef enum { kZAVCompatBeforeRename = 0, kZAVCompatAfterRename = 1 } ZAVCompatReplaceStep;
typedef int (*ZAVCompatReplaceCheck)(ZAVCompatReplaceStep step, void *context);
ZAV_COMPAT_API int ZAVCompatReplaceFile(const char *path, CFDataRef data,
                                        ZAVCompatReplaceCheck check, void *context);

/* ZAVCompatReplaceFile with the XML form of propertyList, the bytes
 * CFPropertyListCreateXMLData gives, written straight from the writer's
 * memory. The tree is rendered before the file system is touched: one that
 * XML cannot carry gives kZAVCompatNotRenderable (negative, so never an
 * errno), the file left as it was. With kZAVCompatReplaceRemoveStale in
 * options, the regular files "<path>.tmp-*" beside it (temporaries of saves
 * that were interrupted) are removed first, in the folder opened once for
 * them and for its sync: only for a caller holding a lock that every writer
 * of path takes, so that none of them is another's save in progress. */
enum { kZAVCompatNotRenderable = -1 };
enum { kZAVCompatReplaceRemoveStale = 1u << 0 };
ZAV_COMPAT_API int ZAVCompatReplaceFileWithPropertyList(const char *path,
                                                        CFPropertyListRef propertyList,
                                                        UInt32 options, ZAVCompatReplaceCheck check,
                                                        void *context);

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

#endif /* ZAVCOMPAT_FILEACCESS_H */
