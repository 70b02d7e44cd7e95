/*
 * ZAVCompat test hooks: what the project's own tests, fuzzers and benchmarks
 * use to look into and steer the compat layer. They live only in the
 * test-only library ZAVCompatTesting (the compat layer's objects plus
 * compat/testing/Hooks.cpp), never in the installed libZAVCompat, and this
 * header is never installed.
 */
#ifndef ZAVCOMPAT_TESTING_H
#define ZAVCOMPAT_TESTING_H

#include <ZAVCompat/ZAVCompat.h>

ZAV_COMPAT_EXTERN_C_BEGIN

/* Objects alive now, constants excluded: a leak check for tests. */
ZAV_COMPAT_API long ZAVCompatGetLiveObjectCount(void);

/* While set, NSAutoreleasePoolCreate gives NULL on this thread. */
ZAV_COMPAT_API void ZAVCompatSetPoolCreationFails(Boolean fails);

/* The property list in the file open at fd, read as
 * ZAVCompatCreatePropertyListFromFile reads one, but with sizeHint taken for
 * the size fstat gives and at most maxBytes: so that a size that is wrong (a
 * file that grew, or one of /proc) can be tried. Its result, *plist and
 * *errorString as there. */
ZAV_COMPAT_API int ZAVCompatReadPropertyListDescriptor(int fd, size_t sizeHint, size_t maxBytes,
                                                       CFOptionFlags mutability,
                                                       CFPropertyListRef *plist,
                                                       CFStringRef *errorString);

/* expat parsers the property-list reader has made on this thread so far,
 * and readers (what the reader of one document uses besides a parser). */
ZAV_COMPAT_API long ZAVCompatGetParsersMade(void);
ZAV_COMPAT_API long ZAVCompatGetReadersMade(void);

/* XML property lists read on this thread so far: by the reader of the form
 * the writers produce (*ours) and by expat (*expat), which reads every
 * document the other leaves to it. Either pointer may be NULL. */
ZAV_COMPAT_API void ZAVCompatGetXmlDocumentsRead(long *ours, long *expat);

/* While set (for every thread), every XML property list is read by expat
 * alone. ZAV_TEST_XML_READER=expat in the environment sets it from the
 * start of a program that links these hooks. */
ZAV_COMPAT_API void ZAVCompatSetXmlReadByExpatOnly(Boolean expatOnly);

/* The layer's process-wide locks (core/ProcessLocks.hpp), for the fork
 * tests: how many there are, each one's name (NULL past the end), taking
 * one (hold true) or letting it go (false) on this thread, and whether a
 * fork, in the layer's fork handler, is taking that lock now. */
ZAV_COMPAT_API int ZAVCompatGetProcessLockCount(void);
ZAV_COMPAT_API const char *ZAVCompatGetProcessLockName(int lock);
ZAV_COMPAT_API void ZAVCompatHoldProcessLock(int lock, Boolean hold);
ZAV_COMPAT_API Boolean ZAVCompatForkTakesProcessLock(int lock);

ZAV_COMPAT_EXTERN_C_END

#endif /* ZAVCOMPAT_TESTING_H */
